#include "TrackAttributes.h"

#include "analysis/Id3v1.h"
#include "analysis/Id3v2.h"
#include "analysis/Mpegaudio.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"

#include <cstdint>

namespace {

// The title a file name gives: the name without folder and without its last extension.
std::string titleFromPath(const std::string &path) {
  std::string name = platform::native::fileName(path);
  const size_t point = name.rfind('.');
  if (point != std::string::npos) name.erase(point);
  return platform::utf8ToCp932(name);
}

// Lets a tag reader's texts replace the attributes, empty texts too; the track number only when
// the tag gives one. False when the file has no such tag.
template <typename Tag> bool copyTag(TrackAttributes &attributes, const std::string &path) {
  using namespace Attribute;
  Tag tag;
  tag.ReadFromFile(path);
  if (!tag.Exists()) return false;
  attributes[Title] = tag.Title();
  attributes[Artist] = tag.Artist();
  attributes[Album] = tag.Album();
  if (tag.Track() != 0) attributes[TrackNumber] = std::to_string(tag.Track());
  attributes[Year] = tag.Year();
  attributes[Genre] = tag.Genre();
  attributes[Comment] = tag.Comment();
  return true;
}

} // namespace

unsigned ReadTrackAttributes(TrackAttributes &attributes, const std::string &path) {
  using namespace Attribute;
  if (!platform::fileExists(path)) return 0;

  unsigned result = 0;
  {
    TMPEGaudio audio;
    if (!audio.ReadFromFile(path)) return 0;
    if (audio.Valid()) {
      attributes[Duration] = std::to_string(static_cast<int32_t>(audio.Duration()));
      attributes[BitRate] = std::to_string(audio.BitRate());
      attributes[FileSize] = std::to_string(audio.FileLength());
      attributes[SampleRate] = std::to_string(audio.SampleRate());
    } else if (auto entry = platform::lookupEntry(path)) {
      // The size in the directory entry, low 32 bits taken as signed.
      attributes[FileSize] =
          std::to_string(static_cast<int32_t>(static_cast<uint32_t>(entry->size)));
    }
  }
  result = 1;

  attributes[Title] = titleFromPath(path);

  if (copyTag<TID3v1>(attributes, path)) result = 2;
  if (copyTag<TID3v2>(attributes, path)) result = 3;
  return result;
}
