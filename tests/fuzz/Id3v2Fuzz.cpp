// libFuzzer entry: TID3v2 on arbitrary file contents, and its text helpers on the raw bytes.

#include "FuzzFile.h"
#include "analysis/Id3v2.h"

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TID3v2 tag;
  const bool read = tag.ReadFromFile(fuzz::inputFile(data, size));
  if (!read && tag.Exists()) __builtin_trap();
  if (tag.Size() < 0) __builtin_trap();

  // The helpers get what a frame gives them in the reader: its first 250 bytes at most.
  std::string_view bytes(reinterpret_cast<const char *>(data), std::min<size_t>(size, 250));
  (void)id3v2::frameText(bytes);
  (void)id3v2::frameText(bytes, 4);
  (void)id3v2::trackFromText(bytes);
  (void)id3v2::genreFromText(bytes);
  (void)id3v2::utf16ToUtf8(bytes, size > 0 && (data[0] & 1));
  return 0;
}
