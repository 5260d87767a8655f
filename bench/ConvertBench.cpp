// Conversion of 20 FLAC files of 3 to 5 minutes to 192 kbit/s MP3: ours on every core (what a
// Write of converted entries does), ours on one thread, and the ffmpeg program run file by file
// on the same files in the same run (`ffmpeg -i x.flac -b:a 192k x.mp3`). Figures are seconds of
// audio converted per second of wall time. The one-thread run and ffmpeg take the first 4 files
// only, so that the whole run stays near a minute on a shared machine; R2OR_BENCH_FFMPEG_FILES=20
// gives ffmpeg the whole corpus.
//
// The FLAC files are made once (a tone with a little noise, tagged) into a cache folder that
// later runs reuse: $R2OR_BENCH_CACHE, else $XDG_CACHE_HOME/r2or-bench, else ~/.cache/r2or-bench.
#include "GeneratedTracks.h"
#include "platform/convert/AudioConvert.h"
#include "storage/PlayerSession.h"
#include "storage/Sources.h"
#include "support/AudioFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace storage;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20;
constexpr int kOneThreadFiles = 4; // the one-thread run takes the first few files only

fs::path cacheFolder() {
  if (const char *c = std::getenv("R2OR_BENCH_CACHE"); c && *c) return fs::path(c) / "convert";
  if (const char *x = std::getenv("XDG_CACHE_HOME"); x && *x)
    return fs::path(x) / "r2or-bench" / "convert";
  const char *home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "r2or-bench" / "convert";
}

// 180 to 300 seconds, spread over the files.
int secondsOf(int i) {
  return 180 + (i * 37) % 121;
}

struct Corpus {
  std::vector<std::string> files;
  std::vector<double> seconds;
  std::string error;
  Corpus() {
    const fs::path folder = cacheFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::vector<int> missing;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = (folder / ("track" + std::to_string(i) + ".flac")).string();
      files.push_back(path);
      seconds.push_back(secondsOf(i));
      // A file of the wrong length (an interrupted run) is made again.
      const platform::AudioProbe probe = platform::probeAudio(path);
      if (!probe.ok || std::abs(probe.durationSeconds - secondsOf(i)) > 1) missing.push_back(i);
    }
    std::mutex m;
    std::vector<std::thread> makers;
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w) {
      makers.emplace_back([&] {
        for (std::size_t k; (k = next++) < missing.size();) {
          const int i = missing[k];
          const std::string tmp = files[i] + ".part";
          std::string e =
              fixtures::writeTone(tmp, {"flac", "flac", 44100, 2, double(secondsOf(i)), 0});
          platform::AudioTags tags;
          tags.title = "生成された曲 " + std::to_string(i);
          tags.artist = "ベンチマーク";
          tags.album = "変換";
          tags.track = i + 1;
          if (e.empty() && !fixtures::writeTags(tmp, tags)) e = "TagLib could not tag " + tmp;
          if (e.empty()) fs::rename(tmp, files[i]);
          std::lock_guard<std::mutex> lock(m);
          if (!e.empty()) error = e;
        }
      });
    }
    for (auto &t : makers)
      t.join();
  }
};

Corpus &corpus() {
  static Corpus c;
  return c;
}

double totalSeconds(int count) {
  double s = 0;
  for (int i = 0; i < count; ++i)
    s += corpus().seconds[i];
  return s;
}

template <typename F> double wallSeconds(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Converts the first `count` files on `threads` workers into `out`, each worker taking the next
// file, as the entries of a Write go to the pool. False when any conversion failed.
bool convertFiles(int count, unsigned threads, const fs::path &out, double &audioSeconds) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int64_t> millis{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        const SourceClass source = ClassifySource(corpus().files[i], 192);
        const TrackEntry entry = PendingEntry(corpus().files[i], source);
        const std::string path = (out / ("track" + std::to_string(i) + ".mp3")).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const platform::ConvertResult r = ConvertEntry(entry, fd, {});
        ::close(fd);
        if (!r.ok) failed = true;
        millis += static_cast<int64_t>(r.seconds * 1000);
      }
    });
  }
  for (auto &t : workers)
    t.join();
  audioSeconds = static_cast<double>(millis.load()) / 1000;
  return !failed;
}

void runOurs(benchmark::State &state, int count, unsigned threads) {
  if (!corpus().error.empty()) {
    state.SkipWithError(corpus().error.c_str());
    return;
  }
  const fs::path out = bench::makeTempDir("convert");
  double audio = 0;
  double wall = 0;
  for (auto _ : state) {
    bool ok = true;
    const double w = wallSeconds([&] { ok = convertFiles(count, threads, out, audio); });
    state.SetIterationTime(w);
    wall += w;
    if (!ok) state.SkipWithError("a conversion failed");
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  state.counters["threads"] = threads;
  state.counters["files"] = count;
  state.counters["audio_s"] = audio;
  state.counters["audio_s_per_s"] =
      benchmark::Counter(audio * static_cast<double>(state.iterations()) / wall);
}

// The whole Write of the 20 FLAC files onto an empty player folder through the player session:
// conversion on worker threads ahead of the commits, each MP3 flushed, named, recorded and
// listed; the figure a user sees.
void BM_WriteFlacToPlayer(benchmark::State &state) {
  if (!corpus().error.empty()) {
    state.SkipWithError(corpus().error.c_str());
    return;
  }
  const fs::path base = bench::makeTempDir("write-flac");
  double wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TrackList list;
    for (int i = 0; i < kFiles; ++i)
      list.append(PendingEntry(corpus().files[i], ClassifySource(corpus().files[i], 192)));
    const fs::path player = base / "player";
    fs::create_directories(player);
    state.ResumeTiming();
    storage::WriteResult r;
    const double w =
        wallSeconds([&] { r = storage::Write(list, player.string(), LabelSettings{}); });
    state.SetIterationTime(w);
    wall += w;
    if (r.namesGiven.size() != std::size_t(kFiles)) state.SkipWithError("Write left files pending");
    std::error_code ec;
    fs::remove_all(player, ec);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  const double audio = totalSeconds(kFiles);
  state.counters["files"] = kFiles;
  state.counters["audio_s"] = audio;
  state.counters["audio_s_per_s"] =
      benchmark::Counter(audio * static_cast<double>(state.iterations()) / wall);
}

void BM_ConvertAllCores(benchmark::State &state) {
  runOurs(state, kFiles, std::max(1u, std::thread::hardware_concurrency()));
}

void BM_ConvertOneThread(benchmark::State &state) {
  runOurs(state, kOneThreadFiles, 1);
}

// The ffmpeg program, one file after the other, as a user converting by hand would run it.
void BM_FfmpegFileByFile(benchmark::State &state) {
  if (!corpus().error.empty()) {
    state.SkipWithError(corpus().error.c_str());
    return;
  }
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    state.SkipWithError("no ffmpeg program (tools/install-deps.sh --bench installs it)");
    return;
  }
  const char *env = std::getenv("R2OR_BENCH_FFMPEG_FILES");
  const int files = std::clamp(env ? std::atoi(env) : kOneThreadFiles, 1, kFiles);
  const fs::path out = bench::makeTempDir("ffmpeg");
  double wall = 0;
  for (auto _ : state) {
    bool ok = true;
    const double w = wallSeconds([&] {
      for (int i = 0; i < files; ++i) {
        std::string cmd = "ffmpeg -nostdin -v error -y -i '";
        cmd += corpus().files[i];
        cmd += "' -b:a 192k '";
        cmd += (out / ("track" + std::to_string(i) + ".mp3")).string();
        cmd += "'";
        if (std::system(cmd.c_str()) != 0) ok = false;
      }
    });
    state.SetIterationTime(w);
    wall += w;
    if (!ok) state.SkipWithError("ffmpeg failed");
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  state.counters["files"] = files;
  state.counters["audio_s"] = totalSeconds(files);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(totalSeconds(files) * static_cast<double>(state.iterations()) / wall);
}

// What a drop of these files costs: ClassifySource on each (the MPEG scan, FFmpeg's probe and
// first frame, TagLib's texts). Warm cache.
void BM_ClassifyFlac(benchmark::State &state) {
  if (!corpus().error.empty()) {
    state.SkipWithError(corpus().error.c_str());
    return;
  }
  for (const auto &f : corpus().files)
    ClassifySource(f); // warms the cache
  for (auto _ : state) {
    for (const auto &f : corpus().files) {
      if (ClassifySource(f).kind != SourceKind::Convert) state.SkipWithError("not convertible");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// The same for MP3s, which are copied as they are: 500 generated files of 50 KB, beside
// ReadTrackAttributes alone (what a drop did before conversion existed). Warm cache.
void BM_ClassifyMp3(benchmark::State &state) {
  const fs::path folder = bench::makeTempDir("classify");
  std::vector<std::string> files;
  for (int i = 0; i < 500; ++i) {
    files.push_back((folder / ("song" + std::to_string(i) + ".mp3")).string());
    bench::writeFile(files.back(), bench::generatedTrack(i, 120));
  }
  const bool classify = state.range(0) == 1;
  for (const auto &f : files)
    ClassifySource(f); // warms the cache
  for (auto _ : state) {
    for (const auto &f : files) {
      if (classify) {
        if (ClassifySource(f).kind != SourceKind::Mpeg) state.SkipWithError("not copied");
      } else {
        TrackAttributes a;
        benchmark::DoNotOptimize(ReadTrackAttributes(a, f));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

BENCHMARK(BM_ClassifyFlac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyMp3)->ArgName("classify")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WriteFlacToPlayer)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ConvertOneThread)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FfmpegFileByFile)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
