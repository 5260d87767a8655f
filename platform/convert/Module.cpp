// The entry points of the conversion module (r2or_convert.so): FFmpeg, LAME and TagLib behind
// the functions of AudioConvert.h, which r2or_platform_convert opens on first use, so that a
// program that converts nothing (r2or-cli info, list) does not load those libraries and the
// hundred under them at start-up.

#include "platform/convert/AudioConvert.h"

#include <malloc.h>

#define R2OR_CONVERT_EXPORT extern "C" __attribute__((visibility("default")))

R2OR_CONVERT_EXPORT void r2or_probeAudio(const std::string *path,
                                         platform::AudioProbe *probe) noexcept {
  *probe = platform::probeAudio(*path);
}

R2OR_CONVERT_EXPORT bool r2or_readAudioTags(const std::string *path,
                                            platform::AudioTags *tags) noexcept {
  return platform::readAudioTags(*path, *tags);
}

R2OR_CONVERT_EXPORT void r2or_convertToMp3(const std::string *source, int outputFd,
                                           const platform::AudioTags *tags,
                                           const platform::ConvertOptions *options,
                                           platform::ConvertResult *result) noexcept {
  *result = platform::convertToMp3(*source, outputFd, *tags, *options);
  // The programs keep freed memory for their next allocations; the decoder's and encoder's
  // buffers (about 0.7 MB) are given back at once, so that with a conversion per core the ones
  // that ended add nothing to the memory of the ones running.
  ::malloc_trim(0);
}
