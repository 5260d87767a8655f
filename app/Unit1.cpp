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
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "LabelPreview.h"
#include "components/DropDst.h"
#include "components/ExceptionDisplay.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/label/LabelRaster.h"
#include "components/DropDst.h"
#include "components/ExceptionDisplay.h"
#include "platform/Eject.h"
#include "platform/MountWatcher.h"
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

QString fontName() {
  return QString::fromUtf8(settings::kDefaultFontName.data(),
                           qsizetype(settings::kDefaultFontName.size()));
}

// The window's font: the design face at 12 pixels. Where the face is not installed, the font
// substitutions map it to an installed Japanese gothic.
QFont designFont() {
  QFont font(fontName());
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

QPushButton *button(QWidget *parent, const char *name, const char *caption, QRect place) {
  auto *b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  b->setGeometry(place);
  b->setAutoDefault(false);
  return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption, QRect place) {
  auto *c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(name);
  c->setGeometry(place);
  return c;
}

// The captions are binding; where the installed face is wider than the design face, a box
// grows into the gap before the next control (at `limit`) so that its caption is not cut, and
// takes a slightly condensed face when even that is too narrow.
void fitCaption(QCheckBox *box, int limit) {
  const int room = limit - box->x();
  for (int stretch = 95; box->sizeHint().width() > room && stretch >= 80; stretch -= 5) {
    QFont condensed = box->font();
    condensed.setStretch(stretch);
    box->setFont(condensed);
  }
  box->resize(std::clamp(box->sizeHint().width(), box->width(), room), box->height());
}

// The question Kill asks, in a message box with a box to turn it off.
bool askInMessageBox(QWidget *parent, const QString &question, bool &stopAsking) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("Kill"), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  auto *stop = new QCheckBox(QString::fromUtf8("今後は確認しない"), &box);
  box.setCheckBox(stop);
  const bool yes = box.exec() == QMessageBox::Yes;
  stopAsking = yes && stop->isChecked();
  return yes;
}

} // namespace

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
  confirm = [this](const QString &question) {
    return QMessageBox::question(this, QApplication::applicationDisplayName(), question) ==
           QMessageBox::Yes;
  };
  Drives = platform::DriveTable(volumes_);
  buildControls();
  RestoreSettings();
  // The system's mounts are followed as they change; a given list stays as it is.
  if (!environment.volumes)
    mountWatcher_ = std::make_unique<platform::MountWatcher>(
        [this] { VolumesChanged(platform::mountedVolumes()); });
}

TForm1::~TForm1() = default;

void TForm1::buildControls() {
  setWindowTitle(QStringLiteral("It may be software to manage \"r2.or\""));
  setFont(designFont());
  move(311, 208);
  resize(kDesignWidth, kDesignHeight); // no frame known yet: fitFrame() corrects it
  setMinimumWidth(kDesignWidth);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(&body_);
  auto *layout = new QVBoxLayout(&body_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  buildTopPanel(&body_);
  layout->addWidget(Panel1);
  buildTrackList(&body_);
  layout->addWidget(ListView1, 1);
  buildBottomPanel(&body_);
  layout->addWidget(Panel2);
  buildStatusBar(&body_);
  layout->addWidget(StatusBar1);
  buildMenuAndFont();

  // Tab order: the top panel's controls, the list, then the bottom panel's edit box.
  QWidget *order[] = {DriveComboBox1, Button1,   Button2,   Button3,   Button5,   Button4, Button6,
                      Button7,        CheckBox1, CheckBox2, CheckBox3, ListView1, Edit1};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);
  connectEvents();

  // Files dropped on the list.
  DropDst1 = new TDropDst(&body_);
  DropDst1->SetControl(ListView1);
  DropDst1->SetTarget(THookTarget::htControl);
  DropDst1->OnFileDrop = [this](QObject *sender, const QStringList &files, int x, int y) {
    DropDst1FileDrop(sender, files, x, y);
  };
  DropDst1->Loaded();
  updatePendingCount();
}

// The commands and modes, at their design positions.
void TForm1::buildTopPanel(QWidget *parent) {
  Panel1 = new QFrame(parent);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  Panel1->setFixedHeight(49);
  DriveComboBox1 = new TDriveComboBox(Drives, Panel1);
  DriveComboBox1->setObjectName("DriveComboBox1");
  DriveComboBox1->setGeometry(8, 32, 145, 18);
  Button1 = button(Panel1, "Button1", "&Reflesh", {432, 22, 49, 25});
  Button2 = button(Panel1, "Button2", "&Write", {488, 22, 73, 25});
  Button3 = button(Panel1, "Button3", "&Kill", {240, 30, 41, 19});
  Button5 = button(Panel1, "Button5", "&Down", {192, 30, 41, 19});
  Button4 = button(Panel1, "Button4", "&Up", {160, 30, 33, 19});
  Button6 = button(Panel1, "Button6", "font&?", {368, 8, 49, 17});
  Button7 = button(Panel1, "Button7", "&Play", {280, 30, 41, 19});
  CheckBox1 = checkBox(Panel1, "CheckBox1", "Current Drive Mode", {8, 8, 121, 17});
  CheckBox2 = checkBox(Panel1, "CheckBox2", "DirectWriteMode", {136, 8, 105, 17});
  CheckBox3 = checkBox(Panel1, "CheckBox3", "UpSideDownMode", {248, 8, 113, 17});
  fitCaption(CheckBox1, 135);
  fitCaption(CheckBox2, 247);
  fitCaption(CheckBox3, 367);
}

// The track list: report view, rows selected whole, the selection kept visible without focus.
void TForm1::buildTrackList(QWidget *parent) {
  ListView1 = new QTreeView(parent);
  ListView1->setObjectName("ListView1");
  ListView1->setModel(ListModel);
  ListModel->setSelectionModel(ListView1->selectionModel());
  ListView1->setItemDelegate(new TrackListDelegate(ListView1));
  ListView1->setIconSize(TrackListModel::kPendingIconSize);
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
  QPalette palette = ListView1->palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  ListView1->setPalette(palette);
}

// The message line, the label format and the capacity bar.
void TForm1::buildBottomPanel(QWidget *parent) {
  auto *bottom = new BottomPanel(parent);
  Panel2 = bottom;
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(23);
  Label2 = new QLabel(Panel2);
  Label2->setObjectName("Label2");
  Label2->setFont(designFont());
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
}

// The status bar's two panels, the last taking the rest of the width, and the count of the
// entries waiting for a Write at its right end.
void TForm1::buildStatusBar(QWidget *parent) {
  StatusBar1 = new QStatusBar(parent);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(20);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(QString::fromUtf8("空き容量とか"), StatusBar1);
  StatusPanel0->setFixedWidth(300);
  StatusPanel1 = new QLabel(QString::fromUtf8("転送する容量"), StatusBar1);
  StatusPanel1->setMinimumWidth(50);
  PendingPanel = new QLabel(StatusBar1);
  PendingPanel->setObjectName("PendingPanel");
  for (QLabel *panel : {StatusPanel0, StatusPanel1, PendingPanel}) {
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  StatusBar1->addPermanentWidget(PendingPanel);
}

// The label font and the list's menu.
void TForm1::buildMenuAndFont() {
  FontDialog1 = new TFontDialog(&body_);
  QFont dialogFont(fontName());
  dialogFont.setPointSize(9); // 12 pixels at 96 pixels per inch
  FontDialog1->Font = dialogFont;
  PopupMenu1 = new QMenu(&body_);
  Delete1 = PopupMenu1->addAction(QStringLiteral("Kill"));
  Play1 = PopupMenu1->addAction(QStringLiteral("Play"));
  N1 = PopupMenu1->addAction(QStringLiteral("Up"));
  N2 = PopupMenu1->addAction(QStringLiteral("Down"));
  PopupMenu1->addSeparator();
  NewPlayer1 = PopupMenu1->addAction(QString::fromUtf8(kTextNewPlayer));
  Clean1 = PopupMenu1->addAction(QString::fromUtf8(kTextClean));
  Eject1 = PopupMenu1->addAction(QString::fromUtf8("取り外し"));
  LabelPreview1 = PopupMenu1->addAction(QString::fromUtf8("ラベルの見本"));
}

void TForm1::connectEvents() {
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
  connect(Eject1, &QAction::triggered, this, &TForm1::Eject1Click);
  connect(LabelPreview1, &QAction::triggered, this, &TForm1::LabelPreview1Click);
  // A change of state runs the box's handler, whether clicked or set by the settings.
  connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
  connect(CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);
  connect(ListView1, &QTreeView::doubleClicked, this, &TForm1::Button7Click);
  connect(ListView1, &QTreeView::customContextMenuRequested, this, &TForm1::ListView1ContextPopup);

  // The pending count and the label picture follow every change of the list, the selection,
  // the format, the font and the mode.
  auto listChanged = [this] {
    updatePendingCount();
    UpdateLabelPreview();
  };
  connect(ListModel, &QAbstractItemModel::modelReset, this, listChanged);
  connect(ListModel, &QAbstractItemModel::rowsInserted, this, listChanged);
  connect(ListModel, &QAbstractItemModel::rowsRemoved, this, listChanged);
  connect(ListModel, &QAbstractItemModel::dataChanged, this, listChanged);
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TForm1::UpdateLabelPreview);
  connect(Edit1, &QLineEdit::textChanged, this, &TForm1::UpdateLabelPreview);
  connect(CheckBox3, &QCheckBox::toggled, this, &TForm1::UpdateLabelPreview);
  connect(FontDialog1, &TFontDialog::fontChanged, this, &TForm1::UpdateLabelPreview);
  Edit1->installEventFilter(this);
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
  if (Drives.drives().size() != known) DriveComboBox1->drivesChanged();
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return c;
}

std::string TForm1::PlayerRoot() {
  // No folder while the drive's volume is away: commands find no player, and nothing is written
  // into the empty mount point.
  return Drives.mountedFolderOf(TargetDriveLetter());
}

void TForm1::VolumesChanged(const std::vector<platform::Volume> &volumes) {
  volumes_ = volumes;
  Drives.update(volumes_);
  DriveComboBox1->drivesChanged();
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
  // A player whose space cannot be measured may still be written, after a question.
  Button2->setEnabled(report.writeEnabled || report.unmeasurable);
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
  if (userPressed && !directFit) {
    const CapacityReport space = ::UpdateCapacity(Tracks, PlayerRoot());
    if (space.unmeasurable && space.pendingTotal > 0 &&
        !confirm(QString::fromUtf8("プレイヤーの空き容量を測れません。それでも書き込みますか?")))
      return run;
  }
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
      dialog->show();
    }
    dialog->setLabelText(QString::fromUtf8("%1 / %2 曲目を転送中\n%3 / %4 KB")
                             .arg(p.fileIndex)
                             .arg(p.fileCount)
                             .arg(p.bytesCopied / 1000)
                             .arg(p.bytesTotal / 1000));
    dialog->setValue(p.bytesTotal > 0 ? static_cast<int>(p.bytesCopied * 1000 / p.bytesTotal) : 0);
    QCoreApplication::processEvents();
    if (dialog->wasCanceled()) cancel = true;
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
  if (!ConfirmKill()) return;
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
      QString::fromUtf8(plan.namesNothing
                            ? "プレイリストに曲がありません。MUSIC の曲をすべて含む %1 個 (%2 MB) "
                              "のファイルを削除しますか?"
                            : "プレイリストにないファイル %1 個 (%2 MB) を削除しますか?")
          .arg(plan.files.size())
          .arg(QString::number(double(plan.bytes) / 1e6, 'f', 1));
  if (!confirm(question)) return;
  const storage::CleanResult r = session->Clean(false, true);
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
  // The files of the drop are analysed all at once, then added in their order.
  const std::vector<std::string> paths = ExpandDroppedFiles(names, Drives);
  leftOut_.clear();
  std::vector<SourceClass> analysed = analyseFiles(paths);
  for (std::size_t i = 0; i < analysed.size(); ++i)
    addAnalysedTrack(paths[i], std::move(analysed[i]));
  const int64_t pending = UpdateCapacity();
  if (pending > FreeBytes) setMessage(kMessageOver);
  QStringList notes;
  if (!leftOut_.empty()) notes << LeftOutText(leftOut_);
  if (!skipped_.empty()) {
    const QString first = QString::fromStdString(
        platform::sanitizeUtf8(platform::native::fileName(skipped_.front().source)));
    notes << QString::fromUtf8(kTextDuplicates).arg(skipped_.size()).arg(first);
  }
  if (!notes.isEmpty()) {
    const QString text = notes.join(QStringLiteral("  "));
    setMessageText(pending > FreeBytes ? Label2->text() + QStringLiteral("  ") + text : text);
  }
  leftOut_.clear();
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

std::vector<SourceClass> TForm1::analyseFiles(const std::vector<std::string> &paths) {
  // The files are read on worker threads. Meanwhile the window repaints, and a long analysis
  // shows an application-modal progress dialog like a Write; no command, drop or close runs
  // until the entries are in the list.
  writing_ = true;
  struct Done {
    bool &flag;
    ~Done() { flag = false; } // also when the analysis throws
  } done{writing_};
  std::unique_ptr<QProgressDialog> dialog;
  QElapsedTimer clock;
  clock.start();
  qint64 handled = 0;
  auto progress = [&](std::size_t finished, std::size_t count) {
    const qint64 now = clock.elapsed();
    if (now - handled < 15) return true; // events every 15 ms are enough to stay responsive
    handled = now;
    if (!dialog && now >= 250) {
      dialog = std::make_unique<QProgressDialog>(this);
      dialog->setWindowTitle(QString::fromUtf8("読み込み中"));
      dialog->setWindowModality(Qt::ApplicationModal);
      dialog->setCancelButton(nullptr);
      dialog->setMinimumDuration(0);
      dialog->setRange(0, 1000);
      dialog->setAutoClose(false);
      dialog->setAutoReset(false);
      dialog->show();
    }
    if (dialog) {
      dialog->setLabelText(QString::fromUtf8("%1 / %2 曲目を読み込み中").arg(finished).arg(count));
      dialog->setValue(count > 0 ? static_cast<int>(finished * 1000 / count) : 0);
    }
    QCoreApplication::processEvents();
    return true;
  };
  return ClassifySources(paths, ReadConvertBitRate(platform::ProfileFile(settingsPath_)), progress);
}

void TForm1::AddTrackFile(const std::string &path) {
  addAnalysedTrack(path,
                   ClassifySource(path, ReadConvertBitRate(platform::ProfileFile(settingsPath_))));
}

void TForm1::addAnalysedTrack(const std::string &path, SourceClass &&source) {
  if (AddedFile a = AddPendingTrack(Tracks, path, std::move(source)); !a.added) {
    leftOut_.push_back({path, a.reason});
    return;
  }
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
  using namespace settings;
  const platform::ProfileFile ini(settingsPath_);

  move(readInteger(ini, kLeft, kDefaultLeft), readInteger(ini, kTop, kDefaultTop));
  if (readFlag(ini, kInitMax))
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    setWindowState(windowState() & ~Qt::WindowMaximized);

  // The player drive; its folder binding is read first so that the letter names the same
  // folder as before.
  const std::string drive = readText(ini, kDrive, kNoDrive);
  const char letter = drive.empty() ? 0 : drive[0];
  std::string refreshedRoot; // the folder the start-up list was read from
  if (letter != kNoDrive[0]) {
    if (auto bound = ReadDriveBinding(ini); !bound.empty()) {
      Drives = platform::DriveTable(volumes_, bound);
      DriveComboBox1->rebuildItems();
    }
    DriveComboBox1->SetDrive(letter);
    refreshedRoot = PlayerRoot();
    Button1Click();
    UpdateCapacity();
  }

  CheckBox1->setChecked(readFlag(ini, kCurrentDriveMode));

  if (readFlag(ini, kDirectWriteMode)) {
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
  confirmKill_ = readFlag(ini, kConfirmKill, kDefaultConfirmKill);
  const LabelSettings label = ReadLabelSettings(ini);
  CheckBox3->setChecked(label.upsideDown);
  Edit1->setText(fromCp932(label.format));
  QFont &font = FontDialog1->Font;
  font.setFamily(QString::fromStdString(label.font.family));
  font.setBold(label.font.bold);
  font.setItalic(label.font.italic);
  font.setUnderline(label.font.underline);
  font.setStrikeOut(label.font.strikeOut);
  UpdateLabelPreview();
}

void TForm1::FormClose() {
  using namespace settings;
  platform::ProfileFile ini(settingsPath_);
  auto fail = [&] { throw std::runtime_error(settingsPath_ + " に書き込めません"); };
  auto text = [&](const Key &key, std::string_view value) {
    if (!writeText(ini, key, value)) fail();
  };
  auto flag = [&](const Key &key, bool on) {
    if (!writeFlag(ini, key, on)) fail();
  };

  text(kTop, std::to_string(pos().y()));
  text(kLeft, std::to_string(pos().x()));
  flag(kInitMax, isMaximized());

  // With no drive chosen nothing is stored for it, so that no drive is taken for the player.
  const char letter = DriveComboBox1->Drive();
  if (letter) text(kDrive, std::string(1, letter));
  flag(kCurrentDriveMode, CheckBox1->isChecked());
  if (letter) text(kFolder, platform::fileUri(Drives.folderOf(letter)));

  flag(kDirectWriteMode, CheckBox2->isChecked());
  flag(kUpSideDownMode, CheckBox3->isChecked());
  flag(kConfirmKill, confirmKill_);
  text(kFormat, platform::utf8ToCp932(Edit1->text().toStdString()));

  const QFont &font = FontDialog1->Font;
  text(kFontName, platform::utf8ToCp932(font.family().toStdString()));
  flag(kBold, font.bold());
  flag(kItalic, font.italic());
  flag(kUnderline, font.underline());
  flag(kStrikeOut, font.strikeOut());
}

void TForm1::closeEvent(QCloseEvent *event) {
  if (writing_) {
    event->ignore(); // a close asked for during a Write is ignored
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

void TForm1::Eject1Click() {
  const QString title = QString::fromUtf8("取り外し");
  if (writing_) {
    QMessageBox::warning(this, title,
                         QString::fromUtf8("書き込み中は取り外せません。書き込みが終わってから、"
                                           "もう一度選んでください。"));
    return;
  }
  const std::string root = PlayerRoot();
  if (root.empty()) {
    QMessageBox::warning(this, title, QString::fromUtf8("プレイヤーが見つかりません。"));
    return;
  }
  // No Write of another program may be running: the lock is taken, then let go again, since
  // the unmount would find the player busy while this program holds anything open on it.
  {
    storage::Outcome refused;
    if (!lockedSession(refused) && refused.refusal == storage::Refusal::Busy) {
      QMessageBox::warning(this, title, RefusalText(refused));
      return;
    }
  }
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const platform::EjectResult result = platform::ejectVolume(root, udisksBus_);
  QGuiApplication::restoreOverrideCursor();

  const QString folder = QString::fromStdString(result.mountPoint);
  const QString device = QString::fromStdString(result.device);
  const QString why = QString::fromStdString(result.message);
  switch (result.status) {
  case platform::EjectStatus::Done: {
    QString text = result.poweredOff
                       ? QString::fromUtf8("%1 (%2) の接続を解除して、電源を切りました。")
                       : QString::fromUtf8("%1 (%2) の接続を解除しました。");
    text = text.arg(folder, device);
    if (!result.poweredOff && !why.isEmpty())
      text += QString::fromUtf8("\n電源は切れませんでした: %1").arg(why);
    QMessageBox::information(this, title,
                             text + QString::fromUtf8("\nプレイヤーを抜いてかまいません。"));
    break;
  }
  case platform::EjectStatus::Busy:
    QMessageBox::warning(this, title,
                         QString::fromUtf8("%1 (%2) は使用中のため取り外せません。プレイヤーの"
                                           "ファイルを開いているプログラムを閉じてから、もう一度"
                                           "選んでください。\n%3")
                             .arg(folder, device, why));
    break;
  case platform::EjectStatus::NotUdisks:
    QMessageBox::warning(this, title,
                         QString::fromUtf8("%1 は取り外せるデバイスではありません (udisks2 "
                                           "の管理するドライブではありません)。")
                             .arg(folder));
    break;
  case platform::EjectStatus::NoService:
    QMessageBox::warning(
        this, title,
        QString::fromUtf8("udisks2 に接続できないため、取り外せません。\n%1").arg(why));
    break;
  case platform::EjectStatus::Failed:
    QMessageBox::warning(this, title,
                         QString::fromUtf8("%1 を取り外せませんでした。\n%2").arg(folder, why));
    break;
  }
}

bool TForm1::event(QEvent *event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
  case QEvent::Show:
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::WindowStateChange:
    fitFrame();
    break;
  default:
    break;
  }
  return handled;
}

void TForm1::fitFrame() {
  if (!isWindow() || !isVisible()) return;
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
  if (frame == frame_) return; // fitted to this frame already; the user's own size stays
  const int frameWidth = frame.left() + frame.right();
  const int frameHeight = frame.top() + frame.bottom();
  setMinimumWidth(std::max(1, kDesignWidth - frameWidth));
  // A maximized window is fitted when it is made normal again.
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  frame_ = frame;
  resize(kDesignWidth - frameWidth, kDesignHeight - frameHeight);
}

void TForm1::updatePendingCount() {
  std::size_t pending = 0;
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    pending += Tracks.at(i).isPending() ? 1 : 0;
  PendingPanel->setText(QString::fromUtf8("未転送 %1 曲").arg(pending));
  PendingPanel->setMinimumWidth(
      PendingPanel->fontMetrics().horizontalAdvance(PendingPanel->text()) + 12);
}

QString TForm1::killQuestion() const {
  constexpr std::size_t kTitlesShown = 5;
  QStringList titles;
  std::size_t count = 0;
  for (std::size_t i = 0; i < Tracks.count(); ++i) {
    const TrackEntry &entry = Tracks.at(i);
    if (!entry.selected || entry.isPending()) continue;
    if (++count > kTitlesShown) continue;
    const std::string &title = entry.attributes[Attribute::Title];
    titles << (title.empty() ? TrackListModel::displayText(entry, 0) : fromCp932(title));
  }
  if (count == 0) return {};
  QString text = QString::fromUtf8("%1 曲をプレイヤーから削除しますか?\n").arg(count);
  for (const QString &title : titles)
    text += QStringLiteral("\n") + title;
  if (count > kTitlesShown) text += QString::fromUtf8("\nほか %1 曲").arg(count - kTitlesShown);
  return text;
}

bool TForm1::ConfirmKill() {
  if (writing_ || !confirmKill_) return true;
  const QString question = killQuestion();
  if (question.isEmpty()) return true; // only Pending entries, or nothing, selected
  bool stopAsking = false;
  const bool yes = askKill_(this, question, stopAsking);
  if (stopAsking) confirmKill_ = false;
  return yes;
}

void TForm1::LabelPreview1Click() {
  if (!LabelPreviewWindow) {
    LabelPreviewWindow = new TLabelPreview(&body_);
    // First opened below the window, or beside it, where it covers none of the list.
    const QRect outer = frameGeometry();
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    QPoint at = outer.bottomLeft() + QPoint(0, 1);
    if (!room.isEmpty() && at.y() + LabelPreviewWindow->height() + 30 > room.bottom())
      at = outer.topRight() + QPoint(1, 0);
    LabelPreviewWindow->move(at);
  }
  LabelPreviewWindow->show();
  LabelPreviewWindow->raise();
  UpdateLabelPreview();
}

int TForm1::PreviewedEntry() const {
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    if (Tracks.at(i).selected) return int(i);
  return Tracks.count() > 0 ? 0 : -1;
}

void TForm1::UpdateLabelPreview() {
  // Drawn only for an open preview; the tooltip is drawn when it is asked for.
  if (!LabelPreviewWindow || !LabelPreviewWindow->isVisible()) return;
  const int index = PreviewedEntry();
  if (index < 0) {
    LabelPreviewWindow->showNothing();
    return;
  }
  const TrackEntry &entry = Tracks.at(std::size_t(index));
  const LabelSettings label = CurrentLabelSettings();
  LabelPreviewWindow->showLabel(BuildRecordLabel(entry.attributes, label),
                                fromCp932(ExpandLabelFormat(label.format, entry.attributes)),
                                TrackListModel::displayText(entry, 0), label.upsideDown);
}

QString TForm1::LabelToolTip() const {
  const int index = PreviewedEntry();
  if (index < 0)
    return QString::fromUtf8(
        "ラベルの書式: %1 アーティスト, %2 アルバム, %3 トラック番号, %4 曲名, "
        "%7 2 桁のトラック番号, %G ジャンル, %Y 年");
  const TrackEntry &entry = Tracks.at(std::size_t(index));
  const LabelSettings label = CurrentLabelSettings();
  return TLabelPreview::toolTip(BuildRecordLabel(entry.attributes, label),
                                fromCp932(ExpandLabelFormat(label.format, entry.attributes)));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
  if (watched == Edit1 && event->type() == QEvent::ToolTip) Edit1->setToolTip(LabelToolTip());
  return QWidget::eventFilter(watched, event);
}
