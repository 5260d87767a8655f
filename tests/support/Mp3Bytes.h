#pragma once

#include <cstddef>
#include <string>

// Bytes that our reader takes for an MPEG-1 Layer III stream (128 kbit/s, 44.1 kHz, 417-byte
// frames with silent bodies), cut to exactly `size` bytes, for tests that need a file a drop
// adds as an MP3. From about 4,000 bytes on, enough frames follow one another for the reader to
// take it. `mark` fills the frame bodies, so that files of one test can be told apart.
inline std::string mp3Bytes(std::size_t size, char mark = '\0') {
  std::string frame = "\xFF\xFB\x90";
  frame += '\0';
  frame.resize(417, mark);
  std::string out;
  out.reserve(size + frame.size());
  while (out.size() < size)
    out += frame;
  out.resize(size);
  return out;
}
