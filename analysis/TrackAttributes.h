#pragma once

#include <array>
#include <cstddef>
#include <string>

class TMPEGaudio;

// The twelve texts of a track entry, CP932 byte strings, indexed as the player's software knows
// them. An attribute that nothing filled is the empty text.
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
