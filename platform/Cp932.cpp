#include "Cp932.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8
constexpr size_t kPiece = 256;

// One converter per thread and direction, opened on first use. glibc's "CP932" is Windows'
// code page 932 (its "SHIFT_JIS" is not).
class Converter {
public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  // Converts `in`; on a byte sequence the converter refuses, appends `bad` and skips `skip(...)`
  // bytes of the input.
  template <typename Skip> std::string run(std::string_view in, std::string_view bad, Skip skip) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.reserve(in.size() * 3 / 2 + 4);
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    char buffer[1024];
    while (srcLeft > 0) {
      char *dst = buffer;
      size_t dstLeft = sizeof buffer;
      // The input goes in small pieces: after a refused sequence glibc's converter does work in
      // proportion to the rest of its input, which would make a long text quadratic.
      const size_t piece = std::min(srcLeft, kPiece);
      size_t pieceLeft = piece;
      size_t rc = iconv(cd_, &src, &pieceLeft, &dst, &dstLeft);
      const size_t consumed = piece - pieceLeft;
      srcLeft -= consumed;
      out.append(buffer, dst - buffer);
      if (rc != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // A sequence cut by the end of the piece, not by the end of the text: the next piece
      // starts with it.
      if (errno == EINVAL && consumed > 0 && srcLeft > pieceLeft) continue;
      // EILSEQ or EINVAL (a sequence cut off at the end): mark it and go on after it.
      size_t n = skip(reinterpret_cast<const unsigned char *>(src), srcLeft);
      out.append(bad);
      src += n;
      srcLeft -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char *dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    return out;
  }

private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence at p, or 1 when p does not start a valid one.
size_t utf8SequenceLength(const unsigned char *p, size_t left) {
  unsigned char b = p[0];
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > left) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 1;
  return n;
}

bool validUtf8Sequence(const unsigned char *p, size_t left, size_t &n) {
  n = utf8SequenceLength(p, left);
  if (n == 1) return p[0] < 0x80;
  char32_t c = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i)
    c = (c << 6) | (p[i] & 0x3F);
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= kMin[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

} // namespace

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string cp932ToUtf8(std::string_view cp932) {
  if (isAscii(cp932)) return std::string(cp932);
  thread_local Converter decoder("UTF-8", "CP932");
  return decoder.run(cp932, kReplacement, [](const unsigned char *, size_t) { return size_t{1}; });
}

std::string utf8ToCp932(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  thread_local Converter encoder("CP932", "UTF-8");
  return encoder.run(utf8, "?", [](const unsigned char *p, size_t left) {
    size_t n = 0;
    return validUtf8Sequence(p, left, n) ? n : size_t{1};
  });
}

std::string upperCaseCp932(std::string_view cp932) {
  std::string out(cp932);
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (isCp932LeadByte(b)) {
      ++i; // the second byte belongs to the character
      continue;
    }
    if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 32);
  }
  return out;
}

bool isUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    size_t n = 0;
    if (!validUtf8Sequence(p, left, n)) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    size_t n = 0;
    if (validUtf8Sequence(p, left, n)) {
      out.append(reinterpret_cast<const char *>(p), n);
    } else {
      out.append(kReplacement);
      n = 1;
    }
    p += n;
    left -= n;
  }
  return out;
}

} // namespace platform
