/*
 * Decides whether a file is copied as an MP3, converted or refused, and carries its texts and
 * figures through to the finished MP3. The MPEG analysis is tried first, and the audio probe is
 * asked only when that does not accept the file. The outcome becomes a pending entry, from which
 * conversion later takes texts and bit rate. Once the MP3 exists, figures read from it can replace
 * the estimated ones. Entry texts are CP932 and tag texts UTF-8, so conversion consults the
 * source's tags again.
 */
#include "Sources.h"

#include "analysis/FileBlocks.h"
#include "analysis/Id3v2.h"
#include "analysis/Mpegaudio.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Numbers.h"
#include "platform/ProfileFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace storage {

namespace {

constexpr std::array<int, 14> kMp3BitRates = {32,  40,  48,  56,  64,  80,  96,
                                              112, 128, 160, 192, 224, 256, 320};
constexpr int kLayerIII = 1; // layer bits 01 of the frame header

// The signatures of containers that hold other audio than a bare MPEG stream, at `p`.
bool otherContainerAt(const std::string &head, std::size_t p) {
  if (p + 12 > head.size()) return false;
  const std::string_view b(head.data() + p, 12);
  return b.substr(0, 4) == "fLaC" || b.substr(0, 4) == "OggS" || b.substr(0, 4) == "RIFF" ||
         b.substr(0, 4) == "FORM" || b.substr(4, 4) == "ftyp" || b.substr(0, 4) == "MAC " ||
         b.substr(0, 4) == "wvpk" || b.substr(0, 4) == "\x30\x26\xB2\x75"; // ASF's header GUID
}

// Through the bytes the analysis read already (the start of the file, and what follows its
// ID3v2 tag), mostly without reading again.
bool isOtherContainer(FileBlocks &file, int32_t id3v2Size) {
  std::string head(12, '\0');
  if (file.read(0, head.data(), head.size()) != 12) return false;
  if (otherContainerAt(head, 0)) return true;
  if (id3v2Size <= 0) return false;
  // The tag's size is the offset of what follows it: with a tag of 2048 bytes, bytes 2048 to 2059
  // are compared.
  return file.read(id3v2Size, head.data(), head.size()) == 12 && otherContainerAt(head, 0);
}

// Also the yardstick in TagsForEntry: an entry text counts as unchanged only if it equals this
// result, so both uses must convert and trim alike.
std::string cp932Text(const std::string &utf8) {
  return id3v2::trimBlanks(platform::utf8ToCp932(utf8));
}

// Out of range gives an empty text, so a track number of 0 or 256 shows as nothing.
std::string numberOr(int value, int lo, int hi) {
  return value >= lo && value <= hi ? std::to_string(value) : std::string();
}

} // namespace

bool isMp3BitRate(int kbps) {
  return std::find(kMp3BitRates.begin(), kMp3BitRates.end(), kbps) != kMp3BitRates.end();
}

TrackAttributes ConvertedAttributes(const std::string &path, const platform::AudioProbe &probe,
                                    int bitRateKbps) {
  using namespace Attribute;
  TrackAttributes a;
  const platform::AudioTags &t = probe.tags;
  a[Title] = cp932Text(t.title);
  if (a[Title].empty()) a[Title] = TitleFromPath(path);
  a[Artist] = cp932Text(t.artist);
  a[Album] = cp932Text(t.album);
  a[TrackNumber] = numberOr(t.track, 1, 255);
  a[Year] = numberOr(t.year, 1, 9999);
  a[Genre] = cp932Text(t.genre);
  a[Comment] = cp932Text(t.comment);
  const int rate = platform::audio::outputSampleRate(probe.sampleRate);
  // Clamped before the cast because a double beyond int32_t has no defined conversion; the
  // fraction is dropped, so 215.9 seconds becomes "215".
  a[Duration] = std::to_string(static_cast<int32_t>(std::clamp(probe.durationSeconds, 0.0, 2e9)));
  a[BitRate] = std::to_string(bitRateKbps);
  a[SampleRate] = std::to_string(rate);
  // Builds the real tag just to measure it. The text, track and year attributes must be set by
  // now, since TagsForEntry reads them.
  const auto tagBytes = static_cast<int64_t>(platform::audio::id3v23Tag(TagsForEntry(a, t)).size());
  const int64_t bytes =
      platform::audio::estimatedMp3Bytes(probe.durationSeconds, bitRateKbps, rate, tagBytes);
  a[FileSize] = std::to_string(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
  return a;
}

SourceClass ClassifySource(const std::string &path, int bitRateKbps) {
  SourceClass source;
  {
    // One reading gives both the attributes and the analyser's verdict on the stream.
    FileBlocks file;
    // Gives up only when no plain file is there; lookupEntry then tells something else at that
    // path, such as a folder, from nothing at all.
    if (!file.open(path) && !platform::fileExists(path)) {
      source.failure = platform::AudioFailure::Unreadable;
      source.reason = platform::lookupEntry(path) ? "not a plain file" : std::strerror(ENOENT);
      return source;
    }
    // Taken before the reading, so that a change while it reads shows as well.
    source.stamp = platform::stampOf(path);
    TMPEGaudio mpeg;
    TrackAttributes attributes;
    if (ReadTrackAttributes(attributes, path, file, &mpeg) != 0 && mpeg.Valid() &&
        mpeg.FirstFrame().LayerIndex == kLayerIII &&
        !isOtherContainer(file, mpeg.Id3v2Reader().Size())) {
      source.kind = SourceKind::Mpeg;
      source.attributes = std::move(attributes);
      return source;
    }
  }
  const platform::AudioProbe probe = platform::probeAudio(path);
  if (!probe.ok) {
    // The kind is still Refused, its initial value.
    source.failure = probe.failure;
    source.reason =
        probe.failure == platform::AudioFailure::NotAudio ? std::string(kNotAudio) : probe.error;
    return source;
  }
  source.kind = SourceKind::Convert;
  source.attributes = ConvertedAttributes(path, probe, bitRateKbps);
  return source;
}

TrackEntry PendingEntry(const std::string &path, const SourceClass &source) {
  // The explicit copy is an rvalue and so picks the overload below; passing `source` itself would
  // call this function again without end.
  return PendingEntry(path, SourceClass(source));
}

TrackEntry PendingEntry(const std::string &path, SourceClass &&source) {
  TrackEntry entry;
  entry.caption = path;
  entry.attributes = std::move(source.attributes);
  // Set after the move, which would otherwise overwrite it.
  entry.attributes[Attribute::Status] = std::string(kPendingWord);
  entry.convert = source.kind == SourceKind::Convert;
  entry.sourceStamp = source.stamp;
  return entry;
}

platform::AudioTags TagsForEntry(const TrackAttributes &attributes,
                                 const platform::AudioTags &source) {
  using namespace Attribute;
  auto text = [&](std::size_t index, const std::string &sourceText) {
    // Returns the tag's own UTF-8 spelling; an entry text that differs from the tag wins instead.
    if (cp932Text(sourceText) == attributes[index]) return id3v2::trimBlanks(sourceText);
    return platform::cp932ToUtf8(attributes[index]);
  };
  platform::AudioTags tags;
  tags.title = text(Title, source.title);
  tags.artist = text(Artist, source.artist);
  tags.album = text(Album, source.album);
  tags.genre = text(Genre, source.genre);
  tags.comment = text(Comment, source.comment);
  // A text that is no number gives 0, which numberOr had turned into an empty text.
  tags.track = platform::parseInteger(attributes[TrackNumber]).value_or(0);
  tags.year = platform::parseInteger(attributes[Year]).value_or(0);
  return tags;
}

platform::ConvertResult ConvertEntry(const TrackEntry &entry, int outputFd,
                                     platform::ConvertOptions options) {
  const auto kbps = platform::parseInteger(entry.attributes[Attribute::BitRate]);
  // An entry saying "128" overrides options set to 192; "100" is no MP3 rate and leaves 192.
  if (kbps && isMp3BitRate(*kbps)) options.bitRateKbps = *kbps;
  platform::AudioTags source;
  if (!platform::readAudioTags(entry.caption, source))
    source = platform::probeAudio(entry.caption).tags; // libavformat's, for what TagLib cannot read
  return platform::convertToMp3(entry.caption, outputFd, TagsForEntry(entry.attributes, source),
                                options);
}

bool TakeStreamFigures(TrackAttributes &attributes, const std::string &mp3Path) {
  // Read into a separate set, so a failed reading leaves the caller's attributes as they were.
  TrackAttributes read;
  if (ReadTrackAttributes(read, mp3Path) == 0 || read[Attribute::Duration].empty()) return false;
  for (std::size_t i :
       {Attribute::FileSize, Attribute::Duration, Attribute::BitRate, Attribute::SampleRate})
    attributes[i] = read[i];
  return true;
}

int ReadConvertBitRate(const platform::ProfileFile &ini) {
  const int kbps = settings::readInteger(ini, settings::kConvertBitRate, kDefaultConvertBitRate);
  // A stored 200 lies between two valid rates but is not rounded: it gives 192.
  return isMp3BitRate(kbps) ? kbps : kDefaultConvertBitRate;
}

} // namespace storage
