#include "analysis/TrackAttributes.h"

#include "Builders.h"
#include "analysis/FileBlocks.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace fixture;

namespace {

// Parameter rows print as their names (in test listings and CTest's test names).
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  return os << row.name;
}

const Hdr kCbr128{};

// A valid constant-bit-rate stream of the given number of 417-byte frames.
std::string stream(int frames = 20) {
  return cbrStream(kCbr128, frames);
}

TrackAttributes marked() {
  TrackAttributes a;
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = "old" + std::to_string(i);
  return a;
}

TEST(ReadTrackAttributes, WritesNothingForWhatIsNoTrack) {
  TempDir dir;
  const struct {
    const char *what;
    std::string path;
  } cases[] = {
      {"a missing file", dir / "missing.mp3"},
      {"a folder", dir.root()},
      {"a file shorter than 128 bytes", dir.write("short.mp3", fill(127, 'a'))},
  };
  for (const auto &c : cases) {
    TrackAttributes a = marked();
    EXPECT_EQ(ReadTrackAttributes(a, c.path), 0u) << c.what;
    EXPECT_EQ(a, marked()) << c.what;
  }
}

TEST(ReadTrackAttributes, ValidStreamGivesFiguresAndTitle) {
  TempDir dir;
  TrackAttributes a;
  std::string file = stream(200); // 83400 bytes, 5.2125 s
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("Song.mp3", file)), 1u);
  EXPECT_EQ(a[Attribute::Title], "Song");
  EXPECT_EQ(a[Attribute::FileSize], "83400");
  EXPECT_EQ(a[Attribute::Duration], "5");
  EXPECT_EQ(a[Attribute::BitRate], "128");
  EXPECT_EQ(a[Attribute::SampleRate], "44100");
  for (size_t i : {Attribute::Artist, Attribute::Album, Attribute::TrackNumber, Attribute::Year,
                   Attribute::Genre, Attribute::Status, Attribute::Comment})
    EXPECT_EQ(a[i], "") << i;
}

// A stream shorter than the analysis' tail block (7 frames, 0.18 s) is a track like any other.
TEST(ReadTrackAttributes, ShortStreamGivesItsFigures) {
  TempDir dir;
  TrackAttributes a;
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("Short.mp3", stream(7))), 1u);
  EXPECT_EQ(a[Attribute::Title], "Short");
  EXPECT_EQ(a[Attribute::FileSize], "2919");
  EXPECT_EQ(a[Attribute::Duration], "0");
  EXPECT_EQ(a[Attribute::BitRate], "128");
  EXPECT_EQ(a[Attribute::SampleRate], "44100");
}

TEST(ReadTrackAttributes, TextFileNamedMp3GetsDirectorySizeAndTitleOnly) {
  TempDir dir;
  TrackAttributes a = marked();
  std::string text(5000, 'x');
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("notes.mp3", text)), 1u);
  EXPECT_EQ(a[Attribute::FileSize], "5000");
  EXPECT_EQ(a[Attribute::Title], "notes");
  EXPECT_EQ(a[Attribute::Duration], "old8");
  EXPECT_EQ(a[Attribute::BitRate], "old9");
  EXPECT_EQ(a[Attribute::SampleRate], "old11");
  EXPECT_EQ(a[Attribute::Artist], "old1");
  EXPECT_EQ(a[Attribute::Status], "old7");
}

struct NameCase {
  const char *name;
  std::string file;
  std::string title;
};
class TitleFromName : public ::testing::TestWithParam<NameCase> {};
TEST_P(TitleFromName, DropsFolderAndLastExtension) {
  TempDir dir;
  TrackAttributes a;
  ASSERT_EQ(ReadTrackAttributes(a, dir.write(GetParam().file, stream())), 1u);
  EXPECT_EQ(a[Attribute::Title], GetParam().title);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleFromName,
    ::testing::Values(NameCase{"TwoPoints", "My.Song.mp3", "My.Song"},
                      NameCase{"NoPoint", "NoPoint", "NoPoint"},
                      NameCase{"OnlyExtension", ".mp3", ""},
                      // On Linux "\" and ":" are ordinary characters of a name.
                      NameCase{"BackslashAndColonStay", "a\\b:c.mp3", "a\\b:c"},
                      // "表示" in UTF-8 becomes CP932 with a 0x5C second byte.
                      NameCase{"JapaneseToCp932", "\xE8\xA1\xA8\xE7\xA4\xBA.mp3",
                               "\x95\x5C\x8E\xA6"},
                      NameCase{"NoCp932FormIsQuestionMark", "caf\xC3\xA9.mp3", "caf?"},
                      // A Shift-JIS name ("曲ソ表" in CP932, two of its second bytes 0x5C) is no
                      // UTF-8: its bytes are the title as they stand.
                      NameCase{"Cp932NameKeepsItsBytes", "\x8B\xC8\x83\x5C\x95\x5C.mp3",
                               "\x8B\xC8\x83\x5C\x95\x5C"},
                      NameCase{"NotUtf8IsKept",
                               "a\xFF"
                               "b.mp3",
                               "a\xFF"
                               "b"}),
    [](const auto &info) { return info.param.name; });

TEST(ReadTrackAttributes, FolderPointsDoNotCount) {
  TempDir dir;
  std::filesystem::create_directories(dir.path / "dir.name");
  TrackAttributes a;
  ASSERT_EQ(ReadTrackAttributes(a, dir.write("dir.name/track", stream())), 1u);
  EXPECT_EQ(a[Attribute::Title], "track");
}

TEST(ReadTrackAttributes, Id3v1ReplacesTitleAndFillsTheTexts) {
  TempDir dir;
  TrackAttributes a;
  V1Fields f{"", "Artist", "Album", "1999", "Note", 13};
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("Name.mp3", stream() + id3v11(f, 4))), 2u);
  EXPECT_EQ(a[Attribute::Title], ""); // an empty tag title replaces the name
  EXPECT_EQ(a[Attribute::Artist], "Artist");
  EXPECT_EQ(a[Attribute::Album], "Album");
  EXPECT_EQ(a[Attribute::TrackNumber], "4");
  EXPECT_EQ(a[Attribute::Year], "1999");
  EXPECT_EQ(a[Attribute::Genre], "Pop");
  EXPECT_EQ(a[Attribute::Comment], "Note");
}

TEST(ReadTrackAttributes, Id3v10TrackZeroLeavesTrackNumber) {
  TempDir dir;
  TrackAttributes a = marked();
  V1Fields f{"T", "", "", "", "", 200};
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("n.mp3", stream() + id3v1Tag(f))), 2u);
  EXPECT_EQ(a[Attribute::TrackNumber], "old4");
  EXPECT_EQ(a[Attribute::Genre], ""); // 200 is no genre of the table
}

TEST(ReadTrackAttributes, BothTagsLetId3v2HaveTheLastWord) {
  TempDir dir;
  TrackAttributes a;
  V1Fields f{"v1 title", "v1 artist", "v1 album", "1999", "v1 note", 13};
  std::string v2 = id3v2Tag(3, frame3("TIT2", latin("v2 title")) + frame3("TRCK", latin("0")));
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("n.mp3", v2 + stream() + id3v11(f, 6))), 3u);
  EXPECT_EQ(a[Attribute::Title], "v2 title");
  EXPECT_EQ(a[Attribute::Artist], ""); // empty in the ID3v2 tag
  EXPECT_EQ(a[Attribute::Album], "");
  EXPECT_EQ(a[Attribute::Year], "");
  EXPECT_EQ(a[Attribute::Genre], "");
  EXPECT_EQ(a[Attribute::Comment], "");
  EXPECT_EQ(a[Attribute::TrackNumber], "6"); // ID3v2's track 0 keeps ID3v1's number
}

TEST(ReadTrackAttributes, Id3v24TagIsReadNotWiped) {
  TempDir dir;
  TrackAttributes a;
  std::string v2 = id3v2Tag(4, frame4("TIT2", "\x03"
                                              "\xE6\x9B\xB2") +
                                   frame4("TPE1", latin("Artist")) +
                                   frame4("TRCK", latin("12/14")) + frame4("TDRC", latin("2020")));
  V1Fields f{"v1 title", "v1 artist", "", "", "", 255};
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("n.mp3", v2 + stream() + id3v1Tag(f))), 3u);
  EXPECT_EQ(a[Attribute::Title], "\x8B\xC8"); // "曲"
  EXPECT_EQ(a[Attribute::Artist], "Artist");
  EXPECT_EQ(a[Attribute::TrackNumber], "12");
  EXPECT_EQ(a[Attribute::Year], "2020");
}

TEST(ReadTrackAttributes, UnsupportedId3v2VersionEmptiesTheTexts) {
  TempDir dir;
  TrackAttributes a;
  V1Fields f{"v1 title", "v1 artist", "", "", "", 255};
  std::string v2 = id3v2Tag(5, frame4("TIT2", latin("never")));
  EXPECT_EQ(ReadTrackAttributes(a, dir.write("n.mp3", v2 + stream() + id3v1Tag(f))), 3u);
  EXPECT_EQ(a[Attribute::Title], "");
  EXPECT_EQ(a[Attribute::Artist], "");
}

TEST(ReadTrackAttributes, DurationIsTruncated) {
  TempDir dir;
  TrackAttributes a;
  // 2294 frames of 1152 samples at 44100 Hz: 59.92 s.
  ASSERT_EQ(
      ReadTrackAttributes(a, dir.write("a.mp3", xingFrame(kCbr128, 2294, 2294 * 417) + stream(10))),
      1u);
  EXPECT_EQ(a[Attribute::Duration], "59");
  // Exactly 0.1 s (1600 bytes at 128 kbit/s behind an ID3v2 tag): valid, duration 0.
  std::string file = id3v2Tag(3, zeros(3458 - 10 - 1600)) + stream(4).substr(0, 1600);
  ASSERT_EQ(ReadTrackAttributes(a, dir.write("b.mp3", file)), 3u);
  EXPECT_EQ(a[Attribute::Duration], "0");
  EXPECT_EQ(a[Attribute::FileSize], "3458");
}

TEST(ReadTrackAttributes, ReadsBoundedBytes) {
  TempDir dir;
  TrackAttributes a;
  std::string v2 = id3v2Tag(3, frame3("TIT2", latin("t")) + frame3("TPE1", latin("a")));
  std::string path = dir.write("a.mp3", v2 + stream(2000) + id3v1Tag({}));
  auto before = platform::ioCounters();
  ASSERT_EQ(ReadTrackAttributes(a, path), 3u);
  auto after = platform::ioCounters();
  // One open for the analyser and both tag readers: the start of the file (tag and first block)
  // in one read, a run of frames in the middle (whose bit rates tell a constant bit rate) in
  // another, its end (the ID3v1 tag and what the encoder tag scan looks at) in a third.
  EXPECT_EQ(after.opens - before.opens, 1u);
  EXPECT_LE(after.bytesRead - before.bytesRead,
            FileBlocks::kReadAhead + (3 * 417 + 4) + 128 + 2 * 417 + 8);
}

// A few hundred files of every kind analysed on the worker threads give the entries of a
// one-thread run, in the same order.
TEST(AnalyseTracksInPlace, PooledEntriesEqualOneThreadRun) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 350; ++i) {
    const std::string n = std::to_string(i);
    std::string bytes;
    V1Fields v1;
    v1.title = "v1 " + n;
    switch (i % 7) {
    case 0: // CBR, both tags
      bytes = id3v2Tag(3, frame3("TIT2", latin("Song " + n)) + frame3("TRCK", latin(n))) +
              stream(30 + i % 40) + id3v11(v1, i % 200);
      break;
    case 1: // VBR with a Xing header
      bytes = xingFrame(kCbr128, 1000 + i, 400000 + i) + stream(10);
      break;
    case 2: // ID3v1 only
      bytes = stream(20 + i) + id3v1Tag(v1);
      break;
    case 3: // ID3v2.4 in UTF-8
      bytes = id3v2Tag(4, frame4("TIT2", "\x03\xE6\x9B\xB2 " + n) + frame4("TDRC", latin("2020"))) +
              stream(25);
      break;
    case 4: // no audio
      bytes = fill(500 + i * 7, char('a' + i % 26));
      break;
    case 5: // too short for the analysis
      bytes = fill(i % 128, 'x');
      break;
    default: // missing
      paths.push_back(dir / ("missing " + n + ".mp3"));
      continue;
    }
    paths.push_back(dir.write("f " + n + ".mp3", bytes));
  }

  std::vector<AnalysedTrack> oneThread;
  for (const auto &p : paths)
    oneThread.push_back(AnalyseTrack(p));
  // Every entry once, each that of its own file.
  std::vector<AnalysedTrack> pooled(paths.size());
  std::vector<int> times(paths.size());
  AnalyseTracksInPlace(std::vector<platform::FileName>(paths.begin(), paths.end()),
                       [&](std::size_t i, AnalysedTrack &&track) {
                         pooled[i] = std::move(track);
                         ++times[i];
                       });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(times[i], 1);
    EXPECT_EQ(pooled[i].fileFound, oneThread[i].fileFound);
    EXPECT_EQ(pooled[i].result, oneThread[i].result);
    EXPECT_EQ(pooled[i].attributes, oneThread[i].attributes);
    TrackAttributes direct;
    EXPECT_EQ(ReadTrackAttributes(direct, paths[i]), pooled[i].result);
    EXPECT_EQ(direct, pooled[i].attributes);
  }
  EXPECT_FALSE(pooled[6].fileFound);
  EXPECT_TRUE(pooled[5].fileFound); // a short file exists, though nothing could be read
}

} // namespace
