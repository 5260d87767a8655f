/*
 * Pins down, byte for byte, the 1024-byte track record that BuildTrackInfo makes from a track's
 * attributes and label settings. The stream and text tests rebuild the expected record by hand in
 * expectedRecord, at literal offsets, so a field that moves or spills into its neighbour shows up.
 * The label is tested in stages: format expansion, packing of a bitmap into two bit bands, then
 * the finished record, whose label starts at byte 512 and whose byte 4 holds the label's width.
 * The last tests write the record through a file descriptor and compare the file with what
 * BuildTrackInfo returns.
 */
#include "storage/TrackInfo.h"

#include "platform/Cp932.h"
#include "platform/File.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace storage;

namespace {

using platform::LabelBitmap;

// An empty format gives a record with label width 0 and zeros from byte 512 on, so whole records
// can be compared without depending on how a font is drawn.
LabelSettings noLabel() {
  LabelSettings label;
  label.format = "";
  return label;
}

// The font is set even for an empty format, because the upside-down test borrows only the font
// from here to render its own reference bitmap.
LabelSettings labelIn(std::string format, bool upsideDown = false) {
  LabelSettings label;
  label.format = std::move(format);
  label.font.family = "IPAPGothic";
  label.upsideDown = upsideDown;
  return label;
}

// The figures are chosen to divide evenly: 4000000 bytes over 250 seconds give 16000 bytes per
// second. Tests that change one attribute start from this set and can keep the other expected
// values.
TrackAttributes entry() {
  TrackAttributes a;
  a[Attribute::Title] = "Title";
  a[Attribute::Artist] = "Artist";
  a[Attribute::Album] = "Album";
  a[Attribute::FileSize] = "4000000";
  a[Attribute::TrackNumber] = "5";
  a[Attribute::Year] = "1999";
  a[Attribute::Genre] = "Rock";
  a[Attribute::Status] = "\x96\xa2\x93\x5d\x91\x97"; // "未転送"
  a[Attribute::Duration] = "250";
  a[Attribute::BitRate] = "128";
  a[Attribute::Comment] = "Comment";
  a[Attribute::SampleRate] = "44100";
  return a;
}

// Lowest byte first: 16000 is 0x3E80 and becomes 80 3E. The value is unsigned so that a negative
// figure such as -1 shifts as its bit pattern, giving FF FF FF FF.
void putLe(std::string &record, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    record[at + i] = char(value >> (8 * i));
}

// Replaces exactly as many bytes as the text has, so the record keeps its length as long as the
// text fits. No terminator is added; a shorter text is followed by the zeros already there.
void putText(std::string &record, size_t at, const std::string &text) {
  record.replace(at, text.size(), text);
}

// A record with no label, set up byte by byte.
std::string expectedRecord(uint16_t bytesPerSecond, int32_t duration, int32_t sampleRate,
                           int32_t bitRate, const std::string &title, const std::string &artist,
                           const std::string &album, const std::string &comment) {
  // Starts from zeros, so a byte not set below is expected to be zero, the label width at byte 4
  // included. The four text fields lie 80 bytes apart, from 192 to 511.
  std::string r(1024, '\0');
  r[1] = 1;
  r[6] = 16;
  putLe(r, 8, bytesPerSecond, 2);
  putLe(r, 10, uint32_t(duration), 4);
  r[64] = 1;
  r[65] = 3;
  r[66] = 2;
  putLe(r, 68, uint32_t(sampleRate), 4);
  putLe(r, 72, uint32_t(bitRate), 4);
  putText(r, 192, title);
  putText(r, 272, artist);
  putText(r, 352, album);
  putText(r, 432, comment);
  return r;
}

// There is no bounds check: at + count must stay within the record, which is why tests assert the
// record's size before they call this.
std::vector<uint8_t> bytesAt(const std::string &record, size_t at, size_t count) {
  return {record.begin() + at, record.begin() + at + count};
}

TEST(TrackInfo, StreamFiguresAreStoredLittleEndian) {
  const std::string record = BuildTrackInfo(entry(), noLabel());
  ASSERT_EQ(record.size(), 1024u);
  // 4,000,000 / 250 = 16000 = 0x3E80; 250 = 0xFA.
  EXPECT_EQ(bytesAt(record, 8, 6), (std::vector<uint8_t>{0x80, 0x3E, 0xFA, 0, 0, 0}));
  // 44100 is 0xAC44. The bit rate is given in kilobits but stored in bits per second: 128 becomes
  // 128000, or 0x1F400.
  EXPECT_EQ(bytesAt(record, 68, 8), (std::vector<uint8_t>{0x44, 0xAC, 0, 0, 0x00, 0xF4, 0x01, 0}));
  EXPECT_EQ(record,
            expectedRecord(16000, 250, 44100, 128000, "Title", "Artist", "Album", "Comment"));
}

// A number that cannot be read in full, or does not fit in 32 signed bits, counts as missing. The
// defaults are 2000 bytes, 331 seconds, 44100 Hz and 128 kbit/s, so an entry with no figures gets
// 2000 / 331 = 6 bytes per second. A leading sign and the hex prefixes $ and 0x are accepted, so
// $FA is 250 seconds.
TEST(TrackInfo, MissingOrUnreadableNumbersTakeTheirDefaults) {
  struct Case {
    const char *name;
    std::string fileSize, duration, bitRate, sampleRate;
    uint16_t bytesPerSecond;
    int32_t storedDuration, storedSampleRate, storedBitRate;
  };
  // Only 16 bits hold the bytes per second: 2000000000 / 1 is 0x77359400, of which 0x9400 is
  // stored. A duration of 0 is a readable number, so it is stored as it is and the division is
  // skipped.
  const std::vector<Case> cases = {
      {"stream not recognised", "993000", "", "", "", 3000, 331, 44100, 128000},
      {"all empty", "", "", "", "", 6, 331, 44100, 128000}, // 2000 / 331
      {"junk after digits", "4000000x", "250 ", "1 28", "44.1", 6, 331, 44100, 128000},
      {"signs and hex", "+4000000", "$FA", "0x80", "-1", 16000, 250, -1, 128000},
      {"beyond 32 bits", "4294967296", "2147483648", "", "", 6, 331, 44100, 128000},
      {"quotient keeps its low 16 bits", "2000000000", "1", "320", "48000", 0x9400, 1, 48000,
       320000},
      {"zero duration stores no quotient", "1000", "0", "", "", 0, 0, 44100, 128000},
  };
  for (const Case &c : cases) {
    TrackAttributes a;
    a[Attribute::FileSize] = c.fileSize;
    a[Attribute::Duration] = c.duration;
    a[Attribute::BitRate] = c.bitRate;
    a[Attribute::SampleRate] = c.sampleRate;
    EXPECT_EQ(BuildTrackInfo(a, noLabel()),
              expectedRecord(c.bytesPerSecond, c.storedDuration, c.storedSampleRate,
                             c.storedBitRate, "", "", "", ""))
        << c.name;
  }
}

// A field is cut by bytes, not characters: 79 letters and a double-byte character leave only that
// character's lead byte in the field. A full field has no terminator, and a zero inside a text
// ends it.
TEST(TrackInfo, TextFieldsAreCutAtEightyBytesWithoutSpilling) {
  TrackAttributes a = entry();
  const std::string eighty(80, 'T');
  a[Attribute::Title] = eighty;
  a[Attribute::Artist] = "Artist";
  a[Attribute::Album] = std::string(79, 'a') + "\x93\xfa"; // "日" across the end of the field
  a[Attribute::Comment] = std::string("up to\0 the zero", 15);
  EXPECT_EQ(BuildTrackInfo(a, noLabel()),
            expectedRecord(16000, 250, 44100, 128000, eighty, "Artist",
                           std::string(79, 'a') + "\x93", "up to"));

  // Longer texts beside empty fields: nothing spills into the next field or the label.
  a[Attribute::Title] = eighty + "beyond";
  a[Attribute::Artist] = "";
  a[Attribute::Album] = "";
  a[Attribute::Comment] = std::string(100, 'C');
  const std::string record = BuildTrackInfo(a, noLabel());
  EXPECT_EQ(record,
            expectedRecord(16000, 250, 44100, 128000, eighty, "", "", std::string(80, 'C')));
  // 81 bytes from 192 cover the whole title field and the first byte of the artist field at 272,
  // which must still be zero.
  EXPECT_EQ(record.substr(192, 81), eighty + '\0') << "the artist field starts untouched";
}

// Byte 4 and the stream figures at 8 to 13 and 68 to 75 vary with the entry, so they are left out
// of the checks. The inputs range from an empty entry to one with 100 bytes of 0xFF in each
// attribute, both with and without a label.
TEST(TrackInfo, FixedBytesHoldInEveryRecord) {
  TrackAttributes empty;
  TrackAttributes full = entry();
  for (size_t i = 0; i < full.size(); ++i)
    full[i] = std::string(100, char(0xFF));
  const std::vector<std::string> records = {
      BuildTrackInfo(entry(), noLabel()), BuildTrackInfo(entry(), labelIn("%1 - %4")),
      BuildTrackInfo(entry(), labelIn("%1 - %4", true)), BuildTrackInfo(empty, labelIn("%Y")),
      BuildTrackInfo(full, labelIn("%1%2%4"))};
  for (const std::string &r : records) {
    ASSERT_EQ(r.size(), 1024u);
    std::vector<size_t> zero = {0, 2, 3, 5, 7, 67};
    for (size_t i = 14; i < 64; ++i)
      zero.push_back(i);
    for (size_t i = 76; i < 192; ++i)
      zero.push_back(i);
    for (size_t i : zero)
      EXPECT_EQ(r[i], 0) << "byte " << i;
    EXPECT_EQ(bytesAt(r, 1, 1), std::vector<uint8_t>{1});
    EXPECT_EQ(bytesAt(r, 6, 1), std::vector<uint8_t>{16});
    EXPECT_EQ(bytesAt(r, 64, 3), (std::vector<uint8_t>{1, 3, 2}));
  }
}

TEST(TrackInfo, EmptyFormatLeavesTheLabelOut) {
  const std::string record = BuildTrackInfo(entry(), noLabel());
  EXPECT_EQ(record[4], 0);
  EXPECT_EQ(record.substr(512), std::string(512, '\0'));
}

// A percent sign is dropped and the character after it is looked up; an unknown one stays as text.
// So %%1 gives %1: the second percent is the unknown character, and the 1 is then plain text. %3
// gives the track number as stored and %7 pads it to two digits, but an empty number stays empty.
TEST(TrackInfo, LabelFormatExpansion) {
  TrackAttributes a = entry();
  a[Attribute::Artist] = "\x83\x41\x81\x5b"; // "アー": a percent-free double-byte text
  struct Case {
    const char *name;
    std::string format, trackNumber, expected;
  };
  const std::vector<Case> cases = {
      {"default format", "%1 - %4", "5", "\x83\x41\x81\x5b - Title"},
      {"every code", "%1|%2|%3|%4|%7|%G|%Y", "5", "\x83\x41\x81\x5b|Album|5|Title|05|Rock|1999"},
      {"trailing percent", "100%", "5", "100"},
      {"unknown code", "%x", "5", "x"},
      {"percent percent", "%%1", "5", "%1"},
      {"two-digit track", "%7", "12", "12"},
      {"empty track", "[%7][%3]", "", "[][]"},
      {"codes are case-sensitive", "%g%y", "5", "gy"},
      {"percent before a lead byte", "%\x83\x41", "5", "\x83\x41"},
      {"lone percent", "%", "5", ""},
      {"no codes", "plain", "5", "plain"},
      {"printf-like codes stay text", "%s%d%n", "5", "sdn"},
  };
  for (const Case &c : cases) {
    a[Attribute::TrackNumber] = c.trackNumber;
    EXPECT_EQ(ExpandLabelFormat(c.format, a), c.expected) << c.name;
  }
}

// Columns 0 to 3: rows 0 and 9; rows 7 and 15; every row; no row.
LabelBitmap knownPattern() {
  LabelBitmap bitmap;
  bitmap.width = 4;
  bitmap.ink.assign(4 * 16, 0);
  // The ink is stored row by row with one byte per pixel, so the pixel at column x, row y is at y
  // * 4 + x.
  auto set = [&](int x, int y) { bitmap.ink[size_t(y) * 4 + x] = 1; };
  set(0, 0);
  set(0, 9);
  set(1, 7);
  set(1, 15);
  for (int y = 0; y < 16; ++y)
    set(2, y);
  return bitmap;
}

// Mirrors the bits: 0x02 becomes 0x40. Within a band this turns the rows top to bottom.
uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    r |= uint8_t(((b >> i) & 1) << (7 - i));
  return r;
}

// Band A holds rows 0 to 7 and band B rows 8 to 15, with the top row in bit 0. In column 0, rows 0
// and 9 give 0x01 and 0x02. Upside down, row y moves to 15 - y, so they land on rows 15 and 6 and
// give 0x80 in band B and 0x40 in band A. The columns keep their order.
TEST(TrackInfo, BandsPackRowsIntoBitsUprightAndUpsideDown) {
  const std::string upright = PackLabelBands(knownPattern(), false);
  const std::string down = PackLabelBands(knownPattern(), true);
  // Band A then band B, one byte per column.
  EXPECT_EQ(bytesAt(upright, 0, 8),
            (std::vector<uint8_t>{0x01, 0x80, 0xFF, 0x00, 0x02, 0x80, 0xFF, 0x00}));
  EXPECT_EQ(bytesAt(down, 0, 8),
            (std::vector<uint8_t>{0x40, 0x01, 0xFF, 0x00, 0x80, 0x01, 0xFF, 0x00}));
  for (size_t x = 0; x < 4; ++x) {
    EXPECT_EQ(uint8_t(down[x]), reversed(uint8_t(upright[4 + x]))) << "column " << x;
    EXPECT_EQ(uint8_t(down[4 + x]), reversed(uint8_t(upright[x]))) << "column " << x;
  }
}

// The width has to fit in the record's single byte 4, so 255 columns are kept. Band B then starts
// at byte 255 of the result, not 300, and its last column is byte 509.
TEST(TrackInfo, BandsKeepTheLeftmost255Columns) {
  LabelBitmap wide;
  wide.width = 300;
  wide.ink.assign(300 * 16, 0);
  wide.ink[254] = 1;                    // row 0 of the last column kept
  wide.ink[255] = 1;                    // row 0 of the first column dropped
  wide.ink[size_t(15) * 300 + 254] = 1; // row 15 of the last column kept
  const std::string bands = PackLabelBands(wide, false);
  ASSERT_EQ(bands.size(), 510u);
  EXPECT_EQ(bands.substr(0, 254), std::string(254, '\0'));
  EXPECT_EQ(uint8_t(bands[254]), 0x01);
  EXPECT_EQ(bands.substr(255, 254), std::string(254, '\0'));
  EXPECT_EQ(uint8_t(bands[509]), 0x80);
}

TEST(TrackInfo, UpsideDownRecordReversesAndSwapsTheBands) {
  const std::string upright = BuildTrackInfo(entry(), labelIn("%1 - %4 %7"));
  const std::string down = BuildTrackInfo(entry(), labelIn("%1 - %4 %7", true));
  const size_t w = uint8_t(upright[4]);
  ASSERT_GT(w, 0u);
  EXPECT_EQ(w, platform::renderLabel("Artist - Title 05", labelIn("").font).width);
  // Only the label's bytes differ between the two records; nothing before byte 512 tells which way
  // up the label was packed.
  EXPECT_EQ(upright.substr(0, 512), down.substr(0, 512));

  bool anyInk = false;
  for (size_t x = 0; x < w; ++x) {
    const auto a = uint8_t(upright[512 + x]), b = uint8_t(upright[512 + w + x]);
    anyInk = anyInk || a != 0 || b != 0;
    EXPECT_EQ(uint8_t(down[512 + x]), reversed(b)) << "column " << x;
    EXPECT_EQ(uint8_t(down[512 + w + x]), reversed(a)) << "column " << x;
  }
  // Without any ink the band comparisons above would hold for a blank label too.
  EXPECT_TRUE(anyInk);
  EXPECT_EQ(upright.substr(512 + 2 * w), std::string(512 - 2 * w, '\0'));
  EXPECT_EQ(down.substr(512 + 2 * w), std::string(512 - 2 * w, '\0'));
}

TEST(TrackInfo, RecordLabelIsTheRecordsLabelBytesAndItsStoredPicture) {
  for (bool upsideDown : {false, true}) {
    const LabelSettings label = labelIn("%1 - %4 %7", upsideDown);
    const std::string record = BuildTrackInfo(entry(), label);
    const RecordLabel picture = BuildRecordLabel(entry(), label);
    ASSERT_EQ(picture.width, uint8_t(record[4]));
    EXPECT_EQ(picture.bands, record.substr(512, 2 * size_t(picture.width)));
  }
  // The stored picture of the upside-down record is the upright one with its rows reversed.
  const RecordLabel upright = BuildRecordLabel(entry(), labelIn("%1 - %4 %7"));
  const RecordLabel down = BuildRecordLabel(entry(), labelIn("%1 - %4 %7", true));
  int ink = 0;
  // The loops run one pixel past each edge, where storedPixel has to return false. Row -1 is
  // compared with row 16, so the mirror rule holds outside the picture as well.
  for (int x = -1; x <= upright.width; ++x)
    for (int row = -1; row <= 16; ++row) {
      ink += upright.storedPixel(x, row) ? 1 : 0;
      EXPECT_EQ(down.storedPixel(x, row), upright.storedPixel(x, 15 - row)) << x << "," << row;
    }
  EXPECT_GT(ink, 0);
  EXPECT_FALSE(upright.storedPixel(-1, 3) || upright.storedPixel(upright.width, 3));
}

TEST(TrackInfo, LabelWiderThan255PixelsIsClipped) {
  const std::string thirty =
      platform::utf8ToCp932("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ");
  TrackAttributes a = entry();
  a[Attribute::Title] = thirty;
  const LabelSettings label = labelIn("%4");
  const LabelBitmap bitmap = platform::renderLabel(thirty, label.font);
  // The clipping is only exercised if the rendered text really is wider than the limit.
  ASSERT_GT(bitmap.width, 255);

  const std::string record = BuildTrackInfo(a, label);
  EXPECT_EQ(uint8_t(record[4]), 255);
  EXPECT_EQ(record.substr(512, 510), PackLabelBands(bitmap, false));
  // Two bands of 255 bytes end at 512 + 510 = 1022, which leaves the last two bytes of the record
  // zero.
  EXPECT_EQ(record.substr(1022), std::string(2, '\0'));
}

// The record goes into a temporary file of INFO, as Write and Relabel create it.
class TrackInfoFile : public ::testing::Test {
protected:
  TempDir dir;
  platform::Folder info;
  void SetUp() override { ASSERT_TRUE(info.open(dir.root()).ok()); }
};

TEST_F(TrackInfoFile, WritesTheWholeRecordIntoItsFile) {
  auto created = info.createTemporary(".r2or-");
  ASSERT_TRUE(created.io.ok());
  EXPECT_TRUE(WriteTrackInfo(entry(), created.fd, labelIn("%1 - %4")).ok());
  // The descriptor is closed before the file is read back, and a failure reported on closing fails
  // the test too. The read limit of 4096 is above the record size, so surplus bytes would be
  // noticed.
  ASSERT_TRUE(platform::closeAfterWrite(created.fd).ok());
  EXPECT_EQ(platform::readFile(dir / created.name, 4096),
            BuildTrackInfo(entry(), labelIn("%1 - %4")));
}

// Writing to a descriptor opened read-only fails with EBADF. That code has to reach the caller
// unchanged, and the existing content must survive.
TEST_F(TrackInfoFile, AFileThatTakesNoBytesGivesTheSystemsReason) {
  ASSERT_TRUE(platform::writeNewFile(dir / "TRACK003.MP3", "keep"));
  const int readOnly = ::open((dir / "TRACK003.MP3").c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  const platform::IoResult io = WriteTrackInfo(entry(), readOnly, noLabel());
  ::close(readOnly);
  EXPECT_FALSE(io.ok());
  EXPECT_EQ(io.error, EBADF);
  EXPECT_EQ(platform::readFile(dir / "TRACK003.MP3", 4096), "keep");
}

} // namespace
