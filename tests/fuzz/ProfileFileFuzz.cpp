// Any bytes as a settings file: reads never crash, and writing one key changes what that key
// reads and nothing that any other key reads.
#include "platform/ProfileFile.h"

#include "support/TempDir.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Probe {
  const char *section;
  const char *key;
};

// Names from the settings plus a double-byte one whose second byte is "]".
constexpr std::array<Probe, 8> kProbes{{
    {"Form", "Top"},
    {"Form", "Left"},
    {"Drive", "Drive"},
    {"Font", "Name"},
    {"font", "bold"},
    {"\x83\x5D", "\x83\x41"},
    {"Label", "Format"},
    {"X", "x"},
}};

// One scratch file per process, in a folder removed when the process ends.
const std::string &scratchFile() {
  static const TempDir scratch;
  static const std::string file = scratch / "fuzz.INI";
  return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratchFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

  platform::ProfileFile ini(path);
  std::array<std::string, kProbes.size()> before;
  for (size_t i = 0; i < kProbes.size(); ++i) {
    before[i] = ini.ReadString(kProbes[i].section, kProbes[i].key, "\x01");
    (void)ini.ReadInteger(kProbes[i].section, kProbes[i].key, 0);
  }

  const size_t written = size > 0 ? data[0] % kProbes.size() : 0;
  if (!ini.WriteString(kProbes[written].section, kProbes[written].key, " \"fuzz = 1\" "))
    return 0; // only a file over the size limit is refused
  for (size_t i = 0; i < kProbes.size(); ++i) {
    const std::string now = ini.ReadString(kProbes[i].section, kProbes[i].key, "\x01");
    if (i == written) {
      if (now != "fuzz = 1") std::abort();
    } else if (now != before[i]) {
      std::abort();
    }
  }
  return 0;
}
