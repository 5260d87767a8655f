#include "Unit1.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopeGuard>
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
#include "storage/EjectCheck.h"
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

// The message line: a fixed place between the panel's left edge and the format box, so that
// nothing covers it; a text longer than the place ends in "…" and is shown whole in the tooltip
// and when the line is clicked. text() is always the whole text.
class MessageLine : public QLabel {
public:
  using QLabel::QLabel;
  bool cut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect room = contentsRect();
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

// A yes/no question in a message box whose default button is いいえ, so that a stray Enter
// never loses work or files.
bool askInQuestionBox(QWidget *parent, const QString &question) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// The context menu: an item is triggered by a click made in the menu, never by the release of
// the button that opened it (the pointer may rest on the first item when the menu opens there).
class ContextMenu : public QMenu {
public:
  using QMenu::QMenu;

protected:
  void showEvent(QShowEvent *event) override {
    pressedInside_ = false;
    QMenu::showEvent(event);
  }
  void mousePressEvent(QMouseEvent *event) override {
    pressedInside_ = rect().contains(event->position().toPoint());
    QMenu::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    if (!pressedInside_) {
      event->accept();
      return;
    }
    QMenu::mouseReleaseEvent(event);
  }

private:
  bool pressedInside_ = false;
};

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
}

TForm1::~TForm1() {
  // The controls go after this body: none of their last events may reach the filter.
  for (QObject *watched :
       {static_cast<QObject *>(Label2), static_cast<QObject *>(Edit1),
        static_cast<QObject *>(ListView1), static_cast<QObject *>(listViewport_)})
    watched->removeEventFilter(this);
  filtering_ = false;
}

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

  // Tab order as the controls are laid out: the top panel row by row from the left, the list,
  // then the bottom panel's edit box.
  QWidget *order[] = {CheckBox1, CheckBox2, CheckBox3, Button6, DriveComboBox1, Button4, Button5,
                      Button3,   Button7,   Button1,   Button2, ListView1,      Edit1};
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
  // Files dropped anywhere else on the window count as dropped on the list.
  DropDst2 = new TDropDst(&body_);
  DropDst2->SetControl(ListView1);
  DropDst2->SetTarget(THookTarget::htForm);
  DropDst2->OnFileDrop = DropDst1->OnFileDrop;
  DropDst2->Loaded();
  Edit1->setAcceptDrops(false); // a file dropped there is added, not typed into the format

  // Names for screen readers, where the design gives a control no caption.
  ListView1->setAccessibleName(QString::fromUtf8("曲の一覧"));
  Edit1->setAccessibleName(QString::fromUtf8("ラベルの書式"));
  ProgressBar1->setAccessibleName(QString::fromUtf8("容量"));
  DriveComboBox1->setAccessibleName(QString::fromUtf8("プレイヤーのドライブ"));
  StatusBar1->setAccessibleName(QString::fromUtf8("状態"));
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
  ListView1->setSortingEnabled(false);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->header()->setMinimumSectionSize(8);
  const int widths[] = {150, 200, 80, 180, 150}; // the file name readable from the start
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
  Label2 = new MessageLine(Panel2);
  Label2->setObjectName("Label2");
  Label2->setFont(designFont());
  QPalette red = Label2->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  Label2->setPalette(red);
  Label2->setGeometry(8, 3, 176 - 8 - 6, 17); // up to the format box, which starts at 176
  Label2->setCursor(Qt::PointingHandCursor);
  Label2->installEventFilter(this);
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
  PopupMenu1 = new ContextMenu(&body_);
  Delete1 = PopupMenu1->addAction(QStringLiteral("Kill"));
  Play1 = PopupMenu1->addAction(QStringLiteral("Play"));
  N1 = PopupMenu1->addAction(QStringLiteral("Up"));
  N2 = PopupMenu1->addAction(QStringLiteral("Down"));
  PopupMenu1->addSeparator();
  NewPlayer1 = PopupMenu1->addAction(QString::fromUtf8(kTextNewPlayer));
  Clean1 = PopupMenu1->addAction(QString::fromUtf8(kTextClean));
  Eject1 = PopupMenu1->addAction(QString::fromUtf8("取り外し"));
  LabelPreview1 = PopupMenu1->addAction(QString::fromUtf8("ラベルの見本"));
  Relabel1 = PopupMenu1->addAction(QString::fromUtf8(kTextRelabel));
  PopupMenu1->addSeparator();
  AddFiles1 = PopupMenu1->addAction(QString::fromUtf8("ファイルを追加…"));
  AddFiles1->setShortcut(QKeySequence::Open);
  AddFiles1->setShortcutContext(Qt::WindowShortcut);
  AskKill1 = PopupMenu1->addAction(QString::fromUtf8("Kill の前に確認する"));
  AskKill1->setCheckable(true);
  Help1 = PopupMenu1->addAction(QString::fromUtf8("ヘルプ…"));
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
  connect(DriveComboBox1, &TDriveComboBox::driveChosen, this, &TForm1::DriveComboBox1Change);
  connect(AddFiles1, &QAction::triggered, this, &TForm1::AddFiles1Click);
  connect(Relabel1, &QAction::triggered, this, &TForm1::Relabel1Click);
  connect(Help1, &QAction::triggered, this, &TForm1::Help1Click);
  connect(AskKill1, &QAction::toggled, this, [this](bool on) {
    confirmKill_ = on;
    settingChanged();
  });
  // The keys of the window: F5 reads the player again, Ctrl+O adds files.
  auto *refreshKey = new QAction(this);
  refreshKey->setShortcut(QKeySequence(Qt::Key_F5));
  connect(refreshKey, &QAction::triggered, this, &TForm1::Button1Click);
  addAction(refreshKey);
  addAction(AddFiles1);
  // The list's own keys, mouse and context menu go through eventFilter.
  ListView1->installEventFilter(this);
  listViewport_ = ListView1->viewport();
  listViewport_->installEventFilter(this);

  // The pending count and the label picture follow every change of the list, the selection,
  // the format, the font and the mode.
  // A drop holds them until its last file is in.
  auto listChanged = [this] {
    if (listChangesHeld_) {
      listChangedWhileHeld_ = true;
      return;
    }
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
  QString text = fromCp932(cp932);
  // An over-capacity warning says by how much, and which waiting file is the biggest.
  if (text.endsWith(QString::fromUtf8("容量オーヴァ"))) text += shortfallText();
  setMessageText(text);
}

QString TForm1::shortfallText() const {
  const TrackEntry *biggest = nullptr;
  int64_t size = -1;
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    if (Tracks.at(i).isPending() && PendingSize(Tracks.at(i)) > size) {
      biggest = &Tracks.at(i);
      size = PendingSize(*biggest);
    }
  if (!biggest || FreeBytes < 0) return {};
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
  Label2->setToolTip(static_cast<MessageLine *>(Label2)->cut() ? text : QString());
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
  char c = currentDriveMode() ? executableDrive() : DriveComboBox1->Drive();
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
  label.upsideDown = upSideDownMode();
  return label;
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
  Button2->setEnabled((report.writeEnabled || report.unmeasurable) &&
                      !platform::onReadOnlyVolume(PlayerRoot()));
  lastPendingTotal_ = report.pendingTotal;
  // No player shows an empty bar, not a full one; over capacity a full red one.
  const bool measured = report.freeBytes >= 0;
  const bool over = measured && report.pendingTotal >= report.freeBytes && report.pendingTotal > 0;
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

void TForm1::CheckBox1Click() {
  DriveComboBox1->setVisible(!currentDriveMode());
  if (currentDriveMode() && !executableDrive())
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

bool TForm1::ConfirmDiscard(const QString &consequence) {
  const UnwrittenWork work = FindUnwrittenWork(Tracks);
  if (!work.any()) return true;
  QString what;
  if (work.pending > 0 && work.orderChanged)
    what = QString::fromUtf8("未転送の %1 曲と曲順の変更").arg(work.pending);
  else if (work.pending > 0)
    what = QString::fromUtf8("未転送の %1 曲").arg(work.pending);
  else
    what = QString::fromUtf8("曲順の変更");
  return confirm(what + QString::fromUtf8("はまだプレイヤーに書き込まれていません。\n") +
                 consequence);
}

void TForm1::DriveComboBox1Change(char before) {
  if (writing_) {
    DriveComboBox1->SetDrive(before);
    return;
  }
  // The Pending entries are files on the PC and go to whichever drive is chosen; only the order
  // of the other drive's tracks would be lost.
  if (FindUnwrittenWork(Tracks).orderChanged &&
      !confirm(QString::fromUtf8("曲順の変更はまだプレイヤーに書き込まれていません。\n"
                                 "ドライブを変えると失われます。変えますか?"))) {
    DriveComboBox1->SetDrive(before);
    return;
  }
  std::vector<TrackEntry> pending;
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    if (Tracks.at(i).isPending()) pending.push_back(Tracks.at(i));
  refresh();
  for (TrackEntry &entry : pending)
    Tracks.append(std::move(entry));
  if (!pending.empty()) UpdateCapacity();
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

TForm1::WriteRun TForm1::runWrite(bool userPressed, bool directFit) {
  WriteRun run;
  storage::WriteResult &result = run.result;
  if (writing_) return run;
  writing_ = true;
  const auto done = qScopeGuard([this] { writing_ = false; }); // also when the Write throws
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
      placeOver(dialog.get());
      dialog->show();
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
  auto write = [&] {
    if (directFit) {
      auto direct = session->WriteIfFits(Tracks, CurrentLabelSettings(), options);
      result = std::move(direct.write);
      run.fitted = direct.fits;
    } else {
      result = session->Write(Tracks, CurrentLabelSettings(), options);
    }
  };
  write();
  // In DirectWriteMode nobody is there to press Write again: when the player changed meanwhile,
  // the list was read again with the Pending entries kept, and the Write runs once more.
  bool again = false;
  if (directWriteMode() && !userPressed && result.outcome.refusal == storage::Refusal::Stale) {
    again = true;
    write();
  }
  dialog.reset();
  Button2->setEnabled(true);
  applyCapacity(result.capacity);
  writtenInDrop_ += result.namesGiven.size();
  if (!result.outcome.ok()) {
    if (again && result.outcome.refusal == storage::Refusal::Stale) result.outcome.detail.clear();
    reportOutcome(kTextWriteFailed, result.outcome);
    if (again && result.outcome.refusal == storage::Refusal::Stale)
      setMessageText(
          QString::fromUtf8("プレイヤーの内容が変わり続けているため書き込めませんでした。"
                            "プレイヤーを使っている他のプログラムを閉じてください"));
    return run;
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
    return run;
  }
  if (!result.namesGiven.empty() && !inDrop_)
    showSummary(QString::fromUtf8(kTextWritten).arg(result.namesGiven.size()));
  return run;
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

void TForm1::DropDst1FileDrop(QObject *, const QStringList &files, int, int) {
  std::vector<std::string> names;
  for (const QString &f : files)
    names.push_back(NativeFileName(f));
  if (writing_) {
    // Files dropped during a Write or another drop are added once it has ended.
    OpenFiles(names);
    return;
  }
  notFitting_.clear();
  writtenInDrop_ = 0;
  inDrop_ = true;
  const std::size_t rowsBefore = Tracks.count();
  const auto dropEnds = qScopeGuard([this] { inDrop_ = false; });
  // Files in the list or on the player already are left out, unless the settings allow them.
  storage::PlayerSession player(PlayerRoot());
  storage::DuplicateFinder finder(player);
  const bool allowDuplicates = ReadAllowDuplicates(platform::ProfileFile(settingsPath_));
  duplicates_ = allowDuplicates ? nullptr : &finder;
  skipped_.clear();
  const auto done = qScopeGuard([this] {
    duplicateIndex_.reset();
    duplicates_ = nullptr;
  });
  // The files of the drop are analysed all at once, then added in their order.
  ExpansionReport expansion;
  const std::vector<std::string> paths = ExpandDroppedFiles(names, Drives, &expansion);
  leftOut_.clear();
  std::vector<SourceClass> analysed = analyseFiles(paths);
  if (duplicates_) duplicates_->prefetch(paths);
  {
    // The pending count and the label picture once for the whole drop, not once per file.
    listChangesHeld_ = true;
    listChangedWhileHeld_ = false;
    const auto release = qScopeGuard([this] { releaseListChanges(); });
    for (std::size_t i = 0; i < analysed.size(); ++i)
      addAnalysedTrack(paths[i], std::move(analysed[i]));
  }
  const int64_t pending = UpdateCapacity();
  if (pending > FreeBytes) setMessage(kMessageOver);
  QStringList notes;
  for (const auto &u : expansion.unreadable)
    leftOut_.push_back({u.playlist, u.reason});
  for (const auto &empty : expansion.noAudio)
    leftOut_.push_back({empty.playlist, "音声ファイルのないフォルダです"});
  if (!leftOut_.empty()) notes << LeftOutText(leftOut_);
  if (!skipped_.empty()) {
    const QString first = QString::fromStdString(
        platform::sanitizeUtf8(platform::native::fileName(skipped_.front().source)));
    notes << QString::fromUtf8(kTextDuplicates).arg(skipped_.size()).arg(first);
  }
  if (!expansion.notAudio.empty())
    notes << QString::fromUtf8("フォルダ内の音声でないファイル %1 個は追加しませんでした")
                 .arg(expansion.notAudio.size());
  if (!notFitting_.empty()) {
    QString text = QString::fromUtf8("容量が足りないため書き込めなかったファイル: ") +
                   QString::fromStdString(
                       platform::sanitizeUtf8(platform::native::fileName(notFitting_.front())));
    if (notFitting_.size() > 1)
      text += QString::fromUtf8(" ほか %1 個").arg(notFitting_.size() - 1);
    notes.prepend(text);
  }
  if (!notes.isEmpty()) {
    const QString text = notes.join(QStringLiteral("  "));
    setMessageText(pending > FreeBytes ? Label2->text() + QStringLiteral("  ") + text : text);
  }
  leftOut_.clear();
  if (analysisCancelled_)
    setMessageText(QString::fromUtf8("中止しました。%1 個のうち %2 個を読み込みました")
                       .arg(paths.size())
                       .arg(analysed.size()));
  // The new rows are shown, at the end of the list.
  if (Tracks.count() > rowsBefore) {
    ListView1->scrollTo(ListModel->index(int(Tracks.count()) - 1, 0));
    ListView1->scrollTo(ListModel->index(int(rowsBefore), 0));
  }
  // One summary for the whole drop, however many Writes DirectWriteMode ran.
  if (writtenInDrop_ > 0) showSummary(QString::fromUtf8(kTextWritten).arg(writtenInDrop_));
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
  const auto done = qScopeGuard([this] { writing_ = false; }); // also when the analysis throws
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
      dialog->setCancelButtonText(QString::fromUtf8("中止"));
      dialog->setMinimumDuration(0);
      dialog->setRange(0, 1000);
      dialog->setAutoClose(false);
      dialog->setAutoReset(false);
      placeOver(dialog.get());
      dialog->show();
    }
    if (dialog) {
      dialog->setLabelText(QString::fromUtf8("%1 / %2 曲目を読み込み中").arg(finished).arg(count));
      dialog->setValue(count > 0 ? static_cast<int>(finished * 1000 / count) : 0);
    }
    QCoreApplication::processEvents();
    // Cancel stops the analysis; the files read so far are added.
    if (dialog && dialog->wasCanceled()) analysisCancelled_ = true;
    return !analysisCancelled_;
  };
  analysisCancelled_ = false;
  return ClassifySources(paths, ReadConvertBitRate(platform::ProfileFile(settingsPath_)), progress,
                         classify);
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
    const std::size_t added = Tracks.count() - 1;
    if (!duplicateIndex_)
      duplicateIndex_ = std::make_unique<storage::DuplicateIndex>(*duplicates_, Tracks, added);
    if (auto skipped = duplicateIndex_->takeOutIfDuplicate(Tracks, added)) {
      skipped_.push_back(std::move(*skipped));
      return;
    }
  }
  if (!directWriteMode()) return;
  duplicateIndex_.reset(); // the Write renames and takes out entries
  releaseListChanges();    // the Write's window shows the list as it is
  // DirectWriteMode: write a file that fits at once, take one that does not out again.
  if (!runWrite(false, true).fitted) notFitting_.push_back(path);
}

QPoint TForm1::onAScreen(QPoint place, QSize size) {
  // A place stored under other screens (another scale or monitor) is moved onto the screen
  // nearest to it, whole where it fits; a place whose title bar is on a screen stays.
  const QList<QScreen *> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return place;
  const QRect title(place, QSize(size.width(), 30));
  for (QScreen *s : screens)
    if (s->availableGeometry().intersected(title).width() >= 100) return place;
  QScreen *nearest = screens.front();
  int best = INT_MAX;
  for (QScreen *s : screens) {
    const QPoint d = s->availableGeometry().center() - place;
    if (d.manhattanLength() < best) {
      best = d.manhattanLength();
      nearest = s;
    }
  }
  const QRect room = nearest->availableGeometry();
  return {std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - size.width())),
          std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() - size.height()))};
}

void TForm1::placeOver(QWidget *window) {
  // Over the middle of the main window, inside the screen that shows it.
  const QRect outer = frameGeometry();
  const QSize size = window->frameGeometry().size().expandedTo(window->sizeHint());
  QPoint at = outer.center() - QPoint(size.width() / 2, size.height() / 2);
  if (QScreen *s = screen()) {
    const QRect room = s->availableGeometry();
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
  }
  window->move(at);
}

void TForm1::RestoreSettings() {
  using namespace settings;
  const platform::ProfileFile ini(settingsPath_);

  move(onAScreen(QPoint(readInteger(ini, kLeft, kDefaultLeft), readInteger(ini, kTop, kDefaultTop)),
                 QSize(kDesignWidth, kDesignHeight)));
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
  const QStringList widths = QString::fromStdString(readText(ini, kColumns, "")).split(',');
  for (int c = 0; c < widths.size() && c < ListModel->columnCount(); ++c) {
    bool number = false;
    const int width = widths[c].toInt(&number);
    if (number && width >= 8 && width <= 4000) ListView1->setColumnWidth(c, width);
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
  UpdateLabelPreview();
}

void TForm1::FormClose() {
  saveTimer_.stop();
  if (!saveSettings()) throw std::runtime_error(settingsPath_ + " に書き込めません");
}

void TForm1::settingChanged() {
  if (restoring_) return;
  saveTimer_.start();
}

void TForm1::saveNow() {
  if (saveSettings()) {
    saveFailed_ = false;
    return;
  }
  // Said once, until a save works again; closing says it in a box.
  if (!saveFailed_)
    setMessageText(QString::fromUtf8("設定を保存できません: ") +
                   QString::fromStdString(platform::sanitizeUtf8(settingsPath_)));
  saveFailed_ = true;
}

bool TForm1::saveSettings() {
  using namespace settings;
  platform::ProfileFile ini(settingsPath_);
  bool ok = true;
  // The keys after one that cannot be written are not tried.
  auto text = [&](const Key &key, std::string_view value) {
    if (ok && !writeText(ini, key, value)) ok = false;
  };
  auto flag = [&](const Key &key, bool on) {
    if (ok && !writeFlag(ini, key, on)) ok = false;
  };

  // A maximized window keeps the place it will go back to.
  const QPoint place =
      isMaximized() ? normalGeometry().topLeft() - (geometry().topLeft() - pos()) : pos();
  text(kTop, std::to_string(place.y()));
  text(kLeft, std::to_string(place.x()));
  flag(kInitMax, isMaximized());
  std::string widths;
  for (int c = 0; c < ListModel->columnCount(); ++c)
    widths += (c ? "," : "") + std::to_string(ListView1->columnWidth(c));
  text(kColumns, widths);

  // With no drive chosen nothing is stored for it, so that no drive is taken for the player.
  const char letter = DriveComboBox1->Drive();
  if (letter) text(kDrive, std::string(1, letter));
  flag(kCurrentDriveMode, currentDriveMode());
  if (letter) text(kFolder, platform::fileUri(Drives.folderOf(letter)));

  flag(kDirectWriteMode, directWriteMode());
  flag(kUpSideDownMode, upSideDownMode());
  flag(kConfirmKill, confirmKill_);
  text(kFormat, platform::utf8ToCp932(Edit1->text().toStdString()));

  const QFont &font = FontDialog1->Font;
  text(kFontName, platform::utf8ToCp932(font.family().toStdString()));
  flag(kBold, font.bold());
  flag(kItalic, font.italic());
  flag(kUnderline, font.underline());
  flag(kStrikeOut, font.strikeOut());
  return ok;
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
  // Another program's Write may still end within the wait: the window answers meanwhile.
  const QString before = Label2->text();
  bool waited = false;
  const storage::EjectCheck check = storage::CheckBeforeEject(root, lockWait, [&] {
    if (!waited) setMessageText(QString::fromUtf8(kTextWaiting));
    waited = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
  });
  if (waited) setMessageText(before);
  if (check.state == storage::EjectLock::Busy) {
    storage::Outcome refused;
    refused.refusal = storage::Refusal::Busy;
    QMessageBox::warning(this, title, RefusalText(refused));
    return;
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
  case platform::EjectStatus::NoService: {
    // The system's own message (English) goes to the details.
    QMessageBox box(QMessageBox::Warning, title,
                    QString::fromUtf8("udisks2 に接続できないため、取り外せません。udisks2 "
                                      "が入っていて動いているか確かめてください。"),
                    QMessageBox::Ok, this);
    box.setDetailedText(why);
    box.exec();
    break;
  }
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
    fitFrame();
    savedPlace_ = pos();
    break;
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::WindowStateChange:
    fitFrame();
    if (isVisible() && (pos() != savedPlace_ || event->type() == QEvent::WindowStateChange)) {
      savedPlace_ = pos();
      settingChanged();
    }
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
  if (stopAsking) {
    confirmKill_ = false;
    settingChanged();
  }
  return yes;
}

void TForm1::LabelPreview1Click() {
  if (!LabelPreviewWindow) {
    LabelPreviewWindow = new TLabelPreview(&body_);
    placeOver(LabelPreviewWindow);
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
  LabelPreviewWindow->showPlayerState(playerLabelState(entry, label));
}

QString TForm1::playerLabelState(const TrackEntry &entry, const LabelSettings &label) {
  if (entry.isPending()) return QString::fromUtf8("未転送: Write でこのラベルが書き込まれます");
  const std::string path = platform::playerPath(PlayerRoot(), "INFO", entry.caption);
  const auto stored = path.empty() ? std::nullopt : platform::readFile(path, 2048);
  if (!stored) return QString::fromUtf8("プレイヤーにこの曲の情報ファイルがありません");
  if (*stored == BuildTrackInfo(entry.attributes, label))
    return QString::fromUtf8("プレイヤーのラベルはこの見本と同じです");
  return QString::fromUtf8("プレイヤーのラベルはこの見本と違います (前の書式かフォントのままです)。"
                           "メニューの「%1」で書き直せます")
      .arg(QString::fromUtf8(kTextRelabel));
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
  case QEvent::KeyPress: {
    auto *key = static_cast<QKeyEvent *>(event);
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
  case QEvent::MouseButtonPress: {
    // A press on a selected row may start moving the selected block; the selection is left as
    // it is until the button is released.
    auto *mouse = static_cast<QMouseEvent *>(event);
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
  case QEvent::MouseMove: {
    if (dragRow_ < 0) return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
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
  case QEvent::MouseButtonRelease: {
    if (dragRow_ < 0) return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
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
