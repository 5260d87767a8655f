#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The numbers and names of an ID3v2 tag, for its reader and its writer alike: sync-safe and
// big-endian sizes, the tag and frame headers of versions 2.2 to 2.4, and the ids of the text
// frames this system reads and writes.
namespace platform::id3v2 {

inline constexpr std::size_t kHeaderSize = 10; // "ID3", version, revision, flags, size

// A sync-safe size: four bytes of 7 bits each, most significant first (values below 2^28).
constexpr std::array<unsigned char, 4> syncSafeBytes(uint32_t value) {
  return {static_cast<unsigned char>((value >> 21) & 0x7F),
          static_cast<unsigned char>((value >> 14) & 0x7F),
          static_cast<unsigned char>((value >> 7) & 0x7F),
          static_cast<unsigned char>(value & 0x7F)};
}
// The value of four sync-safe bytes. Each byte is taken whole, its top bit included: some
// writers set it, and the size then still says where the tag ends.
constexpr int64_t syncSafeValue(const unsigned char *p) {
  return int64_t{p[0]} * 2097152 + int64_t{p[1]} * 16384 + int64_t{p[2]} * 128 + p[3];
}

// The four bytes of a big-endian 32-bit number, and the value of `bytes` (up to 4) big-endian
// bytes.
constexpr std::array<unsigned char, 4> bigEndianBytes(uint32_t value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}
constexpr uint32_t bigEndianValue(const unsigned char *p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | p[i];
  return v;
}

// The texts of a track as ID3v2 frames hold them; the recording time stands in for the year in
// version 2.4.
enum class TextFrame { Title, Artist, Album, Track, Year, Genre, Comment, RecordingTime };
inline constexpr std::size_t kTextFrames = 8;

// The frame id of a text in a tag of `version` (2, 3 or 4); empty where the version has none.
constexpr std::string_view frameId(TextFrame text, int version) {
  constexpr std::array<std::string_view, kTextFrames> v22 = {"TT2", "TP1", "TAL", "TRK",
                                                             "TYE", "TCO", "COM", ""};
  constexpr std::array<std::string_view, kTextFrames> v23 = {"TIT2", "TPE1", "TALB", "TRCK",
                                                             "TYER", "TCON", "COMM", "TDRC"};
  const auto i = static_cast<std::size_t>(text);
  return version == 2 ? v22[i] : v23[i];
}

// The bytes of a size of `width` (3 or 4) bytes: sync-safe when `syncSafe`, else big endian.
inline std::string sizeBytes(uint32_t size, bool syncSafe, int width = 4) {
  const std::array<unsigned char, 4> b = syncSafe ? syncSafeBytes(size) : bigEndianBytes(size);
  return std::string(reinterpret_cast<const char *>(b.data()) + (4 - width),
                     static_cast<std::size_t>(width));
}

// A tag header of `version` (revision 0) with `flags`, for `bodySize` bytes after it.
inline std::string tagHeader(int version, uint32_t bodySize, int flags = 0) {
  return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
         sizeBytes(bodySize, true);
}

// A frame header of `version` for `size` bytes of content: in 2.2 a 3-letter id and a 24-bit
// size; in 2.3 a 4-letter id, a 32-bit size and two flag bytes (zero); in 2.4 the same with the
// size sync-safe.
inline std::string frameHeader(int version, std::string_view id, uint32_t size) {
  if (version == 2) return std::string(id) + sizeBytes(size, false, 3);
  return std::string(id) + sizeBytes(size, version == 4) + std::string(2, '\0');
}

} // namespace platform::id3v2
