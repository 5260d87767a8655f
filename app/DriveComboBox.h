#pragma once

#include <functional>

#include <QComboBox>

#include "platform/Drives.h"

// The player drive box: one item per lettered drive ("e: [PLAYER] /media/user/PLAYER") and a last
// item that binds the lowest free letter to a folder the user picks. Choosing does nothing else:
// the list is refreshed only when the user presses Refresh.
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

  // Rebuilds the items from the drive table (after a binding or a new mount).
  void rebuildItems();

  void showPopup() override;

private:
  void activatedItem(int index);
  void selectLetter(char letter);

  platform::DriveTable &table_;
  char drive_ = 0;
  bool chosen_ = false;
};
