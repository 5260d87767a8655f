#include "Unit1.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>

#include "components/ExceptionDisplay.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/label/LabelRaster.h"
#include "platform/MountWatcher.h"
#include "storage/Player.h"
#include "storage/Settings.h"
#include "OutcomeText.h"
#include "platform/ProfileFile.h"
#include "platform/WorkerPool.h"
#include "components/DropDst.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

TForm1::TForm1(const FormEnvironment &environment, QWidget *parent)
    : QWidget(parent),
      executablePath_(environment.executablePath.empty() ? platform::executablePath()
                                                         : environment.executablePath),
      settingsPath_(environment.settingsPath.empty() ? platform::SettingsFilePath(executablePath_)
                                                     : environment.settingsPath),
      volumes_(environment.volumes ? *environment.volumes : platform::mountedVolumes()),
      udisksBus_(environment.udisksBus),
      askKill_(environment.askKill ? environment.askKill : askInMessageBox) {
  platform::installFontSubstitutions();
  confirm = [this, ask = environment.ask ? environment.ask : askInQuestionBox](
                const QString &question) { return ask(this, question); };
  chooseFiles = [this] {
    return QFileDialog::getOpenFileNames(this, QString::fromUtf8("追加するファイル"));
  };
  Drives = platform::DriveTable(volumes_);
  buildControls();
  restoring_ = true;
  RestoreSettings();
  restoring_ = false;
  // Every change is saved when it is made (a little later, once a drag or typing has settled),
  // so that a crash or a SIGTERM loses none of them.
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(400);
  connect(&saveTimer_, &QTimer::timeout, this, &TForm1::saveNow);
  for (QCheckBox *box : {CheckBox1, CheckBox2, CheckBox3})
    connect(box, &QCheckBox::toggled, this, &TForm1::settingChanged);
  connect(Edit1, &QLineEdit::textChanged, this, &TForm1::settingChanged);
  connect(FontDialog1, &TFontDialog::fontChanged, this, &TForm1::settingChanged);
  connect(DriveComboBox1, &TDriveComboBox::driveChosen, this, &TForm1::settingChanged);
  connect(ListView1->header(), &QHeaderView::sectionResized, this, &TForm1::settingChanged);
  // The system's mounts are followed as they change; a given list stays as it is.
  if (!environment.volumes)
    mountWatcher_ = std::make_unique<platform::MountWatcher>(
        [this] { VolumesChanged(platform::mountedVolumes()); });
  // Once the window is up, what the first drop needs is made ready while the user picks files:
  // the worker threads, and the italic face the Pending rows are shown in.
  QTimer::singleShot(0, this, [this] {
    platform::startWorkerThreads();
    QFont pending = ListView1->font();
    pending.setItalic(true);
    QFontMetrics(pending).horizontalAdvance(QStringLiteral("Aa"));
  });
}

TForm1::~TForm1() {
  // The controls go after this body: none of their last events may reach the filter.
  for (QObject *watched :
       {static_cast<QObject *>(Label2), static_cast<QObject *>(Edit1),
        static_cast<QObject *>(ListView1), static_cast<QObject *>(listViewport_)})
    watched->removeEventFilter(this);
  filtering_ = false;
}

void TForm1::setMessage(std::string_view cp932) {
  QString text = fromCp932(cp932);
  // An over-capacity warning says by how much, and which waiting file is the biggest.
  if (text.endsWith(QString::fromUtf8("容量オーヴァ"))) text += shortfallText();
  setMessageText(text);
}

QString TForm1::shortfallText() const {
  if (FreeBytes < 0) return {}; // no figure to say it by
  const TrackEntry *biggest = nullptr;
  int64_t size = -1;
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    if (Tracks.at(i).isPending() && PendingSize(Tracks.at(i)) > size) {
      biggest = &Tracks.at(i);
      size = PendingSize(*biggest);
    }
  if (!biggest) return {};
  auto mb = [](int64_t bytes) { return QString::number(double(bytes) / 1e6, 'f', 2); };
  return QString::fromUtf8(" (あと %1 MB 足りません。一番大きいのは %2 の %3 MB)")
      .arg(mb(lastPendingTotal_ - FreeBytes + 1))
      .arg(QString::fromStdString(
          platform::sanitizeUtf8(platform::native::fileName(biggest->caption))))
      .arg(mb(size));
}

void TForm1::setMessageText(const QString &text) {
  Label2->setText(text);
  // The whole text, also for a line that shows only its start, in the tooltip and for screen
  // readers.
  Label2->setToolTip(MessageCut() ? text : QString());
  Label2->setAccessibleName(QString::fromUtf8("メッセージ: ") + text);
  if (QToolTip::isVisible() && QToolTip::text() != text) QToolTip::hideText();
}

bool TForm1::MessageCut() const {
  return static_cast<MessageLine *>(Label2)->cut();
}

void TForm1::showMessageInFull() {
  // After the click has been handled, so that its own events do not close the tip again.
  QTimer::singleShot(0, this, [this] {
    QToolTip::showText(Label2->mapToGlobal(QPoint(0, Label2->height())), Label2->text(), Label2,
                       Label2->rect(), 20000);
  });
}

void TForm1::applyCapacity(const CapacityReport &report) {
  FreeBytes = report.freeBytes;
  TotalBytes = report.totalBytes;
  StatusPanel0->setText(QString::fromStdString(report.freeText));
  StatusPanel1->setText(fromCp932(report.pendingText));
  StatusPanel1->setToolTip(QString::fromUtf8("音声ファイルと情報ファイル (1 曲 1024 バイト) "
                                             "を、プレイヤーの割り当て単位に切り上げた大きさです"));
  // A player whose space cannot be measured may still be written, after a question; a
  // read-only one never.
  Button2->setEnabled((report.fits || report.unmeasurable) &&
                      !platform::onReadOnlyVolume(PlayerRoot()));
  lastPendingTotal_ = report.pendingTotal;
  // No player shows an empty bar, not a full one; over capacity a full red one.
  const bool measured = report.freeBytes >= 0;
  const bool over = measured && report.pendingTotal >= report.freeBytes && report.pendingTotal > 0;
  // The bar is painted with the rest of the window, not at once by each change of its value.
  ProgressBar1->setUpdatesEnabled(false);
  const auto paintLater = qScopeGuard([this] { ProgressBar1->setUpdatesEnabled(true); });
  ProgressBar1->setMaximum(measured ? report.progressMaximum : 1);
  // A position beyond the maximum shows a full bar.
  ProgressBar1->setValue(measured ? std::min(report.progressPosition, report.progressMaximum) : 0);
  if (measured && report.progressMaximum == 0) {
    ProgressBar1->setMaximum(1);
    ProgressBar1->setValue(over ? 1 : 0);
  }
  QPalette bar = ProgressBar1->palette();
  bar.setColor(QPalette::Highlight, over ? QColor(Qt::red) : palette().color(QPalette::Highlight));
  ProgressBar1->setPalette(bar);
  const QString state =
      !measured ? QString::fromUtf8("プレイヤーが見つからないため、容量が分かりません")
      : over ? QString::fromUtf8("容量オーヴァ") + shortfallText()
             : QString::fromUtf8("空き %1 MB のうち %2 MB を使う予定です")
                   .arg(QString::number(double(report.freeBytes) / 1e6, 'f', 2))
                   .arg(QString::number(double(report.pendingTotal) / 1e6, 'f', 2));
  ProgressBar1->setToolTip(state);
  ProgressBar1->setAccessibleDescription(state);
}

int64_t TForm1::UpdateCapacity() {
  const CapacityReport report = ::UpdateCapacity(Tracks, PlayerRoot());
  applyCapacity(report);
  return report.pendingTotal;
}

void TForm1::Button7Click() {
  QStringList notOpened;
  const std::size_t n = Tracks.count();
  for (std::size_t i = 0; i < n && i < Tracks.count(); ++i) {
    const TrackEntry &entry = Tracks.at(i);
    if (!entry.selected) continue;
    const std::string path = entry.isPending()
                                 ? entry.caption
                                 : platform::playerPath(PlayerRoot(), "MUSIC", entry.caption);
    if (path.empty()) continue; // a name from the player that is no plain file name
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
      notOpened << QString::fromStdString(platform::sanitizeUtf8(path));
  }
  // One box for the whole command, naming every file no program would open.
  if (!notOpened.isEmpty())
    ShowFailure(this, QString::fromUtf8("開けるプログラムがありませんでした:\n\n") +
                          notOpened.join(QLatin1Char('\n')));
}

void TForm1::ListView1ContextPopup(const QPoint &globalPos) {
  // The commands on entries need a selection; those on the player do not.
  const bool selected = Tracks.selectedCount() > 0;
  for (QAction *a : {Delete1, Play1, N1, N2})
    a->setEnabled(selected);
  bool onPlayer = false;
  for (std::size_t i = 0; i < Tracks.count() && !onPlayer; ++i)
    onPlayer = Tracks.at(i).selected && !Tracks.at(i).isPending();
  Relabel1->setEnabled(onPlayer);
  {
    QSignalBlocker block(AskKill1);
    AskKill1->setChecked(confirmKill_);
  }
  PopupMenu1->popup(globalPos);
}

QPoint TForm1::currentRowPoint() const {
  // Below the start of the current row, else at the top of the list.
  QWidget *viewport = ListView1->viewport();
  const QRect row = ListView1->visualRect(ListView1->currentIndex());
  QPoint at = row.isValid() && viewport->rect().intersects(row) ? row.bottomLeft() + QPoint(16, 0)
                                                                : QPoint(16, 4);
  return viewport->mapToGlobal(at);
}

void TForm1::Relabel1Click() {
  if (writing_) return;
  storage::Outcome refused;
  auto session = lockedSession(refused);
  if (!session) {
    reportOutcome(kTextRelabelFailed, refused);
    return;
  }
  const storage::RelabelResult r = session->Relabel(Tracks, CurrentLabelSettings());
  UpdateLabelPreview();
  if (!r.outcome.ok()) {
    reportOutcome(kTextRelabelFailed, r.outcome);
    return;
  }
  showSummary(QString::fromUtf8("%1 曲のラベルを書き直しました").arg(r.rewritten));
}

void TForm1::Help1Click() {
  QMessageBox box(this);
  box.setWindowTitle(QString::fromUtf8("ヘルプ"));
  box.setIconPixmap(windowIcon().pixmap(48, 48));
  box.setTextFormat(Qt::RichText);
  box.setText(QString::fromUtf8(kHelpText).arg(QCoreApplication::applicationVersion()));
  box.exec();
}

void TForm1::AddFiles1Click() {
  if (writing_) return;
  const QStringList chosen = chooseFiles ? chooseFiles() : QStringList();
  if (chosen.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString &file : chosen)
    paths.push_back(NativeFileName(file));
  OpenFiles(paths);
}

// Moves the selected block so that it reaches `row`, by the steps Up and Down take.
void TForm1::moveSelectionTo(int row) {
  int first = -1, last = -1;
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    if (Tracks.at(i).selected) {
      if (first < 0) first = int(i);
      last = int(i);
    }
  if (first < 0 || row < 0) return;
  bool moved = false;
  for (int steps = first - row; steps > 0; --steps) {
    storage::Up(Tracks);
    moved = true;
  }
  for (int steps = row - last; steps > 0; --steps) {
    storage::Down(Tracks);
    moved = true;
  }
  if (!moved) return;
  ListView1->selectionModel()->setCurrentIndex(ListModel->index(row, 0),
                                               QItemSelectionModel::NoUpdate);
  if (directWriteMode()) runWrite(false);
}

void TForm1::Button6Click() {
  FontDialog1->options = TFontDialog::fdLimitSize;
  FontDialog1->MinFontSize = 8;
  FontDialog1->MaxFontSize = 14;
  FontDialog1->Execute(this);
}

void TForm1::showSummary(const QString &text) {
  StatusBar1->showMessage(text, 5000);
}

void TForm1::reportOutcome(const char *headline, const storage::Outcome &outcome) {
  if (!outcome.ok()) {
    // A failure never keeps the text of a success in the message line.
    const QString refusal = RefusalText(outcome);
    setMessageText(refusal.isEmpty() ? QString::fromUtf8(headline) : refusal);
  }
  const QString report = FailureReport(QString::fromUtf8(headline), outcome);
  if (!report.isEmpty()) ShowFailure(this, report);
}

std::unique_ptr<storage::PlayerSession> TForm1::lockedSession(storage::Outcome &outcome) {
  auto session = std::make_unique<storage::PlayerSession>(PlayerRoot());
  if (!session->isOpen()) {
    outcome.refusal = storage::Refusal::NoPlayer;
    outcome.detail = PlayerRoot().empty() ? std::string() : session->openError().text();
    return nullptr;
  }
  if (session->tryLock()) return session;
  // Another program is at work on the player: wait a little, the window still answering.
  const QString before = Label2->text();
  setMessageText(QString::fromUtf8(kTextWaiting));
  const bool got = session->lock(lockWait, [] {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
  });
  setMessageText(before);
  if (got) return session;
  const platform::IoResult &why = session->lockError();
  if (why.ok() || why.error == EWOULDBLOCK || why.error == EAGAIN) {
    outcome.refusal = storage::Refusal::Busy;
  } else {
    // The lock itself failed (no locks on this file system, say): that is no other program.
    outcome.refusal = storage::Refusal::CannotWrite;
    outcome.detail = "ロックできません: " + why.text();
  }
  return nullptr;
}

void TForm1::Button1Click() {
  if (writing_) return;
  if (!ConfirmDiscard(QString::fromUtf8("読み直すと失われます。読み直しますか?"))) return;
  refresh();
}

void TForm1::refresh() {
  storage::PlayerSession session(PlayerRoot());
  const storage::RefreshResult r = session.Refresh(Tracks);
  applyCapacity(r.capacity);
  // Refresh only reads: what went wrong goes to the message line, the list stays empty.
  if (r.outcome.refusal != storage::Refusal::None) {
    setMessageText(RefusalText(r.outcome));
    return;
  }
  if (auto text = CapacityMessage(CapacityCaller::Refresh, r.capacity)) setMessage(*text);
  if (platform::onReadOnlyVolume(session.root())) {
    // Said now, not only when a Write fails (applyCapacity keeps Write disabled).
    setMessageText(QString::fromUtf8("プレイヤーは読み込み専用のため書き込めません"));
  }
  if (r.unlisted > 0)
    setMessageText(Label2->text() + QStringLiteral("  ") +
                   QString::fromUtf8(kTextUnlisted).arg(r.unlisted));
}

void TForm1::Button2Click() {
  runWrite(true);
}

std::unique_ptr<QProgressDialog> TForm1::openProgress(const QString &title) {
  auto dialog = std::make_unique<QProgressDialog>(this);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setCancelButtonText(QString::fromUtf8("中止"));
  dialog->setMinimumDuration(0);
  dialog->setRange(0, 1000);
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  placeOver(dialog.get());
  dialog->show();
  return dialog;
}

TForm1::WriteRun TForm1::runWrite(bool userPressed, bool directFit) {
  WriteRun run;
  storage::WriteResult &result = run.result;
  if (writing_) return run;
  writing_ = true;
  const auto done = qScopeGuard([this] { writing_ = false; }); // also when the Write throws
  if (userPressed && !directFit && !mayWriteUnmeasured()) return run;
  Button2->setEnabled(false);

  auto session = lockedSession(result.outcome);
  if (!session) {
    result.capacity = ::UpdateCapacity(Tracks, PlayerRoot());
    applyCapacity(result.capacity);
    reportOutcome(kTextWriteFailed, result.outcome);
    return run;
  }

  // A Write that copies shows an application-modal progress dialog: the window repaints behind
  // it but takes no input until the Write has ended. Cancel stops after the file in flight.
  std::atomic<bool> cancel{false};
  std::unique_ptr<QProgressDialog> dialog;
  const storage::WriteOptions options = writeOptions(userPressed, cancel, dialog);
  writeOnce(*session, options, directFit, run);
  // In DirectWriteMode nobody is there to press Write again: when the player changed meanwhile,
  // the list was read again with the Pending entries kept, and the Write runs once more.
  bool again = false;
  if (directWriteMode() && !userPressed && result.outcome.refusal == storage::Refusal::Stale) {
    again = true;
    writeOnce(*session, options, directFit, run);
  }
  dialog.reset();
  Button2->setEnabled(true);
  applyCapacity(result.capacity);
  writtenInDrop_ += result.namesGiven.size();
  showWriteOutcome(result, again);
  return run;
}

void TForm1::writeOnce(storage::PlayerSession &session, const storage::WriteOptions &options,
                       bool directFit, WriteRun &run) {
  if (directFit) {
    auto direct = session.WriteIfFits(Tracks, CurrentLabelSettings(), options);
    run.result = std::move(direct.write);
    run.fitted = direct.fits;
  } else {
    run.result = session.Write(Tracks, CurrentLabelSettings(), options);
  }
}

bool TForm1::mayWriteUnmeasured() {
  const CapacityReport space = ::UpdateCapacity(Tracks, PlayerRoot());
  return !(space.unmeasurable && space.pendingTotal > 0) ||
         confirm(QString::fromUtf8("プレイヤーの空き容量を測れません。それでも書き込みますか?"));
}

storage::WriteOptions TForm1::writeOptions(bool userPressed, std::atomic<bool> &cancel,
                                           std::unique_ptr<QProgressDialog> &dialog) {
  storage::WriteOptions options;
  options.userPressed = userPressed;
  options.cancel = &cancel;
  options.progress = [this, &cancel, &dialog](const storage::WriteProgress &p) {
    if (!dialog) {
      dialog = openProgress(QString::fromUtf8("転送中"));
    }
    dialog->setLabelText(QString::fromUtf8("%1 / %2 曲目を転送中\n音声 %3 / %4 KB")
                             .arg(p.fileIndex)
                             .arg(p.fileCount)
                             .arg(p.bytesCopied / 1000)
                             .arg(p.bytesTotal / 1000));
    dialog->setValue(p.bytesTotal > 0 ? static_cast<int>(p.bytesCopied * 1000 / p.bytesTotal) : 0);
    QCoreApplication::processEvents();
    if (dialog->wasCanceled()) cancel = true;
  };
  return options;
}

void TForm1::showWriteOutcome(storage::WriteResult &result, bool again) {
  if (!result.outcome.ok()) {
    if (again && result.outcome.refusal == storage::Refusal::Stale) result.outcome.detail.clear();
    reportOutcome(kTextWriteFailed, result.outcome);
    if (again && result.outcome.refusal == storage::Refusal::Stale)
      setMessageText(
          QString::fromUtf8("プレイヤーの内容が変わり続けているため書き込めませんでした。"
                            "プレイヤーを使っている他のプログラムを閉じてください"));
    return;
  }
  // A Write that did all it was asked leaves no older warning in the message line.
  if (auto text = CapacityMessage(CapacityCaller::Refresh, result.capacity)) setMessage(*text);
  if (again)
    setMessageText(
        QString::fromUtf8("プレイヤーの内容が変わっていたので、読み直してから書き込みました"));
  if (result.cancelled) {
    // Said where it stays, with what is left to do.
    setMessageText(QString::fromUtf8("中止しました。%1 曲を書き込み、%2 曲は未転送のままです")
                       .arg(result.namesGiven.size())
                       .arg(result.leftPending.size()));
    return;
  }
  if (!result.namesGiven.empty() && !inDrop_)
    showSummary(QString::fromUtf8(kTextWritten).arg(result.namesGiven.size()));
}

void TForm1::Button3Click() {
  if (writing_) return;
  bool onPlayer = false;
  for (std::size_t i = 0; i < Tracks.count() && !onPlayer; ++i)
    onPlayer = Tracks.at(i).selected && !Tracks.at(i).isPending();
  if (!onPlayer) {
    // Only Pending entries, or nothing, selected: they leave the list and the player is not
    // touched, so that no click writes a playlist the user did not ask for.
    std::vector<bool> marks(Tracks.count());
    for (std::size_t i = 0; i < Tracks.count(); ++i)
      marks[i] = Tracks.at(i).selected;
    Tracks.removeMarked(marks);
    UpdateCapacity();
    return;
  }
  if (!ConfirmKill()) return;
  storage::Outcome refused;
  auto session = lockedSession(refused);
  if (!session) {
    UpdateCapacity();
    reportOutcome(kTextKillFailed, refused);
    return;
  }
  const storage::KillResult r = session->Kill(Tracks);
  applyCapacity(r.capacity);
  if (!r.outcome.ok()) {
    reportOutcome(kTextKillFailed, r.outcome);
    return;
  }
  if (auto text = CapacityMessage(CapacityCaller::Kill, r.capacity)) setMessage(*text);
  if (r.deleted > 0) showSummary(QString::fromUtf8(kTextKilled).arg(r.deleted));
}

void TForm1::followMovedRow(int step) {
  // The keyboard focus moves with the block it is in, when that block moves.
  const int row = ListView1->currentIndex().row();
  const int n = int(Tracks.count());
  if (row < 0 || row >= n || !Tracks.at(std::size_t(row)).selected) return;
  int end = row;
  while (end + step >= 0 && end + step < n && Tracks.at(std::size_t(end + step)).selected)
    end += step;
  if (end + step < 0 || end + step >= n) return; // the block touches that end: it stays
  ListView1->selectionModel()->setCurrentIndex(ListModel->index(row + step, 0),
                                               QItemSelectionModel::NoUpdate);
}

void TForm1::Button4Click() {
  if (writing_) return;
  followMovedRow(-1);
  storage::Up(Tracks);
  if (directWriteMode()) runWrite(false);
}

void TForm1::Button5Click() {
  if (writing_) return;
  followMovedRow(1);
  storage::Down(Tracks);
  if (directWriteMode()) runWrite(false);
}

void TForm1::CheckBox2Click() {
  // DirectWriteMode: the Write button is shown only while the mode is off, and every change of
  // the mode writes once (only to a drive that is a player already).
  Button2->setVisible(!directWriteMode());
  runWrite(false);
}

void TForm1::NewPlayerHereClick() {
  runWrite(true);
}

void TForm1::CleanClick() {
  if (writing_) return;
  storage::Outcome refused;
  auto session = lockedSession(refused);
  if (!session) {
    reportOutcome(kTextCleanFailed, refused);
    return;
  }
  const storage::CleanResult plan = session->Clean(true);
  if (!plan.outcome.ok()) {
    reportOutcome(kTextCleanFailed, plan.outcome);
    return;
  }
  if (plan.files.empty()) {
    showSummary(QString::fromUtf8("削除するファイルはありません"));
    return;
  }
  QString question =
      QString::fromUtf8(plan.namesNothing
                            ? "プレイリストに曲がありません。MUSIC の曲をすべて含む %1 個 (%2 MB) "
                              "のファイルを削除しますか?\n"
                            : "プレイリストにないファイル %1 個 (%2 MB) を削除しますか?\n")
          .arg(plan.files.size())
          .arg(QString::number(double(plan.bytes) / 1e6, 'f', 1));
  constexpr std::size_t kFilesShown = 5;
  for (std::size_t i = 0; i < plan.files.size() && i < kFilesShown; ++i)
    question += QStringLiteral("\n") + fromCp932(plan.files[i]);
  if (plan.files.size() > kFilesShown)
    question += QString::fromUtf8("\nほか %1 個").arg(plan.files.size() - kFilesShown);
  if (!confirm(question)) return;
  const storage::CleanResult r = session->Clean(false, true);
  applyCapacity(session->Capacity(Tracks));
  if (!r.outcome.ok()) {
    reportOutcome(kTextCleanFailed, r.outcome);
    return;
  }
  showSummary(QString::fromUtf8("%1 個のファイルを削除しました").arg(r.files.size()));
}

void TForm1::closeEvent(QCloseEvent *event) {
  if (writing_) {
    event->ignore(); // a close asked for during a Write is ignored
    return;
  }
  if (!ConfirmDiscard(QString::fromUtf8("閉じると失われます。閉じますか?"))) {
    event->ignore();
    return;
  }
  if (closeRefused_) {
    // The settings could not be written at the last close and the user closes again: the
    // window closes without them rather than never.
    event->accept();
    return;
  }
  try {
    FormClose();
  } catch (...) {
    // A key that cannot be written: the message is shown and the window stays open, once.
    closeRefused_ = true;
    ShowException(this, std::current_exception());
    event->ignore();
    return;
  }
  event->accept();
}

void TForm1::releaseListChanges() {
  const bool changed = listChangedWhileHeld_;
  listChangesHeld_ = listChangedWhileHeld_ = false;
  if (!changed) return;
  updatePendingCount();
  UpdateLabelPreview();
}

void TForm1::updatePendingCount() {
  std::size_t pending = 0;
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    pending += Tracks.at(i).isPending() ? 1 : 0;
  PendingPanel->setText(QString::fromUtf8("未転送 %1 曲").arg(pending));
  PendingPanel->setMinimumWidth(
      PendingPanel->fontMetrics().horizontalAdvance(PendingPanel->text()) + 12);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
  if (watched == Edit1 && event->type() == QEvent::ToolTip) Edit1->setToolTip(LabelToolTip());
  if (watched == Label2 && event->type() == QEvent::MouseButtonRelease && !Label2->text().isEmpty())
    showMessageInFull();
  if (filtering_ && (watched == ListView1 || watched == listViewport_)) return listEvent(event);
  return QWidget::eventFilter(watched, event);
}

bool TForm1::listEvent(QEvent *event) {
  switch (event->type()) {
  case QEvent::ContextMenu: {
    // From the keyboard the menu opens at the current row, from the mouse where it was clicked.
    auto *menu = static_cast<QContextMenuEvent *>(event);
    ListView1ContextPopup(menu->reason() == QContextMenuEvent::Keyboard ? currentRowPoint()
                                                                        : menu->globalPos());
    return true;
  }
  case QEvent::KeyPress:
    return listKeyPress(static_cast<QKeyEvent *>(event));
  case QEvent::MouseButtonPress:
    return listMousePress(static_cast<QMouseEvent *>(event));
  case QEvent::MouseMove:
    return listMouseMove(static_cast<QMouseEvent *>(event));
  case QEvent::MouseButtonRelease:
    return listMouseRelease(static_cast<QMouseEvent *>(event));
  case QEvent::MouseButtonDblClick: {
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton ||
        !ListView1->indexAt(mouse->position().toPoint()).isValid())
      return false;
    Button7Click();
    return true;
  }
  default:
    return false;
  }
}

bool TForm1::listKeyPress(QKeyEvent *key) {
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  if (key->key() == Qt::Key_Delete) {
    Button3Click();
    return true;
  }
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    Button7Click();
    return true;
  }
  return false;
}

// A press on a selected row may start moving the selected block; the selection is left as it
// is until the button is released.
bool TForm1::listMousePress(QMouseEvent *mouse) {
  const QModelIndex index = ListView1->indexAt(mouse->position().toPoint());
  dragRow_ = -1;
  dragging_ = false;
  if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier ||
      !index.isValid() || !Tracks.at(std::size_t(index.row())).selected)
    return false;
  dragRow_ = index.row();
  dragStart_ = mouse->position().toPoint();
  ListView1->setFocus(Qt::MouseFocusReason);
  return true;
}

bool TForm1::listMouseMove(QMouseEvent *mouse) {
  if (dragRow_ < 0) return false;
  if (!(mouse->buttons() & Qt::LeftButton)) {
    dragRow_ = -1;
    return false;
  }
  if ((mouse->position().toPoint() - dragStart_).manhattanLength() >=
      QApplication::startDragDistance()) {
    dragging_ = true;
    ListView1->viewport()->setCursor(Qt::DragMoveCursor);
  }
  return true;
}

bool TForm1::listMouseRelease(QMouseEvent *mouse) {
  if (dragRow_ < 0) return false;
  const int pressed = dragRow_;
  dragRow_ = -1;
  ListView1->viewport()->unsetCursor();
  if (!dragging_) {
    // A plain click on a selected row selects that row alone, as a click anywhere does.
    const QModelIndex index = ListModel->index(pressed, 0);
    ListView1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    return true;
  }
  dragging_ = false;
  if (writing_) return true;
  QModelIndex target = ListView1->indexAt(mouse->position().toPoint());
  int row =
      target.isValid() ? target.row() : (mouse->position().y() < 0 ? 0 : int(Tracks.count()) - 1);
  moveSelectionTo(row);
  return true;
}
