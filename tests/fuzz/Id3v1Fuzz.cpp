// libFuzzer entry: TID3v1 on arbitrary file contents.

#include "FuzzFile.h"
#include "analysis/Id3v1.h"

// Reads the input as a tag file, trapping when a failed read still reports a tag or a text exceeds
// its bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TID3v1 tag;
  const bool read = tag.ReadFromFile(fuzz::inputFile(data, size));
  if (!read && tag.Exists()) __builtin_trap();
  if (tag.Title().size() > 30 || tag.Year().size() > 4 || tag.Comment().size() > 30)
    __builtin_trap();
  (void)tag.Genre();
  return 0;
}
