// The window's controls at their design places, their events, and the frame fitting.
#include "Unit1.h"

#include <algorithm>
#include <climits>

#include <QHeaderView>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include "components/DropDst.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Eject.h"
#include "storage/Settings.h"
#include "OutcomeText.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

namespace {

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

namespace form1 {

QString fromCp932(std::string_view bytes) {
  return QString::fromStdString(platform::cp932ToUtf8(bytes));
}

QString fontName() {
  return QString::fromUtf8(settings::kDefaultFontName.data(),
                           qsizetype(settings::kDefaultFontName.size()));
}

QFont designFont() {
  QFont font(fontName());
  font.setPixelSize(12);
  return font;
}

} // namespace form1

void TForm1::buildControls() {
  setWindowTitle(QStringLiteral("It may be software to manage \"r2.or\""));
  setFont(designFont());
  move(311, 208);
  resize(kDesignWidth, kDesignHeight); // no frame known yet: fitFrame() corrects it
  setMinimumWidth(kDesignWidth);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(&body_);
  BuildForm1Ui(*this, &body_, Drives, ListModel);
  Label2->installEventFilter(this);
  setMessage(kMessageDesign);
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

namespace {

// The commands and modes, at their design positions.
void buildTopPanel(Form1Ui &ui, QWidget *parent, platform::DriveTable &drives) {
  ui.Panel1 = new QFrame(parent);
  ui.Panel1->setObjectName("Panel1");
  ui.Panel1->setFrameShape(QFrame::Panel);
  ui.Panel1->setFrameShadow(QFrame::Raised);
  ui.Panel1->setFixedHeight(49);
  ui.DriveComboBox1 = new TDriveComboBox(drives, ui.Panel1);
  ui.DriveComboBox1->setObjectName("DriveComboBox1");
  ui.DriveComboBox1->setGeometry(8, 32, 145, 18);
  ui.Button1 = button(ui.Panel1, "Button1", "&Reflesh", {432, 22, 49, 25});
  ui.Button2 = button(ui.Panel1, "Button2", "&Write", {488, 22, 73, 25});
  ui.Button3 = button(ui.Panel1, "Button3", "&Kill", {240, 30, 41, 19});
  ui.Button5 = button(ui.Panel1, "Button5", "&Down", {192, 30, 41, 19});
  ui.Button4 = button(ui.Panel1, "Button4", "&Up", {160, 30, 33, 19});
  ui.Button6 = button(ui.Panel1, "Button6", "font&?", {368, 8, 49, 17});
  ui.Button7 = button(ui.Panel1, "Button7", "&Play", {280, 30, 41, 19});
  ui.CheckBox1 = checkBox(ui.Panel1, "CheckBox1", "Current Drive Mode", {8, 8, 121, 17});
  ui.CheckBox2 = checkBox(ui.Panel1, "CheckBox2", "DirectWriteMode", {136, 8, 105, 17});
  ui.CheckBox3 = checkBox(ui.Panel1, "CheckBox3", "UpSideDownMode", {248, 8, 113, 17});
  fitCaption(ui.CheckBox1, 135);
  fitCaption(ui.CheckBox2, 247);
  fitCaption(ui.CheckBox3, 367);
}

// The track list: report view, rows selected whole, the selection kept visible without focus.
void buildTrackList(Form1Ui &ui, QWidget *parent, TrackListModel *model) {
  ui.ListView1 = new QTreeView(parent);
  ui.ListView1->setObjectName("ListView1");
  ui.ListView1->setModel(model);
  model->setSelectionModel(ui.ListView1->selectionModel());
  ui.ListView1->setItemDelegate(new TrackListDelegate(ui.ListView1));
  ui.ListView1->setIconSize(TrackListModel::kPendingIconSize);
  ui.ListView1->setRootIsDecorated(false);
  ui.ListView1->setItemsExpandable(false);
  ui.ListView1->setUniformRowHeights(true);
  ui.ListView1->setAllColumnsShowFocus(true);
  ui.ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ui.ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ui.ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ui.ListView1->setSortingEnabled(false);
  ui.ListView1->header()->setStretchLastSection(false);
  ui.ListView1->header()->setSectionsMovable(false);
  ui.ListView1->header()->setMinimumSectionSize(8);
  const int widths[] = {150, 200, 80, 180, 150}; // the file name readable from the start
  for (int c = 0; c < 5; ++c)
    ui.ListView1->setColumnWidth(c, widths[c]);
  QPalette palette = ui.ListView1->palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  ui.ListView1->setPalette(palette);
}

// The message line, the label format and the capacity bar.
void buildBottomPanel(Form1Ui &ui, QWidget *parent) {
  auto *bottom = new BottomPanel(parent);
  ui.Panel2 = bottom;
  ui.Panel2->setObjectName("Panel2");
  ui.Panel2->setFixedHeight(23);
  ui.Label2 = new MessageLine(ui.Panel2);
  ui.Label2->setObjectName("Label2");
  ui.Label2->setFont(designFont());
  QPalette red = ui.Label2->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  ui.Label2->setPalette(red);
  ui.Label2->setGeometry(8, 3, 176 - 8 - 6, 17); // up to the format box, which starts at 176
  ui.Label2->setCursor(Qt::PointingHandCursor);
  ui.Edit1 = new QLineEdit(QStringLiteral("Edit1"), ui.Panel2);
  ui.Edit1->setObjectName("Edit1");
  ui.Edit1->setGeometry(176, 0, 121, 20);
  ui.Panel3 = new QFrame(ui.Panel2);
  ui.Panel3->setObjectName("Panel3");
  ui.Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  ui.Panel3->setLineWidth(2);
  bottom->rightAligned = ui.Panel3;
  auto *barLayout = new QHBoxLayout(ui.Panel3);
  barLayout->setContentsMargins(4, 4, 4, 4);
  ui.ProgressBar1 = new QProgressBar(ui.Panel3);
  ui.ProgressBar1->setObjectName("ProgressBar1");
  ui.ProgressBar1->setRange(0, 100);
  ui.ProgressBar1->setValue(100);
  ui.ProgressBar1->setTextVisible(false);
  barLayout->addWidget(ui.ProgressBar1);
}

// The status bar's two panels, the last taking the rest of the width, and the count of the
// entries waiting for a Write at its right end.
void buildStatusBar(Form1Ui &ui, QWidget *parent) {
  ui.StatusBar1 = new QStatusBar(parent);
  ui.StatusBar1->setObjectName("StatusBar1");
  ui.StatusBar1->setFixedHeight(20);
  ui.StatusBar1->setSizeGripEnabled(false);
  ui.StatusPanel0 = new QLabel(QString::fromUtf8("空き容量とか"), ui.StatusBar1);
  ui.StatusPanel0->setFixedWidth(300);
  ui.StatusPanel1 = new QLabel(QString::fromUtf8("転送する容量"), ui.StatusBar1);
  ui.StatusPanel1->setMinimumWidth(50);
  ui.PendingPanel = new QLabel(ui.StatusBar1);
  ui.PendingPanel->setObjectName("PendingPanel");
  for (QLabel *panel : {ui.StatusPanel0, ui.StatusPanel1, ui.PendingPanel}) {
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  ui.StatusBar1->addWidget(ui.StatusPanel0);
  ui.StatusBar1->addWidget(ui.StatusPanel1, 1);
  ui.StatusBar1->addPermanentWidget(ui.PendingPanel);
}

// The label font and the list's menu.
void buildMenuAndFont(Form1Ui &ui, QWidget *parent) {
  ui.FontDialog1 = new TFontDialog(parent);
  QFont dialogFont(fontName());
  dialogFont.setPointSize(9); // 12 pixels at 96 pixels per inch
  ui.FontDialog1->Font = dialogFont;
  ui.PopupMenu1 = new ContextMenu(parent);
  ui.Delete1 = ui.PopupMenu1->addAction(QStringLiteral("Kill"));
  ui.Play1 = ui.PopupMenu1->addAction(QStringLiteral("Play"));
  ui.N1 = ui.PopupMenu1->addAction(QStringLiteral("Up"));
  ui.N2 = ui.PopupMenu1->addAction(QStringLiteral("Down"));
  ui.PopupMenu1->addSeparator();
  ui.NewPlayer1 = ui.PopupMenu1->addAction(QString::fromUtf8(kTextNewPlayer));
  ui.Clean1 = ui.PopupMenu1->addAction(QString::fromUtf8(kTextClean));
  ui.Eject1 = ui.PopupMenu1->addAction(QString::fromUtf8("取り外し"));
  ui.LabelPreview1 = ui.PopupMenu1->addAction(QString::fromUtf8("ラベルの見本"));
  ui.Relabel1 = ui.PopupMenu1->addAction(QString::fromUtf8(kTextRelabel));
  ui.PopupMenu1->addSeparator();
  ui.AddFiles1 = ui.PopupMenu1->addAction(QString::fromUtf8("ファイルを追加…"));
  ui.AddFiles1->setShortcut(QKeySequence::Open);
  ui.AddFiles1->setShortcutContext(Qt::WindowShortcut);
  ui.AskKill1 = ui.PopupMenu1->addAction(QString::fromUtf8("Kill の前に確認する"));
  ui.AskKill1->setCheckable(true);
  ui.Help1 = ui.PopupMenu1->addAction(QString::fromUtf8("ヘルプ…"));
}

} // namespace

void BuildForm1Ui(Form1Ui &ui, QWidget *body, platform::DriveTable &drives, TrackListModel *model) {
  auto *layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildTopPanel(ui, body, drives);
  layout->addWidget(ui.Panel1);
  buildTrackList(ui, body, model);
  layout->addWidget(ui.ListView1, 1);
  buildBottomPanel(ui, body);
  layout->addWidget(ui.Panel2);
  buildStatusBar(ui, body);
  layout->addWidget(ui.StatusBar1);
  buildMenuAndFont(ui, body);

  // Tab order as the controls are laid out: the top panel row by row from the left, the list,
  // then the bottom panel's edit box.
  QWidget *order[] = {ui.CheckBox1, ui.CheckBox2, ui.CheckBox3, ui.Button6, ui.DriveComboBox1,
                      ui.Button4,   ui.Button5,   ui.Button3,   ui.Button7, ui.Button1,
                      ui.Button2,   ui.ListView1, ui.Edit1};
  for (std::size_t i = 1; i < std::size(order); ++i)
    QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::connectEvents() {
  connectCommands();
  connectList();
}

void TForm1::connectCommands() {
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
}

void TForm1::connectList() {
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
