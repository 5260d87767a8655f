// Peak memory of the window with 999 entries: the empty window is shown and painted, then
// Refresh fills its list from a generated 999-track player and the list is painted again. The
// process's peak resident size (VmHWM of /proc/self/status) is read after each, and the growth
// is what the 999 entries added. One iteration; the figures are the counters.
#include "OffscreenMain.h"
#include "GeneratedTracks.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A "Vm...:  1234 kB" figure of this process, in kB; -1 when it cannot be read.
double statusKb(const std::string &key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return -1;
}

void paint(TForm1 &form) {
  QCoreApplication::processEvents();
  form.ListView1->viewport()->repaint();
  benchmark::DoNotOptimize(form.grab());
  QCoreApplication::processEvents();
}

void BM_WindowPeakMemory999Entries(benchmark::State &state) {
  const fs::path folder = bench::makeTempDir("memory");
  const fs::path player = folder / "PLAYER";
  bench::makePlayer(player, 999, 60);
  FormEnvironment env;
  env.executablePath = (folder / "bin/r2or").string();
  env.settingsPath = (folder / "r2or.INI").string();
  env.volumes =
      std::vector<platform::Volume>{{"/", "", "ext4"}, {player.string(), "PLAYER", "vfat"}};

  double emptyPeak = 0, fullPeak = 0, fullRss = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    TForm1 form(env);
    form.show();
    paint(form);
    emptyPeak = statusKb("VmHWM");
    form.DriveComboBox1->SetDrive('d');
    form.Button1Click(); // Refresh
    paint(form);
    fullPeak = statusKb("VmHWM");
    fullRss = statusKb("VmRSS");
    entries = form.Tracks.count();
  }
  if (entries != 999) state.SkipWithError("Refresh did not read 999 entries");
  state.counters["entries"] = double(entries);
  state.counters["empty_window_VmHWM_kB"] = emptyPeak;
  state.counters["999_entries_VmHWM_kB"] = fullPeak;
  state.counters["999_entries_VmRSS_kB"] = fullRss;
  state.counters["growth_kB"] = fullPeak - emptyPeak;
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_WindowPeakMemory999Entries)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return runBenchmarksWithApplication(argc, argv);
}
