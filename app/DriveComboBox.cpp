#include "DriveComboBox.h"

#include <QFileDialog>
#include <QSignalBlocker>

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
  rebuildItems();
  connect(this, &QComboBox::activated, this, &TDriveComboBox::activatedItem);
}

char TDriveComboBox::Drive() const {
  return chosen_ ? drive_ : 0;
}

void TDriveComboBox::SetDrive(char letter) {
  drive_ = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  chosen_ = true;
  selectLetter(drive_);
}

void TDriveComboBox::rebuildItems() {
  QSignalBlocker block(this);
  clear();
  for (const auto &d : table_.drives())
    addItem(QString::fromStdString(d.displayText()), QVariant(int(d.letter)));
  addItem(QString::fromUtf8("フォルダを選択…"), QVariant(kChooseFolder));
  selectLetter(Drive());
}

void TDriveComboBox::showPopup() {
  // Drives mounted since the last look appear; letters already given stay as they are.
  std::map<char, std::string> bound;
  for (const auto &d : table_.drives())
    bound[d.letter] = d.folder;
  table_ = platform::DriveTable::fromSystem(bound);
  rebuildItems();
  QComboBox::showPopup();
}

void TDriveComboBox::selectLetter(char letter) {
  QSignalBlocker block(this);
  char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  setCurrentIndex(l ? findData(QVariant(int(l))) : -1);
}

void TDriveComboBox::activatedItem(int index) {
  int data = itemData(index).toInt();
  if (data != kChooseFolder) {
    SetDrive(static_cast<char>(data));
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
}
