// The conversion functions of AudioConvert.h for programs and libraries: they open the
// conversion module (r2or_convert.so, found as ModuleLoader.h says) on first use and call it.

#include "platform/convert/AudioConvert.h"

#include "platform/ModuleLoader.h"

#include <dlfcn.h>

namespace platform {
namespace {

// Entry points of the module, reached by untyped symbol lookup: each signature must match its
// extern "C" definition in Module.cpp by hand, since the compiler cannot check the casts. After a
// failed open the pointers stay null, which is what the callers test.
struct ConvertModule {
  void (*probeAudio)(const std::string *, AudioProbe *) = nullptr;
  bool (*readAudioTags)(const std::string *, AudioTags *) = nullptr;
  void (*convertToMp3)(const std::string *, int, const AudioTags *, const ConvertOptions *,
                       ConvertResult *) = nullptr;
  std::string error; // why it could not be opened
};

ConvertModule load() {
  const OpenedModule opened =
      openModule("r2or_convert.so", {"r2or_probeAudio", "r2or_readAudioTags", "r2or_convertToMp3"});
  ConvertModule m;
  if (!opened.handle) {
    m.error = "the conversion module r2or_convert.so cannot be opened: " + opened.error;
    return m;
  }
  // The handle is not kept or closed here, as the looked-up pointers are valid only while the
  // module stays loaded.
  void *handle = opened.handle;
  m.probeAudio = reinterpret_cast<decltype(m.probeAudio)>(::dlsym(handle, "r2or_probeAudio"));
  m.readAudioTags =
      reinterpret_cast<decltype(m.readAudioTags)>(::dlsym(handle, "r2or_readAudioTags"));
  m.convertToMp3 = reinterpret_cast<decltype(m.convertToMp3)>(::dlsym(handle, "r2or_convertToMp3"));
  return m;
}

const ConvertModule &module() {
  // Initialised once, even when threads race to the first call; a failed open is kept too, so
  // later calls do not retry.
  static const ConvertModule loaded = load();
  return loaded;
}

} // namespace

AudioProbe probeAudio(const std::string &path) {
  AudioProbe probe;
  if (module().probeAudio) {
    module().probeAudio(&path, &probe);
  } else {
    probe.failure = AudioFailure::NoDecoder;
    probe.error = module().error;
  }
  return probe;
}

bool readAudioTags(const std::string &path, AudioTags &tags) {
  // Without the module this returns false and leaves tags untouched; the reason is not passed on.
  return module().readAudioTags && module().readAudioTags(&path, &tags);
}

ConvertResult convertToMp3(const std::string &source, int outputFd, const AudioTags &tags,
                           const ConvertOptions &options) {
  ConvertResult result;
  // Without the module nothing is written to outputFd, and only the error is filled in.
  if (module().convertToMp3)
    module().convertToMp3(&source, outputFd, &tags, &options, &result);
  else
    result.error = module().error;
  return result;
}

} // namespace platform
