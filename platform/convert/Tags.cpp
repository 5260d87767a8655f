// The texts of a track: TagLib's for the formats it reads, 8-bit texts taken as CP932 where
// they are CP932; libavformat's metadata for the others.

#include "platform/convert/Tags.h"

#include "platform/Cp932.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <aifffile.h>
#include <commentsframe.h>
#include <fileref.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tag.h>
#include <textidentificationframe.h>
#include <wavfile.h>

#include <algorithm>

namespace platform::convert {
namespace {

// True when `bytes` read as CP932 holds at least one double-byte character and nothing the code
// page does not define: then an 8-bit tag text is taken as CP932 rather than ISO-8859-1.
bool looksLikeCp932(const std::string &bytes) {
  bool doubleByte = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    if (!isCp932LeadByte(b) || i + 1 >= bytes.size()) return false;
    const auto t = static_cast<unsigned char>(bytes[++i]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    doubleByte = true;
  }
  return doubleByte && cp932ToUtf8(bytes).find("\xEF\xBF\xBD") == std::string::npos;
}

// A TagLib text as UTF-8. `eightBit` says that the text was stored as 8-bit bytes (an ID3v2
// frame in encoding 0, an ID3v1 tag, a RIFF INFO chunk), which TagLib read as ISO-8859-1.
std::string utf8Of(const TagLib::String &text, bool eightBit) {
  if (eightBit && text.isLatin1()) {
    const std::string bytes = text.to8Bit(false);
    if (looksLikeCp932(bytes)) return cp932ToUtf8(bytes);
  }
  return text.to8Bit(true);
}

// Whether the text of frame `id` of an ID3v2 tag was stored as 8-bit bytes; true also when the
// tag has no such frame, since the text then comes from an ID3v1 tag or a RIFF INFO chunk.
bool eightBitFrame(const TagLib::ID3v2::Tag *tag, const char *id) {
  if (!tag) return true;
  const auto &map = tag->frameListMap();
  const auto found = map.find(id);
  if (found == map.end() || found->second.isEmpty()) return true;
  TagLib::ID3v2::Frame *first = found->second.front();
  if (auto *text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(first))
    return text->textEncoding() == TagLib::String::Latin1;
  if (auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(first))
    return comment->textEncoding() == TagLib::String::Latin1;
  return false;
}

// The leading decimal number of a text ("3/12", "2003-05-01"), 0 when none.
int leadingNumber(const char *text) {
  int value = 0;
  for (const char *p = text; *p >= '0' && *p <= '9' && value < 100000; ++p)
    value = value * 10 + (*p - '0');
  return value;
}

} // namespace

bool tagsFromTagLib(const std::string &path, AudioTags &tags) {
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.tag()) return false;
  const TagLib::Tag *tag = ref.tag();

  // Formats whose tags may hold 8-bit texts; every other format TagLib reads stores Unicode.
  bool mayBeEightBit = false;
  const TagLib::ID3v2::Tag *id3v2 = nullptr;
  const TagLib::Tag *info = nullptr; // a WAV file's RIFF INFO chunk, for what ID3v2 leaves empty
  if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(ref.file())) {
    mayBeEightBit = true;
    if (mpeg->hasID3v2Tag()) id3v2 = mpeg->ID3v2Tag();
  } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(ref.file())) {
    mayBeEightBit = true;
    if (wav->hasID3v2Tag()) id3v2 = wav->ID3v2Tag();
    if (wav->hasInfoTag()) info = wav->InfoTag();
  } else if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(ref.file())) {
    mayBeEightBit = true;
    if (aiff->hasID3v2Tag()) id3v2 = aiff->tag();
  }
  auto text = [&](TagLib::String (TagLib::Tag::*field)() const, const char *frame) {
    const TagLib::String value = (tag->*field)();
    if (value.isEmpty() && info) return utf8Of((info->*field)(), true);
    return utf8Of(value, mayBeEightBit && eightBitFrame(id3v2, frame));
  };
  auto number = [&](unsigned (TagLib::Tag::*field)() const) {
    unsigned value = (tag->*field)();
    if (value == 0 && info) value = (info->*field)();
    return static_cast<int>(std::min(value, 9999u));
  };
  tags.title = text(&TagLib::Tag::title, "TIT2");
  tags.artist = text(&TagLib::Tag::artist, "TPE1");
  tags.album = text(&TagLib::Tag::album, "TALB");
  tags.genre = text(&TagLib::Tag::genre, "TCON");
  tags.comment = text(&TagLib::Tag::comment, "COMM");
  tags.track = number(&TagLib::Tag::track);
  tags.year = number(&TagLib::Tag::year);
  return true;
}

void tagsFromFormat(const AVFormatContext *format, const AVStream *stream, AudioTags &tags) {
  auto get = [&](const char *key) -> std::string {
    for (const AVDictionary *dict : {format->metadata, stream->metadata}) {
      if (const AVDictionaryEntry *e = av_dict_get(dict, key, nullptr, 0))
        return sanitizeUtf8(e->value);
    }
    return {};
  };
  tags.title = get("title");
  tags.artist = get("artist");
  tags.album = get("album");
  tags.genre = get("genre");
  tags.comment = get("comment");
  tags.track = leadingNumber(get("track").c_str());
  tags.year = leadingNumber(get("date").c_str());
  if (tags.year == 0) tags.year = leadingNumber(get("year").c_str());
}

} // namespace platform::convert
