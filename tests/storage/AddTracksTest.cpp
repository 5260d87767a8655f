#include "storage/AddTracks.h"

#include <gtest/gtest.h>

#include "platform/Drives.h"
#include "platform/File.h"
#include "storage/TrackList.h"
#include "support/Mp3Frames.h"
#include "support/TempDir.h"

using namespace storage;

namespace {

// A drop target's world: a root file system and a "player" and "pc" folder as mounted volumes.
struct Drop {
  TempDir dir;
  platform::DriveTable drives;
  Drop() : drives({{"/", "", "ext4"}, {dir.root(), "", "ext4"}}) {}

  std::string file(const std::string &name, std::size_t size = 4170) {
    std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeBytes(path, fixture::mp3Bytes(size));
    return path;
  }
  std::string playlist(const std::string &name, const std::string &bytes) {
    std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeBytes(path, bytes);
    return path;
  }
  std::vector<std::string> expand(const std::vector<std::string> &names) {
    return ExpandDroppedFiles(names, drives);
  }
  // What a drop adds: the captions of the entries made.
  std::vector<std::string> add(const std::vector<std::string> &names) {
    TrackList list;
    for (const auto &p : expand(names))
      AddPendingTrack(list, p);
    std::vector<std::string> captions;
    for (std::size_t i = 0; i < list.count(); ++i)
      captions.push_back(list.at(i).caption);
    return captions;
  }
};

} // namespace

TEST(AddTracks, DroppedFilesBecomePendingEntriesInOrder) {
  Drop d;
  const std::string a = d.file("mp3/a.mp3"), b = d.file("mp3/b.MP3");
  std::filesystem::create_directory(d.dir / "folder.mp3");
  EXPECT_EQ(d.add({a, d.dir / "missing.mp3", d.dir / "folder.mp3", b}),
            (std::vector<std::string>{a, b}));

  TrackList list;
  ASSERT_TRUE(AddPendingTrack(list, a).added);
  EXPECT_TRUE(list.at(0).isPending());
  EXPECT_EQ(list.at(0).attributes[Attribute::Title], "a");
  EXPECT_EQ(list.at(0).attributes[Attribute::FileSize], "4170");
}

TEST(AddTracks, PlaylistsOfEveryKindAreExpanded) {
  Drop d;
  const std::string a = d.file("mp3/a.mp3"), b = d.file("mp3/b.mp3");
  for (const char *name : {"l/p.m3u", "l/p.M3u", "l/p.M3U", "l/p.m3u8"})
    EXPECT_EQ(d.add({d.playlist(name, "#EXTM3U\r\n../mp3/a.mp3\r\n\r\n" + b + "\n")}),
              (std::vector<std::string>{d.dir / "l/../mp3/a.mp3", b}))
        << name;
  EXPECT_EQ(d.add({d.playlist("l/p.pls", "[playlist]\nFile2=" + b +
                                             "\nTitle2=x\nfile1=../mp3/a.mp3\n"
                                             "NumberOfEntries=2\n")}),
            (std::vector<std::string>{b, d.dir / "l/../mp3/a.mp3"}));
  // A byte-order mark and a last line without a line break.
  EXPECT_EQ(d.add({d.playlist("l/bom.m3u", "\xEF\xBB\xBF" + a + "\n" + b)}),
            (std::vector<std::string>{a, b}));
}

TEST(AddTracks, RelativeLinesComeFromThePlaylistsFolderOnly) {
  Drop d;
  d.file("l/a.mp3");
  std::filesystem::current_path(d.dir.path);
  d.file("a.mp3"); // same name in the current directory: not taken
  EXPECT_EQ(d.add({d.playlist("l/p.m3u", "a.mp3\n")}),
            (std::vector<std::string>{d.dir / "l/a.mp3"}));
  std::filesystem::current_path("/");
}

TEST(AddTracks, PlaylistLoopsAddEachPlaylistOnce) {
  Drop d;
  const std::string a = d.file("a.mp3"), b = d.file("b.mp3");
  const std::string self = d.playlist("self.m3u", a + "\n" + d.dir / "self.m3u\n");
  EXPECT_EQ(d.add({self}), (std::vector<std::string>{a}));
  d.playlist("one.m3u", "two.m3u\n" + a + "\n");
  d.playlist("two.m3u", "one.m3u\n" + b + "\n");
  EXPECT_EQ(d.add({d.dir / "one.m3u"}), (std::vector<std::string>{b, a}));
  // A dropped playlist named twice is read once.
  EXPECT_EQ(d.add({self, self}), (std::vector<std::string>{a}));
}

TEST(AddTracks, LongLinesComeInPiecesOf999Bytes) {
  Drop d;
  const std::string line(1500, 'x');
  auto names = d.expand({d.playlist("p.m3u", line + "\n")});
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], d.dir / std::string(999, 'x'));
  EXPECT_EQ(names[1], d.dir / std::string(501, 'x'));
}

TEST(AddTracks, WindowsFormLines) {
  Drop d;
  // "ソ" is 0x83 0x5C: its second byte is no separator.
  const std::string so = d.file("\xE3\x82\xBD/\xE3\x82\xBD.mp3"); // ソ/ソ.mp3 in UTF-8
  const std::string sub = d.file("lists/sub/x.mp3");
  const std::string atRoot = d.file("mp3/r.mp3");
  const std::string cp932 = "\x83\x5C\\\x83\x5C.mp3\r\n";
  EXPECT_EQ(d.add({d.playlist("win.m3u", cp932 + "lists\\sub\\x.mp3\r\n")}),
            (std::vector<std::string>{so, sub}));
  // A line beginning with "\" is taken from the root of the playlist's file system; one with a
  // drive letter from the folder the drive table gives that letter.
  const char letter = d.drives.letterOf(d.dir.root());
  EXPECT_EQ(d.add({d.playlist("lists/root.m3u", "\\mp3\\r.mp3\n" + std::string(1, letter) +
                                                    ":\\mp3\\r.mp3\nq:\\r.mp3\n")}),
            (std::vector<std::string>{d.dir / "mp3/r.mp3", d.dir / "mp3/r.mp3"}));
}

TEST(AddTracks, FileUriLinesAndCp932PlsLines) {
  Drop d;
  const std::string space = d.file("m/a b.mp3");
  const std::string so = d.file("m/\xE3\x82\xBD.mp3"); // ソ.mp3 in UTF-8
  const char letter = d.drives.letterOf(d.dir.root());
  const std::string uri = "file://" + d.dir.root();
  EXPECT_EQ(d.add({d.playlist("l/u.m3u", uri +
                                             "/m/a%20b.mp3\n"
                                             "file://localhost" +
                                             d.dir.root() +
                                             "/m/%E3%82%BD.mp3\n"
                                             "file://elsewhere" +
                                             d.dir.root() +
                                             "/m/a%20b.mp3\n"
                                             "http://example.org/a.mp3\n"
                                             "file:///" +
                                             std::string(1, letter) + ":/m/a%20b.mp3\n")}),
            (std::vector<std::string>{space, so, space}));
  // .pls lines: URIs too, and CP932 converted as in an .m3u ("ソ" is 0x83 0x5C).
  // A name with a colon is no URI.
  const std::string colon = d.file("l/Intro:Part2.mp3");
  EXPECT_EQ(d.add({d.playlist("l/c.m3u", "Intro:Part2.mp3\n")}), (std::vector<std::string>{colon}));
  EXPECT_EQ(d.add({d.playlist("l/p.pls", "[playlist]\nFile1=" + uri +
                                             "/m/a%20b.mp3\nFile2=..\\m\\\x83\x5C.mp3\n")}),
            (std::vector<std::string>{space, d.dir / "l/../m/\xE3\x82\xBD.mp3"}));

  // A name of raw CP932 bytes (made so by another system) is found by those bytes, from a CP932
  // line or a URI of its bytes; a UTF-8 name of the same text is taken first.
  const std::string raw = d.file("r/\x83\x5C\x82\xA0.mp3");
  EXPECT_EQ(
      d.add({d.playlist("r/p.m3u", "\x83\x5C\x82\xA0.mp3\n" + uri + "/r/%83%5C%82%A0.mp3\n")}),
      (std::vector<std::string>{raw, raw}));
  const std::string utf8 = d.file("r/\xE3\x82\xBD\xE3\x81\x82.mp3"); // ソあ.mp3
  EXPECT_EQ(d.add({d.playlist("r/q.m3u", "\x83\x5C\x82\xA0.mp3\n")}),
            (std::vector<std::string>{utf8}));
}

TEST(AddTracks, ExpansionReportTellsWhatNamesNoFile) {
  Drop d;
  const std::string a = d.file("a.mp3");
  ExpansionReport report;
  ExpandDroppedFiles(
      {d.playlist("p.m3u", "#EXTM3U\n#EXTINF:1,x\n" + a +
                               "\ngone.mp3\nhttp://h/s.mp3\nq:\\x.mp3\nmissing.m3u\n"),
       d.dir / "absent.pls"},
      d.drives, &report);
  std::vector<std::string> missing, notLocal, unreadable;
  for (const auto &l : report.missing)
    missing.push_back(l.entry);
  for (const auto &l : report.notLocal)
    notLocal.push_back(l.entry);
  for (const auto &l : report.unreadable)
    unreadable.push_back(l.playlist);
  EXPECT_EQ(missing, (std::vector<std::string>{d.dir / "gone.mp3", "q:\\x.mp3"}));
  EXPECT_EQ(notLocal, (std::vector<std::string>{"http://h/s.mp3"}));
  EXPECT_EQ(unreadable, (std::vector<std::string>{d.dir / "missing.m3u", d.dir / "absent.pls"}));
}

// A drop that names files over and over (a playlist full of repeats) reads each path once and
// gives every place the entry a reading of its own would give, refusals included.
TEST(AddTracks, RepeatedPathsAreReadOnceAndGiveTheEntriesOfSingleReadings) {
  Drop d;
  std::vector<std::string> distinct;
  for (int i = 0; i < 40; ++i)
    distinct.push_back(i % 5 == 4   ? d.playlist("not audio " + std::to_string(i) + ".mp3", "text")
                       : i % 5 == 3 ? d.dir / ("missing " + std::to_string(i) + ".mp3")
                                    : d.file("song " + std::to_string(i) + ".mp3", 2000 + i * 417));
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i)
    paths.push_back(distinct[(i * 7) % 40]); // each ten times, interleaved

  auto opens = [](const std::vector<std::string> &p) {
    const auto before = platform::ioCounters().opens;
    ClassifySources(p);
    return platform::ioCounters().opens - before;
  };
  EXPECT_EQ(opens(paths), opens(distinct));
  const std::vector<SourceClass> pooled = ClassifySources(paths);
  ASSERT_EQ(pooled.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const SourceClass single = ClassifySource(paths[i]);
    EXPECT_EQ(pooled[i].kind, single.kind);
    EXPECT_EQ(pooled[i].attributes, single.attributes);
    EXPECT_EQ(pooled[i].reason, single.reason);
  }
  TrackList list;
  const std::vector<LeftOut> leftOut = AddPendingTracks(list, paths);
  EXPECT_EQ(list.count() + leftOut.size(), paths.size());
  for (std::size_t i = 0, e = 0; i < paths.size(); ++i)
    if (pooled[i].kind != SourceKind::Refused) {
      EXPECT_EQ(list.at(e++).caption, paths[i]);
    }
}

TEST(AddTracks, DroppedFolderGivesItsAudioByTrackNumberThenName) {
  Drop d;
  auto tagged = [&](const std::string &name, int track) {
    const std::string path = d.dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixture::V1Fields fields;
    fields.title = name;
    writeBytes(path, fixture::cbrStream({}, 40) + fixture::id3v11(fields, track));
    return path;
  };
  // Track numbers decide before names; untagged files come after, by name; subfolders after
  // the folder's own files, by name; what is no audio is told.
  const std::string t2 = tagged("album/a second.mp3", 2);
  const std::string t1 = tagged("album/z first.mp3", 1);
  const std::string untagged = d.file("album/b untagged.mp3");
  const std::string disc2 = tagged("album/CD2/x.mp3", 1);
  const std::string disc1 = tagged("album/CD1/y.mp3", 1);
  d.playlist("album/cover.jpg", "jpeg");
  d.playlist("album/CD1/notes.txt", "text");
  ExpansionReport report;
  EXPECT_EQ(ExpandDroppedFiles({d.dir / "album"}, d.drives, &report),
            (std::vector<std::string>{t1, t2, untagged, disc1, disc2}));
  ASSERT_EQ(report.notAudio.size(), 2u);
  EXPECT_EQ(report.notAudio[0].entry, d.dir / "album/cover.jpg");

  // A playlist line that names a folder adds nothing of it: only the drop's own names are
  // walked (a line "/" would walk the whole file system).
  EXPECT_EQ(d.add({d.playlist("p.m3u", d.dir / "album/CD1" + "\n/\n")}),
            std::vector<std::string>{});

  // The same folder twice in a drop, or through a link, gives its files once.
  std::filesystem::create_directory_symlink(d.dir / "album/CD1", d.dir / "album/CD1 link");
  const auto twice = ExpandDroppedFiles({d.dir / "album", d.dir / "album/CD1"}, d.drives);
  EXPECT_EQ(twice, (std::vector<std::string>{t1, t2, untagged, disc1, disc2}));
}
