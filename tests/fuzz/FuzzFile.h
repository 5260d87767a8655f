#pragma once

// The readers take a path, so each input is written to a file of this process first.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

// Writes the input to this process's scratch file and returns its path (the name ends in .mp3).
inline const std::string &inputFile(const uint8_t *data, size_t size) {
  static const std::string path = [] {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/r2or-fuzz-" + std::to_string(::getpid()) +
           ".mp3";
  }();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

} // namespace fuzz
