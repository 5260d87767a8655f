// The window's settings: restored at start, saved whenever one changes.
#include "Unit1.h"

#include <map>
#include <stdexcept>

#include <QSignalBlocker>

#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "storage/Settings.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

namespace {

// The window's settings as the settings file holds them: read once at start, written whole
// whenever one changes.
struct WindowSettings {
  QPoint place; // the outer window's top left, where it goes back to when maximized
  bool maximized = false;
  std::string columns; // the list's column widths, "150,200,..."
  // The player drive's letter; 0 for none (as read, the stored text's first letter: '?' for
  // none, 0 for an empty text).
  char drive = 0;
  std::string folder; // the folder the drive named, as a file:// URI (written only)
  std::map<char, std::string> binding; // the letters with the folders they named (read only)
  bool currentDriveMode = false;
  bool directWriteMode = false;
  bool confirmKill = settings::kDefaultConfirmKill;
  LabelSettings label; // the format (CP932), the font and UpSideDownMode
};

WindowSettings readWindowSettings(const platform::ProfileFile &ini) {
  using namespace settings;
  WindowSettings s;
  s.place = QPoint(readInteger(ini, kLeft, kDefaultLeft), readInteger(ini, kTop, kDefaultTop));
  s.maximized = readFlag(ini, kInitMax);
  const std::string drive = readText(ini, kDrive, kNoDrive);
  s.drive = drive.empty() ? 0 : drive[0];
  // The folder binding goes with the drive, so that the letter names the same folder as before.
  if (s.drive != kNoDrive[0]) s.binding = ReadDriveBinding(ini);
  s.currentDriveMode = readFlag(ini, kCurrentDriveMode);
  s.directWriteMode = readFlag(ini, kDirectWriteMode);
  s.confirmKill = readFlag(ini, kConfirmKill, kDefaultConfirmKill);
  s.columns = readText(ini, kColumns, "");
  s.label = ReadLabelSettings(ini);
  return s;
}

// Writes every setting; false when one cannot be written (the keys after it are not tried).
bool writeWindowSettings(platform::ProfileFile &ini, const WindowSettings &s) {
  using namespace settings;
  bool ok = true;
  auto text = [&](const Key &key, std::string_view value) {
    if (ok && !writeText(ini, key, value)) ok = false;
  };
  auto flag = [&](const Key &key, bool on) {
    if (ok && !writeFlag(ini, key, on)) ok = false;
  };
  text(kTop, std::to_string(s.place.y()));
  text(kLeft, std::to_string(s.place.x()));
  flag(kInitMax, s.maximized);
  text(kColumns, s.columns);
  // With no drive chosen nothing is stored for it, so that no drive is taken for the player.
  if (s.drive) text(kDrive, std::string(1, s.drive));
  flag(kCurrentDriveMode, s.currentDriveMode);
  if (s.drive) text(kFolder, s.folder);
  flag(kDirectWriteMode, s.directWriteMode);
  flag(kUpSideDownMode, s.label.upsideDown);
  flag(kConfirmKill, s.confirmKill);
  text(kFormat, s.label.format);
  text(kFontName, platform::utf8ToCp932(s.label.font.family));
  flag(kBold, s.label.font.bold);
  flag(kItalic, s.label.font.italic);
  flag(kUnderline, s.label.font.underline);
  flag(kStrikeOut, s.label.font.strikeOut);
  return ok;
}

// The list's column widths as saved, "150,200,...": a width that is no number, or none a
// column can have, leaves its column as it is.
void restoreColumnWidths(QTreeView *list, int columns, const std::string &saved) {
  const QStringList widths = QString::fromStdString(saved).split(',');
  for (int c = 0; c < widths.size() && c < columns; ++c) {
    bool number = false;
    const int width = widths[c].toInt(&number);
    if (number && width >= 8 && width <= 4000) list->setColumnWidth(c, width);
  }
}

void restoreFont(QFont &font, const platform::LabelFont &saved) {
  font.setFamily(QString::fromStdString(saved.family));
  font.setBold(saved.bold);
  font.setItalic(saved.italic);
  font.setUnderline(saved.underline);
  font.setStrikeOut(saved.strikeOut);
}

} // namespace

void TForm1::RestoreSettings() {
  const WindowSettings s = readWindowSettings(platform::ProfileFile(settingsPath_));

  move(onAScreen(s.place, QSize(kDesignWidth, kDesignHeight)));
  if (s.maximized)
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    setWindowState(windowState() & ~Qt::WindowMaximized);

  std::string refreshedRoot; // the folder the start-up list was read from
  if (s.drive != settings::kNoDrive[0]) {
    if (!s.binding.empty()) {
      Drives = platform::DriveTable(volumes_, s.binding);
      DriveComboBox1->rebuildItems();
    }
    DriveComboBox1->SetDrive(s.drive);
    refreshedRoot = PlayerRoot();
    Button1Click();
    UpdateCapacity();
  }

  CheckBox1->setChecked(s.currentDriveMode);

  if (s.directWriteMode) {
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
  confirmKill_ = s.confirmKill;
  restoreColumnWidths(ListView1, ListModel->columnCount(), s.columns);
  CheckBox3->setChecked(s.label.upsideDown);
  Edit1->setText(fromCp932(s.label.format));
  restoreFont(FontDialog1->Font, s.label.font);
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
  WindowSettings s;
  // A maximized window keeps the place it will go back to.
  s.place = isMaximized() ? normalGeometry().topLeft() - (geometry().topLeft() - pos()) : pos();
  s.maximized = isMaximized();
  for (int c = 0; c < ListModel->columnCount(); ++c)
    s.columns += (c ? "," : "") + std::to_string(ListView1->columnWidth(c));
  s.drive = DriveComboBox1->Drive();
  if (s.drive) s.folder = platform::fileUri(Drives.folderOf(s.drive));
  s.currentDriveMode = currentDriveMode();
  s.directWriteMode = directWriteMode();
  s.confirmKill = confirmKill_;
  s.label = CurrentLabelSettings();
  platform::ProfileFile ini(settingsPath_);
  return writeWindowSettings(ini, s);
}
