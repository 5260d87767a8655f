// ReadTrackAttributes over a corpus of generated MP3s (constant and variable bit rate, ID3v1,
// ID3v2.3 and ID3v2.4 tags, a stream found only in the middle block, a file without audio),
// warm cache. Reports files per second and the opens and bytes read per file. Then the batch
// analysis (AnalyseTracksInPlace) with one thread and with the pool, over the generated
// files and over the peer corpus of ../shared/bench/make_corpus.sh (its list.txt in
// $R2OR_BENCH_CORPUS, by default /tmp/bench-corpus; skipped when it is not there).

#include "analysis/TrackAttributes.h"
#include "platform/File.h"
#include "platform/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string syncsafe(uint32_t v) {
  return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// MPEG 1 Layer III, 128 kbit/s, 44100 Hz, joint stereo: 417-byte frames.
std::string frame(char fillByte) {
  std::string f = {char(0xFF), char(0xFB), char(0x90), char(0x44)};
  f.resize(417, fillByte);
  return f;
}
std::string frames(int n, int seed) {
  std::string s;
  s.reserve(417 * n);
  for (int i = 0; i < n; ++i)
    s += frame(char(0x20 + (seed + i) % 90));
  return s;
}
std::string xingFrame(int frameCount) {
  std::string f = frame(0);
  std::string xing = "Xing" + be32(0x0F) + be32(frameCount) + be32(frameCount * 417) +
                     std::string(100, '\0') + be32(57) + "LAME3.99";
  f.replace(36, xing.size(), xing);
  return f;
}
std::string textFrame3(const std::string &id, const std::string &text) {
  return id + be32(uint32_t(text.size() + 1)) + std::string(2, '\0') + '\0' + text;
}
std::string textFrame4Utf8(const std::string &id, const std::string &text) {
  return id + syncsafe(uint32_t(text.size() + 1)) + std::string(2, '\0') + '\3' + text;
}
std::string tag(int version, const std::string &body) {
  return "ID3" + std::string{char(version), 0, 0} + syncsafe(uint32_t(body.size())) + body;
}
std::string id3v1(int i) {
  std::string t = "TAG";
  auto field = [&](std::string s, size_t n) {
    s.resize(n, '\0');
    t += s;
  };
  field("Title " + std::to_string(i), 30);
  field("Artist", 30);
  field("Album", 30);
  field("2001", 4);
  field("comment", 28);
  t += '\0';
  t += char(1 + i % 20);
  t += char(i % 148);
  return t;
}

std::string makeFile(int i) {
  const std::string n = std::to_string(i);
  switch (i % 5) {
  case 0: // CBR with ID3v2.3 and ID3v1
    return tag(3, textFrame3("TIT2", "Song " + n) + textFrame3("TPE1", "Artist") +
                      textFrame3("TALB", "Album") + textFrame3("TRCK", "3/12") +
                      std::string(256, '\0')) +
           frames(40 + i % 30, i) + id3v1(i);
  case 1: // VBR with a Xing header, no tags
    return xingFrame(5000 + i) + frames(30, i);
  case 2: // ID3v2.4 in UTF-8, VBR
    return tag(4, textFrame4Utf8("TIT2", "\xE6\x9B\xB2 " + n) + textFrame4Utf8("TPE1", "Artist") +
                      textFrame4Utf8("TDRC", "2020")) +
           xingFrame(4000 + i) + frames(20, i);
  case 3: // the stream begins only in the middle block, ID3v1 tag
    return std::string(20000, '\0') + frames(50, i) + id3v1(i);
  default: // no audio at all
    return std::string(8000 + i, 'x');
  }
}

struct Corpus {
  fs::path folder;
  std::vector<std::string> files;
  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "r2or-bench-attributes-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    for (int i = 0; i < kFiles; ++i) {
      std::string path = (folder / ("track " + std::to_string(i) + ".mp3")).string();
      std::string bytes = makeFile(i);
      std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      files.push_back(path);
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

void BM_ReadTrackAttributes(benchmark::State &state) {
  static Corpus corpus;
  // Warm the cache, and find the most that one file costs.
  uint64_t maxOpens = 0, maxBytes = 0;
  for (const auto &file : corpus.files) {
    TrackAttributes attributes;
    auto before = platform::ioCounters();
    benchmark::DoNotOptimize(ReadTrackAttributes(attributes, file));
    auto after = platform::ioCounters();
    maxOpens = std::max(maxOpens, after.opens - before.opens);
    maxBytes = std::max(maxBytes, after.bytesRead - before.bytesRead);
  }

  const auto start = platform::ioCounters();
  uint64_t files = 0;
  for (auto _ : state) {
    for (const auto &file : corpus.files) {
      TrackAttributes attributes;
      benchmark::DoNotOptimize(ReadTrackAttributes(attributes, file));
    }
    files += corpus.files.size();
  }
  const auto end = platform::ioCounters();

  state.SetItemsProcessed(int64_t(files));
  state.counters["files"] = double(corpus.files.size());
  state.counters["files_per_s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
  state.counters["opens_per_file"] = double(end.opens - start.opens) / double(files);
  state.counters["bytes_per_file"] = double(end.bytesRead - start.bytesRead) / double(files);
  state.counters["max_opens_per_file"] = double(maxOpens);
  state.counters["max_bytes_per_file"] = double(maxBytes);
}
BENCHMARK(BM_ReadTrackAttributes)->Unit(benchmark::kMillisecond);

std::vector<std::string> peerCorpus() {
  const char *folder = std::getenv("R2OR_BENCH_CORPUS");
  std::ifstream list(std::string(folder && *folder ? folder : "/tmp/bench-corpus") + "/list.txt");
  std::vector<std::string> files;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) files.push_back(line);
  return files;
}

// Threads: 1, or 0 for the pool (one per core, fewer for a short list).
void batch(benchmark::State &state, const std::vector<std::string> &files) {
  if (files.empty()) {
    state.SkipWithError("no corpus: run ../shared/bench/make_corpus.sh");
    return;
  }
  const auto threads = static_cast<unsigned>(state.range(0));
  const std::vector<platform::FileName> names(files.begin(), files.end());
  std::vector<AnalysedTrack> tracks(files.size());
  const auto place = [&](std::size_t i, AnalysedTrack &&track) { tracks[i] = std::move(track); };
  AnalyseTracksInPlace(names, place, threads); // warm the cache
  const auto start = platform::ioCounters();
  uint64_t done = 0;
  for (auto _ : state) {
    AnalyseTracksInPlace(names, place, threads);
    benchmark::DoNotOptimize(tracks.data());
    done += files.size();
  }
  const auto end = platform::ioCounters();
  platform::OrderedRunOptions options;
  options.jobsPerThread = 8;
  options.maxThreads = threads;
  state.counters["threads"] = platform::threadsFor(files.size(), options);
  state.counters["files"] = double(files.size());
  state.counters["files_per_s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
  state.counters["opens_per_file"] = double(end.opens - start.opens) / double(done);
  state.counters["bytes_per_file"] = double(end.bytesRead - start.bytesRead) / double(done);
}

void BM_BatchGenerated(benchmark::State &state) {
  static Corpus corpus;
  batch(state, corpus.files);
}
BENCHMARK(BM_BatchGenerated)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchPeerCorpus(benchmark::State &state) {
  static const std::vector<std::string> files = peerCorpus();
  batch(state, files);
}
BENCHMARK(BM_BatchPeerCorpus)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
