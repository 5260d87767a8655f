#include "FileBlocks.h"

#include <algorithm>
#include <cstring>

bool FileBlocks::open(const platform::FileName &file) {
  chunks_.clear();
  size_ = -1;
  if (!file_.open(file)) return false;
  size_ = file_.sizeAtOpen();
  if (size_ < 0) file_.close();
  return size_ >= 0;
}

bool FileBlocks::ensure(int64_t begin, int64_t end, std::size_t readAhead) {
  begin = std::max<int64_t>(begin, 0);
  end = std::min(end, size_);
  // A tag of many small frames is walked forward: what lies behind the walk may go again, so
  // that such a file does not fill the memory. A reader that comes back reads it anew.
  std::size_t held = 0;
  for (const auto &c : chunks_)
    held += c.bytes.size();
  if (held > kMostHeld) std::erase_if(chunks_, [&](const Chunk &c) { return c.end() <= begin; });
  int64_t at = begin;
  while (at < end) {
    // The first chunk that ends after `at`: either it holds `at`, or the gap before it starts
    // there.
    auto next =
        std::find_if(chunks_.begin(), chunks_.end(), [&](const Chunk &c) { return c.end() > at; });
    if (next != chunks_.end() && next->offset <= at) {
      at = next->end();
      continue;
    }
    const int64_t limit = next == chunks_.end() ? size_ : next->offset;
    const int64_t stop = std::min(limit, std::max(end, at + static_cast<int64_t>(readAhead)));
    Chunk chunk{at, std::string(static_cast<std::size_t>(stop - at), '\0')};
    const int64_t got = file_.readAt(at, chunk.bytes.data(), chunk.bytes.size());
    if (got < 0) return false;
    chunk.bytes.resize(static_cast<std::size_t>(got));
    if (got == 0) return true; // the file got shorter: what is missing reads as past its end
    at = chunk.end();
    // Keep the chunks apart: one that touches its neighbours joins them.
    auto placed = chunks_.insert(next, std::move(chunk));
    if (placed + 1 != chunks_.end() && placed->end() == (placed + 1)->offset) {
      placed->bytes += (placed + 1)->bytes;
      chunks_.erase(placed + 1);
    }
    if (placed != chunks_.begin() && (placed - 1)->end() == placed->offset) {
      (placed - 1)->bytes += placed->bytes;
      chunks_.erase(placed);
    }
  }
  return true;
}

int64_t FileBlocks::read(int64_t offset, void *out, std::size_t count, std::size_t readAhead) {
  if (!isOpen() || offset < 0) return -1;
  const int64_t end = std::min(offset + static_cast<int64_t>(count), size_);
  if (offset >= end) return 0;
  if (!ensure(offset, end, readAhead)) return -1;
  auto held = std::find_if(chunks_.begin(), chunks_.end(),
                           [&](const Chunk &c) { return c.offset <= offset && c.end() > offset; });
  if (held == chunks_.end()) return 0;
  const int64_t n = std::min(end, held->end()) - offset;
  std::memcpy(out, held->bytes.data() + (offset - held->offset), static_cast<std::size_t>(n));
  return n;
}
