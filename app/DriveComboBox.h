#pragma once

#include <functional>

#include <QComboBox>

#include "platform/Drives.h"

// The player drive box: one item per mounted drive ("e: [PLAYER] /media/user/PLAYER", its full
// mount point and label in the item's tooltip) and a last item that binds the lowest free letter
// to a folder the user picks. The chosen drive stays chosen when its volume goes away: it is then
// shown as not mounted, until the volume returns under the same letter. A choice by the user
// that changes the drive is told through driveChosen.
class TDriveComboBox : public QComboBox {
  Q_OBJECT
public:
  TDriveComboBox(platform::DriveTable &table, QWidget *parent = nullptr);

  // The current drive letter, lower case, once a drive was chosen (by the user or by SetDrive);
  // 0 before that. The drive the program happens to run in is never taken for the player.
  char Drive() const;
  // Takes the letter in lower case and selects its item when the table lists it; 0 leaves the
  // box without a drive.
  void SetDrive(char letter);

  // Asks the user for a folder; returns an empty string on cancel. Replaceable for tests.
  std::function<QString()> chooseFolder;

  // Rebuilds the items from the drive table at once.
  void rebuildItems();
  // The drive table changed (a mount came or went): the items follow, but not while the list
  // is open under the user's pointer; then they follow once it has closed.
  void drivesChanged();

  // True while the drop-down list is shown.
  bool popupOpen() const { return popupOpen_; }

  void showPopup() override;

  // The current item's text as the box shows it: cut in the middle when it is too long.
  QString shownText() const;

  // The item text and tooltip of a drive.
  static QString textOf(const platform::Drive &drive);
  static QString toolTipOf(const platform::Drive &drive);

signals:
  // The user chose another drive; `before` is the drive chosen until then (0: none).
  void driveChosen(char before);

protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void activatedItem(int index);
  void selectLetter(char letter);

  platform::DriveTable &table_;
  char drive_ = 0;
  bool chosen_ = false;
  bool popupOpen_ = false;
  bool rebuildWaiting_ = false;
};
