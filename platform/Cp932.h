#pragma once

#include <string>
#include <string_view>

// Code page 932 (Shift-JIS as Windows writes it) text. Every text of the system is a byte string
// in this code page; it is decoded only where a person reads it.
namespace platform {

// A lead byte opens a double-byte character; the byte after it is never a separator.
constexpr bool isCp932LeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Only bytes below 0x80: the same characters in CP932 and UTF-8, a text that needs no
// converter either way.
bool isAscii(std::string_view text);

// CP932 bytes to UTF-8. A byte the code page does not define becomes U+FFFD; the rest of the
// text still decodes.
std::string cp932ToUtf8(std::string_view cp932);

// UTF-8 to CP932 bytes. A character with no CP932 form, and a byte that is not UTF-8, becomes "?".
std::string utf8ToCp932(std::string_view utf8);

// Upper-cases the single-byte ASCII letters of a CP932 text, leaving double-byte characters alone.
std::string upperCaseCp932(std::string_view cp932);

// True when every byte of `bytes` belongs to a well-formed UTF-8 sequence (ASCII included).
bool isUtf8(std::string_view bytes);

// Replaces bytes that are not valid UTF-8 by U+FFFD, for printing native (UTF-8) names.
std::string sanitizeUtf8(std::string_view bytes);

} // namespace platform
