// Any bytes as a player's playlist: reading never crashes, the names hold no line feed, a file
// reads as the same bytes in memory do, and the names written back read back unchanged.
#include "storage/Playlist.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

const std::string &scratchFile() {
  static const std::string path = "/tmp/r2or-playlist-fuzz-" + std::to_string(::getpid());
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const auto names = ParsePlaylist(bytes);

  std::size_t lineFeeds = 0;
  for (char c : bytes)
    lineFeeds += c == '\n';
  if (names.size() > lineFeeds)
    std::abort(); // the count line and each name but the last end in one
  for (const auto &name : names)
    if (name.find('\n') != std::string::npos) std::abort();

  { std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc).write(bytes.data(), size); }
  if (ReadPlaylist(scratchFile()) != names) std::abort();

  if (ParsePlaylist(PlaylistBytes(names)) != names) std::abort();
  return 0;
}
