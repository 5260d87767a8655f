// libFuzzer entry: TMPEGaudio on arbitrary file contents, every property read.

#include "FuzzFile.h"
#include "analysis/Mpegaudio.h"

#include <cmath>

// Reads each property of whatever the parser made of the input, then traps on values that no
// parsed file may give.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TMPEGaudio audio;
  audio.ReadFromFile(fuzz::inputFile(data, size));
  (void)audio.Version();
  (void)audio.Layer();
  (void)audio.ChannelMode();
  (void)audio.Emphasis();
  (void)audio.SampleRate();
  (void)audio.Frames();
  (void)audio.Encoder();
  const uint16_t bitRate = audio.BitRate();
  const double duration = audio.Duration();
  if (audio.EncoderID() > 6) __builtin_trap();
  // Written as a negated >=, the duration test also traps on NaN, which "duration < 0.1" would let
  // through.
  if (audio.Valid() && (bitRate < 8 || bitRate > 448 || !(duration >= 0.1))) __builtin_trap();
  if (!audio.FirstFrame().Located && audio.FileLength() != 0) __builtin_trap();
  return 0;
}
