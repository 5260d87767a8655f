#include "Unit1.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/LabelRaster.h"
#include "components/DropDst.h"
#include "components/ExceptionDisplay.h"
#include "platform/ProfileFile.h"
#include "storage/AddTracks.h"
#include "storage/Duplicates.h"
#include "storage/Player.h"
#include "storage/Settings.h"
#include "OutcomeText.h"

namespace {

QString fromCp932(std::string_view bytes) {
  return QString::fromStdString(platform::cp932ToUtf8(bytes));
}

// The window's font: the design face at 12 pixels. Where the face is not installed, the font
// substitutions map it to an installed Japanese gothic.
QFont designFont() {
  QFont font(QString::fromUtf8("ＭＳ Ｐゴシック"));
  font.setPixelSize(12);
  return font;
}

// The bottom panel places its right-aligned progress panel whenever it is resized.
class BottomPanel : public QFrame {
public:
  using QFrame::QFrame;
  QWidget *rightAligned = nullptr;

protected:
  void resizeEvent(QResizeEvent *event) override {
    QFrame::resizeEvent(event);
    if (rightAligned) rightAligned->setGeometry(width() - 340, 0, 340, height());
  }
};

QPushButton *button(QWidget *parent, const char *caption, int x, int y, int w, int h) {
  auto *b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setGeometry(x, y, w, h);
  b->setAutoDefault(false);
  return b;
}

QCheckBox *checkBox(QWidget *parent, const char *caption, int x, int y, int w, int h) {
  auto *c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setGeometry(x, y, w, h);
  return c;
}

} // namespace

TForm1::TForm1(const FormEnvironment &environment, QWidget *parent)
    : QWidget(parent),
      executablePath_(environment.executablePath.empty() ? platform::executablePath()
                                                         : environment.executablePath),
      settingsPath_(environment.settingsPath.empty() ? platform::SettingsFilePath(executablePath_)
                                                     : environment.settingsPath),
      volumes_(environment.volumes ? *environment.volumes : platform::mountedVolumes()) {
  platform::installFontSubstitutions();
  confirm = [this](const QString &question) {
    return QMessageBox::question(this, QApplication::applicationDisplayName(), question) ==
           QMessageBox::Yes;
  };
  Drives = platform::DriveTable(volumes_);
  buildControls();
  RestoreSettings();
}

TForm1::~TForm1() {
  // The controls and the list model refer to the track list and the drive table: they go first.
  delete DropDst1;
  delete ListView1;
  delete ListModel;
  delete DriveComboBox1;
}

void TForm1::buildControls() {
  setWindowTitle(QStringLiteral("It may be software to manage \"r2.or\""));
  setFont(designFont());
  move(311, 208);
  resize(652, 478);
  setMinimumWidth(652);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Top panel with the commands and modes, at their design positions.
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  Panel1->setFixedHeight(49);
  DriveComboBox1 = new TDriveComboBox(Drives, Panel1);
  DriveComboBox1->setObjectName("DriveComboBox1");
  DriveComboBox1->setGeometry(8, 27, 145, 20);
  Button1 = button(Panel1, "&Reflesh", 432, 22, 49, 25);
  Button2 = button(Panel1, "&Write", 488, 22, 73, 25);
  Button3 = button(Panel1, "&Kill", 240, 30, 41, 19);
  Button5 = button(Panel1, "&Down", 192, 30, 41, 19);
  Button4 = button(Panel1, "&Up", 160, 30, 33, 19);
  Button6 = button(Panel1, "font&?", 368, 8, 49, 17);
  Button7 = button(Panel1, "&Play", 280, 30, 41, 19);
  CheckBox1 = checkBox(Panel1, "Current Drive Mode", 8, 8, 121, 17);
  CheckBox2 = checkBox(Panel1, "DirectWriteMode", 136, 8, 105, 17);
  CheckBox3 = checkBox(Panel1, "UpSideDownMode", 248, 8, 113, 17);
  Button1->setObjectName("Button1");
  Button2->setObjectName("Button2");
  Button3->setObjectName("Button3");
  Button4->setObjectName("Button4");
  Button5->setObjectName("Button5");
  Button6->setObjectName("Button6");
  Button7->setObjectName("Button7");
  // The captions are binding; where the installed face is wider than the design face, a box
  // grows into the gap before the next control so that its caption is not cut.
  const std::pair<QCheckBox *, int> boxes[] = {
      {CheckBox1, 135}, {CheckBox2, 247}, {CheckBox3, 367}};
  for (auto [box, limit] : boxes) {
    const int room = limit - box->x();
    // Still too wide: a slightly condensed face rather than a cut caption.
    for (int stretch = 95; box->sizeHint().width() > room && stretch >= 80; stretch -= 5) {
      QFont condensed = box->font();
      condensed.setStretch(stretch);
      box->setFont(condensed);
    }
    box->resize(std::clamp(box->sizeHint().width(), box->width(), room), box->height());
  }
  CheckBox1->setObjectName("CheckBox1");
  CheckBox2->setObjectName("CheckBox2");
  CheckBox3->setObjectName("CheckBox3");
  layout->addWidget(Panel1);

  // The track list.
  ListView1 = new QTreeView(this);
  ListView1->setObjectName("ListView1");
  ListModel = new TrackListModel(Tracks, this);
  ListView1->setModel(ListModel);
  ListModel->setSelectionModel(ListView1->selectionModel());
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListView1->setSortingEnabled(false);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->header()->setMinimumSectionSize(1); // the caption column is 10 pixels wide
  const int widths[] = {10, 200, 80, 180, 150};
  for (int c = 0; c < 5; ++c)
    ListView1->setColumnWidth(c, widths[c]);
  // The selection stays visible when the list loses the focus.
  QPalette palette = ListView1->palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  ListView1->setPalette(palette);
  layout->addWidget(ListView1, 1);

  // Bottom panel: the message line, the label format and the capacity bar.
  auto *bottom = new BottomPanel(this);
  Panel2 = bottom;
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(23);
  Label2 = new QLabel(Panel2);
  Label2->setObjectName("Label2");
  QFont labelFont = designFont();
  Label2->setFont(labelFont);
  Label2->setStyleSheet("color: red;");
  Label2->move(8, 3);
  setMessage(kMessageDesign);
  Edit1 = new QLineEdit(QStringLiteral("Edit1"), Panel2);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(176, 0, 121, 20);
  Panel3 = new QFrame(Panel2);
  Panel3->setObjectName("Panel3");
  Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel3->setLineWidth(2);
  bottom->rightAligned = Panel3;
  auto *barLayout = new QHBoxLayout(Panel3);
  barLayout->setContentsMargins(4, 4, 4, 4);
  ProgressBar1 = new QProgressBar(Panel3);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(100);
  ProgressBar1->setTextVisible(false);
  barLayout->addWidget(ProgressBar1);
  layout->addWidget(Panel2);

  // Status bar with its two panels; the last one takes the rest of the width.
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(20);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(QString::fromUtf8("空き容量とか"), StatusBar1);
  StatusPanel0->setFixedWidth(300);
  StatusPanel1 = new QLabel(QString::fromUtf8("転送する容量"), StatusBar1);
  StatusPanel1->setMinimumWidth(50);
  for (QLabel *panel : {StatusPanel0, StatusPanel1}) {
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  layout->addWidget(StatusBar1);

  // Label font and the list's menu.
  FontDialog1 = new TFontDialog(this);
  QFont dialogFont(QString::fromUtf8("ＭＳ Ｐゴシック"));
  dialogFont.setPointSize(9); // 12 pixels at 96 pixels per inch
  FontDialog1->Font = dialogFont;
  PopupMenu1 = new QMenu(this);
  Delete1 = PopupMenu1->addAction(QStringLiteral("Kill"));
  Play1 = PopupMenu1->addAction(QStringLiteral("Play"));
  N1 = PopupMenu1->addAction(QStringLiteral("Up"));
  N2 = PopupMenu1->addAction(QStringLiteral("Down"));
  PopupMenu1->addSeparator();
  NewPlayer1 = PopupMenu1->addAction(QString::fromUtf8(kTextNewPlayer));
  Clean1 = PopupMenu1->addAction(QString::fromUtf8(kTextClean));

  // Tab order: the top panel's controls, the list, then the bottom panel's edit box.
  QWidget *order[] = {DriveComboBox1, Button1,   Button2,   Button3,   Button5,   Button4, Button6,
                      Button7,        CheckBox1, CheckBox2, CheckBox3, ListView1, Edit1};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);

  // Events.
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(Delete1, &QAction::triggered, this, &TForm1::Button3Click);
  connect(Play1, &QAction::triggered, this, &TForm1::Button7Click);
  connect(N1, &QAction::triggered, this, &TForm1::Button4Click);
  connect(N2, &QAction::triggered, this, &TForm1::Button5Click);
  connect(NewPlayer1, &QAction::triggered, this, &TForm1::NewPlayerHereClick);
  connect(Clean1, &QAction::triggered, this, &TForm1::CleanClick);
  // A change of state runs the box's handler, whether clicked or set by the settings.
  connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
  connect(CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);
  connect(ListView1, &QTreeView::doubleClicked, this, &TForm1::Button7Click);
  connect(ListView1, &QTreeView::customContextMenuRequested, this, &TForm1::ListView1ContextPopup);

  // Files dropped on the list.
  DropDst1 = new TDropDst(this);
  DropDst1->SetControl(ListView1);
  DropDst1->SetTarget(THookTarget::htControl);
  DropDst1->OnFileDrop = [this](QObject *sender, const QStringList &files, int x, int y) {
    DropDst1FileDrop(sender, files, x, y);
  };
  DropDst1->Loaded();
}

void TForm1::setMessage(std::string_view cp932) {
  setMessageText(fromCp932(cp932));
}

void TForm1::setMessageText(const QString &text) {
  Label2->setText(text);
  Label2->adjustSize();
}

char TForm1::executableDrive() {
  const char letter = Drives.letterOf(executablePath_);
  const std::string folder = Drives.folderOf(letter);
  if (folder.empty()) return 0;
  // Only a removable medium (or a FAT volume, as players are) or a folder given a letter by
  // hand can be the player: the system's own disk never is.
  for (const auto &v : volumes_)
    if (v.mountPoint == folder)
      return platform::isRemovableVolume(v) || v.fsType == "vfat" || v.fsType == "exfat" ||
                     v.fsType == "msdos"
                 ? letter
                 : 0;
  return letter;
}

char TForm1::TargetDriveLetter() {
  const std::size_t known = Drives.drives().size();
  char c = CheckBox1->isChecked() ? executableDrive() : DriveComboBox1->Drive();
  if (Drives.drives().size() != known) DriveComboBox1->rebuildItems();
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return c;
}

std::string TForm1::PlayerRoot() {
  return Drives.folderOf(TargetDriveLetter());
}

LabelSettings TForm1::CurrentLabelSettings() const {
  LabelSettings label;
  label.format = platform::utf8ToCp932(Edit1->text().toStdString());
  const QFont &f = FontDialog1->Font;
  label.font.family = f.family().toStdString();
  label.font.bold = f.bold();
  label.font.italic = f.italic();
  label.font.underline = f.underline();
  label.font.strikeOut = f.strikeOut();
  label.upsideDown = CheckBox3->isChecked();
  return label;
}

void TForm1::applyCapacity(const CapacityReport &report) {
  FreeBytes = report.freeBytes;
  TotalBytes = report.totalBytes;
  StatusPanel0->setText(QString::fromStdString(report.freeText));
  StatusPanel1->setText(fromCp932(report.pendingText));
  Button2->setEnabled(report.writeEnabled);
  ProgressBar1->setMaximum(report.progressMaximum);
  // A position beyond the maximum shows a full bar.
  ProgressBar1->setValue(std::min(report.progressPosition, report.progressMaximum));
}

int64_t TForm1::UpdateCapacity() {
  const CapacityReport report = ::UpdateCapacity(Tracks, PlayerRoot());
  applyCapacity(report);
  return report.pendingTotal;
}

void TForm1::CheckBox1Click() {
  DriveComboBox1->setVisible(!CheckBox1->isChecked());
  if (CheckBox1->isChecked() && !executableDrive())
    setMessageText(QString::fromUtf8("このプログラムはプレイヤーの上にありません"));
}

void TForm1::Button7Click() {
  const std::size_t n = Tracks.count();
  for (std::size_t i = 0; i < n && i < Tracks.count(); ++i) {
    const TrackEntry &entry = Tracks.at(i);
    if (!entry.selected) continue;
    const std::string path = entry.isPending()
                                 ? entry.caption
                                 : platform::playerPath(PlayerRoot(), "MUSIC", entry.caption);
    if (path.empty()) continue; // a name from the player that is no plain file name
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  }
}

void TForm1::ListView1ContextPopup(const QPoint &) {
  // The commands on entries need a selection; those on the player do not.
  const bool selected = Tracks.selectedCount() > 0;
  for (QAction *a : {Delete1, Play1, N1, N2})
    a->setEnabled(selected);
  PopupMenu1->popup(QCursor::pos());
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
  outcome.refusal = storage::Refusal::Busy;
  return nullptr;
}

void TForm1::Button1Click() {
  if (writing_) return;
  storage::PlayerSession session(PlayerRoot());
  const storage::RefreshResult r = session.Refresh(Tracks);
  applyCapacity(r.capacity);
  // Refresh only reads: what went wrong goes to the message line, the list stays empty.
  if (r.outcome.refusal != storage::Refusal::None) {
    setMessageText(RefusalText(r.outcome));
    return;
  }
  if (auto text = CapacityMessage(CapacityCaller::Refresh, r.capacity)) setMessage(*text);
  if (r.unlisted > 0)
    setMessageText(Label2->text() + QStringLiteral("  ") +
                   QString::fromUtf8(kTextUnlisted).arg(r.unlisted));
}

void TForm1::Button2Click() {
  runWrite(true);
}

TForm1::WriteRun TForm1::runWrite(bool userPressed, bool directFit) {
  WriteRun run;
  storage::WriteResult &result = run.result;
  if (writing_) return run;
  writing_ = true;
  struct Done {
    bool &flag;
    ~Done() { flag = false; } // also when the Write throws
  } done{writing_};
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
  storage::WriteOptions options;
  options.userPressed = userPressed;
  options.cancel = &cancel;
  options.progress = [&](const storage::WriteProgress &p) {
    if (!dialog) {
      dialog = std::make_unique<QProgressDialog>(this);
      dialog->setWindowTitle(QString::fromUtf8("転送中"));
      dialog->setWindowModality(Qt::ApplicationModal);
      dialog->setCancelButtonText(QString::fromUtf8("中止"));
      dialog->setMinimumDuration(0);
      dialog->setRange(0, 1000);
      dialog->setAutoClose(false);
      dialog->setAutoReset(false);
      connect(dialog.get(), &QProgressDialog::canceled, [&cancel] { cancel = true; });
      dialog->show();
    }
    dialog->setLabelText(QString::fromUtf8("%1 / %2 曲目を転送中\n%3 / %4 KB")
                             .arg(p.fileIndex)
                             .arg(p.fileCount)
                             .arg(p.bytesCopied / 1000)
                             .arg(p.bytesTotal / 1000));
    dialog->setValue(p.bytesTotal > 0 ? static_cast<int>(p.bytesCopied * 1000 / p.bytesTotal) : 0);
    QCoreApplication::processEvents();
  };
  if (directFit) {
    auto direct = session->WriteIfFits(Tracks, CurrentLabelSettings(), options);
    result = std::move(direct.write);
    run.fitted = direct.fits;
  } else {
    result = session->Write(Tracks, CurrentLabelSettings(), options);
  }
  dialog.reset();
  Button2->setEnabled(true);
  applyCapacity(result.capacity);
  if (!result.outcome.ok()) {
    reportOutcome(kTextWriteFailed, result.outcome);
  } else if (!result.namesGiven.empty()) {
    showSummary(QString::fromUtf8(kTextWritten).arg(result.namesGiven.size()));
  }
  return run;
}

void TForm1::Button3Click() {
  if (writing_) return;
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

void TForm1::Button4Click() {
  if (writing_) return;
  storage::Up(Tracks);
  if (CheckBox2->isChecked()) runWrite(false);
}

void TForm1::Button5Click() {
  if (writing_) return;
  storage::Down(Tracks);
  if (CheckBox2->isChecked()) runWrite(false);
}

void TForm1::CheckBox2Click() {
  // DirectWriteMode: the Write button is shown only while the mode is off, and every change of
  // the mode writes once (only to a drive that is a player already).
  Button2->setVisible(!CheckBox2->isChecked());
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
  const QString question =
      QString::fromUtf8("プレイリストにないファイル %1 個 (%2 MB) を削除しますか?")
          .arg(plan.files.size())
          .arg(QString::number(double(plan.bytes) / 1e6, 'f', 1));
  if (!confirm(question)) return;
  const storage::CleanResult r = session->Clean(false);
  applyCapacity(session->Capacity(Tracks));
  if (!r.outcome.ok()) {
    reportOutcome(kTextCleanFailed, r.outcome);
    return;
  }
  showSummary(QString::fromUtf8("%1 個のファイルを削除しました").arg(r.files.size()));
}

void TForm1::DropDst1FileDrop(QObject *, const QStringList &files, int, int) {
  if (writing_) return;
  std::vector<std::string> names;
  for (const QString &f : files)
    names.push_back(NativeFileName(f));
  notFitting_.clear();
  // Files in the list or on the player already are left out, unless the settings allow them.
  storage::PlayerSession player(PlayerRoot());
  storage::DuplicateFinder finder(player);
  const bool allowDuplicates = ReadAllowDuplicates(platform::ProfileFile(settingsPath_));
  duplicates_ = allowDuplicates ? nullptr : &finder;
  skipped_.clear();
  struct Done {
    storage::DuplicateFinder *&finder;
    ~Done() { finder = nullptr; }
  } done{duplicates_};
  for (const std::string &path : ExpandDroppedFiles(names, Drives))
    AddTrackFile(path);
  const int64_t pending = UpdateCapacity();
  if (pending > FreeBytes) setMessage(kMessageOver);
  if (!skipped_.empty()) {
    const QString first = QString::fromStdString(
        platform::sanitizeUtf8(platform::native::fileName(skipped_.front().source)));
    const QString text = QString::fromUtf8(kTextDuplicates).arg(skipped_.size()).arg(first);
    setMessageText(pending > FreeBytes ? Label2->text() + QStringLiteral("  ") + text : text);
  }
  if (!notFitting_.empty()) {
    QStringList lines{QString::fromUtf8("容量が足りないため書き込めなかったファイル:"), {}};
    for (const std::string &f : notFitting_)
      lines << QString::fromStdString(platform::sanitizeUtf8(f));
    ShowFailure(this, lines.join(QLatin1Char('\n')));
  }
  notFitting_.clear();
}

void TForm1::OpenFiles(const std::vector<std::string> &paths) {
  if (paths.empty()) return;
  if (writing_) {
    QTimer::singleShot(200, this, [this, paths] { OpenFiles(paths); });
    return;
  }
  QStringList files;
  for (const std::string &path : paths)
    files << DropFileName(path);
  DropDst1FileDrop(DropDst1, files, 0, 0);
}

void TForm1::AddTrackFile(const std::string &path) {
  if (!AddPendingTrack(Tracks, path)) return;
  if (duplicates_) {
    auto skipped = storage::RemoveDuplicates(Tracks, Tracks.count() - 1, *duplicates_);
    skipped_.insert(skipped_.end(), skipped.begin(), skipped.end());
    if (!skipped.empty()) return;
  }
  if (!CheckBox2->isChecked()) return;
  // DirectWriteMode: write a file that fits at once, take one that does not out again.
  if (!runWrite(false, true).fitted) notFitting_.push_back(path);
}

void TForm1::RestoreSettings() {
  const platform::ProfileFile ini(settingsPath_);

  move(ini.ReadInteger("Form", "Left", 100), ini.ReadInteger("Form", "Top", 100));
  if (ini.ReadBool("Form", "InitMax", false))
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    setWindowState(windowState() & ~Qt::WindowMaximized);

  // The player drive; its folder binding is read first so that the letter names the same
  // folder as before.
  const std::string drive = ini.ReadString("Drive", "Drive", "?");
  const char letter = drive.empty() ? 0 : drive[0];
  std::string refreshedRoot; // the folder the start-up list was read from
  if (letter != '?') {
    if (auto bound = ReadDriveBinding(ini); !bound.empty()) {
      Drives = platform::DriveTable(volumes_, bound);
      DriveComboBox1->rebuildItems();
    }
    DriveComboBox1->SetDrive(letter);
    refreshedRoot = PlayerRoot();
    Button1Click();
    UpdateCapacity();
  }

  CheckBox1->setChecked(ini.ReadBool("Drive", "CurrentDriveMode", false));

  if (ini.ReadBool("Mode", "DirectWriteMode", false)) {
    // The start-up Write only writes back a list that start-up read from the drive it
    // addresses; otherwise the mode is switched on without it.
    if (!refreshedRoot.empty() && refreshedRoot == PlayerRoot()) {
      CheckBox2->setChecked(true);
    } else {
      QSignalBlocker block(CheckBox2);
      CheckBox2->setChecked(true);
      Button2->setVisible(false);
    }
  }
  const LabelSettings label = ReadLabelSettings(ini);
  CheckBox3->setChecked(label.upsideDown);
  Edit1->setText(fromCp932(label.format));
  QFont &font = FontDialog1->Font;
  font.setFamily(QString::fromStdString(label.font.family));
  font.setBold(label.font.bold);
  font.setItalic(label.font.italic);
  font.setUnderline(label.font.underline);
  font.setStrikeOut(label.font.strikeOut);
}

void TForm1::FormClose() {
  platform::ProfileFile ini(settingsPath_);
  auto write = [&](const char *section, const char *key, std::string_view value) {
    if (!ini.WriteString(section, key, value))
      throw std::runtime_error(settingsPath_ + " に書き込めません");
  };
  auto flag = [](bool on) { return on ? "1" : "0"; };

  write("Form", "Top", std::to_string(pos().y()));
  write("Form", "Left", std::to_string(pos().x()));
  write("Form", "InitMax", flag(isMaximized()));

  // With no drive chosen nothing is stored for it, so that no drive is taken for the player.
  const char letter = DriveComboBox1->Drive();
  if (letter) write("Drive", "Drive", std::string(1, letter));
  write("Drive", "CurrentDriveMode", flag(CheckBox1->isChecked()));
  if (letter) write("Drive", "Folder", platform::fileUri(Drives.folderOf(letter)));

  write("Mode", "DirectWriteMode", flag(CheckBox2->isChecked()));
  write("Mode", "UpSideDownMode", flag(CheckBox3->isChecked()));
  write("Label", "Format", platform::utf8ToCp932(Edit1->text().toStdString()));

  const QFont &font = FontDialog1->Font;
  write("Font", "Name", platform::utf8ToCp932(font.family().toStdString()));
  write("Font", "Bold", flag(font.bold()));
  write("Font", "Italic", flag(font.italic()));
  write("Font", "Underline", flag(font.underline()));
  write("Font", "StrikeOut", flag(font.strikeOut()));
}

void TForm1::closeEvent(QCloseEvent *event) {
  if (writing_) {
    event->ignore(); // a close asked for during a Write is ignored
    return;
  }
  try {
    FormClose();
  } catch (...) {
    // A key that cannot be written: the message is shown and the window stays open.
    ShowException(this, std::current_exception());
    event->ignore();
    return;
  }
  event->accept();
}
