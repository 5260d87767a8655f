#pragma once

// MPEG audio files written field by field for tests: byte helpers, ID3v1 and ID3v2 tags, frame
// headers from their fields, frames and constant bit rate streams. The frame length comes from
// the reader's own table lookup; the analysis tests check that lookup against fixed figures.

#include "analysis/Mpegaudio.h"
#include "platform/Id3v2Codec.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fixture {

inline std::string zeros(size_t n) {
  return std::string(n, '\0');
}
inline std::string fill(size_t n, char c) {
  return std::string(n, c);
}

inline std::string be32(uint32_t v) {
  return platform::id3v2::sizeBytes(v, false);
}
inline std::string syncsafe(uint32_t v) {
  return platform::id3v2::sizeBytes(v, true);
}
inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s += static_cast<char>(b);
  return s;
}
// `s` padded with zero bytes (or cut) to exactly `n` bytes.
inline std::string padded(std::string s, size_t n, char with = '\0') {
  s.resize(n, with);
  return s;
}

// --- ID3v1 ------------------------------------------------------------------------------------

struct V1Fields {
  std::string title, artist, album, year, comment; // each padded with zeros to its slot
  int genre = 255;
};
inline std::string id3v1Tag(const V1Fields &f) {
  return "TAG" + padded(f.title, 30) + padded(f.artist, 30) + padded(f.album, 30) +
         padded(f.year, 4) + padded(f.comment, 30) + static_cast<char>(f.genre);
}
// An ID3v1.1 tag: comment of 28 bytes, a zero, the track.
inline std::string id3v11(V1Fields f, int track) {
  f.comment = padded(f.comment, 28) + '\0' + static_cast<char>(track);
  return id3v1Tag(f);
}

// --- ID3v2 ------------------------------------------------------------------------------------

// A tag header of the version with `body` behind it; the size counts the body.
inline std::string id3v2Tag(int version, std::string_view body, int flags = 0) {
  return platform::id3v2::tagHeader(version, static_cast<uint32_t>(body.size()), flags) +
         std::string(body);
}
// A frame of ID3v2.3, 2.4 and 2.2, each with its header's id and size.
inline std::string frame3(std::string_view id, std::string_view content) {
  return platform::id3v2::frameHeader(3, id, static_cast<uint32_t>(content.size())) +
         std::string(content);
}
inline std::string frame4(std::string_view id, std::string_view content) {
  return platform::id3v2::frameHeader(4, id, static_cast<uint32_t>(content.size())) +
         std::string(content);
}
inline std::string frame2(std::string_view id, std::string_view content) {
  return platform::id3v2::frameHeader(2, id, static_cast<uint32_t>(content.size())) +
         std::string(content);
}
// An encoding-0 text frame content.
inline std::string latin(std::string_view text) {
  return '\0' + std::string(text);
}
// UTF-16 little endian with byte-order mark, of ASCII text.
inline std::string utf16le(std::u16string_view text, bool bom = true) {
  std::string s = bom ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    s += static_cast<char>(c & 0xFF);
    s += static_cast<char>(c >> 8);
  }
  return s;
}
inline std::string utf16be(std::u16string_view text, bool bom = true) {
  std::string s = bom ? "\xFE\xFF" : "";
  for (char16_t c : text) {
    s += static_cast<char>(c >> 8);
    s += static_cast<char>(c & 0xFF);
  }
  return s;
}

// --- MPEG audio -------------------------------------------------------------------------------

// The fields of a frame header; the default is MPEG 1 Layer III, 128 kbit/s, 44100 Hz, joint
// stereo, no CRC.
struct Hdr {
  int version = 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  int layer = 1;   // 1 Layer III, 2 Layer II, 3 Layer I
  bool crc = false;
  int bitRate = 9;
  int sampleRate = 0;
  bool padding = false;
  bool priv = false;
  int mode = 1;
  int modeExt = 0;
  bool copyright = false;
  bool original = false;
  int emphasis = 0;
};
inline std::string header(const Hdr &h) {
  return bytes(
      {0xFF, 0xE0 | h.version << 3 | h.layer << 1 | (h.crc ? 0 : 1),
       h.bitRate << 4 | h.sampleRate << 2 | (h.padding ? 2 : 0) | (h.priv ? 1 : 0),
       h.mode << 6 | h.modeExt << 4 | (h.copyright ? 8 : 0) | (h.original ? 4 : 0) | h.emphasis});
}
inline FrameData decoded(const Hdr &h) {
  FrameData f{};
  std::string b = header(h);
  mpeg::SplitHeader(reinterpret_cast<const uint8_t *>(b.data()), f);
  return f;
}
inline size_t frameLength(const Hdr &h) {
  return mpeg::FrameByteLength(decoded(h));
}
// One frame: the header, then `body` bytes, filled up to the frame's length with 0x55 (so that
// no zero run follows the header unless the body says so).
inline std::string mpegFrame(const Hdr &h, std::string_view body = {}) {
  std::string f = header(h) + std::string(body);
  f.resize(frameLength(h), 0x55);
  return f;
}
inline std::string cbrStream(const Hdr &h, int frames) {
  std::string s;
  for (int i = 0; i < frames; ++i)
    s += mpegFrame(h);
  return s;
}
// A first frame carrying a Xing header at the header's VBR offset.
inline std::string xingFrame(const Hdr &h, int32_t frameCount, int32_t byteCount,
                             std::string_view encoder = "LAME3.99", int quality = 57) {
  size_t offset = mpeg::VbrHeaderOffset(decoded(h));
  std::string xing = "Xing" + be32(0x0F) + be32(static_cast<uint32_t>(frameCount)) +
                     be32(static_cast<uint32_t>(byteCount)) + zeros(100) + be32(quality) +
                     padded(std::string(encoder), 8);
  return mpegFrame(h, zeros(offset - 4) + xing);
}
inline std::string vbriFrame(const Hdr &h, int32_t frameCount, int32_t byteCount,
                             int quality = 75) {
  size_t offset = mpeg::VbrHeaderOffset(decoded(h));
  std::string vbri = "VBRI" + bytes({0, 1, 0x04, 0x00, 0, quality}) +
                     be32(static_cast<uint32_t>(byteCount)) +
                     be32(static_cast<uint32_t>(frameCount));
  return mpegFrame(h, zeros(offset - 4) + vbri);
}

// Bytes that the reader takes for an MPEG-1 Layer III stream (128 kbit/s, 44.1 kHz, stereo,
// 417-byte frames), cut to exactly `size` bytes, for tests that need a file a drop adds as an
// MP3. From about 4,000 bytes on, enough frames follow one another for the reader to take it.
// `mark` fills the frame bodies, so that files of one test can be told apart.
inline std::string mp3Bytes(std::size_t size, char mark = '\0') {
  Hdr stereo;
  stereo.mode = 0;
  const std::string frame = mpegFrame(stereo, std::string(frameLength(stereo) - 4, mark));
  std::string out;
  out.reserve(size + frame.size());
  while (out.size() < size)
    out += frame;
  out.resize(size);
  return out;
}

} // namespace fixture
