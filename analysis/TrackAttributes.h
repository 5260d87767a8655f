#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"

class FileBlocks;
class TMPEGaudio;

// The twelve texts of a track entry, CP932 byte strings, indexed as the player's software knows
// them. There is no "absent" state: a reader that finds nothing leaves its slots empty.
using TrackAttributes = std::array<std::string, 12>;

namespace Attribute {
constexpr std::size_t Title = 0;
constexpr std::size_t Artist = 1;
constexpr std::size_t Album = 2;
constexpr std::size_t FileSize = 3;
constexpr std::size_t TrackNumber = 4;
constexpr std::size_t Year = 5;
constexpr std::size_t Genre = 6;
constexpr std::size_t Status = 7;
constexpr std::size_t Duration = 8;
constexpr std::size_t BitRate = 9;
constexpr std::size_t Comment = 10;
constexpr std::size_t SampleRate = 11;
} // namespace Attribute

// Fills the attributes of one track from its audio file at `path` (a native UTF-8 path): the
// stream figures, a title from the file name, then the ID3v1 and the ID3v2 tag, later sources
// overriding earlier ones. Only replaces texts; never touches Status. Returns 0 when nothing was
// written (no file, or the stream analysis could not read it), 1 when the file has no tag, 2
// when it has an ID3v1 tag only, 3 when it has an ID3v2 tag.
// The file is opened once and each part of it read once, shared by the analyser and the tag
// readers. `analyser`, when given, is the analyser used, and keeps what it found (the reset
// state when no file could be opened).
unsigned ReadTrackAttributes(TrackAttributes &attributes, const std::string &path,
                             TMPEGaudio *analyser = nullptr);
// The same through `file`, the file at `path` opened already (FileBlocks::open), whose bytes
// stay there for the caller's own reads. A file that is not open gives 0 and the reset analyser.
unsigned ReadTrackAttributes(TrackAttributes &attributes, const std::string &path, FileBlocks &file,
                             TMPEGaudio *analyser = nullptr);

// The title a file's name gives: the name without its folder and its last extension, in CP932.
// A name in UTF-8 is converted (a character CP932 lacks becomes "?"); a name whose bytes are no
// UTF-8 is taken to be CP932 already (as a Shift-JIS name copied from Windows is) and kept as
// it stands. "\" and ":" are ordinary characters of a Linux name and stay.
std::string TitleFromPath(const std::string &path);

// What the analysis of one file gives.
struct AnalysedTrack {
  bool fileFound = false; // a plain file stands at the path (a folder is none)
  unsigned result = 0;    // as ReadTrackAttributes returns it
  TrackAttributes attributes;
};

// ReadTrackAttributes into empty attributes, and whether a file stands there. The title comes
// from the file's name.
AnalysedTrack AnalyseTrack(const platform::FileName &file);

// Told on the calling thread how many of `count` entries are done, after each one and while
// it waits; false stops the analysis.
using AnalysisProgress = std::function<bool(std::size_t done, std::size_t count)>;

// AnalyseTrack for every file on worker threads (at most `maxThreads`, 0: one per core; fewer
// for a short list) and the calling thread, entry i handed to place(i, entry) on the thread
// that made it, each once and in no order, exactly as one thread would make it: for a caller
// that puts each entry where it belongs, without a list of them all in between.
void AnalyseTracksInPlace(const std::vector<platform::FileName> &files,
                          const std::function<void(std::size_t, AnalysedTrack &&)> &place,
                          unsigned maxThreads = 0);
