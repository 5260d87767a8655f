// The window's settings: restored at start, saved whenever one changes.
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
#include "Form1Parts.h"

using namespace form1;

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
