#pragma once

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes of one file that the readers look at, read through one descriptor and kept: what one
// reader fetched serves the next, and a part is read from the file only once. The size is taken
// once, when the file is opened, so every reader sees the same file.
class FileBlocks {
public:
  // A read that misses reads at least this much from where it starts: the start of a file holds
  // the ID3v2 header, the frames and the first audio frames in one read.
  static constexpr std::size_t kReadAhead = 4096;
  // Bytes held at most before parts behind the one asked for are given up.
  static constexpr std::size_t kMostHeld = 1 << 20;

  FileBlocks() = default;
  explicit FileBlocks(const platform::FileName &file) { open(file); }

  // Opens a plain file (no folder, device or pipe) for reading; false when it cannot be opened.
  bool open(const platform::FileName &file);
  bool isOpen() const { return file_.isOpen(); }
  int64_t size() const { return size_; } // -1 when not open

  // Copies the bytes of [offset, offset + count) that lie inside the file to `out` and returns
  // how many there were (fewer at the end of the file, 0 past it); -1 for a negative offset, a
  // closed file or a read error. What is not yet held is read, with at least `readAhead` bytes
  // from the start of each part missing.
  int64_t read(int64_t offset, void *out, std::size_t count, std::size_t readAhead = kReadAhead);

  // Reads the part of [offset, offset + count) not yet held, so that later reads find it; false
  // on a read error.
  bool fetch(int64_t offset, std::size_t count) { return ensure(offset, offset + count, 0); }

private:
  struct Chunk {
    int64_t offset;
    std::string bytes;
    int64_t end() const { return offset + static_cast<int64_t>(bytes.size()); }
  };
  bool ensure(int64_t begin, int64_t end, std::size_t readAhead);

  platform::InputFile file_;
  int64_t size_ = -1;
  std::vector<Chunk> chunks_; // sorted, neither overlapping nor touching
};
