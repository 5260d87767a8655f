// The window's 取り外し against the system's udisks2, for the real-stack tier: the window is
// opened offscreen on the folder MOUNTPOINT (as its removable drive d:), the eject command is
// run, and the text of the message box it shows is printed. Exit 0 when a box was shown.
//
// Usage: realstack_window_eject MOUNTPOINT SETTINGS_FILE

#include <cstdio>

#include <QApplication>

#include "app/Unit1.h"
#include "support/MessageBoxes.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: realstack_window_eject MOUNTPOINT SETTINGS_FILE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  FormEnvironment env;
  env.settingsPath = argv[2];
  env.volumes = std::vector<platform::Volume>{{"/", "", "ext4"}, {argv[1], "PLAYER", "vfat"}};
  TForm1 form(env);
  form.DriveComboBox1->SetDrive('d');

  const QString text = messageOf([&] { form.Eject1Click(); });
  std::puts(text.toUtf8().constData());
  return text.isEmpty() ? 1 : 0;
}
