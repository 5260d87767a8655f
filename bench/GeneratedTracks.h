#pragma once
// Generated MP3s and players for the benchmarks: an ID3v2.3 tag with title and artist,
// constant bit rate MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each) and an ID3v1
// tag, so that every reader finds something.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/Playlist.h"

namespace bench {

inline std::string generatedTrack(int number, int frames) {
  auto text = [](const std::string &id, const std::string &value) {
    const uint32_t size = uint32_t(value.size() + 1);
    return id + std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} +
           std::string(2, '\0') + '\0' + value;
  };
  const std::string body = text("TIT2", "Generated song " + std::to_string(number)) +
                           text("TPE1", "Artist " + std::to_string(number % 17)) +
                           text("TALB", "Album " + std::to_string(number % 5));
  const uint32_t size = uint32_t(body.size());
  std::string bytes = "ID3" + std::string{3, 0, 0} +
                      std::string{char((size >> 21) & 0x7F), char((size >> 14) & 0x7F),
                                  char((size >> 7) & 0x7F), char(size & 0x7F)} +
                      body;
  std::string frame(417, char(0x55));
  frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x44';
  bytes.reserve(bytes.size() + frame.size() * std::size_t(frames) + 128);
  for (int i = 0; i < frames; ++i)
    bytes += frame;
  std::string v1(128, '\0');
  v1.replace(0, 3, "TAG");
  v1.replace(3, 12, "Generated v1");
  return bytes + v1;
}

inline void writeFile(const std::filesystem::path &path, const std::string &bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh folder under the system's temporary folder.
inline std::filesystem::path makeTempDir(const std::string &what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("r2or-bench-" + what + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

// A player folder holding `count` tracks of `frames` frames, each with a record, all named in
// its playlist.
inline void makePlayer(const std::filesystem::path &root, int count, int frames) {
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) {
    names.push_back(TrackName(n));
    writeFile(root / "MUSIC" / names.back(), generatedTrack(n, frames));
    writeFile(root / "INFO" / names.back(), std::string(1024, '\0'));
  }
  writeFile(root / "R2.OR", PlaylistBytes(names));
}

} // namespace bench
