// Any bytes as a player's playlist: reading never crashes, the names hold no line feed, a file
// reads as the same bytes in memory do, and the names written back read back unchanged.
#include "storage/Playlist.h"

#include "FuzzFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace storage;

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

  if (ReadPlaylist(fuzz::inputFile(data, size)) != names) std::abort();
  if (ParsePlaylist(PlaylistBytes(names)) != names) std::abort();
  return 0;
}
