/*
 * Checks how ID3v2 numbers are written and read: against known bytes, by round trips over a spread
 * of values, and inside whole tag and frame headers. Sync-safe sizes carry seven bits in each
 * byte, plain big-endian ones eight.
 */
#include "platform/Id3v2Codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::id3v2;

// The length is passed along because the bytes may hold zeros, at which a C string would end.
std::string text(const std::array<unsigned char, 4> &b) {
  return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

const unsigned char *bytesOf(const char *s) {
  return reinterpret_cast<const unsigned char *>(s);
}

TEST(Id3v2Codec, SizesHaveTheirKnownBytes) {
  struct Row {
    uint32_t value;
    const char *syncSafe;
    const char *bigEndian;
  };
  // 201 is 1 * 128 + 73, so its sync-safe form ends in 01 49, while the plain form is C9.
  // 0x0FFFFFFF is the largest value that four times seven bits can hold.
  for (const Row &row :
       {Row{0, "\0\0\0\0", "\0\0\0\0"}, Row{127, "\0\0\0\x7F", "\0\0\0\x7F"},
        Row{128, "\0\0\x01\0", "\0\0\0\x80"}, Row{201, "\0\0\x01\x49", "\0\0\0\xC9"},
        Row{16384, "\0\x01\0\0", "\0\0\x40\0"},
        Row{0x0FFFFFFF, "\x7F\x7F\x7F\x7F", "\x0F\xFF\xFF\xFF"}}) {
    EXPECT_EQ(text(syncSafeBytes(row.value)), std::string(row.syncSafe, 4)) << row.value;
    EXPECT_EQ(text(bigEndianBytes(row.value)), std::string(row.bigEndian, 4)) << row.value;
    EXPECT_EQ(syncSafeValue(bytesOf(row.syncSafe)), row.value) << row.value;
    EXPECT_EQ(bigEndianValue(bytesOf(row.bigEndian), 4), row.value) << row.value;
  }
  // A writer that set the top bits still tells where its tag ends: the bytes count whole.
  EXPECT_EQ(syncSafeValue(bytesOf("\0\0\x01\x80")), 256);
  // Three bytes are the width of a version 2.2 frame size: 1 * 65536 + 2 * 256 + 3.
  EXPECT_EQ(bigEndianValue(bytesOf("\x01\x02\x03"), 3), 0x010203u);
}

TEST(Id3v2Codec, EverySizeComesBackAsItWent) {
  // The steps 0, 1, 4, 13, 40 and so on mix the bit patterns. The product cannot wrap, since three
  // times 2^28 still fits 32 bits.
  for (uint32_t v = 0; v < (1u << 28); v = v * 3 + 1) {
    const auto safe = syncSafeBytes(v);
    for (unsigned char b : safe)
      EXPECT_LT(b, 0x80) << v;
    EXPECT_EQ(syncSafeValue(safe.data()), v);
    EXPECT_EQ(bigEndianValue(bigEndianBytes(v).data(), 4), v);
  }
  EXPECT_EQ(bigEndianValue(bigEndianBytes(0xFFFFFFFF).data(), 4), 0xFFFFFFFFu);
}

TEST(Id3v2Codec, HeadersOfEachVersion) {
  EXPECT_EQ(tagHeader(3, 15), std::string("ID3\x03\0\0\0\0\0\x0F", 10));
  // 300 is 2 * 128 + 44, hence 02 2C, and the flags 0x80 stand before the size.
  EXPECT_EQ(tagHeader(4, 300, 0x80), std::string("ID3\x04\0\x80\0\0\x02\x2C", 10));
  EXPECT_EQ(frameHeader(2, "TT2", 0x010203), std::string("TT2\x01\x02\x03", 6));
  EXPECT_EQ(frameHeader(3, "TIT2", 300), std::string("TIT2\0\0\x01\x2C\0\0", 10));
  // Version 2.4 writes the frame size sync-safe, 02 2C, where 2.3 writes plain 01 2C.
  EXPECT_EQ(frameHeader(4, "TIT2", 300), std::string("TIT2\0\0\x02\x2C\0\0", 10));
  EXPECT_EQ(frameId(TextFrame::Title, 2), "TT2");
  EXPECT_EQ(frameId(TextFrame::Title, 4), "TIT2");
  EXPECT_EQ(frameId(TextFrame::RecordingTime, 2), ""); // no such frame before 2.4
}

} // namespace
