#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include "DriveComboBox.h"
#include "FontDialog.h"
#include "TrackListModel.h"
#include "analysis/TrackAttributes.h"
#include "platform/Drives.h"
#include "storage/AddFiles.h"
#include "storage/AddTracks.h"
#include "storage/Capacity.h"
#include "storage/Duplicates.h"
#include "storage/PlayerSession.h"
#include "storage/Settings.h"
#include "storage/TrackInfo.h"
#include "storage/TrackList.h"

class QKeyEvent;
class QMouseEvent;
class TDropDst;
namespace platform {
class MountWatcher;
}
class TLabelPreview;

// Asks whether Kill may delete tracks from the player: true for yes. Setting `stopAsking` turns
// the question off for later Kills.
using KillQuestion =
    std::function<bool(QWidget *parent, const QString &question, bool &stopAsking)>;

// What start-up takes from the system; tests replace parts of it.
struct FormEnvironment {
  std::string executablePath;                           // empty: the running executable
  std::string settingsPath;                             // empty: the rule beside the executable
  std::optional<std::vector<platform::Volume>> volumes; // empty: this system's mounts, watched
  std::string udisksBus; // the D-Bus address udisks2 is reached on; empty: the system bus
  KillQuestion askKill;  // empty: a message box
  // Asks a yes/no question whose answer may lose work or files; empty: a message box whose
  // default button is いいえ.
  std::function<bool(QWidget *parent, const QString &question)> ask;
};

// The main window's controls, made by BuildForm1Ui at their design places.
struct Form1Ui {
  QFrame *Panel1;
  TDriveComboBox *DriveComboBox1;
  QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3;
  QTreeView *ListView1;
  QStatusBar *StatusBar1;
  QLabel *StatusPanel0, *StatusPanel1;
  QLabel *PendingPanel; // how many entries wait for a Write
  QFrame *Panel2;
  QLabel *Label2;
  QFrame *Panel3;
  QProgressBar *ProgressBar1;
  QLineEdit *Edit1;
  TFontDialog *FontDialog1;
  QMenu *PopupMenu1;
  QAction *Delete1, *Play1, *N1, *N2, *NewPlayer1, *Clean1, *Eject1, *LabelPreview1, *AddFiles1,
      *Relabel1, *AskKill1, *Help1;
};

// Makes the controls in `body`, laid out and in tab order; their events are the window's to
// connect.
void BuildForm1Ui(Form1Ui &ui, QWidget *body, platform::DriveTable &drives, TrackListModel *model);

// The main window: the player's track list with its commands, the player drive, the modes, the
// label format and font, and the capacity display.
class TForm1 : public QWidget, public Form1Ui {
  Q_OBJECT
public:
  explicit TForm1(const FormEnvironment &environment = {}, QWidget *parent = nullptr);
  // Out of line, where the mount watcher's type is complete.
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
  storage::LabelSettings CurrentLabelSettings() const;

  // The modes, as their boxes stand.
  bool currentDriveMode() const { return CheckBox1->isChecked(); }
  bool directWriteMode() const { return CheckBox2->isChecked(); }
  bool upSideDownMode() const { return CheckBox3->isChecked(); }

  // Handlers.
  void Button1Click(); // Refresh
  void Button2Click(); // Write
  void Button3Click(); // Kill
  // Before a Kill that would delete tracks from the player, asks the user (unless the setting
  // turned the question off); false when the user says no. Pending entries need no question.
  bool ConfirmKill();
  void Button4Click(); // Up
  void Button5Click(); // Down
  void Button6Click(); // label font
  void Button7Click(); // Play
  void CheckBox1Click();
  void CheckBox2Click();
  // Shows PopupMenu1 at `globalPos` (screen coordinates).
  void ListView1ContextPopup(const QPoint &globalPos);
  void NewPlayerHereClick(); // a Write that may start a new player on a drive without R2.OR
  void CleanClick();         // deletes, after asking, what the player's playlist does not name
  void LabelPreview1Click(); // opens the label preview
  void AddFiles1Click();     // adds files chosen in a file dialog, as a drop of them does
  // Writes the records of the selected tracks on the player anew with the current label
  // format, font and mode; their audio files stay as they are.
  void Relabel1Click();
  void Help1Click(); // the version, a short guide and the licence
  void DropDst1FileDrop(QObject *sender, const QStringList &files, int x, int y);
  // Adds the one file as a Pending entry, written at once in DirectWriteMode.
  void AddTrackFile(const std::string &path);
  // Adds files given by their native paths (the command line, another r2or) as a drop of them
  // on the list does; during a Write they are added once it has ended.
  void OpenFiles(const std::vector<std::string> &paths);
  void FormClose();
  // Restores the window place, the player drive (then Refresh), the modes, the label format and
  // the label font from the settings file.
  void RestoreSettings();

  // The mounted volumes changed: the drive table and the drive box follow.
  void VolumesChanged(const std::vector<platform::Volume> &volumes);
  // Eject (PopupMenu1's 取り外し): unmounts the player and powers it off through udisks2.
  void Eject1Click();

  // Sets Label2's text from CP932 bytes, or from text.
  void setMessage(std::string_view cp932);
  void setMessageText(const QString &text);
  // True when the message line shows only the start of its text (the rest in its tooltip, and
  // in full when it is clicked).
  bool MessageCut() const;

  // Asks the user a yes/no question, いいえ by default; replaceable for tests.
  std::function<bool(const QString &question)> confirm;
  // Before a command drops the list (Refresh, close, another drive): true when nothing would be
  // lost, or the user says that the Pending entries and an unwritten order may go.
  bool ConfirmDiscard(const QString &consequence);
  // The user chose another drive in the drive box (`before` was the drive until then): the list
  // follows the new drive, keeping the Pending entries, after asking when an unwritten order
  // would be lost; without the user's yes the box goes back to `before`.
  void DriveComboBox1Change(char before);
  // Asks which files to add; replaceable for tests.
  std::function<QStringList()> chooseFiles;
  // What the analysis of a dropped file runs on a worker thread; empty: ClassifySource.
  storage::SourceClassifier classify;
  // How long a command waits for another program to let go of the player.
  std::chrono::milliseconds lockWait{5000};

  // The entry the label preview and Edit1's tooltip show: the first selected one, else the
  // first; -1 for an empty list.
  int PreviewedEntry() const;
  // Renews the preview window, when open, for the current entry, format, font and mode.
  void UpdateLabelPreview();
  // Edit1's tooltip: the current entry's label text and stored picture, or the format's codes.
  QString LabelToolTip() const;

private:
  std::string executablePath_;
  std::string settingsPath_;
  std::vector<platform::Volume> volumes_;

public:
  // What the controls use is declared before them, so that it outlives them.
  storage::TrackList Tracks;
  platform::DriveTable Drives;

private:
  TrackListModel model_{Tracks};
  // Parent of every control, in the window's client area: its children go before the list,
  // the drive table and the model.
  QWidget body_{this};

public:
  TrackListModel *ListModel = &model_;
  TDropDst *DropDst1 = nullptr;
  TDropDst *DropDst2 = nullptr;                // the rest of the window
  TLabelPreview *LabelPreviewWindow = nullptr; // made when first opened

  // The window's outer size (frame and title included) and its narrowest outer width.
  static constexpr int kDesignWidth = 652;
  static constexpr int kDesignHeight = 478;

protected:
  void closeEvent(QCloseEvent *event) override;
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // Refresh without the question.
  void refresh();
  // The list's keys (Delete: Kill, Enter: Play), its context menu and moving rows by dragging.
  bool listEvent(QEvent *event);
  bool listKeyPress(QKeyEvent *key);
  bool listMousePress(QMouseEvent *mouse);
  bool listMouseMove(QMouseEvent *mouse);
  bool listMouseRelease(QMouseEvent *mouse);
  QPoint currentRowPoint() const;
  void moveSelectionTo(int row);
  void followMovedRow(int step);
  void showMessageInFull();
  void buildControls();
  void connectEvents();
  // The buttons, menu entries, boxes and keys to their handlers.
  void connectCommands();
  // The list's events to eventFilter; the pending count and the label picture to the changes
  // of the list, the selection, the format, the font and the mode.
  void connectList();
  void applyCapacity(const storage::CapacityReport &report);
  void updatePendingCount();
  // Brings the pending count and the label picture up to date after changes held back.
  void releaseListChanges();
  // Sizes the client area so that the outer window keeps the design size once the window
  // manager's frame is known.
  void fitFrame();
  // `place` for a window of `size`, moved onto a screen when it lies off every screen.
  static QPoint onAScreen(QPoint place, QSize size);
  // Moves a window of ours over the main window, inside the screen.
  void placeOver(QWidget *window);
  // An application-modal progress dialog with a Cancel button (中止), shown over the window,
  // for a long Write or analysis; its value runs from 0 to 1000.
  std::unique_ptr<QProgressDialog> openProgress(const QString &title);
  QString killQuestion() const;
  QString playerLabelState(const storage::TrackEntry &entry, const storage::LabelSettings &label);
  // Writes every setting to the settings file now; false when it cannot be written.
  bool saveSettings();
  void settingChanged(); // saves the settings soon
  void saveNow();
  // The drive the executable runs from, when that can be the player; 0 otherwise.
  char executableDrive();
  // A Write through a locked session; `userPressed` false for the Writes the program runs by
  // itself, `directFit` for DirectWriteMode's rule on the entry just added.
  struct WriteRun {
    storage::WriteResult result;
    bool fitted = true;
  };
  WriteRun runWrite(bool userPressed, bool directFit = false);
  // One Write, or with `directFit` DirectWriteMode's Write of the entry just added if it fits.
  void writeOnce(storage::PlayerSession &session, const storage::WriteOptions &options,
                 bool directFit, WriteRun &run);
  // Before a Write the user asked for: true when the free space was measured, or the user says
  // to write without it.
  bool mayWriteUnmeasured();
  // The Write's options: `cancel` is set by the Cancel button of the progress dialog that
  // `dialog` holds once the first file is copied.
  storage::WriteOptions writeOptions(bool userPressed, std::atomic<bool> &cancel,
                                     std::unique_ptr<QProgressDialog> &dialog);
  // The message line, the failure box or the summary for a Write that ended; `again`: it ran a
  // second time after the player changed.
  void showWriteOutcome(storage::WriteResult &result, bool again);
  // The session of a command that changes the player, with its lock; nullptr (and the reason
  // in `outcome`) when there is no player or another program holds it beyond `lockWait`.
  std::unique_ptr<storage::PlayerSession> lockedSession(storage::Outcome &outcome);
  // The message line and the failure box for a command that did not do all it was asked.
  void reportOutcome(const char *headline, const storage::Outcome &outcome);
  // A short note in the status bar that goes after a few seconds.
  void showSummary(const QString &text);
  // Adds `names` as a drop does (`dropped`: expanded, the duplicate rule as the settings say,
  // the reading shown), or the one file as it is; in DirectWriteMode each entry is written.
  storage::AddReport addFiles(const std::vector<std::string> &names, bool dropped);
  // The reading's progress dialog, opened when a reading takes long.
  struct ReadingShown {
    std::unique_ptr<QProgressDialog> dialog;
    QElapsedTimer clock;
    qint64 handled = 0;
  };
  AnalysisProgress readingProgress(std::shared_ptr<ReadingShown> shown);
  // The message line's notes after a drop: what was left out, and why.
  static QStringList dropNotes(const storage::AddReport &report);

  int64_t lastPendingTotal_ = 0;
  QString shortfallText() const;
  bool inDrop_ = false; // a drop is being added: its Writes sum up at its end
  std::size_t writtenInDrop_ = 0;
  bool listChangesHeld_ = false;      // an add is adding its files
  bool listChangedWhileHeld_ = false; // and the list changed meanwhile
  QWidget *listViewport_ = nullptr;
  bool filtering_ = true;
  int dragRow_ = -1; // the selected row a press in the list started on
  QPoint dragStart_;
  bool dragging_ = false;
  bool writing_ = false; // a Write is copying: no command, drop or close runs meanwhile
  std::string udisksBus_;
  KillQuestion askKill_;
  bool confirmKill_ = storage::settings::kDefaultConfirmKill;
  QTimer saveTimer_;
  bool restoring_ = false;
  bool saveFailed_ = false;
  QPoint savedPlace_;
  bool closeRefused_ = false; // the settings could not be written at the last close
  QMargins frame_;            // the frame the client size was last fitted to
  // Declared last, so destroyed first: no mount change reaches a window being torn down.
  std::unique_ptr<platform::MountWatcher> mountWatcher_;
};
