// Refresh of a full player, and Write of 200 MB measured against cp of the same files into the
// same kind of folder in the same run.
#include "storage/Player.h"
#include "storage/TrackList.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace storage;

namespace {

using Clock = std::chrono::steady_clock;

fs::path makeTempDir(const char *what) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("r2or-bench-") + what + "-XXXXXX"));
  return ::mkdtemp(tmpl.data());
}

void put(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A small MP3 as encoders write them: an ID3v2.3 tag, constant bit rate MPEG-1 Layer III frames
// (128 kbit/s, 44.1 kHz, 417 bytes each) and an ID3v1 tag.
std::string generatedTrack(int number, int frames) {
  const std::string title = "Generated track " + std::to_string(number);
  const std::string tit2 = "TIT2" + be32(uint32_t(title.size() + 1)) + std::string(2, '\0') +
                           std::string(1, '\0') + title;
  const uint32_t tagSize = uint32_t(tit2.size());
  std::string bytes = std::string("ID3\x03\x00\x00", 6) +
                      std::string{char((tagSize >> 21) & 0x7F), char((tagSize >> 14) & 0x7F),
                                  char((tagSize >> 7) & 0x7F), char(tagSize & 0x7F)} +
                      tit2;
  std::string frame(417, '\0');
  frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x00';
  for (int i = 0; i < frames; ++i)
    bytes += frame;
  std::string v1(128, '\0');
  v1.replace(0, 3, "TAG");
  v1.replace(3, title.size(), title);
  v1.replace(33, 6, "Artist");
  v1[127] = 12;
  return bytes + v1;
}

// Refresh of a player holding 999 tracks named in its playlist.
void BM_Refresh999Tracks(benchmark::State &state) {
  const fs::path root = makeTempDir("refresh");
  std::vector<std::string> names;
  for (int n = 1; n <= 999; ++n) {
    names.push_back(TrackName(n));
    put(root / "MUSIC" / names.back(), generatedTrack(n, 60));
    put(root / "INFO" / names.back(), std::string(1024, '\0'));
  }
  put(root / "R2.OR", PlaylistBytes(names));
  TrackList list;
  for (auto _ : state) {
    Refresh(list, root.string());
    benchmark::DoNotOptimize(list.count());
  }
  if (list.count() != 999 || list.at(998).attributes[Attribute::Duration].empty())
    state.SkipWithError("Refresh did not read the generated tracks");
  state.counters["tracks"] = double(list.count());
  fs::remove_all(root);
}
BENCHMARK(BM_Refresh999Tracks)->Unit(benchmark::kMillisecond)->UseRealTime(); // on the pool

double secondsOf(const std::function<void()> &run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Write of `kFiles` files onto a fresh player; in the same iteration cp of the same files into
// a fresh MUSIC folder on the same file system, once alone and once followed by sync, since
// Write flushes every file to the device. Two workloads: 40 files of 5 MB, and the shape of a
// collection, 300 files of 0.3 to 2.3 MB.
void writeAgainstCp(benchmark::State &state, int kFiles,
                    const std::function<std::size_t(int)> &sizeOf) {
  const fs::path base = makeTempDir("write");
  std::vector<std::string> sources;
  std::string cpArgs;
  int64_t totalBytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::size_t size = sizeOf(i);
    std::string bytes = generatedTrack(i, int(size / 417));
    bytes.resize(size, '\0');
    totalBytes += int64_t(size);
    sources.push_back((base / "pc" / ("song" + std::to_string(i) + ".mp3")).string());
    put(sources.back(), bytes);
    cpArgs += " '" + sources.back() + "'";
  }
  const LabelSettings label;
  double writeSeconds = 0, cpSeconds = 0, cpSyncSeconds = 0;
  for (auto _ : state) {
    TrackList list;
    for (const auto &source : sources) {
      TrackEntry entry;
      entry.caption = source;
      entry.attributes[Attribute::Title] = "Song";
      entry.attributes[Attribute::Status] = std::string(kPendingWord);
      list.append(std::move(entry));
    }
    const fs::path player = base / "player";
    const fs::path cpPlayer = base / "cp-player";
    fs::create_directories(player);
    fs::create_directories(cpPlayer / "MUSIC");
    const std::string cp = "cp" + cpArgs + " '" + (cpPlayer / "MUSIC").string() + "/'";

    const double w = secondsOf([&] {
      WriteResult r = Write(list, player.string(), label);
      if (r.namesGiven.size() != std::size_t(kFiles))
        state.SkipWithError("Write left files pending");
    });
    const double c = secondsOf([&] { (void)std::system(cp.c_str()); });
    fs::remove_all(cpPlayer / "MUSIC");
    fs::create_directories(cpPlayer / "MUSIC");
    const double cs = secondsOf(
        [&] { (void)std::system((cp + " && sync -f '" + cpPlayer.string() + "'").c_str()); });
    state.SetIterationTime(w);
    writeSeconds += w;
    cpSeconds += c;
    cpSyncSeconds += cs;
    fs::remove_all(player);
    fs::remove_all(cpPlayer);
  }
  const double n = double(state.iterations());
  state.counters["write_s"] = writeSeconds / n;
  state.counters["cp_s"] = cpSeconds / n;
  state.counters["cp_sync_s"] = cpSyncSeconds / n;
  state.counters["write_per_cp"] = writeSeconds / cpSeconds;
  state.counters["write_per_cp_sync"] = writeSeconds / cpSyncSeconds;
  state.counters["files"] = kFiles;
  state.SetBytesProcessed(int64_t(state.iterations()) * totalBytes);
  fs::remove_all(base);
}

void BM_Write200MBAgainstCp(benchmark::State &state) {
  writeAgainstCp(state, 40, [](int) { return std::size_t(5'000'000); });
}
BENCHMARK(BM_Write200MBAgainstCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WriteCollectionAgainstCp(benchmark::State &state) {
  writeAgainstCp(state, 300, [](int i) { return std::size_t(300'000 + (i * 7919) % 2'000'000); });
}
BENCHMARK(BM_WriteCollectionAgainstCp)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv); // the records' labels are drawn with Qt's fonts
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
