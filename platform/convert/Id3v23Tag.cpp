// The ID3v2.3 tag of the MP3s this system makes.

#include "platform/convert/AudioConvert.h"

#include "platform/Cp932.h"
#include "platform/Id3v2Codec.h"

#include <algorithm>

namespace platform::audio {
namespace {

// Whether a text can go into a frame of encoding 0. Only ASCII does: the player's software, like
// our own reader and every Japanese tagger, takes the bytes of such a frame as CP932, so an
// ISO-8859-1 "é" would come out as a different character there.
bool fitsEncodingZero(const std::string &utf8) {
  return std::all_of(utf8.begin(), utf8.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 to UTF-16 little endian; characters beyond U+FFFF as surrogate pairs.
std::string utf16le(const std::string &utf8) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  const std::string text = sanitizeUtf8(utf8);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    int extra;
    if (b < 0x80)
      c = b, extra = 0;
    else if (b < 0xE0)
      c = b & 0x1F, extra = 1;
    else if (b < 0xF0)
      c = b & 0x0F, extra = 2;
    else
      c = b & 0x07, extra = 3;
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 | (c >> 10));
      unit(0xDC00 | (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// A text in the frame's encoding: 0 and its ASCII bytes, or 1 and UTF-16 with its byte-order
// mark. `terminated` ends it with a zero character (a comment's description).
std::string encodedText(const std::string &utf8, unsigned char encoding, bool terminated) {
  std::string out = encoding == 0 ? utf8 : "\xFF\xFE" + utf16le(utf8);
  if (terminated) out.append(encoding == 0 ? 1 : 2, '\0');
  return out;
}

} // namespace

std::string id3v23Tag(const AudioTags &tags) {
  using id3v2::frameId;
  using id3v2::TextFrame;
  std::string frames;
  auto frame = [&](TextFrame id, const std::string &body) {
    frames += id3v2::frameHeader(3, frameId(id, 3), static_cast<uint32_t>(body.size())) + body;
  };
  auto text = [&](TextFrame id, const std::string &value) {
    const std::string utf8 = sanitizeUtf8(value);
    if (utf8.empty()) return;
    const unsigned char encoding = fitsEncodingZero(utf8) ? 0 : 1;
    frame(id, static_cast<char>(encoding) + encodedText(utf8, encoding, false));
  };
  text(TextFrame::Title, tags.title);
  text(TextFrame::Artist, tags.artist);
  text(TextFrame::Album, tags.album);
  if (tags.track > 0) text(TextFrame::Track, std::to_string(tags.track));
  if (tags.year > 0) text(TextFrame::Year, std::to_string(tags.year));
  text(TextFrame::Genre, tags.genre);
  if (const std::string comment = sanitizeUtf8(tags.comment); !comment.empty()) {
    // COMM: encoding, language, an empty description, the text.
    const unsigned char encoding = fitsEncodingZero(comment) ? 0 : 1;
    frame(TextFrame::Comment, static_cast<char>(encoding) + std::string("jpn") +
                                  encodedText("", encoding, true) +
                                  encodedText(comment, encoding, false));
  }
  if (frames.empty()) return {};
  // Version 3.0, no flags.
  return id3v2::tagHeader(3, static_cast<uint32_t>(frames.size())) + frames;
}

} // namespace platform::audio
