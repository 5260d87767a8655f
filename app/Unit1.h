#pragma once

#include <cstdint>
#include <functional>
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
#include "storage/Settings.h"
#include "storage/TrackInfo.h"
#include "storage/TrackList.h"

class TDropDst;
class TLabelPreview;

// Asks whether Kill may delete tracks from the player: true for yes. Setting `stopAsking` turns
// the question off for later Kills.
using KillQuestion =
    std::function<bool(QWidget *parent, const QString &question, bool &stopAsking)>;

// What start-up takes from the system; tests replace parts of it.
struct FormEnvironment {
  std::string executablePath;                           // empty: the running executable
  std::string settingsPath;                             // empty: the rule beside the executable
  std::optional<std::vector<platform::Volume>> volumes; // empty: this system's mounts
  KillQuestion askKill;                                 // empty: a message box
};

// The main window: the player's track list with its commands, the player drive, the modes, the
// label format and font, and the capacity display.
class TForm1 : public QWidget {
  Q_OBJECT
public:
  explicit TForm1(const FormEnvironment &environment = {}, QWidget *parent = nullptr);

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
  // Before a Kill that would delete tracks from the player, asks the user (unless the setting
  // turned the question off); false when the user says no. Pending entries need no question.
  bool ConfirmKill();
  void Button4Click(); // Up
  void Button5Click(); // Down
  void Button6Click(); // label font
  void Button7Click(); // Play
  void CheckBox1Click();
  void CheckBox2Click();
  void ListView1ContextPopup(const QPoint &pos);
  void LabelPreview1Click(); // opens the label preview
  void DropDst1FileDrop(QObject *sender, const QStringList &files, int x, int y);
  void AddTrackFile(const std::string &path);
  void FormClose();
  // Restores the window place, the player drive (then Refresh), the modes, the label format and
  // the label font from the settings file.
  void RestoreSettings();

  // Sets Label2's text from CP932 bytes.
  void setMessage(std::string_view cp932);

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
  TrackList Tracks;
  platform::DriveTable Drives;

private:
  TrackListModel model_{Tracks};
  // Parent of every control, in the window's client area: its children go before the list,
  // the drive table and the model.
  QWidget body_{this};

public:
  TrackListModel *ListModel = &model_;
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
  QAction *Delete1, *Play1, *N1, *N2, *LabelPreview1;
  TDropDst *DropDst1 = nullptr;
  TLabelPreview *LabelPreviewWindow = nullptr; // made when first opened

  // The window's outer size (frame and title included) and its narrowest outer width.
  static constexpr int kDesignWidth = 652;
  static constexpr int kDesignHeight = 478;

protected:
  void closeEvent(QCloseEvent *event) override;
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void buildControls();
  void buildTopPanel(QWidget *parent);
  void buildTrackList(QWidget *parent);
  void buildBottomPanel(QWidget *parent);
  void buildStatusBar(QWidget *parent);
  void buildMenuAndFont();
  void connectEvents();
  void applyCapacity(const CapacityReport &report);
  void updatePendingCount();
  // Sizes the client area so that the outer window keeps the design size once the window
  // manager's frame is known.
  void fitFrame();
  QString killQuestion() const;

  KillQuestion askKill_;
  bool confirmKill_ = settings::kDefaultConfirmKill;
  bool closeRefused_ = false; // the settings could not be written at the last close
  QMargins frame_;            // the frame the client size was last fitted to
  bool writing_ = false;      // a Write is copying: no command, drop or close runs meanwhile
};
