// A drop of 500 generated MP3s on the list: the names expanded and each added as a Pending
// entry with its attributes read (all at once, on the worker pool), once as 500 dropped files and
// once through a dropped .m3u of 500 lines. Warm cache.
#include "GeneratedTracks.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "storage/AddFiles.h"
#include "storage/TrackList.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace storage;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 500;

struct DropCorpus {
  fs::path folder;
  std::vector<std::string> files;
  std::string playlist;
  DropCorpus() {
    folder = bench::makeTempDir("drop");
    std::string lines;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "song " + std::to_string(i) + ".mp3";
      const std::string path = (folder / "music" / name).string();
      bench::writeFile(path, bench::generatedTrack(i, 120)); // about 50 KB
      files.push_back(path);
      lines += "music\\" + name + "\r\n"; // as a Windows player program writes it
    }
    playlist = (folder / "list.m3u").string();
    std::ofstream(playlist, std::ios::binary) << "#EXTM3U\r\n" << lines;
  }
  ~DropCorpus() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

DropCorpus &corpus() {
  static DropCorpus c;
  return c;
}

void runDrop(benchmark::State &state, const std::vector<std::string> &dropped) {
  platform::DriveTable drives = platform::DriveTable::fromSystem();
  auto dropOnce = [&] {
    TrackList list;
    storage::AddFiles(list, dropped, drives); // as the window's drop does, duplicates allowed
    return list.count();
  };
  if (dropOnce() != std::size_t(kFiles)) { // also warms the cache
    state.SkipWithError("the drop did not add every generated file");
    return;
  }
  const auto before = platform::ioCounters();
  for (auto _ : state)
    benchmark::DoNotOptimize(dropOnce());
  const auto after = platform::ioCounters();
  const double files = double(state.iterations()) * kFiles;
  state.SetItemsProcessed(int64_t(files));
  state.counters["files"] = kFiles;
  state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  state.counters["opens_per_file"] = double(after.opens - before.opens) / files;
  state.counters["bytes_per_file"] = double(after.bytesRead - before.bytesRead) / files;
}

void BM_Drop500Files(benchmark::State &state) {
  runDrop(state, corpus().files);
}
BENCHMARK(BM_Drop500Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Drop500LinePlaylist(benchmark::State &state) {
  runDrop(state, {corpus().playlist});
}
BENCHMARK(BM_Drop500LinePlaylist)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
