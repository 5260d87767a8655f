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
#include "tests/support/Mp3Frames.h"

namespace bench {

inline std::string generatedTrack(int number, int frames) {
  using namespace fixture;
  const std::string tag =
      id3v2Tag(3, frame3("TIT2", latin("Generated song " + std::to_string(number))) +
                      frame3("TPE1", latin("Artist " + std::to_string(number % 17))) +
                      frame3("TALB", latin("Album " + std::to_string(number % 5))));
  Hdr h; // 128 kbit/s, 44.1 kHz, joint stereo
  h.original = true;
  V1Fields v1;
  v1.title = "Generated v1";
  v1.genre = 0;
  return tag + cbrStream(h, frames) + id3v1Tag(v1);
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
    names.push_back(storage::TrackName(n));
    writeFile(root / "MUSIC" / names.back(), generatedTrack(n, frames));
    writeFile(root / "INFO" / names.back(), std::string(1024, '\0'));
  }
  writeFile(root / "R2.OR", storage::PlaylistBytes(names));
}

} // namespace bench
