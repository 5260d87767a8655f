#include "Id3v2.h"

#include "analysis/FileBlocks.h"
#include "platform/Cp932.h"
#include "platform/Id3v2Codec.h"
#include "platform/Numbers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

namespace codec = platform::id3v2;

constexpr int64_t kHeaderSize = codec::kHeaderSize;
constexpr size_t kContentRoom = 250; // at most this much of a frame's content is read

bool isBlank(unsigned char c) {
  return c <= 0x20;
}

std::string trimTrailing(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && isBlank(static_cast<unsigned char>(text[end - 1])))
    --end;
  return std::string(text.substr(0, end));
}

// Slots of the seven properties, plus the ID3v2.4 recording time that stands in for the year;
// in the order of the codec's text frames.
enum Slot { kTitle, kArtist, kAlbum, kTrack, kYear, kGenre, kComment, kRecordingTime, kSlots };
static_assert(kSlots == codec::kTextFrames);

struct FrameTexts {
  std::array<std::string, kSlots> text; // raw content, encoding byte first
  std::array<bool, kSlots> found{};
};

using codec::bigEndianValue;
using codec::syncSafeValue;

// The bytes of a tag after its header, at offsets counted as in the file. Under tag-level
// unsynchronisation (ID3v2.2 and 2.3: header flag 0x80) the writer put a zero byte after every
// 0xFF of the whole tag; they are read as the writer made them, before the insertion, at offsets
// counted in those bytes. Frames are walked forward, so the undoing runs forward through the
// tag, once.
class TagBytes {
public:
  TagBytes(FileBlocks &file, int64_t tagEnd, bool unsynchronised)
      : file_(file), end_(tagEnd), unsync_(unsynchronised) {}

  // Copies up to `count` bytes from offset `at`; returns how many there were (fewer at the end
  // of the file, or of an unsynchronised tag), -1 on a read error.
  int64_t read(int64_t at, void *out, std::size_t count) {
    if (!unsync_) return file_.read(at, out, count);
    if (at < decoded_) rewind();
    while (decoded_ < at) {
      const int b = next();
      if (b < 0) return b == kEnd ? 0 : -1;
    }
    auto *dst = static_cast<unsigned char *>(out);
    std::size_t got = 0;
    while (got < count) {
      const int b = next();
      if (b == kError) return -1;
      if (b == kEnd) break;
      dst[got++] = static_cast<unsigned char>(b);
    }
    return static_cast<int64_t>(got);
  }

private:
  static constexpr int kEnd = -1;
  static constexpr int kError = -2;

  void rewind() {
    stored_ = decoded_ = kHeaderSize;
    afterFF_ = false;
    buffered_ = 0;
  }
  // The next byte as the writer made it, kEnd at the tag's end.
  int next() {
    for (;;) {
      if (stored_ >= end_) return kEnd;
      if (stored_ - bufferStart_ >= buffered_) {
        const int64_t got = file_.read(stored_, buffer_.data(),
                                       static_cast<std::size_t>(std::min<int64_t>(
                                           end_ - stored_, static_cast<int64_t>(buffer_.size()))),
                                       0);
        if (got < 0) return kError;
        if (got == 0) return kEnd;
        bufferStart_ = stored_;
        buffered_ = got;
      }
      const unsigned char b = buffer_[static_cast<std::size_t>(stored_ - bufferStart_)];
      ++stored_;
      if (afterFF_ && b == 0) { // the inserted zero
        afterFF_ = false;
        continue;
      }
      afterFF_ = b == 0xFF;
      ++decoded_;
      return b;
    }
  }

  FileBlocks &file_;
  int64_t end_;
  bool unsync_;
  int64_t stored_ = kHeaderSize, decoded_ = kHeaderSize;
  bool afterFF_ = false;
  std::array<unsigned char, 4096> buffer_; // filled before it is read
  int64_t bufferStart_ = 0, buffered_ = 0;
};

// Undoes the unsynchronisation of one ID3v2.4 frame's data in place: every 0xFF 0x00 becomes
// 0xFF. Returns the new length.
std::size_t resynchronise(char *data, std::size_t length) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    data[out++] = data[i];
    if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < length && data[i + 1] == 0) ++i;
  }
  return out;
}

// Walks the frames from the end of the header (and of an extended header) to the tag's end,
// keeping the raw content of the frames wanted. A frame that cannot be read whole (up to the
// room of the content buffer) ends the walk; what was stored before stays.
void walkFrames(FileBlocks &file, const unsigned char *header, int64_t tagSize,
                FrameTexts &frames) {
  const uint8_t version = header[3];
  const bool tagUnsync = (header[5] & 0x80) != 0;
  // ID3v2.4 undoes unsynchronisation frame by frame (its headers are never touched).
  TagBytes tag(file, tagSize, tagUnsync && version != 4);
  int64_t position = kHeaderSize;

  // The extended header of ID3v2.3 gives its size without its own 4 size bytes; the one of
  // ID3v2.4 gives its whole size, sync-safe.
  if ((version == 3 || version == 4) && (header[5] & 0x40)) {
    unsigned char extended[4];
    if (tag.read(position, extended, 4) != 4) return;
    position = version == 3 ? position + 4 + bigEndianValue(extended, 4)
                            : position + syncSafeValue(extended);
  }

  const size_t frameHeaderSize = version == 2 ? 6 : 10;
  while (position < tagSize) {
    unsigned char frameHeader[10];
    if (tag.read(position, frameHeader, frameHeaderSize) != static_cast<int64_t>(frameHeaderSize))
      return;
    if (frameHeader[0] < 'A' || frameHeader[0] > 'Z') return; // padding, or not a frame

    // ID3v2.2: 3-letter id, 24-bit size. ID3v2.3: 4 letters, 32-bit signed size. ID3v2.4: 4
    // letters, sync-safe size.
    int64_t contentSize;
    if (version == 2)
      contentSize = bigEndianValue(frameHeader + 3, 3);
    else if (version == 3)
      contentSize = static_cast<int32_t>(bigEndianValue(frameHeader + 4, 4));
    else
      contentSize = syncSafeValue(frameHeader + 4);
    if (contentSize < 0) return;
    const int64_t contentStart = position + static_cast<int64_t>(frameHeaderSize);
    position = contentStart + contentSize;

    // ID3v2.4's format flags: a group byte (0x40) and a data length (0x01, sync-safe) may come
    // before the data; compressed (0x08) or encrypted (0x04) data cannot be read as text; the
    // data may be unsynchronised (0x02, or the tag's flag).
    std::size_t before = 0;
    bool unsync = false, dataLength = false;
    if (version == 4) {
      const uint8_t format = frameHeader[9];
      if (format & 0x0C) continue;
      before = (format & 0x40 ? 1 : 0) + (format & 0x01 ? 4 : 0);
      dataLength = (format & 0x01) != 0;
      unsync = tagUnsync || (format & 0x02);
    }

    // Unsynchronised data takes up to twice its length: read enough for the room.
    char content[kContentRoom * 2 + 5];
    const std::size_t room = before + (unsync ? 2 * kContentRoom : kContentRoom);
    const auto want = static_cast<std::size_t>(std::min<int64_t>(contentSize, room));
    if (tag.read(contentStart, content, want) != static_cast<int64_t>(want)) return;
    std::size_t length = want > before ? want - before : 0;
    char *data = content + std::min(before, want);
    if (unsync) length = resynchronise(data, length);
    if (dataLength && want >= before)
      length = static_cast<std::size_t>(
          std::min<int64_t>(static_cast<int64_t>(length),
                            syncSafeValue(reinterpret_cast<unsigned char *>(data) - 4)));
    length = std::min(length, kContentRoom);

    std::string_view id(reinterpret_cast<const char *>(frameHeader), version == 2 ? 3 : 4);
    for (std::size_t slot = 0; slot < kSlots; ++slot)
      if (id == codec::frameId(static_cast<codec::TextFrame>(slot), version)) {
        frames.text[slot].assign(data, length);
        frames.found[slot] = true; // a later frame of the same id wins
      }
  }
}

void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

} // namespace

namespace id3v2 {

std::string trimBlanks(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && isBlank(static_cast<unsigned char>(text[begin])))
    ++begin;
  return trimTrailing(text.substr(begin));
}

uint8_t trackFromText(std::string_view text) {
  std::string trimmed = trimBlanks(text);
  std::string_view s = trimmed;
  s = s.substr(0, s.find('/'));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  s.remove_prefix(i);
  if (s.empty()) return 0;
  // A sign belongs to a decimal number only: "-$10", "+x10" and "-0x10" are no numbers.
  if (s[0] == '+' || s[0] == '-') {
    const std::string_view digits = s.substr(1);
    if (digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X') ||
        digits.starts_with("0x") || digits.starts_with("0X"))
      return 0;
  }

  const int32_t value = platform::parseInteger(s).value_or(0);
  return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
}

std::string yearOfTimestamp(std::string_view text) {
  const bool fourDigits =
      text.size() >= 4 &&
      std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
  return std::string(fourDigits ? text.substr(0, 4) : text);
}

std::string genreFromText(std::string_view text) {
  std::string trimmed = trimBlanks(text);
  // Several genres stand one after the other, each ended by a zero byte: the first is taken.
  trimmed = trimBlanks(std::string_view(trimmed).substr(0, trimmed.find('\0')));
  size_t close = trimmed.rfind(')');
  return close == std::string::npos ? trimmed : trimmed.substr(close + 1);
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](size_t i, bool be) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(be ? (a << 8) | b : (b << 8) | a);
  };
  bool be = bigEndian;
  bool atStringStart = true;
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(2 * k, be);
    if (atStringStart && (u == 0xFEFF || u == 0xFFFE)) {
      // A byte-order mark opens each string of the frame and chooses its byte order.
      if (u == 0xFFFE) be = !be;
      atStringStart = false;
      continue;
    }
    atStringStart = u == 0; // a zero unit ends a string; the next may bring its own mark
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      char16_t low = unit(2 * (k + 1), be);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD; // an unpaired surrogate
    appendUtf8(out, c);
  }
  return out;
}

std::string frameText(std::string_view content, size_t skip) {
  // Encoding byte: 0 ISO-8859-1 (in practice the system's code page), 1 UTF-16 with byte-order
  // mark, 2 UTF-16 big endian, 3 UTF-8. Texts of any other encoding keep their bytes.
  const unsigned char encoding = content.empty() ? 0 : static_cast<unsigned char>(content[0]);
  if (encoding < 1 || encoding > 3)
    return std::string(content.substr(std::min(skip, content.size())));
  std::string_view body = content.substr(std::min(std::max<size_t>(skip, 1), content.size()));
  if (encoding == 3) {
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3); // a UTF-8 byte-order mark
    return platform::utf8ToCp932(body);
  }
  return platform::utf8ToCp932(utf16ToUtf8(body, encoding == 2));
}

} // namespace id3v2

void TID3v2::ResetData() {
  exists = false;
  versionID = 0;
  size = 0;
  title.clear();
  artist.clear();
  album.clear();
  track = 0;
  year.clear();
  genre.clear();
  comment.clear();
}

bool TID3v2::ReadFromFile(const std::string &fileName) {
  FileBlocks file;
  if (!file.open(fileName)) {
    ResetData();
    return false;
  }
  return ReadFromBlocks(file);
}

bool TID3v2::ReadFromBlocks(FileBlocks &file) {
  ResetData();
  unsigned char header[kHeaderSize];
  const int64_t fileSize = file.size();
  if (file.read(0, header, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(header, "ID3", 3) != 0) return true;

  exists = true;
  versionID = header[3];
  // The tag size excludes the header; its four bytes are taken whole, top bits included.
  const int64_t tagSize = syncSafeValue(header + 6) + kHeaderSize;
  size = tagSize > fileSize ? 0 : static_cast<int32_t>(tagSize);
  if ((versionID < 2 || versionID > 4) || size == 0) return true;

  FrameTexts frames;
  walkFrames(file, header, size, frames);

  using namespace id3v2;
  title = trimBlanks(frameText(frames.text[kTitle]));
  artist = trimBlanks(frameText(frames.text[kArtist]));
  album = trimBlanks(frameText(frames.text[kAlbum]));
  // ID3v2.4 replaced the year frame by the recording time.
  const bool useRecordingTime = versionID == 4 && !frames.found[kYear];
  year = trimBlanks(frameText(frames.text[useRecordingTime ? kRecordingTime : kYear]));
  if (useRecordingTime) year = yearOfTimestamp(year);
  track = trackFromText(frameText(frames.text[kTrack]));
  genre = genreFromText(frameText(frames.text[kGenre]));
  // A comment's content: encoding, 3-byte language, description, zero, text. The description
  // is not skipped: an empty one leaves only its terminator, which the trim removes.
  comment = trimBlanks(frameText(frames.text[kComment], 4));
  return true;
}

void TID3v2::FSetTitle(std::string_view text) {
  title = trimTrailing(text);
}
void TID3v2::FSetArtist(std::string_view text) {
  artist = trimTrailing(text);
}
void TID3v2::FSetAlbum(std::string_view text) {
  album = trimTrailing(text);
}
void TID3v2::FSetYear(std::string_view text) {
  year = trimTrailing(text);
}
void TID3v2::FSetGenre(std::string_view text) {
  genre = trimTrailing(text);
}
void TID3v2::FSetComment(std::string_view text) {
  comment = trimTrailing(text);
}
