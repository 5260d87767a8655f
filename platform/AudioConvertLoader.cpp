// The conversion functions of AudioConvert.h for programs and libraries: they open the
// conversion module (r2or_convert.so, beside the executable, where it is installed, or where the
// build put it) on first use and call it.

#include "platform/AudioConvert.h"

#include "platform/File.h"

#include <dlfcn.h>

#include <vector>

namespace platform {
namespace {

struct ConvertModule {
  void (*probeAudio)(const std::string *, AudioProbe *) = nullptr;
  bool (*readAudioTags)(const std::string *, AudioTags *) = nullptr;
  void (*convertToMp3)(const std::string *, int, const AudioTags *, const ConvertOptions *,
                       ConvertResult *) = nullptr;
  void (*id3v23Tag)(const AudioTags *, std::string *) = nullptr;
  std::string error; // why it could not be opened
};

ConvertModule load() {
  std::vector<std::string> candidates;
  const std::string executable = executablePath();
  if (auto slash = executable.rfind('/'); slash != std::string::npos)
    candidates.push_back(executable.substr(0, slash) + "/r2or_convert.so");
  candidates.push_back(R2OR_CONVERT_INSTALLED);
  candidates.push_back(R2OR_CONVERT_MODULE);
  ConvertModule m;
  for (const auto &path : candidates) {
    // Its libraries stay loaded for the rest of the process, as if linked.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      if (m.error.empty()) m.error = ::dlerror();
      continue;
    }
    m.probeAudio = reinterpret_cast<decltype(m.probeAudio)>(::dlsym(handle, "r2or_probeAudio"));
    m.readAudioTags =
        reinterpret_cast<decltype(m.readAudioTags)>(::dlsym(handle, "r2or_readAudioTags"));
    m.convertToMp3 =
        reinterpret_cast<decltype(m.convertToMp3)>(::dlsym(handle, "r2or_convertToMp3"));
    m.id3v23Tag = reinterpret_cast<decltype(m.id3v23Tag)>(::dlsym(handle, "r2or_id3v23Tag"));
    if (m.probeAudio && m.readAudioTags && m.convertToMp3 && m.id3v23Tag) return m;
    m = {};
    ::dlclose(handle);
  }
  if (m.error.empty()) m.error = "the conversion module r2or_convert.so is missing";
  return m;
}

const ConvertModule &module() {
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
  return module().readAudioTags && module().readAudioTags(&path, &tags);
}

ConvertResult convertToMp3(const std::string &source, int outputFd, const AudioTags &tags,
                           const ConvertOptions &options) {
  ConvertResult result;
  if (module().convertToMp3)
    module().convertToMp3(&source, outputFd, &tags, &options, &result);
  else
    result.error = module().error;
  return result;
}

namespace audio {

std::string id3v23Tag(const AudioTags &tags) {
  std::string tag;
  if (module().id3v23Tag) module().id3v23Tag(&tags, &tag);
  return tag;
}

} // namespace audio

} // namespace platform
