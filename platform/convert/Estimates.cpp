// The figures of a conversion that need no codec: built into the conversion module and into
// the programs alike (as is the tag, Id3v23Tag.cpp), so that an estimate never loads the codecs.

#include "platform/convert/AudioConvert.h"

#include <cmath>

namespace platform::audio {

int outputSampleRate(int inputRate) {
  return inputRate == 48000 ? 48000 : 44100;
}

int64_t estimatedMp3Bytes(double seconds, int bitRateKbps, int sampleRate, int64_t tagBytes) {
  if (seconds < 0) seconds = 0;
  const double rate = sampleRate > 0 ? sampleRate : 44100;
  const double frameSeconds = 1152.0 / rate;
  const double frames = std::ceil(seconds / frameSeconds) + 2;
  return tagBytes +
         static_cast<int64_t>(std::ceil(frames * frameSeconds * bitRateKbps * 1000.0 / 8.0));
}

} // namespace platform::audio
