/*
 * Pins down how TID3v1 reads the 128-byte tag block at the end of a file: where the block must
 * stand, how its text is trimmed, when the comment's last byte is a track number, and which name a
 * genre number gets. Most tests build a tag from V1Fields, write it to a temporary file, read it
 * back and compare the fields. A successful read and a found tag are separate results:
 * ReadFromFile can return true while Exists is false, and then the fields hold their defaults.
 */
#include "analysis/Id3v1.h"

#include "Builders.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace fixture;

namespace {

// Parameter rows print as their names (in test listings and CTest's test names).
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  // The decltype in the return type limits this operator to types with a name member; its comma
  // expression yields the type of os, a stream reference.
  return os << row.name;
}

// One comment slot and what must be read from it. Version 2 means that the slot's last byte is a
// track number and the comment has 28 bytes at most; version 1 means that all 30 bytes are comment
// and the track is 0.
struct VersionCase {
  const char *name;
  std::string commentSlot; // the 30 comment bytes
  int version;
  int track;
  std::string comment;
};

class Id3v1Version : public ::testing::TestWithParam<VersionCase> {};

// The comment slot starts at byte 97 of the tag (3 + 30 + 30 + 30 + 4), so its last two bytes are
// bytes 125 and 126.
TEST_P(Id3v1Version, FollowsBytes125And126) {
  const VersionCase &c = GetParam();
  TempDir dir;
  V1Fields f;
  f.title = "T";
  f.comment = c.commentSlot;
  // The 300 bytes in front show that the tag is located from the end of the file.
  std::string path = dir.write("a.mp3", fill(300, 'x') + id3v1Tag(f));
  TID3v1 tag;
  ASSERT_TRUE(tag.ReadFromFile(path));
  EXPECT_TRUE(tag.Exists());
  EXPECT_EQ(tag.VersionID(), c.version);
  EXPECT_EQ(tag.Track(), c.track);
  EXPECT_EQ(tag.Comment(), c.comment);
}

// Exactly 28 characters, so that the two appended to it land on bytes 125 and 126.
const std::string k28 = "abcdefghijklmnopqrstuvwxyz01";
// Strings holding a zero byte are given their length, since a plain literal would end at the zero.
// In SpaceThenX the letter x is taken as the number 120, its character code. In the case with the
// inner zero, 5 + 25 bytes fill the slot and only the trailing spaces go.
INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v1Version,
    ::testing::Values(VersionCase{"ZeroThenSeven", k28 + std::string("\0\x07", 2), 2, 7, k28},
                      VersionCase{"BothZero", k28 + std::string("\0\0", 2), 1, 0, k28},
                      VersionCase{"SpaceThenX", k28 + " x", 2, 120, k28},
                      VersionCase{"BothSpaces", k28 + "  ", 1, 0, k28},
                      VersionCase{"LetterThenZero", k28 + std::string("Q\0", 2), 1, 0, k28 + "Q"},
                      VersionCase{"FullComment", k28 + "YZ", 1, 0, k28 + "YZ"},
                      VersionCase{"CommentZeroInsideStays",
                                  std::string("ab\0cd", 5) + std::string(25, ' '), 1, 0,
                                  std::string("ab\0cd", 5)}),
    [](const auto &info) { return info.param.name; });

// The slot is what is handed to the tag builder, the title what the reader must return for it.
struct TitleCase {
  const char *name;
  std::string slot;
  std::string title;
};
class Id3v1Title : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Id3v1Title, TrimsTrailingBlanksOnly) {
  TempDir dir;
  V1Fields f;
  f.title = GetParam().slot;
  TID3v1 tag;
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", id3v1Tag(f))));
  EXPECT_EQ(tag.Title(), GetParam().title);
}

// Trailing bytes from 0x00 to 0x20 count as blanks, so 0x01, 0x1F and 0x20 go together. Trimming
// stops at the first other byte from the end: the Shift-JIS row ends in 0x40 and loses nothing,
// although those two bytes show as a space. A zero inside the text does not end it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v1Title,
    ::testing::Values(TitleCase{"FourLetters", "abcd", "abcd"},
                      TitleCase{"InnerZeroKept", std::string("abcd\0efgh", 9),
                                std::string("abcd\0efgh", 9)},
                      TitleCase{"ThirtySpaces", std::string(30, ' '), ""},
                      TitleCase{"ControlBytesTrimmed", "ab\x01\x1f\x20", "ab"},
                      TitleCase{"LeadingBlanksKept", "  ab", "  ab"},
                      TitleCase{"FullSlot", std::string(30, 'z'), std::string(30, 'z')},
                      // 0x5C as a second byte ("表") and a trailing 0x81 0x40 (ideographic space)
                      TitleCase{"ShiftJisBytesStay", "\x95\x5C\x81\x40", "\x95\x5C\x81\x40"}),
    [](const auto &info) { return info.param.name; });

TEST(Id3v1, ReadsEveryField) {
  TempDir dir;
  V1Fields f{"Title", "Artist", "Album", "1999", "Comment", 17};
  TID3v1 tag;
  // The track is passed beside the fields because it takes the place of the comment's last byte.
  ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", fill(1000, 0) + id3v11(f, 5))));
  EXPECT_TRUE(tag.Exists());
  EXPECT_EQ(tag.Title(), "Title");
  EXPECT_EQ(tag.Artist(), "Artist");
  EXPECT_EQ(tag.Album(), "Album");
  EXPECT_EQ(tag.Year(), "1999");
  EXPECT_EQ(tag.Comment(), "Comment");
  EXPECT_EQ(tag.Track(), 5);
  EXPECT_EQ(tag.GenreID(), 17);
  EXPECT_EQ(tag.Genre(), "Rock");
}

// A read fails only where the last 128 bytes cannot be had; a tag is found only in exactly them.
TEST(Id3v1, ReadsAndFindsATagOnlyInTheLast128Bytes) {
  TempDir dir;
  V1Fields only, early;
  only.title = "Only";
  early.title = "early";
  const struct {
    const char *what;
    std::string path;
    bool read, exists;
    std::string title;
  } cases[] = {
      {"a file of 127 bytes", dir.write("127.mp3", id3v1Tag({}).substr(0, 127)), false, false, ""},
      {"a missing file", dir / "missing.mp3", false, false, ""},
      {"a folder", dir.root(), false, false, ""},
      {"a file of 128 bytes that is only a tag", dir.write("128.mp3", id3v1Tag(only)), true, true,
       "Only"},
      {"a tag one byte before the end", dir.write("129.mp3", id3v1Tag(early) + "!"), true, false,
       ""},
  };
  // 127 bytes cannot be read at all. With one byte after the tag the read works, but the last 128
  // bytes then start at "AG", so no tag is found. Genre 255 is expected in each row, the row with
  // a tag included, because its fields leave the genre unset.
  for (const auto &c : cases) {
    TID3v1 tag;
    EXPECT_EQ(tag.ReadFromFile(c.path), c.read) << c.what;
    EXPECT_EQ(tag.Exists(), c.exists) << c.what;
    EXPECT_EQ(tag.Title(), c.title) << c.what;
    EXPECT_EQ(tag.GenreID(), 255) << c.what;
  }
}

TEST(Id3v1, OnlyUpperCaseTagMarksATag) {
  for (std::string marker : {"tag", "TAg", "XAG", "ID3"}) {
    TempDir dir;
    V1Fields f;
    f.title = "x";
    std::string block = id3v1Tag(f);
    // Three bytes replace three, so the block keeps its 128 bytes and only the marker can be the
    // reason for finding no tag.
    block.replace(0, 3, marker);
    TID3v1 tag;
    ASSERT_TRUE(tag.ReadFromFile(dir.write("a.mp3", block))) << marker;
    EXPECT_FALSE(tag.Exists()) << marker;
    // Without a tag the version is 1, not 0; callers have to ask Exists.
    EXPECT_EQ(tag.VersionID(), 1);
    EXPECT_EQ(tag.GenreID(), 255);
    EXPECT_EQ(tag.Genre(), "");
    EXPECT_EQ(tag.Title(), "");
  }
}

TEST(Id3v1, GenreNamesAtTheEdgesOfTheTable) {
  TempDir dir;
  TID3v1 tag;
  // 147 is the last number with a name; 148 and 255 must give an empty name instead of reaching
  // past the table. One tag object serves all rows, so the name found for 147 must not linger when
  // 148 is read.
  for (auto [id, name] : std::initializer_list<std::pair<int, const char *>>{{0, "Blues"},
                                                                             {79, "Hard Rock"},
                                                                             {80, "Folk"},
                                                                             {147, "Synthpop"},
                                                                             {148, ""},
                                                                             {255, ""}}) {
    V1Fields f;
    f.genre = id;
    ASSERT_TRUE(tag.ReadFromFile(dir.write("g.mp3", id3v1Tag(f))));
    EXPECT_EQ(tag.Genre(), name) << id;
  }
}

TEST(Id3v1, GenreTableHoldsTheWinampNames) {
  ASSERT_EQ(MusicGenre.size(), 148u);
  // Odd spellings such as "Psychadelic", "Bebob", "Progessive Rock" and "Trash Metal" are expected
  // as they stand; correcting one in the table fails this test.
  const std::pair<int, const char *> spellings[] = {{0, "Blues"},
                                                    {7, "Hip-Hop"},
                                                    {12, "Other"},
                                                    {13, "Pop"},
                                                    {17, "Rock"},
                                                    {25, "Euro-Techno"},
                                                    {29, "Jazz+Funk"},
                                                    {40, "AlternRock"},
                                                    {62, "Pop/Funk"},
                                                    {64, "Native American"},
                                                    {67, "Psychadelic"},
                                                    {71, "Lo-Fi"},
                                                    {78, "Rock & Roll"},
                                                    {79, "Hard Rock"},
                                                    {80, "Folk"},
                                                    {81, "Folk-Rock"},
                                                    {85, "Bebob"},
                                                    {92, "Progessive Rock"},
                                                    {93, "Psychedelic Rock"},
                                                    {123, "A capella"},
                                                    {125, "Dance Hall"},
                                                    {126, "Goa"},
                                                    {127, "Drum & Bass"},
                                                    {128, "Club-House"},
                                                    {132, "BritPop"},
                                                    {136, "Christian Gangsta Rap"},
                                                    {144, "Trash Metal"},
                                                    {145, "Anime"},
                                                    {146, "JPop"},
                                                    {147, "Synthpop"}};
  for (auto [id, name] : spellings)
    EXPECT_EQ(MusicGenre[id], name) << id;
  // Genre returns an empty string for a number outside the table, so no entry inside it may be
  // empty.
  for (auto name : MusicGenre)
    EXPECT_FALSE(name.empty());
}

TEST(Id3v1, RereadingGivesTheSameAndATaglessFileResets) {
  TempDir dir;
  V1Fields f{"Title", "Artist", "Album", "2001", "Note", 13};
  std::string tagged = dir.write("t.mp3", id3v11(f, 9));
  std::string plain = dir.write("p.mp3", fill(200, 'a'));
  TID3v1 tag;
  ASSERT_TRUE(tag.ReadFromFile(tagged));
  ASSERT_TRUE(tag.ReadFromFile(tagged));
  EXPECT_EQ(tag.Title(), "Title");
  EXPECT_EQ(tag.Track(), 9);
  EXPECT_EQ(tag.VersionID(), 2);
  // The object still holds the first file's fields here; reading a file without a tag must put
  // every one back to its default.
  ASSERT_TRUE(tag.ReadFromFile(plain));
  EXPECT_FALSE(tag.Exists());
  EXPECT_EQ(tag.VersionID(), 1);
  EXPECT_EQ(tag.Title(), "");
  EXPECT_EQ(tag.Artist(), "");
  EXPECT_EQ(tag.Album(), "");
  EXPECT_EQ(tag.Year(), "");
  EXPECT_EQ(tag.Comment(), "");
  EXPECT_EQ(tag.Track(), 0);
  EXPECT_EQ(tag.GenreID(), 255);
}

// The setters work without a file. Each drops trailing blanks and cuts to the field's size, 30
// bytes for a title and 4 for a year: "20001 " becomes "2000".
TEST(Id3v1, SettersTrimAndCutToTheRoom) {
  TID3v1 tag;
  tag.FSetTitle(std::string(40, 'a') + "  ");
  EXPECT_EQ(tag.Title(), std::string(30, 'a'));
  tag.FSetYear("20001 ");
  EXPECT_EQ(tag.Year(), "2000");
  tag.FSetComment(std::string("c\0\0", 3));
  EXPECT_EQ(tag.Comment(), "c");
}

} // namespace
