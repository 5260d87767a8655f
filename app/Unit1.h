#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QWidget>

#include "DriveComboBox.h"
#include "FontDialog.h"
#include "TrackListModel.h"
#include "platform/Drives.h"
#include "storage/Capacity.h"
#include "storage/Duplicates.h"
#include "storage/PlayerSession.h"
#include "storage/TrackInfo.h"
#include "storage/TrackList.h"

class TDropDst;

// What start-up takes from the system; tests replace parts of it.
struct FormEnvironment {
  std::string executablePath;                           // empty: the running executable
  std::string settingsPath;                             // empty: the rule beside the executable
  std::optional<std::vector<platform::Volume>> volumes; // empty: this system's mounts
};

// The main window: the player's track list with its commands, the player drive, the modes, the
// label format and font, and the capacity display.
class TForm1 : public QWidget {
  Q_OBJECT
public:
  explicit TForm1(const FormEnvironment &environment = {}, QWidget *parent = nullptr);
  ~TForm1() override;

  // The player drive's letter, lower case for a letter; 0 when there is none.
  char TargetDriveLetter();
  // The folder the target drive letter names; empty when it names none.
  std::string PlayerRoot();

  // Renews the capacity display and returns the pending total.
  int64_t UpdateCapacity();
  int64_t FreeBytes = -1;
  int64_t TotalBytes = -1;

  // The label format, font and mode as they stand now.
  LabelSettings CurrentLabelSettings() const;

  // Handlers.
  void Button1Click(); // Refresh
  void Button2Click(); // Write
  void Button3Click(); // Kill
  void Button4Click(); // Up
  void Button5Click(); // Down
  void Button6Click(); // label font
  void Button7Click(); // Play
  void CheckBox1Click();
  void CheckBox2Click();
  void ListView1ContextPopup(const QPoint &pos);
  void NewPlayerHereClick(); // a Write that may start a new player on a drive without R2.OR
  void CleanClick();         // deletes, after asking, what the player's playlist does not name
  void DropDst1FileDrop(QObject *sender, const QStringList &files, int x, int y);
  void AddTrackFile(const std::string &path);
  // Adds files given by their native paths (the command line, another r2or) as a drop of them
  // on the list does; during a Write they are added once it has ended.
  void OpenFiles(const std::vector<std::string> &paths);
  void FormClose();
  // Restores the window place, the player drive (then Refresh), the modes, the label format and
  // the label font from the settings file.
  void RestoreSettings();
  const std::string &SettingsPath() const { return settingsPath_; }

  // Sets Label2's text from CP932 bytes, or from text.
  void setMessage(std::string_view cp932);
  void setMessageText(const QString &text);

  // Asks the user a yes/no question; replaceable for tests.
  std::function<bool(const QString &question)> confirm;
  // How long a command waits for another program to let go of the player.
  std::chrono::milliseconds lockWait{5000};

  TrackList Tracks;
  platform::DriveTable Drives;

  QFrame *Panel1;
  TDriveComboBox *DriveComboBox1;
  QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3;
  QTreeView *ListView1;
  TrackListModel *ListModel;
  QStatusBar *StatusBar1;
  QLabel *StatusPanel0, *StatusPanel1;
  QFrame *Panel2;
  QLabel *Label2;
  QFrame *Panel3;
  QProgressBar *ProgressBar1;
  QLineEdit *Edit1;
  TFontDialog *FontDialog1;
  QMenu *PopupMenu1;
  QAction *Delete1, *Play1, *N1, *N2, *NewPlayer1, *Clean1;
  TDropDst *DropDst1 = nullptr;

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void buildControls();
  // The drive the executable runs from, when that can be the player; 0 otherwise.
  char executableDrive();
  void applyCapacity(const CapacityReport &report);
  // A Write through a locked session; `userPressed` false for the Writes the program runs by
  // itself, `directFit` for DirectWriteMode's rule on the entry just added.
  struct WriteRun {
    storage::WriteResult result;
    bool fitted = true;
  };
  WriteRun runWrite(bool userPressed, bool directFit = false);
  // The session of a command that changes the player, with its lock; nullptr (and the reason
  // in `outcome`) when there is no player or another program holds it beyond `lockWait`.
  std::unique_ptr<storage::PlayerSession> lockedSession(storage::Outcome &outcome);
  // The message line and the failure box for a command that did not do all it was asked.
  void reportOutcome(const char *headline, const storage::Outcome &outcome);
  // A short note in the status bar that goes after a few seconds.
  void showSummary(const QString &text);
  std::vector<std::string> notFitting_; // dropped files DirectWriteMode could not write
  // During a drop, unless duplicates are allowed: what tells them; and the files left out.
  storage::DuplicateFinder *duplicates_ = nullptr;
  std::vector<storage::SkippedDuplicate> skipped_;
  std::string executablePath_;
  std::string settingsPath_;
  std::vector<platform::Volume> volumes_;
  bool writing_ = false; // a Write is copying: no command, drop or close runs meanwhile
};
