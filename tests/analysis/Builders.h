#pragma once

// The reader tests' fixtures: the MPEG and tag builders and the temporary folder of support/,
// and a count of open descriptors.

#include "support/Mp3Frames.h"
#include "support/TempDir.h"

#include <cstddef>
#include <filesystem>

namespace fixture {

// Open file descriptors of this process, to see that a reader closed its file again.
inline size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}
} // namespace fixture
