// window_drop LIST: the window on the offscreen platform, shown until its list has been painted;
// then the files named in LIST (one path a line) are dropped on it through its drop handler, as
// a drop from a file manager reaches it, and the list is painted again with their rows. Prints
// one line: the application's start, the window's start to its first paint, the drop (the
// handler until it returns, every entry in the list), the paint after it, the entries, the
// process's peak and resident memory before and after, and the whole run. No player drive is
// chosen (a first run's settings, in a temporary folder), so the drop compares the files with
// one another only.
#include "app/Unit1.h"
#include "components/DropDst.h"
#include "platform/WorkerPool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

double statusKb(const std::string &key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return -1;
}

class Painted : public QObject {
public:
  bool painted = false;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Handles events until the watched object was painted (5 s at most); false when it was not.
bool untilPainted(Painted &probe) {
  QElapsedTimer t;
  t.start();
  while (!probe.painted && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return probe.painted;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_drop LIST\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::keepAllocatorHeadroom(); // as the window's main does
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  QElapsedTimer total;
  total.start();
  QApplication app(argc, argv);
  const double appMs = total.nsecsElapsed() / 1e6;

  QStringList files;
  {
    std::ifstream in(argv[1], std::ios::binary);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) files << DropFileName(line);
  }
  if (files.isEmpty()) {
    std::fprintf(stderr, "window_drop: %s names no file\n", argv[1]);
    return 1;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "r2or-drop-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  FormEnvironment env;
  env.executablePath = folder + "/bin/r2or";
  env.settingsPath = folder + "/r2or.INI";
  env.volumes = std::vector<platform::Volume>{{"/", "", "ext4"}};

  QElapsedTimer t;
  t.start();
  auto *form = new TForm1(env); // never closed nor deleted: the settings file is not written
  Painted probe;
  form->ListView1->viewport()->installEventFilter(&probe);
  form->show();
  untilPainted(probe);
  const double startMs = t.nsecsElapsed() / 1e6;
  const double hwm0 = statusKb("VmHWM"), rss0 = statusKb("VmRSS");

  t.restart();
  const double cpu0 = threadCpuMs();
  form->DropDst1FileDrop(form->DropDst1, files, 0, 0);
  const double dropMs = t.nsecsElapsed() / 1e6;
  const double dropCpuMs = threadCpuMs() - cpu0;
  t.restart();
  probe.painted = false;
  form->ListView1->viewport()->update();
  const bool painted = untilPainted(probe);
  const double paintMs = t.nsecsElapsed() / 1e6;
  const double hwm1 = statusKb("VmHWM"), rss1 = statusKb("VmRSS");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::printf("app %.1f ms; start+first paint %.1f ms; drop %.1f ms; paint after %.1f ms%s; "
              "entries 0 -> %zu; VmHWM %.0f -> %.0f kB; VmRSS %.0f -> %.0f kB; total %.1f ms; "
              "processor time of the window's thread in the drop: %.1f ms\n",
              appMs, startMs, dropMs, paintMs, painted ? "" : " (no paint came)",
              form->Tracks.count(), hwm0, hwm1, rss0, rss1, total.nsecsElapsed() / 1e6, dropCpuMs);
  std::fflush(stdout);
  std::_Exit(0);
}
