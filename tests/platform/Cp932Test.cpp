#include "platform/Cp932.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Cp932, DecodesJapaneseAndAscii) {
  EXPECT_EQ(cp932ToUtf8("\x83\x5C\x83\x74\x83\x67"), "ソフト");
  EXPECT_EQ(cp932ToUtf8("abc\\~"), "abc\\~");
  EXPECT_EQ(cp932ToUtf8("\x96\xA2\x93\x5D\x91\x97"), "未転送");
}

TEST(Cp932, RefusedBytesBecomeReplacementWithoutLosingTheRest) {
  struct Case {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
      {"undefined single byte", "a\xA0z", "a\xEF\xBF\xBDz"},
      {"lead byte cut off at the end", "ab\x83", "ab\xEF\xBF\xBD"},
      {"lead byte before a blank", "\x81 x", "\xEF\xBF\xBD x"},
      {"control bytes stay as they are", std::string("\x1A\x1C\x7F", 3), "\x1A\x1C\x7F"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cp932ToUtf8(c.in), c.out) << c.name;
}

TEST(Cp932, EncodesAndMarksWhatHasNoForm) {
  EXPECT_EQ(utf8ToCp932("ソフト"), "\x83\x5C\x83\x74\x83\x67");
  EXPECT_EQ(cp932ToUtf8(utf8ToCp932("組み込まれていたり")), "組み込まれていたり");
  EXPECT_EQ(utf8ToCp932("a\xF0\x9F\x8E\xB5z"), "a?z"); // no CP932 form
  EXPECT_EQ(utf8ToCp932("a\xFF\xC3z"), "a??z");        // not UTF-8
  EXPECT_EQ(utf8ToCp932("\xED\xA0\x80"), "???");       // surrogate is not UTF-8
}

TEST(Cp932, UpperCaseLeavesSecondBytesAlone) {
  // 0x83 0x61 is a katakana whose second byte is 'a'.
  EXPECT_EQ(upperCaseCp932("list.m3u\x83\x61"), "LIST.M3U\x83\x61");
}

TEST(Cp932, LongTextsConvertAcrossPieces) {
  // Pieces of input are converted one after the other: characters cut at a piece's end, and
  // refused ones anywhere, must come out as in one piece.
  std::string text, expected;
  for (int i = 0; i < 3000; ++i) {
    text += i % 3 == 0 ? "é" : i % 3 == 1 ? "あ" : "a";
    expected += i % 3 == 0 ? "?" : i % 3 == 1 ? "\x82\xA0" : "a";
  }
  EXPECT_EQ(utf8ToCp932(text), expected);
  std::string sjis;
  for (int i = 0; i < 1000; ++i)
    sjis += "\x83\x5C"
            "x";
  std::string utf8;
  for (int i = 0; i < 1000; ++i)
    utf8 += "ソx";
  EXPECT_EQ(cp932ToUtf8(sjis), utf8);
  EXPECT_EQ(cp932ToUtf8(sjis + "\x83"), utf8 + "\xEF\xBF\xBD");
}
