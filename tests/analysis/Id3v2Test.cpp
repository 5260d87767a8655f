/*
 * Pins down how TID3v2 reads a tag at the start of a file: the 10-byte header, the walk over the
 * frames of versions 2.2, 2.3 and 2.4, and the turning of frame contents into CP932 text, a track
 * number, a year and a genre. The tests assemble tags byte by byte with the fixture builders,
 * write them to a temporary file, read them and compare the fields. Damaged input is covered as
 * well: the walk stops or skips a frame, and what was read before stays. Tables of named cases
 * hold the variants, and each case runs as a test of its own.
 */
#include "analysis/Id3v2.h"

#include "Builders.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace fixture;
using namespace std::string_literals;

namespace {

// Parameter rows print as their names (in test listings and CTest's test names).
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  // Takes part only for types that have a name member, through the decltype in the return type;
  // other types keep their usual printing.
  return os << row.name;
}

// A header has 10 bytes, so with 9 the read itself fails, as it does for a missing file or a
// folder. The descriptor count is compared because the failing path must close the file too.
TEST(Id3v2, NineBytesCannotBeRead) {
  TempDir dir;
  TID3v2 tag;
  size_t before = openDescriptors();
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one.
  EXPECT_FALSE(tag.ReadFromFile(dir.write("a.mp3", "ID3\x03\x00\x00\x00\x00\x00"s.substr(0, 9))));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_FALSE(tag.Exists());
  EXPECT_FALSE(tag.ReadFromFile(dir / "missing.mp3"));
  EXPECT_FALSE(tag.ReadFromFile(dir.root()));
}

TEST(Id3v2, TenByteHeaderAloneIsAnEmptyTag) {
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(3, ""))));
  EXPECT_TRUE(tag.Exists());
  EXPECT_EQ(tag.VersionID(), 3);
  // Size includes the 10 header bytes, so an empty tag has size 10 and not 0.
  EXPECT_EQ(tag.Size(), 10);
  EXPECT_EQ(tag.Title(), "");
  EXPECT_EQ(tag.Track(), 0);
}

TEST(Id3v2, NoMarkerIsNoTag) {
  TempDir dir;
  TID3v2 tag;
  // The marker is case-sensitive. The version byte 3 stands in the file, but without the marker it
  // is not taken, so VersionID stays 0.
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", "id3\x03" + zeros(20))));
  EXPECT_FALSE(tag.Exists());
  EXPECT_EQ(tag.Size(), 0);
  EXPECT_EQ(tag.VersionID(), 0);
}

TEST(Id3v2, SizeBytesAreTakenWholeAndATagBeyondTheFileHasSizeZero) {
  TempDir dir;
  TID3v2 tag;
  // 0x01 0x00 0x00 0x7F: 2097152 + 127 + 10, far beyond the file.
  std::string big = "ID3" + bytes({3, 0, 0, 1, 0, 0, 0x7F}) + frame3("TIT2", latin("x"));
  // The tag still counts as present, but with size 0 its frames are not read, although the title
  // frame is complete in the file.
  ASSERT_TRUE(tag.ReadFromFile(dir.write("big.mp3", big)));
  EXPECT_TRUE(tag.Exists());
  EXPECT_EQ(tag.Size(), 0);
  EXPECT_EQ(tag.Title(), "");
  // 0x00 0x00 0x01 0x80: the top bit is not masked, 128 + 128 + 10 = 266.
  std::string body = padded(frame3("TIT2", latin("x")), 256);
  std::string exact = "ID3" + bytes({3, 0, 0, 0, 0, 1, 0x80}) + body;
  ASSERT_TRUE(tag.ReadFromFile(dir.write("exact.mp3", exact)));
  EXPECT_EQ(tag.Size(), 266); // equal to the file's size: accepted
  EXPECT_EQ(tag.Title(), "x");
}

TEST(Id3v2, ReadsTheSevenFramesOfVersion3) {
  TempDir dir;
  // In COMM, "eng" is the language and the zero after it ends an empty description; neither
  // reaches the comment. TXXX is not among the frames that are read and must not disturb the
  // others, and the 40 zeros are padding.
  std::string body = frame3("TIT2", latin("Title")) + frame3("TPE1", latin("Artist")) +
                     frame3("TALB", latin("Album")) + frame3("TRCK", latin("3/12")) +
                     frame3("TYER", latin("1998")) + frame3("TCON", latin("(17)Rock")) +
                     frame3("COMM", latin(std::string("eng\0A comment", 13))) +
                     frame3("TXXX", latin("other")) + zeros(40);
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(3, body) + fill(500, 'a'))));
  // The padding belongs to the tag, the 500 bytes after it do not.
  EXPECT_EQ(tag.Size(), static_cast<int32_t>(10 + body.size()));
  EXPECT_EQ(tag.Title(), "Title");
  EXPECT_EQ(tag.Artist(), "Artist");
  EXPECT_EQ(tag.Album(), "Album");
  // Only the part before the slash is the track; the total is dropped.
  EXPECT_EQ(tag.Track(), 3);
  EXPECT_EQ(tag.Year(), "1998");
  EXPECT_EQ(tag.Genre(), "Rock");
  EXPECT_EQ(tag.Comment(), "A comment");
}

// The content is a whole TIT2 content, starting with its encoding byte; the title is the expected
// CP932 text.
struct TextCase {
  const char *name;
  std::string content;
  std::string title;
};
class Id3v2TitleText : public ::testing::TestWithParam<TextCase> {};

TEST_P(Id3v2TitleText, IsDecodedToCp932AndTrimmed) {
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(
      tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(3, frame3("TIT2", GetParam().content)))));
  EXPECT_EQ(tag.Title(), GetParam().title);
}

// The first content byte selects the decoding: 0 keeps the bytes as they are, 1 is UTF-16 that is
// little-endian unless a mark says otherwise, 2 is big-endian UTF-16 and 3 is UTF-8. Another value
// is no encoding byte and stays in the text. Blanks go at both ends. What has no CP932 form
// becomes a single question mark, also for a surrogate pair. Some literals are split because a hex
// escape would otherwise swallow a following letter such as a or b.
INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v2TitleText,
    ::testing::Values(
        TextCase{"ZeroThenTwelveLetters", latin("abcdefghijkl"), "abcdefghijkl"},
        TextCase{"BlanksAtBothEndsGo", latin(" \t Title \x01"), "Title"},
        TextCase{"InnerZeroStays", latin(std::string("ab\0cd", 5)), std::string("ab\0cd", 5)},
        // Shift-JIS "表示" (0x95 0x5C 0x8E 0xA6): a second byte 0x5C stays as it is.
        TextCase{"ShiftJisKeptAsBytes", latin("\x95\x5C\x8E\xA6"), "\x95\x5C\x8E\xA6"},
        TextCase{"Utf16LittleEndianWithMark", "\x01" + utf16le(u"Hello") + zeros(2), "Hello"},
        TextCase{"Utf16BigEndianWithMark", "\x01" + utf16be(u"Hello"), "Hello"},
        TextCase{"Utf16WithoutMarkIsLittleEndian", "\x01" + utf16le(u"Hi", false), "Hi"},
        TextCase{"Utf16BigEndianEncoding2", "\x02" + utf16be(u"Big", false), "Big"},
        // "表" U+8868 in CP932 is 0x95 0x5C; "♪" U+266A is 0x81 0xF4.
        TextCase{"Utf16Japanese", "\x01" + utf16le(u"\u8868\u266A"), "\x95\x5C\x81\xF4"},
        TextCase{"Utf16NoCp932FormIsQuestionMark", "\x01" + utf16le(u"a\u00E9b"), "a?b"},
        TextCase{"Utf16SurrogatePairWithoutCp932Form", "\x01" + utf16le(u"a\U0001F600b"), "a?b"},
        TextCase{"Utf16UnpairedSurrogate",
                 "\x01" + utf16le(u"a") + bytes({0x00, 0xD8}) + utf16le(u"b", false), "a?b"},
        TextCase{"Utf16OddByteDropped", "\x01" + utf16le(u"ab") + "c", "ab"},
        TextCase{"Utf8",
                 "\x03"
                 "\xE8\xA1\xA8 ok",
                 "\x95\x5C ok"},
        TextCase{"Utf8WithMark",
                 "\x03"
                 "\xEF\xBB\xBFok",
                 "ok"},
        TextCase{"Utf8InvalidByte",
                 "\x03"
                 "a\xFF"
                 "b",
                 "a?b"},
        TextCase{"UnknownEncodingKeepsBytes",
                 "\x7F"
                 "abc",
                 "\x7F"
                 "abc"},
        TextCase{"EmptyContent", "", ""}),
    [](const auto &info) { return info.param.name; });

// How the frame walk ends or goes on: the texts it took from a tag of the given version, flags
// and body (the whole file is the tag).
struct WalkCase {
  const char *name;
  int version;
  // The flag byte of the tag header; 0x40 announces an extended header before the first frame.
  int flags;
  std::string body;
  // An empty string means that the frame was not reached, was not taken or was itself empty.
  std::string title, artist, album;
};
class Id3v2Walk : public ::testing::TestWithParam<WalkCase> {};
TEST_P(Id3v2Walk, TakesTheFramesItReaches) {
  const WalkCase &c = GetParam();
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(c.version, c.body, c.flags))));
  EXPECT_EQ(tag.Title(), c.title);
  EXPECT_EQ(tag.Artist(), c.artist);
  EXPECT_EQ(tag.Album(), c.album);
}
// A later frame replaces an earlier one of the same kind, even with nothing. The walk ends at a
// zero where a frame name should start, at a header or content running past the end, and at a size
// that is negative as a signed number: 0xFFFFFFF0 is -16. The extended header's size counts
// differently by version: 6 means 4 + 6 = 10 bytes to skip in version 3, but 6 in all in version
// 4. Mixing the two up would start the walk in the wrong place and lose the title.
INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v2Walk,
    ::testing::Values(
        WalkCase{"LastOfTwoTitleFramesWins", 3, 0,
                 frame3("TIT2", latin("first")) + frame3("TIT2", latin("second")), "second", "",
                 ""},
        WalkCase{"EmptyFrameEmptiesItsTextAndTheWalkGoesOn", 3, 0,
                 frame3("TIT2", latin("gone")) + frame3("TIT2", "") + frame3("TPE1", latin("A")),
                 "", "A", ""},
        WalkCase{"PaddingEndsTheWalk", 3, 0,
                 frame3("TIT2", latin("kept")) + zeros(20) + frame3("TPE1", latin("never")), "kept",
                 "", ""},
        // The tag, and with it the file, ends inside the third frame's header.
        WalkCase{"FrameHeaderCutOffByTheFileEndKeepsEarlierFrames", 3, 0,
                 frame3("TIT2", latin("kept")) + frame3("TPE1", latin("artist")) + "TALB" +
                     zeros(2),
                 "kept", "artist", ""},
        WalkCase{"FrameContentCutOffIsNotTaken", 3, 0,
                 frame3("TIT2", latin("kept")) + "TPE1" + be32(100) + zeros(2) + latin("short"),
                 "kept", "", ""},
        WalkCase{"NegativeFrameSizeEndsTheWalk", 3, 0,
                 frame3("TIT2", latin("kept")) + "TPE1" + be32(0xFFFFFFF0) + zeros(2) +
                     latin("artist") + zeros(30),
                 "kept", "", ""},
        // v2.3 extended header: size 6 (not counting its 4 size bytes), flags, padding size.
        WalkCase{"Version3ExtendedHeaderIsSkipped", 3, 0x40,
                 be32(6) + zeros(6) + frame3("TIT2", latin("after extended")), "after extended", "",
                 ""},
        // v2.4 extended header: its whole size (6), sync-safe, then one flag byte count and flags.
        WalkCase{"Version4ExtendedHeaderIsSkipped", 4, 0x40,
                 syncsafe(6) + bytes({1, 0}) + frame4("TIT2", latin("v4 after extended")),
                 "v4 after extended", "", ""}),
    [](const auto &info) { return info.param.name; });

TEST(Id3v2, LongFrameGivesItsFirst250BytesAndTheWalkGoesOn) {
  TempDir dir;
  TID3v2 tag;
  std::string comment = latin("eng") + '\0' + fill(120, 'a') + fill(176, 'b'); // 300 bytes
  std::string body = frame3("COMM", comment) + frame3("TIT2", latin("after"));
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(3, body))));
  // The 250 bytes include the encoding byte and the language (4) and the zero of the empty
  // description (1), so after 120 times a there is room for 125 times b.
  EXPECT_EQ(tag.Comment(), fill(120, 'a') + fill(250 - 4 - 1 - 120, 'b'));
  // The walk must move on by the frame's full size, not by the 250 bytes taken; otherwise it would
  // look for the next header inside the comment.
  EXPECT_EQ(tag.Title(), "after");
}

// The text of a TRCK frame and the track it must give, which is one byte, from 0 to 255; 0 also
// stands for text that is no number.
struct NumberCase {
  const char *name;
  std::string text;
  int track;
};
class Id3v2Track : public ::testing::TestWithParam<NumberCase> {};
TEST_P(Id3v2Track, FromTrckText) {
  // Checks the conversion alone and then through a whole file, so that a failure shows which of
  // the two is at fault.
  EXPECT_EQ(id3v2::trackFromText(GetParam().text), GetParam().track) << GetParam().text;
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(
      tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(3, frame3("TRCK", latin(GetParam().text))))));
  EXPECT_EQ(tag.Track(), GetParam().track);
}
// Outer blanks are dropped and the text is cut at the slash, but a blank left before the slash
// spoils the number: "4 /9" gives 0. The prefixes $, x and 0x mean hexadecimal, while a leading
// zero does not mean octal: "-010" is -10. The value must fit a signed 32-bit number, and its low
// byte is the track: 300 gives 300 - 256 = 44, -1 gives 255 and -10 gives 246.
INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v2Track,
    ::testing::Values(NumberCase{"OfTotal", "3/12", 3}, NumberCase{"Plain", "12", 12},
                      NumberCase{"LeadingZero", "07", 7}, NumberCase{"Empty", "", 0},
                      NumberCase{"Word", "one", 0}, NumberCase{"LowByte", "300", 44},
                      NumberCase{"Dollar", "$1F", 31}, NumberCase{"ZeroX", "0x10", 16},
                      NumberCase{"X", "xff", 255}, NumberCase{"Plus", "+5", 5},
                      NumberCase{"Minus", "-1", 255}, NumberCase{"SpaceBeforeSlash", "4 /9", 0},
                      NumberCase{"Overflow", "4294967296", 0},
                      NumberCase{"Int32Max", "2147483647", 255},
                      NumberCase{"BeyondInt32", "2147483648", 0}, NumberCase{"SlashFirst", "/5", 0},
                      NumberCase{"Blanks", "  8  ", 8},
                      // A sign before a hexadecimal prefix makes no number.
                      NumberCase{"MinusDollar", "-$10", 0}, NumberCase{"PlusDollar", "+$10", 0},
                      NumberCase{"MinusZeroX", "-0x10", 0}, NumberCase{"PlusX", "+X10", 0},
                      NumberCase{"MinusZeroDecimal", "-010", 246}),
    [](const auto &info) { return info.param.name; });

// The text of a TCON frame and the genre name it must give.
struct GenreCase {
  const char *name;
  std::string text;
  std::string genre;
};
class Id3v2Genre : public ::testing::TestWithParam<GenreCase> {};
TEST_P(Id3v2Genre, FromTconText) {
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(
      tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(3, frame3("TCON", latin(GetParam().text))))));
  EXPECT_EQ(tag.Genre(), GetParam().genre);
}
// The name is what follows the last closing parenthesis. So "(17)(13)Rock" gives "Rock", and "Rock
// (live)" gives nothing because nothing follows. A number alone is not looked up in the genre
// table: "(13)" gives an empty genre.
INSTANTIATE_TEST_SUITE_P(Cases, Id3v2Genre,
                         ::testing::Values(GenreCase{"NumberOnly", "(13)", ""},
                                           GenreCase{"NumberAndName", "(13)Pop", "Pop"},
                                           GenreCase{"Name", "Pop", "Pop"},
                                           GenreCase{"TwoNumbers", "(17)(13)Rock", "Rock"},
                                           GenreCase{"ParenthesisAtEnd", "Rock (live)", ""}),
                         [](const auto &info) { return info.param.name; });

TEST(Id3v2, CommentKeepsANonEmptyDescription) {
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(
      dir.write("a.mp3", id3v2Tag(3, frame3("COMM", latin(std::string("jpnDesc\0Text", 12)))))));
  // The 3 language bytes go, but a description that is not empty stays in front of the text with
  // the zero between them: 4 + 1 + 4 = 9 bytes.
  EXPECT_EQ(tag.Comment(), std::string("Desc\0Text", 9));
  // UTF-16: the description and the text each bring their own byte-order mark.
  std::string utf16 = "\x01"
                      "eng" +
                      utf16le(u"D") + zeros(2) + utf16be(u"Body");
  ASSERT_TRUE(tag.ReadFromFile(dir.write("b.mp3", id3v2Tag(3, frame3("COMM", utf16)))));
  // The byte order changes from little-endian to big-endian between the two parts, so each must be
  // decoded by its own mark. The two-byte terminator becomes a single zero.
  EXPECT_EQ(tag.Comment(), std::string("D\0Body", 6));
  std::string empty = "\x01"
                      "eng" +
                      utf16le(u"") + zeros(2) + utf16le(u"Only");
  ASSERT_TRUE(tag.ReadFromFile(dir.write("c.mp3", id3v2Tag(3, frame3("COMM", empty)))));
  // An empty description goes together with its terminator, so the comment starts with the text
  // itself.
  EXPECT_EQ(tag.Comment(), "Only");
}

TEST(Id3v2, Version4FramesHaveSyncSafeSizes) {
  TempDir dir;
  TID3v2 tag;
  // The length is chosen above 127, where the two ways of reading a size part: 0x01 0x49 is 128 +
  // 73 = 201 sync-safe, but 329 as a plain number, which would carry the walk past the artist
  // frame.
  std::string longTitle = latin(fill(200, 'a')); // 201 bytes: sync-safe 0x01 0x49
  std::string body = frame4("TIT2", longTitle) +
                     frame4("TPE1", "\x03"
                                    "Artist") +
                     frame4("TDRC", latin("2004-05-06")) + frame4("TRCK", latin("2")) +
                     frame4("TCON", latin("Pop")) + frame4("COMM", latin(std::string("eng\0c", 5)));
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(4, body))));
  EXPECT_EQ(tag.VersionID(), 4);
  EXPECT_EQ(tag.Title(), fill(200, 'a'));
  EXPECT_EQ(tag.Artist(), "Artist");
  EXPECT_EQ(tag.Year(), "2004"); // the recording time's year when there is no TYER
  EXPECT_EQ(tag.Track(), 2);
  EXPECT_EQ(tag.Genre(), "Pop");
  EXPECT_EQ(tag.Comment(), "c");
}

TEST(Id3v2, Version4PrefersTyerToTdrc) {
  TempDir dir;
  TID3v2 tag;
  // TDRC comes second on purpose: if the last frame simply won, the year would be 2004.
  std::string body = frame4("TYER", latin("1999")) + frame4("TDRC", latin("2004"));
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(4, body))));
  EXPECT_EQ(tag.Year(), "1999");
  // In version 3 the recording time is not a frame of the format.
  ASSERT_TRUE(tag.ReadFromFile(dir.write("b.mp3", id3v2Tag(3, frame3("TDRC", latin("2004"))))));
  EXPECT_EQ(tag.Year(), "");
}

// The bytes a writer stores under unsynchronisation: a zero after every 0xFF that a zero or a
// byte of 0xE0 or more follows, and after a 0xFF at the end.
std::string unsynchronised(std::string_view plain) {
  // For example, the bytes FF E0 become FF 00 E0, while FF 41 stays as it is. The test for the
  // last byte comes first, so that the byte after it is never looked at. The casts are needed
  // because a plain char may be signed, and 0xFF would then compare as -1.
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    out += plain[i];
    if (static_cast<unsigned char>(plain[i]) == 0xFF &&
        (i + 1 == plain.size() || plain[i + 1] == 0 ||
         static_cast<unsigned char>(plain[i + 1]) >= 0xE0))
      out += '\0';
  }
  return out;
}
// An ID3v2.4 frame with format flags (the second flag byte); `content` as stored.
std::string frame4With(int format, std::string_view id, std::string_view content) {
  // The size is that of the content as stored, including a group byte, a data length and the zeros
  // put in by unsynchronisation.
  return std::string(id) + syncsafe(static_cast<uint32_t>(content.size())) + bytes({0, format}) +
         std::string(content);
}

// Where the ID3v2.4 fields and the undoing of unsynchronisation differ from a plain ID3v2.3
// frame: the tag (version, header flags, body as stored) in, the title, year and genre out.
struct FieldCase {
  const char *name;
  int version;
  // The flag byte of the tag header; 0x80 says that the tag is unsynchronised.
  int flags;
  // Already in its stored form: the test adds only the tag header.
  std::string body;
  std::string title, year, genre;
};
class Id3v2Fields : public ::testing::TestWithParam<FieldCase> {};
TEST_P(Id3v2Fields, AreReadAsWritten) {
  const FieldCase &c = GetParam();
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(c.version, c.body, c.flags))));
  EXPECT_EQ(tag.Title(), c.title);
  EXPECT_EQ(tag.Year(), c.year);
  EXPECT_EQ(tag.Genre(), c.genre);
}
const std::string kFFE0 = "a\xFF\xE0z";        // a text whose 0xFF a writer must protect
const std::string kFF00E0 = "a\xFF\x00\xE0z"s; // the same as stored under unsynchronisation
const std::string kAB = "\x82\x60\x82\x61";    // "ＡＢ" in CP932; U+FF21 U+FF22 in UTF-16
// In version 4 unsynchronisation is undone frame by frame, and only where a frame or the tag asks
// for it. In versions 2 and 3 the whole body is restored before any frame header is parsed. The
// 255-byte content shows why: its size ends in FF and zero flags follow, so a zero is inserted
// inside the frame header, and parsing the stored bytes would shift all that comes after. That
// title has 249 letters because 250 content bytes are taken and the first is the encoding byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v2Fields,
    ::testing::Values(
        // The recording time of ID3v2.4 gives its year.
        FieldCase{"RecordingDate", 4, 0, frame4("TDRC", latin("2004-05-06")), "", "2004", ""},
        FieldCase{"RecordingTime", 4, 0, frame4("TDRC", latin("2004-05-06T12:30:00")), "", "2004",
                  ""},
        FieldCase{"RecordingYear", 4, 0, frame4("TDRC", latin("1999")), "", "1999", ""},
        FieldCase{"RecordingTimeInUtf16", 4, 0,
                  frame4("TDRC", "\x01" + utf16le(u"2004-05") + zeros(2)), "", "2004", ""},
        FieldCase{"RecordingTimeNotADateStays", 4, 0, frame4("TDRC", latin("May 04")), "", "May 04",
                  ""},
        // Of several genres (each ended by a zero byte) the first.
        FieldCase{"GenresFirstOfTwo", 4, 0, frame4("TCON", latin("Rock\0Pop"s)), "", "", "Rock"},
        FieldCase{"GenresFirstOfThreeInUtf16", 4, 0,
                  frame4("TCON", "\x01" + utf16le(u"Rock") + zeros(2) + utf16le(u"Pop") + zeros(2) +
                                     utf16le(u"Jazz")),
                  "", "", "Rock"},
        FieldCase{"GenresFirstThenItsNumberGoes", 4, 0, frame4("TCON", latin("(13)Pop\0Rock"s)), "",
                  "", "Pop"},
        FieldCase{"GenresOfVersion3Too", 3, 0, frame3("TCON", latin("Rock\0Pop"s)), "", "", "Rock"},
        // ID3v2.4 frames: unsynchronisation (0x02), a data length (0x01), a group byte (0x40); a
        // data length of 48 is sync-safe 00 00 00 30, a "0" that would stay in the text.
        FieldCase{"V4FrameUnsynchronised", 4, 0, frame4With(0x02, "TIT2", latin(kFF00E0)), kFFE0,
                  "", ""},
        FieldCase{"V4FrameNotUnsynchronisedKeepsItsZero", 4, 0, frame4("TIT2", latin(kFF00E0)),
                  kFF00E0, "", ""},
        FieldCase{"V4FrameUnsynchronisedWithDataLength", 4, 0,
                  frame4With(0x03, "TIT2", syncsafe(6) + latin(kFF00E0)) +
                      frame4With(0x02, "TDRC", latin("2001")),
                  kFFE0, "2001", ""},
        FieldCase{"V4DataLengthIsSkipped", 4, 0,
                  frame4With(0x01, "TIT2", syncsafe(48) + latin(fill(47, 't'))), fill(47, 't'), "",
                  ""},
        FieldCase{"V4GroupByteAndDataLengthAreSkipped", 4, 0,
                  frame4With(0x41, "TIT2", "G" + syncsafe(48) + latin(fill(47, 't'))),
                  fill(47, 't'), "", ""},
        FieldCase{"V4TagFlagUnsynchronisesEveryFrame", 4, 0x80,
                  frame4("TIT2", latin(kFF00E0)) + frame4("TCON", latin("Pop")), kFFE0, "", "Pop"},
        FieldCase{"V4CompressedFrameIsNotTakenAndTheWalkGoesOn", 4, 0,
                  frame4With(0x09, "TIT2", syncsafe(20) + "x\x9C\x01\x02") +
                      frame4("TCON", latin("Pop")),
                  "", "", "Pop"},
        // ID3v2.3 and 2.2: the whole tag after its header is unsynchronised, frame headers too.
        FieldCase{"V3TagUnsynchronisedUtf16", 3, 0x80,
                  unsynchronised(frame3("TIT2", "\x01" + utf16le(u"\uFF21\uFF22") + zeros(2)) +
                                 frame3("TYER", latin("1998"))),
                  kAB, "1998", ""},
        // A content of 255 bytes: its size ends in 0xFF, followed by the zero flags.
        FieldCase{
            "V3TagUnsynchronisedFrameSize", 3, 0x80,
            unsynchronised(frame3("TIT2", latin(fill(254, 'a'))) + frame3("TCON", latin(kFFE0))),
            fill(249, 'a'), "", kFFE0},
        FieldCase{"V3WithoutFlagKeepsItsZero", 3, 0, frame3("TIT2", latin(kFF00E0)), kFF00E0, "",
                  ""},
        FieldCase{"V2TagUnsynchronised", 2, 0x80,
                  unsynchronised(frame2("TT2", latin(kFFE0)) + frame2("TYE", latin("1990"))), kFFE0,
                  "1990", ""}),
    [](const auto &info) { return info.param.name; });

// Version 2 frames have names of three letters and a header without flags, so their names need a
// mapping of their own to the same seven fields. Text decoding, the cut at the slash and the genre
// rule are the same as in the later versions.
TEST(Id3v2, Version2HasSixByteFrameHeaders) {
  TempDir dir;
  TID3v2 tag;
  std::string body = frame2("TT2", latin("Title")) + frame2("TP1", "\x01" + utf16le(u"Artist")) +
                     frame2("TAL", latin("Album")) + frame2("TRK", latin("4/10")) +
                     frame2("TYE", latin("1997")) + frame2("TCO", latin("(13)")) +
                     frame2("COM", latin(std::string("eng\0Note", 8))) + zeros(10);
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(2, body))));
  EXPECT_EQ(tag.VersionID(), 2);
  EXPECT_EQ(tag.Title(), "Title");
  EXPECT_EQ(tag.Artist(), "Artist");
  EXPECT_EQ(tag.Album(), "Album");
  EXPECT_EQ(tag.Track(), 4);
  EXPECT_EQ(tag.Year(), "1997");
  // The frame holds "(13)", a number with no name after it.
  EXPECT_EQ(tag.Genre(), "");
  EXPECT_EQ(tag.Comment(), "Note");
}

TEST(Id3v2, OtherVersionsExistWithoutTexts) {
  TempDir dir;
  TID3v2 tag;
  // Versions outside 2 to 4 have no known frame layout, so the title frame must be left unread
  // even though it is well formed as version 3.
  for (int version : {0, 1, 5, 255}) {
    ASSERT_TRUE(
        tag.ReadFromFile(dir.write("a.mp3", id3v2Tag(version, frame3("TIT2", latin("x"))))));
    EXPECT_TRUE(tag.Exists());
    EXPECT_EQ(tag.VersionID(), version);
    // The size stays valid for an unknown version, so the tag can still be skipped. The frame has
    // 12 bytes: a header of 10, the encoding byte and the letter.
    EXPECT_EQ(tag.Size(), 10 + 12);
    EXPECT_EQ(tag.Title(), "");
  }
}

TEST(Id3v2, RereadResetsEverything) {
  TempDir dir;
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(
      dir.write("a.mp3", id3v2Tag(3, frame3("TIT2", latin("x")) + frame3("TRCK", latin("5"))))));
  EXPECT_EQ(tag.Track(), 5);
  // The second file has no marker, and the object still holds the first file's title and track;
  // both must be cleared, and so must the size, which would otherwise skip bytes that are no tag.
  ASSERT_TRUE(tag.ReadFromFile(dir.write("b.mp3", fill(64, 'z'))));
  EXPECT_FALSE(tag.Exists());
  EXPECT_EQ(tag.Title(), "");
  EXPECT_EQ(tag.Track(), 0);
  EXPECT_EQ(tag.Size(), 0);
}

// A setter removes blanks and zeros only at the end. The leading space stays, unlike in text read
// from a frame, which is trimmed at both ends.
TEST(Id3v2, SettersTrimTrailingBlanks) {
  TID3v2 tag;
  tag.FSetTitle(std::string(" a \0", 4));
  EXPECT_EQ(tag.Title(), " a");
}

} // namespace
