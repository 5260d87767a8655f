// libFuzzer entry: ReadTrackAttributes on arbitrary file contents.

#include "FuzzFile.h"
#include "analysis/TrackAttributes.h"

// Plants a marker in the Status slot, runs the reader, then traps if the result exceeds 3 or the
// marker changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TrackAttributes attributes;
  attributes[Attribute::Status] = "status";
  const unsigned result = ReadTrackAttributes(attributes, fuzz::inputFile(data, size));
  if (result > 3) __builtin_trap();
  if (attributes[Attribute::Status] != "status") __builtin_trap();
  // Result 0 must leave every attribute but Status empty.
  if (result == 0) {
    for (size_t i = 0; i < attributes.size(); ++i)
      if (i != Attribute::Status && !attributes[i].empty()) __builtin_trap();
  }
  return 0;
}
