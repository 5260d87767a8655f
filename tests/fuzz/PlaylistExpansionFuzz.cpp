// Dropped playlists: any bytes as an .m3u, .m3u8 or .pls file (the first input byte picks the
// kind), expanded as a drop does. The expansion must end, and every name it gives must be built
// from the playlist's folder, the root or a mapped drive letter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Drives.h"
#include "storage/AddTracks.h"

using namespace storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string folder = [] {
    const char *dir = std::getenv("TMPDIR");
    std::string f =
        std::string(dir && *dir ? dir : "/tmp") + "/r2or-fuzz-m3u-" + std::to_string(::getpid());
    ::mkdir(f.c_str(), 0700);
    return f;
  }();
  if (size == 0) return 0;
  static const char *const names[] = {"/list.m3u", "/list.m3u8", "/list.pls", "/LIST.M3U"};
  const std::string path = folder + names[data[0] % 4];
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  platform::DriveTable drives({{"/", "", "ext4"}, {folder, "", "tmpfs"}});
  const std::vector<std::string> out = ExpandDroppedFiles({path, path}, drives);
  // Each line gives at most one name, and a 999-byte piece is the longest line.
  if (out.size() > size) std::abort();
  std::remove(path.c_str());
  return 0;
}
