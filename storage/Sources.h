#pragma once

#include <optional>
#include <string>

#include "Settings.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/convert/AudioConvert.h"

namespace storage {

// What a dropped file becomes: an MP3 copied as it is, another audio file converted to MP3 on
// Write, or nothing.

// A bit rate MPEG-1 Layer III has: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320.
bool isMp3BitRate(int kbps);

enum class SourceKind {
  Mpeg,    // an MPEG Layer III stream our reader accepts: copied as it is
  Convert, // audio FFmpeg decodes: converted to MP3 on Write
  Refused, // neither: not added
};

// The reason given for a file that is no audio at all.
inline constexpr const char *kNotAudio = "not an audio file";

struct SourceClass {
  SourceKind kind = SourceKind::Refused;
  // Mpeg: what ReadTrackAttributes reads. Convert: what the list shows for the MP3 to be made
  // (the source's texts in CP932, its duration, the MP3's sample rate, the target bit rate, and
  // the estimated size as FileSize). Status is left empty.
  TrackAttributes attributes;
  // Refused: why, as an AudioFailure and a UTF-8 text: kNotAudio, or the system's or the
  // library's reason.
  platform::AudioFailure failure = platform::AudioFailure::None;
  std::string reason;
  // The file as it was when it was read: Write copies it only while it is still so.
  std::optional<platform::FileStamp> stamp;
};

// Decides what the file at the native `path` is. A file whose content starts (after an ID3v2
// tag) with the signature of another container (FLAC, Ogg, RIFF, AIFF, MP4, ASF) is never taken
// for an MPEG stream, whatever frame-like bytes the MPEG scan might find in it.
SourceClass ClassifySource(const std::string &path, int bitRateKbps = kDefaultConvertBitRate);

// The Pending entry for a source that is not Refused: caption `path`, the attributes, Status
// Pending, and `convert` set for a Convert source.
TrackEntry PendingEntry(const std::string &path, const SourceClass &source);
// The same, taking the source's attributes over.
TrackEntry PendingEntry(const std::string &path, SourceClass &&source);

// The attributes ClassifySource gives a Convert source, from its probe. Open for tests.
TrackAttributes ConvertedAttributes(const std::string &path, const platform::AudioProbe &probe,
                                    int bitRateKbps);

// The texts the MP3 of a converted entry carries: the entry's texts, each spelt as the source's
// tag spells it when the two agree in CP932 (so characters CP932 lacks survive), otherwise the
// entry's text decoded from CP932 (a title made from the file name, for one).
platform::AudioTags TagsForEntry(const TrackAttributes &attributes,
                                 const platform::AudioTags &source);

// Converts the source of a `convert` entry into an MP3 written to `outputFd`, with the entry's
// texts (TagsForEntry over the source's tags read again) and the bit rate of its BitRate
// attribute (`options.bitRateKbps` when that is no MP3 bit rate). The caller owns the
// descriptor and, on failure or cancel, discards what was written.
platform::ConvertResult ConvertEntry(const TrackEntry &entry, int outputFd,
                                     platform::ConvertOptions options);

// After a converted file is written at the native `mp3Path`: its FileSize, Duration, BitRate
// and SampleRate become those our MPEG reader finds in it; the texts stay. False, with nothing
// changed, when the reader finds no valid stream there.
bool TakeStreamFigures(TrackAttributes &attributes, const std::string &mp3Path);

// The constant bit rate of files converted to MP3 on Write: section Convert, key BitRate, in
// kbit/s; one of the MPEG-1 Layer III rates (32 to 320), else the default.
int ReadConvertBitRate(const platform::ProfileFile &ini);

} // namespace storage
