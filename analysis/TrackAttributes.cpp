#include "TrackAttributes.h"

#include "analysis/Id3v1.h"
#include "analysis/Id3v2.h"
#include "analysis/FileBlocks.h"
#include "analysis/Mpegaudio.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/WorkerPool.h"

#include <cstdint>

namespace {

// Lets a tag reader's texts replace the attributes, empty texts too; the track number only when
// the tag gives one. False when the file has no such tag.
template <typename Tag> bool copyTag(TrackAttributes &attributes, const Tag &tag) {
  using namespace Attribute;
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

// The tag as a reader of its own finds it, through the bytes the analyser has read already.
template <typename Tag> Tag readTag(FileBlocks &file) {
  Tag tag;
  tag.ReadFromBlocks(file);
  return tag;
}

// ReadTrackAttributes, and whether the path names a plain file.
unsigned readAttributes(TrackAttributes &attributes, const std::string &path, FileBlocks &file,
                        TMPEGaudio *analyser) {
  using namespace Attribute;
  if (!file.isOpen()) {
    if (analyser) analyser->FResetData();
    return 0;
  }

  TMPEGaudio own;
  TMPEGaudio &audio = analyser ? *analyser : own;
  if (!audio.ReadFromBlocks(file)) return 0;
  if (audio.Valid()) {
    attributes[Duration] = std::to_string(static_cast<int32_t>(audio.Duration()));
    attributes[BitRate] = std::to_string(audio.BitRate());
    attributes[FileSize] = std::to_string(audio.FileLength());
    attributes[SampleRate] = std::to_string(audio.SampleRate());
  } else {
    // The size in the directory entry, low 32 bits taken as signed.
    attributes[FileSize] = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(file.size())));
  }
  unsigned result = 1;

  attributes[Title] = TitleFromPath(path);

  // When the analyser found a frame, its own tag readers hold what fresh readers would find;
  // otherwise it was reset and the tags are read again from the bytes it fetched.
  const bool located = audio.FirstFrame().Located;
  if (copyTag(attributes, located ? audio.Id3v1Reader() : readTag<TID3v1>(file))) result = 2;
  if (copyTag(attributes, located ? audio.Id3v2Reader() : readTag<TID3v2>(file))) result = 3;
  return result;
}

} // namespace

std::string TitleFromPath(const std::string &path) {
  std::string name = platform::native::fileName(path);
  const size_t point = name.rfind('.');
  if (point != std::string::npos) name.erase(point);
  // No byte of a UTF-8 or a CP932 character is a ".", so the point is found in either.
  return platform::isUtf8(name) ? platform::utf8ToCp932(name) : name;
}

unsigned ReadTrackAttributes(TrackAttributes &attributes, const std::string &path,
                             TMPEGaudio *analyser) {
  FileBlocks file(path);
  return readAttributes(attributes, path, file, analyser);
}

unsigned ReadTrackAttributes(TrackAttributes &attributes, const std::string &path, FileBlocks &file,
                             TMPEGaudio *analyser) {
  return readAttributes(attributes, path, file, analyser);
}

AnalysedTrack AnalyseTrack(const platform::FileName &name) {
  AnalysedTrack track;
  FileBlocks file;
  // A plain file that cannot be opened is no file for the analysis either.
  track.fileFound = file.open(name) || platform::fileExists(name);
  track.result = readAttributes(track.attributes, name.name, file, nullptr);
  return track;
}

void AnalyseTracksInPlace(const std::vector<platform::FileName> &files,
                          const std::function<void(std::size_t, AnalysedTrack &&)> &place,
                          unsigned maxThreads) {
  platform::OrderedRunOptions options;
  options.jobsPerThread = 8; // a file takes some microseconds: a thread is worth a few of them
  // Each job opens and closes its one file; the folders it names files in are open before the
  // run. Tables of their own spare the threads the wait on the process's table lock.
  options.privateDescriptors = true;
  options.maxThreads = maxThreads;
  platform::RunInOrder<bool>(
      files.size(),
      [&](std::size_t i) {
        place(i, AnalyseTrack(files[i]));
        return true;
      },
      [](std::size_t, bool) { return true; }, options);
}
