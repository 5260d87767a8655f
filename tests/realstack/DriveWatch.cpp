// Follows the mounts as the window's drive box does (the mount watch and the drive table) and
// prints the drives after each change, one line per drive, then a line "--". Stops after the
// seconds given as its argument.

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QTimer>

#include "platform/Drives.h"
#include "platform/MountWatcher.h"

namespace {

void print(const platform::DriveTable &table) {
  for (const auto &d : table.drives())
    std::printf("%s%s\n", d.displayText().c_str(), d.mounted ? "" : " (away)");
  std::printf("--\n");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  platform::DriveTable table(platform::mountedVolumes());
  print(table);
  platform::MountWatcher watcher([&] {
    table.update(platform::mountedVolumes());
    print(table);
  });
  if (!watcher.watching()) {
    std::fprintf(stderr, "drive-watch: %s\n", watcher.error().c_str());
    return 1;
  }
  QTimer::singleShot(1000 * (argc > 1 ? std::atoi(argv[1]) : 60), &app, &QCoreApplication::quit);
  return app.exec();
}
