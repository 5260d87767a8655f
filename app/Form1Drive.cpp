// The player drive: the mode, the drive box, the mounts, and the eject.
#include "Unit1.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Eject.h"
#include "storage/EjectCheck.h"
#include "storage/Player.h"
#include "OutcomeText.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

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

void TForm1::CheckBox1Click() {
  DriveComboBox1->setVisible(!currentDriveMode());
  if (currentDriveMode() && !executableDrive())
    setMessageText(QString::fromUtf8("このプログラムはプレイヤーの上にありません"));
}

namespace {

// What an eject that unmounted the player says.
QString ejectedText(const platform::EjectResult &result) {
  QString text = result.poweredOff
                     ? QString::fromUtf8("%1 (%2) の接続を解除して、電源を切りました。")
                     : QString::fromUtf8("%1 (%2) の接続を解除しました。");
  text = text.arg(QString::fromStdString(result.mountPoint), QString::fromStdString(result.device));
  if (!result.poweredOff && !result.message.empty())
    text += QString::fromUtf8("\n電源は切れませんでした: %1")
                .arg(QString::fromStdString(result.message));
  return text + QString::fromUtf8("\nプレイヤーを抜いてかまいません。");
}

// What an eject did, said in a box over `parent`.
void showEjectOutcome(QWidget *parent, const QString &title, const platform::EjectResult &result) {
  const QString folder = QString::fromStdString(result.mountPoint);
  const QString device = QString::fromStdString(result.device);
  const QString why = QString::fromStdString(result.message);
  switch (result.status) {
  case platform::EjectStatus::Done:
    QMessageBox::information(parent, title, ejectedText(result));
    break;
  case platform::EjectStatus::Busy:
    QMessageBox::warning(parent, title,
                         QString::fromUtf8("%1 (%2) は使用中のため取り外せません。プレイヤーの"
                                           "ファイルを開いているプログラムを閉じてから、もう一度"
                                           "選んでください。\n%3")
                             .arg(folder, device, why));
    break;
  case platform::EjectStatus::NotUdisks:
    QMessageBox::warning(parent, title,
                         QString::fromUtf8("%1 は取り外せるデバイスではありません (udisks2 "
                                           "の管理するドライブではありません)。")
                             .arg(folder));
    break;
  case platform::EjectStatus::NoService: {
    // The system's own message (English) goes to the details.
    QMessageBox box(QMessageBox::Warning, title,
                    QString::fromUtf8("udisks2 に接続できないため、取り外せません。udisks2 "
                                      "が入っていて動いているか確かめてください。"),
                    QMessageBox::Ok, parent);
    box.setDetailedText(why);
    box.exec();
    break;
  }
  case platform::EjectStatus::Failed:
    QMessageBox::warning(parent, title,
                         QString::fromUtf8("%1 を取り外せませんでした。\n%2").arg(folder, why));
    break;
  }
}

} // namespace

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

  showEjectOutcome(this, title, result);
}
