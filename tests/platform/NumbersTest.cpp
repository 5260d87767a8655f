/*
 * Checks parseInteger on a table of texts: an optional sign, then decimal or hexadecimal digits,
 * with nothing before or after them.
 */
#include "platform/Numbers.h"

#include <climits>

#include <gtest/gtest.h>

using platform::parseInteger;

TEST(Numbers, ReadLikeStrToInt) {
  struct Case {
    const char *text;
    std::optional<int32_t> value;
  };
  // Hexadecimal digits fill 32 bits as a pattern, so $FFFFFFFF is -1, while $100000000 needs a
  // 33rd bit and fails. Decimal 2147483648 is already out of range.
  const std::vector<Case> cases = {
      {"0", 0},
      {"0042", 42},
      {"-7", -7},
      {"+7", 7},
      {"$ff", 255},
      {"0XfF", 255},
      {"-$10", -16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"x1F", 31},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"1e3", std::nullopt},
      {"$fg", std::nullopt},
      {"--5", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
}
