/*
 * Reads a signed 32-bit integer in one pass over the text: the sign first, then the base prefix,
 * then the digits, so "-$10" gives -16.
 */
#include "Numbers.h"

namespace platform {

std::optional<int32_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // A decimal may reach 2147483648 only after a minus sign, while hexadecimal may fill all 32
  // bits.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
  uint64_t magnitude = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the 64-bit product cannot overflow however long the text is.
    if (magnitude > limit) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Unsigned negation wraps: "-$FFFFFFFF" gives 1.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

} // namespace platform
