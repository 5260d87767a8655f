#include "DriveComboBox.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QEvent>
#include <QFileDialog>
#include <QSignalBlocker>
#include <QTimer>

#include "platform/File.h"

namespace {
constexpr int kChooseFolder = -1; // item data of the folder entry
}

TDriveComboBox::TDriveComboBox(platform::DriveTable &table, QWidget *parent)
    : QComboBox(parent), table_(table) {
  chooseFolder = [this] {
    return QFileDialog::getExistingDirectory(this, QString::fromUtf8("フォルダを選択"));
  };
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Two folders whose paths begin alike still differ at their ends.
  view()->setTextElideMode(Qt::ElideMiddle);
  rebuildItems();
  connect(this, &QComboBox::activated, this, &TDriveComboBox::activatedItem);
}

char TDriveComboBox::Drive() const {
  return chosen_ ? drive_ : 0;
}

void TDriveComboBox::SetDrive(char letter) {
  const auto away = [this](char l) {
    const platform::Drive *d = table_.find(l);
    return d && !d->mounted;
  };
  const char before = chosen_ ? drive_ : 0;
  drive_ = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  chosen_ = true;
  // Only the chosen drive is listed while its volume is away: the items change with the choice.
  if (away(before) || (away(drive_) && findData(QVariant(int(drive_))) < 0))
    rebuildItems();
  else
    selectLetter(drive_);
}

QString TDriveComboBox::textOf(const platform::Drive &drive) {
  if (drive.mounted) return QString::fromStdString(drive.displayText());
  // Not mounted comes first, so that it is seen however narrow the box is.
  QString text = QStringLiteral("%1: (未接続)").arg(QChar(drive.letter));
  if (!drive.label.empty())
    text += QStringLiteral(" [%1]").arg(QString::fromStdString(drive.label));
  return text + QStringLiteral(" ") + QString::fromStdString(drive.folder);
}

QString TDriveComboBox::toolTipOf(const platform::Drive &drive) {
  QString tip = QString::fromStdString(drive.folder);
  if (!drive.label.empty())
    tip += QStringLiteral("\nラベル: ") + QString::fromStdString(drive.label);
  if (!drive.mounted) tip += QStringLiteral("\n未接続です。接続すると同じドライブ名で戻ります。");
  return tip;
}

void TDriveComboBox::rebuildItems() {
  rebuildWaiting_ = false;
  QSignalBlocker block(this);
  clear();
  // Drives whose volume is away stay off the list, all but the chosen one.
  for (const auto &d : table_.drives()) {
    if (!d.mounted && !(chosen_ && d.letter == drive_)) continue;
    addItem(textOf(d), QVariant(int(d.letter)));
    setItemData(count() - 1, toolTipOf(d), Qt::ToolTipRole);
  }
  addItem(QString::fromUtf8("フォルダを選択…"), QVariant(kChooseFolder));
  selectLetter(Drive());
}

void TDriveComboBox::drivesChanged() {
  if (popupOpen_)
    rebuildWaiting_ = true;
  else
    rebuildItems();
}

void TDriveComboBox::showPopup() {
  QComboBox::showPopup();
  // The list lives in a popup window of its own; its hiding says that the list has closed,
  // whichever way it was closed.
  QWidget *popup = view()->window();
  if (popup != window()) {
    popup->removeEventFilter(this);
    popup->installEventFilter(this);
    popupOpen_ = popup->isVisible();
  }
}

bool TDriveComboBox::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Hide && watched == view()->window()) {
    popupOpen_ = false;
    // Later, not here: the item clicked on is handled first, against the items it was shown.
    if (rebuildWaiting_)
      QTimer::singleShot(0, this, [this] {
        if (rebuildWaiting_ && !popupOpen_) rebuildItems();
      });
  }
  return QComboBox::eventFilter(watched, event);
}

void TDriveComboBox::selectLetter(char letter) {
  QSignalBlocker block(this);
  char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  setCurrentIndex(l ? findData(QVariant(int(l))) : -1);
  // The box shows only the start of a long text; its tooltip has all of it.
  setToolTip(currentIndex() >= 0 ? itemData(currentIndex(), Qt::ToolTipRole).toString()
                                 : QString());
}

void TDriveComboBox::activatedItem(int index) {
  const char before = Drive();
  int data = itemData(index).toInt();
  if (data != kChooseFolder) {
    SetDrive(static_cast<char>(data));
    if (Drive() != before) emit driveChosen(before);
    return;
  }
  const QString folder = chooseFolder ? chooseFolder() : QString();
  char letter = folder.isEmpty() ? 0 : table_.bindFolder(folder.toStdString());
  if (!letter) {
    selectLetter(Drive()); // cancelled: the box shows its drive again
    return;
  }
  rebuildItems();
  SetDrive(letter);
  if (Drive() != before) emit driveChosen(before);
}

QString TDriveComboBox::shownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, field.width());
}

void TDriveComboBox::paintEvent(QPaintEvent *) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = shownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
