// The window's start-up to its first paint: constructing TForm1 (settings read from a file in a
// temporary folder) and showing it until the list's viewport has had its first paint event.
// Once as a first run without a settings file, once with a stored drive whose player holds 999
// tracks, which start-up refreshes before the window shows.
#include "OffscreenMain.h"
#include "GeneratedTracks.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Notes the first paint event of the object it watches.
class FirstPaint : public QObject {
public:
  bool painted = false;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

struct StartUpWorld {
  fs::path folder = bench::makeTempDir("window");
  fs::path player = folder / "PLAYER";
  StartUpWorld() { bench::makePlayer(player, 999, 60); }
  ~StartUpWorld() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  FormEnvironment environment(const std::string &settings) const {
    FormEnvironment env;
    env.executablePath = (folder / "bin/r2or").string();
    env.settingsPath = (folder / "r2or.INI").string();
    env.volumes =
        std::vector<platform::Volume>{{"/", "", "ext4"}, {player.string(), "PLAYER", "vfat"}};
    std::error_code ec;
    fs::remove(env.settingsPath, ec);
    if (!settings.empty()) bench::writeFile(env.settingsPath, settings);
    return env;
  }
};

void startUp(benchmark::State &state, const std::string &settings, std::size_t expectedTracks) {
  static StartUpWorld world;
  const FormEnvironment env = world.environment(settings);
  int grabbed = 0;
  std::size_t tracks = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    auto form = std::make_unique<TForm1>(env);
    FirstPaint probe;
    form->ListView1->viewport()->installEventFilter(&probe);
    form->show();
    while (!probe.painted && timer.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!probe.painted) { // a platform that paints nothing by itself: draw into a picture
      benchmark::DoNotOptimize(form->grab());
      ++grabbed;
    }
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    tracks = form->Tracks.count();
    form.reset(); // not closed: the settings file stays as it was
    QCoreApplication::processEvents();
  }
  if (tracks != expectedTracks) state.SkipWithError("start-up did not read the player");
  state.counters["tracks"] = double(tracks);
  state.counters["grabbed"] = grabbed;
}

void BM_StartUpToFirstPaint_FirstRun(benchmark::State &state) {
  startUp(state, "", 0);
}
BENCHMARK(BM_StartUpToFirstPaint_FirstRun)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartUpToFirstPaint_Stored999TrackPlayer(benchmark::State &state) {
  startUp(state, "[Drive]\r\nDrive=d\r\n", 999);
}
BENCHMARK(BM_StartUpToFirstPaint_Stored999TrackPlayer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return runBenchmarksWithApplication(argc, argv);
}
