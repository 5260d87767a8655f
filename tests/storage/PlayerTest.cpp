/*
 * Checks the playlist format, the choice of free track names, and the Refresh, Write, Kill, Up and
 * Down operations against folders on disk. A test lays out a player, fills a TrackList by hand or
 * by refresh, runs an operation, then compares the list in memory with the bytes of R2.OR and the
 * files in MUSIC and INFO. Entries start as Pending with a PC path as caption, and Write turns
 * them into on-player entries captioned with their track name. Tests that need a full or read-only
 * player mount a small tmpfs and skip themselves where that is not possible.
 */
#include "storage/Player.h"

#include "storage/TrackList.h"
#include "HandMadeLists.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace storage;

namespace {

// An existing file is truncated, so a test may put the same path again. The stream is a temporary
// and closes at the end of its statement, which makes the bytes visible to the next call.
void put(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so comparing with non-empty bytes also fails when the
// file is not there.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at the entry itself and does not follow links, so a link to nothing counts as existing.
// Errors end up in ec instead of being thrown.
bool exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Bytes that no MPEG stream starts with, long enough to be read as a file without a stream.
std::string noiseBytes(std::size_t size, char fill) {
  return std::string(size, fill);
}

// A player folder with `names` as its playlist and a small file in MUSIC and INFO for each.
void makePlayer(const std::string &root, const std::vector<std::string> &names) {
  // The playlist and the files agree here; tests that need a mismatch add or leave out files
  // themselves. The 1024-byte INFO files have the same size as the records Write is expected to
  // make.
  put(root + "/R2.OR", PlaylistBytes(names));
  for (const auto &name : names) {
    put(root + "/MUSIC/" + name, noiseBytes(400, 'm'));
    put(root + "/INFO/" + name, noiseBytes(1024, 'i'));
  }
}

// The caption is the path of the source on the PC until Write replaces it with a track name. The
// index returned can go straight to setSelected.
std::size_t appendPending(TrackList &list, const std::string &source, const std::string &title) {
  TrackEntry entry;
  entry.caption = source;
  entry.attributes[Attribute::Title] = title;
  entry.attributes[Attribute::Status] = std::string(kPendingWord);
  return list.append(std::move(entry));
}

// Changes the list only and creates no file, so a test can have an entry whose track is missing.
// The title repeats the name, which lets the UpDown test see whether attributes move along with
// their caption.
std::size_t appendOnPlayer(TrackList &list, const std::string &name, bool selected = false) {
  TrackEntry entry;
  entry.caption = name;
  entry.attributes[Attribute::Title] = name;
  entry.attributes[Attribute::Status] = std::string(kOnPlayerWord);
  entry.selected = selected;
  return list.append(std::move(entry));
}

std::vector<std::string> captions(const TrackList &list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count(); ++i)
    out.push_back(list.at(i).caption);
  return out;
}

// Sorted because a directory iterator gives its entries in no fixed order. It throws when MUSIC
// does not exist.
std::vector<std::string> musicFiles(const std::string &root) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(root + "/MUSIC"))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const LabelSettings kLabel{};

} // namespace

// --- Playlist format -------------------------------------------------------------------------

struct PlaylistCase {
  const char *what;
  // A std::string rather than a char pointer, so that a case can carry a zero byte.
  std::string bytes;
  std::vector<std::string> names;
};

TEST(Playlist, ReadsNamesByTheCountLine) {
  // 254 bytes with its ending, expected back uncut.
  const std::string longName = std::string(250, 'L') + ".MP3";
  // The count line decides how many lines are taken, and the end of the file may stop the reading
  // earlier. " \t+2xyz" skips the blanks and stops at 'x', giving 2, so C is not read. With 120
  // zeros before the 1, that digit lies past the part read as a number and the count is 0.
  // Overlong lines are still consumed to their line feed, so B follows as the second name. The
  // byte-order mark is a literal of its own because "\xBF2" would be read as one hex escape.
  const std::vector<PlaylistCase> cases = {
      {"three names", "3\nA.MP3\nB.MP3\nC.MP3\n", {"A.MP3", "B.MP3", "C.MP3"}},
      {"count of zero", "0\nA.MP3\n", {}},
      {"count line of letters", "abc\nA.MP3\n", {}},
      {"negative count", "-2\nA.MP3\n", {}},
      {"empty file", "", {}},
      {"count smaller than the lines", "1\nA.MP3\nB.MP3\n", {"A.MP3"}},
      {"count larger than the lines", "5\nA.MP3\nB.MP3\n", {"A.MP3", "B.MP3"}},
      {"last line without a line feed", "2\nA.MP3\nB.MP3", {"A.MP3", "B.MP3"}},
      {"CR LF line ends are noise", "2\r\nA.MP3\r\nB.MP3\r\n", {"A.MP3", "B.MP3"}},
      {"a text editor's byte-order mark and CRs",
       "\xEF\xBB\xBF"
       "2\r\n\rA.MP3\r\r\nB.MP3\r\n",
       {"A.MP3", "B.MP3"}},
      {"count parsed like atoi", " \t+2xyz\nA\nB\nC\n", {"A", "B"}},
      {"count beyond the int range", "99999999999999999999\nA\n", {"A"}},
      {"empty name line", "2\n\nB\n", {"", "B"}},
      {"long name line taken whole", "2\n" + longName + "\nB\n", {longName, "B"}},
      {"a line past 64 KiB keeps its first 64 KiB",
       "2\n" + std::string(200000, 'N') + "\nB\n",
       {std::string(65536, 'N'), "B"}},
      {"99-byte name without a line feed", "1\n" + std::string(99, 'x'), {std::string(99, 'x')}},
      {"long count line taken whole", "2" + std::string(150, ' ') + "\nA\nB\n", {"A", "B"}},
      {"count digits beyond the buffer", std::string(120, '0') + "1\nA\n", {}},
      {"zero byte kept", std::string("1\nA\0B\n", 6), {std::string("A\0B", 3)}},
  };
  TempDir dir;
  for (const auto &c : cases) {
    EXPECT_EQ(ParsePlaylist(c.bytes), c.names) << c.what;
    // Each case overwrites the same file, and the reader from disk must give what the parser gives
    // for the same bytes.
    put(dir / "R2.OR", c.bytes);
    EXPECT_EQ(ReadPlaylist(dir / "R2.OR"), c.names) << c.what << " (from a file)";
  }
  // A playlist that cannot be read gives the same empty result as one with no names, so callers
  // cannot tell them apart by this function alone.
  EXPECT_TRUE(ReadPlaylist(dir / "missing").empty());
  EXPECT_TRUE(ReadPlaylist(dir.root()).empty()); // a folder
}

TEST(Playlist, WritesCountAndNamesAndReadsThemBack) {
  const std::vector<std::string> names = {"TRACK001.MP3", "TRACK002.MP3"};
  const std::string bytes = PlaylistBytes(names);
  EXPECT_EQ(bytes, "2\nTRACK001.MP3\nTRACK002.MP3\n");
  // 2 bytes for the count line, then twice 12 characters and a line feed: 2 + 13 + 13 = 28.
  EXPECT_EQ(bytes.size(), 28u);
  EXPECT_EQ(ParsePlaylist(bytes), names);
  EXPECT_EQ(PlaylistBytes({}), "0\n");
  // An empty first name survives because the count, not a blank line, tells the reader where to
  // stop.
  const std::vector<std::string> odd = {"", "a\tb", std::string(300, 'z')};
  EXPECT_EQ(ParsePlaylist(PlaylistBytes(odd)), odd);
}

// --- NextFreeTrackName ----------------------------------------------------------------------

TEST(NextFreeTrackName, TakesTheLowestNameWithNothingInMusic) {
  TempDir dir;
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK001.MP3"); // no MUSIC folder yet
  put(dir / "MUSIC/TRACK001.MP3", "x");
  put(dir / "MUSIC/TRACK003.MP3", "x");
  // The gap at 2 is filled before the number after the highest one is used.
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK002.MP3");
  // The answer depends only on what is in MUSIC, so a caller has to create the file before it asks
  // for the next name.
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK002.MP3"); // nothing reserved
  put(dir / "MUSIC/TRACK002.MP3", "x");
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK004.MP3");
}

TEST(NextFreeTrackName, AnyKindOfEntryHoldsAName) {
  TempDir dir;
  fs::create_directories(dir / "MUSIC/TRACK001.MP3");              // a folder
  put(dir / "MUSIC/TRACK002.MP3", "x");                            // a file nobody may read
  ::chmod((dir / "MUSIC/TRACK002.MP3").c_str(), 0);                //
  // A check that followed the link would find nothing and wrongly offer TRACK003.
  fs::create_symlink(dir / "nowhere", dir / "MUSIC/TRACK003.MP3"); // a link to nothing
  // The expected answer is the very name that has a record here: a stale record does not hold a
  // number, and a new track may take it over.
  put(dir / "INFO/TRACK004.MP3", "stale record");                  // INFO does not count
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK004.MP3");
}

TEST(NextFreeTrackName, NoneWhenAll999AreTaken) {
  TempDir dir;
  for (int n = 1; n <= 999; ++n)
    put(dir / ("MUSIC/" + TrackName(n)), "");
  // With no number left the result is empty, and callers have to handle that instead of getting a
  // made-up name.
  EXPECT_EQ(NextFreeTrackName(dir.root()), std::nullopt);
  fs::remove(dir / "MUSIC/TRACK500.MP3");
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK500.MP3");
}

// --- Refresh --------------------------------------------------------------------------------

TEST(Refresh, MakesOneOnPlayerEntryPerNameWhetherOrNotItsFileExists) {
  TempDir dir;
  put(dir / "R2.OR", "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
  // Only the middle one of the three names has a file. The other two must still become entries,
  // with nothing but their status filled in.
  put(dir / "MUSIC/TRACK002.MP3", noiseBytes(4000, 'a'));
  TrackList list;
  put(dir / "pending.mp3", "pc file");
  appendPending(list, dir / "pending.mp3", "old");

  refresh(list, dir.root());

  ASSERT_EQ(captions(list),
            (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
  EXPECT_TRUE(exists(dir / "pending.mp3")); // Refresh drops Pending entries, not their files
  for (std::size_t i = 0; i < 3; ++i) {
    const TrackEntry &e = list.at(i);
    EXPECT_FALSE(e.isPending());
    EXPECT_EQ(e.attributes[Attribute::Status], kOnPlayerWord);
    EXPECT_FALSE(e.selected);
    if (i == 1) continue; // the one whose file exists
    // Goes through attributes 0 to 11 and skips the status, the only one an entry without a file
    // may have.
    for (std::size_t a = 0; a < 12; ++a) {
      if (a != Attribute::Status) {
        EXPECT_EQ(e.attributes[a], "") << i << " " << a;
      }
    }
  }
  EXPECT_EQ(list.at(1).attributes[Attribute::FileSize], "4000"); // read from its file
  // The file is plain noise without a tag, so the title comes from the name without its ending.
  EXPECT_EQ(list.at(1).attributes[Attribute::Title], "TRACK002");
}

// A playlist another program saved, and names in another letter case than their files on a
// folder that tells case apart: each entry finds its file as the player's FAT would.
TEST(Refresh, NamesFindTheirFilesAsThePlayerFindsThem) {
  struct Row {
    const char *what;
    std::string playlist;
    std::string caption;
  } rows[] = {
      {"CR LF line ends", "1\r\nTRACK001.MP3\r\n", "TRACK001.MP3"},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "1\nTRACK001.MP3\n",
       "TRACK001.MP3"},
      {"lower case", "1\ntrack001.mp3\n", "track001.mp3"},
      {"mixed case and CR LF", "1\r\nTrack001.Mp3\r\n", "Track001.Mp3"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    put(dir / "R2.OR", row.playlist);
    put(dir / "MUSIC/TRACK001.MP3", noiseBytes(4000, 'a'));
    TrackList list;
    refresh(list, dir.root());
    // The caption keeps the playlist's own spelling, without the CR and the byte-order mark, while
    // the size below shows that TRACK001.MP3 was found.
    ASSERT_EQ(captions(list), std::vector<std::string>{row.caption});
    EXPECT_EQ(list.at(0).attributes[Attribute::FileSize], "4000");
  }
  // The file of the name as it stands comes first; only a name that has none finds one in
  // another case, whichever way the name and the file are written.
  TempDir dir;
  // Four different sizes tell which file each name found. track001.mp3 and TRACK001.MP3 each have
  // their own file, 1000 and 4000 bytes. TRACK002.MP3 falls back to the lower-case file with 2000,
  // and track003.mp3 to the upper-case one with 3000. The folder must tell case apart, or the
  // first two files would be one.
  put(dir / "R2.OR", "4\ntrack001.mp3\nTRACK001.MP3\nTRACK002.MP3\ntrack003.mp3\n");
  put(dir / "MUSIC/TRACK001.MP3", noiseBytes(4000, 'a'));
  put(dir / "MUSIC/track001.mp3", noiseBytes(1000, 'b'));
  put(dir / "MUSIC/track002.mp3", noiseBytes(2000, 'c'));
  put(dir / "MUSIC/TRACK003.MP3", noiseBytes(3000, 'd'));
  TrackList list;
  refresh(list, dir.root());
  std::vector<std::string> sizes;
  for (std::size_t i = 0; i < list.count(); ++i)
    sizes.push_back(list.at(i).attributes[Attribute::FileSize]);
  EXPECT_EQ(sizes, (std::vector<std::string>{"1000", "4000", "2000", "3000"}));
}

TEST(Refresh, NoPlayerOrNoPlaylistGivesAnEmptyList) {
  TempDir dir;
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3");
  // The folder is there but has no playlist: the old entry goes, and the free space can still be
  // measured.
  CapacityReport r = refresh(list, dir.root());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_GT(r.freeBytes, 0);
  EXPECT_EQ(CapacityMessage(CapacityCaller::Refresh, r), kMessageWritable);

  appendOnPlayer(list, "TRACK001.MP3");
  r = refresh(list, "");
  EXPECT_EQ(list.count(), 0u);
  // -1 stands for a free space that could not be found out, here because the root is empty. The
  // message is then the one for a player that is over its capacity.
  EXPECT_EQ(r.freeBytes, -1);
  EXPECT_EQ(CapacityMessage(CapacityCaller::Refresh, r), kMessageOver);
}

// A playlist is outside input: names that are no plain file names never become paths, and
// Kill drops their entries without touching a file. A CP932 name whose second byte is 0x5C
// ("ソ") is plain.
TEST(Refresh, NamesThatAreNoPlainFileNamesNeverBecomePaths) {
  TempDir dir;
  // The second byte is the code of a backslash. A check that refuses every 0x5C byte would wrongly
  // refuse this name as well, so the byte before it matters.
  const std::string so = "\x83\x5C.MP3";
  put(dir / "R2.OR", "4\n..\\..\\x\n../x\n\n" + so + "\n");
  put(dir / "x", noiseBytes(4000, 'o'));               // what "../x" would reach
  // On this platform a backslash is an ordinary character in a file name, so such a file can
  // exist. Its 4000 bytes would show up as the size if the name were ever used as a path.
  put(dir / "MUSIC/..\\..\\x", noiseBytes(4000, 'o')); // a file of that very name
  put(dir / ("MUSIC/" + so), noiseBytes(4000, 's'));
  put(dir / ("INFO/" + so), noiseBytes(1024, 'i'));

  TrackList list;
  refresh(list, dir.root());
  ASSERT_EQ(captions(list), (std::vector<std::string>{"..\\..\\x", "../x", "", so}));
  // The first three names stay in the list as on-player entries, but no size is read for them
  // although files are within reach.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.at(i).attributes[Attribute::FileSize], "") << i;
    EXPECT_FALSE(list.at(i).isPending());
  }
  EXPECT_EQ(list.at(3).attributes[Attribute::FileSize], "4000");

  // A Write lists them as they are; Kill with all of them selected removes them.
  write(list, dir.root(), kLabel);
  // Odd names go back byte for byte, the empty one included, so a Write does not drop entries it
  // cannot use as paths.
  EXPECT_EQ(slurp(dir / "R2.OR"), "4\n..\\..\\x\n../x\n\n" + so + "\n");
  for (std::size_t i = 0; i < list.count(); ++i)
    list.setSelected(i, true);
  kill(list, dir.root());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(slurp(dir / "R2.OR"), "0\n");
  // Both decoy files survive the Kill, while the track with the plain CP932 name loses its audio
  // and its record.
  EXPECT_TRUE(exists(dir / "x"));
  EXPECT_TRUE(exists(dir / "MUSIC/..\\..\\x"));
  EXPECT_FALSE(exists(dir / ("MUSIC/" + so)));
  EXPECT_FALSE(exists(dir / ("INFO/" + so)));
}

// --- Write ----------------------------------------------------------------------------------

TEST(Write, EmptyListWritesAnEmptyPlaylistAndTheFolders) {
  TempDir dir;
  TrackList list;
  // The root holds nothing yet, so Write itself has to make both folders, even without a track to
  // copy.
  WriteResult r = write(list, dir.root(), kLabel);
  EXPECT_TRUE(r.playlistWritten);
  EXPECT_EQ(slurp(dir / "R2.OR"), std::string("0\n", 2));
  EXPECT_TRUE(fs::is_directory(dir / "MUSIC"));
  EXPECT_TRUE(fs::is_directory(dir / "INFO"));
}

TEST(Write, WithNothingPendingRewritesThePlaylistFromTheCaptions) {
  TempDir dir;
  put(dir / "R2.OR", "1\nTRACK009.MP3\n");
  TrackList list;
  appendOnPlayer(list, "TRACK002.MP3");
  appendOnPlayer(list, "TRACK001.MP3");
  WriteResult r = write(list, dir.root(), kLabel);
  EXPECT_TRUE(r.namesGiven.empty());
  // The order is that of the list, not of the numbers, and TRACK009 goes because the playlist is
  // replaced rather than added to.
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK002.MP3\nTRACK001.MP3\n");
}

TEST(Write, FirstTrackOnANewPlayerGetsTrack001WithItsRecord) {
  TempDir dir;
  // The different ending shows up a copy that lost its last bytes.
  const std::string audio = noiseBytes(5000, 'a') + "end";
  put(dir / "pc/song.mp3", audio);
  // Only the bare folder: MUSIC, INFO and the playlist do not exist before the Write.
  fs::create_directories(dir / "player");
  TrackList list;
  appendPending(list, dir / "pc/song.mp3", "Song");
  list.setAttribute(0, Attribute::Artist, "Artist");

  WriteResult r = write(list, dir / "player", kLabel);

  EXPECT_EQ(r.namesGiven, std::vector<std::string>{"TRACK001.MP3"});
  EXPECT_TRUE(r.leftPending.empty());
  EXPECT_EQ(slurp(dir / "player/MUSIC/TRACK001.MP3"), audio);
  EXPECT_EQ(fs::file_size(dir / "player/INFO/TRACK001.MP3"), 1024u);
  EXPECT_EQ(slurp(dir / "player/R2.OR"), "1\nTRACK001.MP3\n");
  const TrackEntry &e = list.at(0);
  // The caption changes from the PC path to the name on the player, while the title and artist set
  // beforehand stay.
  EXPECT_EQ(e.caption, "TRACK001.MP3");
  EXPECT_EQ(e.attributes[Attribute::Status], kOnPlayerWord);
  EXPECT_EQ(e.attributes[Attribute::Title], "Song");
  EXPECT_EQ(e.attributes[Attribute::Artist], "Artist");
  EXPECT_TRUE(exists(dir / "pc/song.mp3"));
}

TEST(Write, WritesNothingWhenThePlayerFolderIsGone) {
  TempDir dir;
  put(dir / "a.mp3", "audio");
  TrackList list;
  appendPending(list, dir / "a.mp3", "A");
  // The same list serves both roots, which works only because a refused Write leaves its entry
  // Pending.
  for (const std::string &root : {dir / "unplugged", std::string()}) {
    WriteResult r = write(list, root, kLabel);
    EXPECT_FALSE(r.playlistWritten);
    EXPECT_EQ(r.leftPending, std::vector<std::size_t>{0});
    EXPECT_EQ(r.capacity.freeBytes, -1);
  }
  // Write must not create a missing root; otherwise the tracks would land in an ordinary folder on
  // the PC while the player is unplugged.
  EXPECT_FALSE(exists(dir / "unplugged"));
  EXPECT_TRUE(list.at(0).isPending());
}

TEST(Write, PendingEntriesGetRisingNamesInListOrder) {
  TempDir dir;
  makePlayer(dir / "player", {"TRACK001.MP3"});
  put(dir / "a.mp3", "first");
  put(dir / "b.mp3", "second");
  TrackList list;
  appendPending(list, dir / "a.mp3", "A");
  appendOnPlayer(list, "TRACK001.MP3");
  appendPending(list, dir / "b.mp3", "B");

  WriteResult r = write(list, dir / "player", kLabel);

  // Numbers are given in list order and skip the one in use: the first Pending entry gets 002, the
  // last one 003. The playlist follows the places in the list, so it reads 002, 001, 003.
  EXPECT_EQ(r.namesGiven, (std::vector<std::string>{"TRACK002.MP3", "TRACK003.MP3"}));
  EXPECT_EQ(captions(list),
            (std::vector<std::string>{"TRACK002.MP3", "TRACK001.MP3", "TRACK003.MP3"}));
  EXPECT_EQ(slurp(dir / "player/R2.OR"), "3\nTRACK002.MP3\nTRACK001.MP3\nTRACK003.MP3\n");
  EXPECT_EQ(slurp(dir / "player/MUSIC/TRACK002.MP3"), "first");
  EXPECT_EQ(slurp(dir / "player/MUSIC/TRACK003.MP3"), "second");
  // The playlist reads back into the same captions.
  TrackList again;
  Refresh(again, dir / "player");
  EXPECT_EQ(captions(again), captions(list));
}

TEST(Write, ReadOnlySourceGivesAWritableCopy) {
  TempDir dir;
  put(dir / "ro.mp3", "locked");
  ::chmod((dir / "ro.mp3").c_str(), 0444);
  fs::create_directories(dir / "player");
  TrackList list;
  appendPending(list, dir / "ro.mp3", "RO");
  write(list, dir / "player", kLabel);
  struct stat st {};
  // lstat does not follow links, so the next check would also fail if the track were a link to the
  // source. Copying the source's mode 0444 along with its bytes would fail the write-permission
  // check.
  ASSERT_EQ(::lstat((dir / "player/MUSIC/TRACK001.MP3").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(slurp(dir / "player/MUSIC/TRACK001.MP3"), "locked");
}

TEST(Write, ProgressCountsFilesAndBytes) {
  TempDir dir;
  put(dir / "a.mp3", noiseBytes(3000, 'a'));
  put(dir / "b.mp3", noiseBytes(7000, 'b'));
  TrackList list;
  appendPending(list, dir / "a.mp3", "A");
  // Sits between the two Pending entries to show that it is not counted: the last report says file
  // 2 of 2, not 3.
  appendOnPlayer(list, "TRACK009.MP3");
  appendPending(list, dir / "b.mp3", "B");
  std::vector<WriteProgress> seen;
  write(list, dir.root(), kLabel, [&](const WriteProgress &p) { seen.push_back(p); });
  ASSERT_FALSE(seen.empty());
  // The first report comes before any byte is copied, and file numbers start at 1.
  EXPECT_EQ(seen.front().fileIndex, 1u);
  EXPECT_EQ(seen.front().bytesCopied, 0);
  // Neither the byte count nor the file number may go back, not even when the second file begins.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytesCopied, seen[i - 1].bytesCopied);
    EXPECT_GE(seen[i].fileIndex, seen[i - 1].fileIndex);
  }
  EXPECT_EQ(seen.back().fileIndex, 2u);
  EXPECT_EQ(seen.back().fileCount, 2u);
  // 3000 + 7000 bytes of audio; the records are not part of the total.
  EXPECT_EQ(seen.back().bytesTotal, 10000);
  EXPECT_EQ(seen.back().bytesCopied, 10000);
}

// A failed copy leaves nothing on the player and its entry Pending; its name stays free for the
// next entry, and the count line matches the names below it.
TEST(Write, MissingSourceLeavesEntryPendingAndItsNameFree) {
  TempDir dir;
  put(dir / "a.mp3", "first");
  put(dir / "c.mp3", "third");
  fs::create_directories(dir / "player");
  TrackList list;
  appendPending(list, dir / "a.mp3", "A");
  appendPending(list, dir / "gone.mp3", "Gone");
  appendPending(list, dir / "c.mp3", "C");
  // A second missing source at the very end. What the first failure left under TRACK002 would be
  // overwritten by the next track, so only a failure with no success after it can show leftovers,
  // here under TRACK003.
  appendPending(list, dir / "gone2.mp3", "Gone too");

  WriteResult r = write(list, dir / "player", kLabel);

  EXPECT_EQ(r.namesGiven, (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));
  // These are places in the list, not track numbers: entries 1 and 3 failed, entries 0 and 2
  // became TRACK001 and TRACK002.
  EXPECT_EQ(r.leftPending, (std::vector<std::size_t>{1, 3}));
  EXPECT_TRUE(list.at(1).isPending());
  EXPECT_EQ(list.at(1).caption, dir / "gone.mp3");
  EXPECT_EQ(list.at(2).caption, "TRACK002.MP3");
  EXPECT_EQ(slurp(dir / "player/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(slurp(dir / "player/MUSIC/TRACK002.MP3"), "third");
  EXPECT_EQ(musicFiles(dir / "player"), (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));
  EXPECT_FALSE(exists(dir / "player/INFO/TRACK003.MP3")); // the last failed entry's record
}

TEST(Write, CopyFailingOnAFullPlayerLeavesNoPartialFile) {
  // 1 MiB has room for both files of 100000 bytes but not for one of 3000000, so the copy of the
  // large file fails partway.
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  TempDir pc;
  put(pc / "small1.mp3", noiseBytes(100000, '1'));
  put(pc / "huge.mp3", noiseBytes(3000000, 'h'));
  put(pc / "small2.mp3", noiseBytes(100000, '2'));
  TrackList list;
  appendPending(list, pc / "small1.mp3", "1");
  appendPending(list, pc / "huge.mp3", "H");
  appendPending(list, pc / "small2.mp3", "2");
  // The large file comes again as the last entry, where no later track takes over its name and
  // hides a partial file.
  appendPending(list, pc / "huge.mp3", "H again");

  WriteResult r = write(list, player.root(), kLabel);

  EXPECT_EQ(r.leftPending, (std::vector<std::size_t>{1, 3}));
  EXPECT_TRUE(list.at(1).isPending());
  EXPECT_EQ(list.at(1).caption, pc / "huge.mp3");
  ASSERT_TRUE(r.playlistWritten);
  const auto names = ReadPlaylist(player.root() + "/R2.OR");
  EXPECT_EQ(names, (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));
  // musicFiles returns sorted names, so a copy of the playlist is sorted before the two are
  // compared.
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(musicFiles(player.root()), sorted); // nothing but the listed tracks
  // The second small file got the number the failed copy had tried, and holds only its own bytes.
  EXPECT_EQ(slurp(player.root() + "/MUSIC/TRACK002.MP3"), noiseBytes(100000, '2'));
  EXPECT_EQ(fs::file_size(player.root() + "/INFO/TRACK002.MP3"), 1024u);
  EXPECT_FALSE(exists(player.root() + "/INFO/TRACK003.MP3"));
}

TEST(Write, WithAll999NamesTakenNothingIsWrittenForPendingEntries) {
  TempDir dir;
  std::vector<std::string> all;
  for (int n = 1; n <= 999; ++n) {
    // The files and the playlist hold the same 999 names, so refresh fills places 0 to 998 and the
    // two Pending entries land at 999 and 1000.
    all.push_back(TrackName(n));
    put(dir / ("MUSIC/" + all.back()), "");
  }
  put(dir / "R2.OR", PlaylistBytes(all));
  put(dir / "pc/a.mp3", "a");
  put(dir / "pc/b.mp3", "b");
  TrackList list;
  refresh(list, dir.root());
  appendPending(list, dir / "pc/a.mp3", "A");
  appendPending(list, dir / "pc/b.mp3", "B");

  WriteResult r = write(list, dir.root(), kLabel);

  EXPECT_TRUE(r.namesGiven.empty());
  EXPECT_EQ(r.leftPending, (std::vector<std::size_t>{999, 1000}));
  EXPECT_TRUE(list.at(999).isPending());
  EXPECT_TRUE(list.at(1000).isPending());
  EXPECT_EQ(slurp(dir / "R2.OR"), PlaylistBytes(all));
  EXPECT_FALSE(exists(dir / "MUSIC/dameda"));
  EXPECT_FALSE(exists(dir / "INFO/dameda"));
  // INFO exists but is empty: no record was made for an entry that got no name. The iterator would
  // throw if the folder were missing.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "INFO"), fs::directory_iterator()), 0);
}

// A link planted at a record is replaced, never followed; a link at the playlist is not read,
// so nothing is written through it.
TEST(Write, NeverFollowsALinkPlantedAtAFileItCreates) {
  TempDir dir;
  put(dir / "victim-record", "keep me");
  put(dir / "victim-list", "keep me too");
  fs::create_directories(dir / "player/INFO");
  // MUSIC is still empty, so the next track is TRACK001 and its record meets this link.
  fs::create_symlink(dir / "victim-record", dir / "player/INFO/TRACK001.MP3");
  put(dir / "a.mp3", "audio");
  TrackList list;
  appendPending(list, dir / "a.mp3", "A");

  WriteResult r = write(list, dir / "player", kLabel);
  EXPECT_EQ(r.namesGiven, std::vector<std::string>{"TRACK001.MP3"});
  EXPECT_EQ(slurp(dir / "victim-record"), "keep me");
  // symlink_status looks at the entry itself, so this holds only if the link was replaced by a
  // real file. Following it would report a regular file either way.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "player/INFO/TRACK001.MP3")));
  EXPECT_EQ(fs::file_size(dir / "player/INFO/TRACK001.MP3"), 1024u);
  EXPECT_EQ(slurp(dir / "player/R2.OR"), "1\nTRACK001.MP3\n");

  fs::remove(dir / "player/R2.OR");
  fs::create_symlink(dir / "victim-list", dir / "player/R2.OR");
  appendPending(list, dir / "a.mp3", "A");
  r = write(list, dir / "player", kLabel);
  // The whole Write is refused when the playlist cannot be read, and the link stays where it was,
  // along with the file it points to.
  EXPECT_EQ(r.outcome.refusal, storage::Refusal::PlaylistUnreadable);
  EXPECT_EQ(slurp(dir / "victim-list"), "keep me too");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "player/R2.OR")));
}

TEST(Write, PlaylistOnAReadOnlyPlayerStaysAsItWas) {
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The files have to be there before the remount; afterwards nothing can be put on the player.
  makePlayer(player.root(), {"TRACK001.MP3"});
  if (!player.setReadOnly(true)) GTEST_SKIP() << "cannot remount read-only";
  TempDir pc;
  put(pc / "a.mp3", "audio");
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3");
  appendPending(list, pc / "a.mp3", "A");
  WriteResult r = write(list, player.root(), kLabel);
  EXPECT_FALSE(r.playlistWritten);
  // Entry 1 is the Pending one. It must stay Pending, as its track never reached the player.
  EXPECT_EQ(r.leftPending, std::vector<std::size_t>{1});
  EXPECT_EQ(slurp(player.root() + "/R2.OR"), "1\nTRACK001.MP3\n");
}

// --- Kill -----------------------------------------------------------------------------------

TEST(Kill, SelectedPendingEntryOnlyLeavesTheList) {
  TempDir dir;
  makePlayer(dir.root(), {"TRACK001.MP3"});
  put(dir / "pc.mp3", "pc");
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3");
  list.setSelected(appendPending(list, dir / "pc.mp3", "P"), true);
  kill(list, dir.root());
  EXPECT_EQ(captions(list), std::vector<std::string>{"TRACK001.MP3"});
  // For a Pending entry the caption is a path on the PC, and Kill must not delete that file.
  EXPECT_TRUE(exists(dir / "pc.mp3"));
  EXPECT_TRUE(exists(dir / "MUSIC/TRACK001.MP3"));
  EXPECT_EQ(slurp(dir / "R2.OR"), "1\nTRACK001.MP3\n");
}

TEST(Kill, NothingSelectedRewritesThePlaylistWithOnPlayerEntriesOnly) {
  TempDir dir;
  makePlayer(dir.root(), {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"});
  put(dir / "pc.mp3", "pc");
  TrackList list;
  appendOnPlayer(list, "TRACK002.MP3");
  appendPending(list, dir / "pc.mp3", "P");
  appendOnPlayer(list, "TRACK001.MP3");
  CapacityReport r = kill(list, dir.root());
  // The Pending entry stays in the list but is left out of the playlist, which names only tracks
  // on the player. TRACK003 is not in the list, so it loses its line as well.
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK002.MP3\nTRACK001.MP3\n");
  // The source holds the 2 bytes "pc", so the sum is at least 2 + 1024 = 1026. Rounding up to
  // blocks can only make it larger, hence no exact value.
  EXPECT_GE(r.pendingTotal, 2 + 1024); // the file and its record, in whole blocks
  EXPECT_EQ(CapacityMessage(CapacityCaller::Kill, r), kMessageWritable);
}

// Taking out TRACK002 moves TRACK003 into its place. A loop that then steps on to the next index
// would pass over it, which is why the two selected entries are neighbours.
TEST(Kill, AdjacentSelectedEntriesBothGo) {
  TempDir dir;
  makePlayer(dir.root(), {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"});
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3");
  appendOnPlayer(list, "TRACK002.MP3", true);
  appendOnPlayer(list, "TRACK003.MP3", true);
  appendOnPlayer(list, "TRACK004.MP3");
  kill(list, dir.root());
  EXPECT_EQ(captions(list), (std::vector<std::string>{"TRACK001.MP3", "TRACK004.MP3"}));
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK001.MP3\nTRACK004.MP3\n");
  for (const char *name : {"TRACK002.MP3", "TRACK003.MP3"}) {
    EXPECT_FALSE(exists(dir / (std::string("MUSIC/") + name)));
    EXPECT_FALSE(exists(dir / (std::string("INFO/") + name)));
  }
  EXPECT_TRUE(exists(dir / "INFO/TRACK004.MP3"));
  // The freed numbers come back first.
  EXPECT_EQ(NextFreeTrackName(dir.root()), "TRACK002.MP3");
}

TEST(Kill, FailedDeletionKeepsTheEntrySelectedAndListed) {
  TempDir dir;
  makePlayer(dir.root(), {"TRACK001.MP3", "TRACK003.MP3"});
  // Gives a deletion that fails while its neighbour TRACK001 can be deleted as usual, so one
  // failure must not stop or undo the rest.
  fs::create_directories(dir / "MUSIC/TRACK002.MP3"); // a folder cannot be deleted as a file
  put(dir / "INFO/TRACK002.MP3", noiseBytes(1024, 'i'));
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3", true);
  appendOnPlayer(list, "TRACK002.MP3", true);
  appendOnPlayer(list, "TRACK003.MP3");
  kill(list, dir.root());
  EXPECT_EQ(captions(list), (std::vector<std::string>{"TRACK002.MP3", "TRACK003.MP3"}));
  // After TRACK001 is gone, index 0 is TRACK002. It keeps its selection, and its line in the
  // playlist, because its file is still on the player.
  EXPECT_TRUE(list.at(0).selected);
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK002.MP3\nTRACK003.MP3\n");
  EXPECT_TRUE(exists(dir / "INFO/TRACK002.MP3")); // the record goes only after its audio file
}

TEST(Kill, TrackWhoseFileIsAlreadyGoneLeavesTheList) {
  TempDir dir;
  makePlayer(dir.root(), {"TRACK001.MP3"});
  put(dir / "INFO/TRACK009.MP3", noiseBytes(1024, 'i')); // its record stayed behind
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3");
  // There is no audio file for this entry, which counts as deleted already: the entry goes, and so
  // does the record left in INFO.
  appendOnPlayer(list, "TRACK009.MP3", true);
  // The CR makes this a different name from the unselected TRACK001.MP3, whose entry has to stay.
  appendOnPlayer(list, "TRACK001.MP3\r", true); // a name read from a CR LF playlist
  kill(list, dir.root());
  EXPECT_EQ(captions(list), std::vector<std::string>{"TRACK001.MP3"});
  EXPECT_FALSE(exists(dir / "INFO/TRACK009.MP3"));
  EXPECT_EQ(slurp(dir / "R2.OR"), "1\nTRACK001.MP3\n");

  // A player that is not there at all: nothing is taken as deleted.
  TrackList away;
  appendOnPlayer(away, "TRACK009.MP3", true);
  // With the root missing, every track looks as if its file were gone. Kill has to tell the two
  // situations apart, or unplugging the player would empty the list.
  Kill(away, dir / "unplugged");
  EXPECT_EQ(captions(away), std::vector<std::string>{"TRACK009.MP3"});
}

TEST(Kill, OnAReadOnlyPlayerKeepsEveryEntry) {
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  makePlayer(player.root(), {"TRACK001.MP3", "TRACK002.MP3"});
  if (!player.setReadOnly(true)) GTEST_SKIP() << "cannot remount read-only";
  TrackList list;
  appendOnPlayer(list, "TRACK001.MP3", true);
  appendOnPlayer(list, "TRACK002.MP3", true);
  kill(list, player.root());
  EXPECT_EQ(captions(list), (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));
  // Nothing could be deleted, so both entries keep their place and their selection, and the
  // playlist still matches the files.
  EXPECT_TRUE(list.at(0).selected && list.at(1).selected);
  EXPECT_TRUE(exists(player.root() + "/MUSIC/TRACK001.MP3"));
  EXPECT_TRUE(exists(player.root() + "/INFO/TRACK002.MP3"));
  EXPECT_EQ(slurp(player.root() + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
}

// --- Up and Down ----------------------------------------------------------------------------

struct MoveCase {
  const char *what;
  // true runs Up, false runs Down.
  bool up;
  std::string selected; // one letter per entry A to E: 'x' selected
  std::string order;    // the captions afterwards
  std::string after;    // the selection afterwards
};

// A selected entry changes places with its unselected neighbour; at the edge, or behind a selected
// run that is stuck there, it stays. For "xx.x." going up, A and B are held at the top and D
// passes C, which gives ABDCE and "xxx..". For "xx..." going down, A and B move together past C,
// giving CABDE.
TEST(UpDown, SelectedRunsMoveOnePlaceWithTheirFlags) {
  const std::vector<MoveCase> cases = {
      {"up: 2 and 3 move to 1 and 2", true, "..xx.", "ACDBE", ".xx.."},
      {"up: 0 stays, 2 moves to 1", true, "x.x..", "ACBDE", "xx..."},
      {"up: a run at the top stays", true, "xx...", "ABCDE", "xx..."},
      {"up: blocked by a selected top run", true, "xx.x.", "ABDCE", "xxx.."},
      {"up: nothing selected", true, ".....", "ABCDE", "....."},
      {"down: last entry stays", false, "....x", "ABCDE", "....x"},
      {"down: 0 and 1 move to 1 and 2", false, "xx...", "CABDE", ".xx.."},
      {"down: 1 moves, the bottom run stays", false, ".x.xx", "ACBDE", "..xxx"},
      {"down: all selected", false, "xxxxx", "ABCDE", "xxxxx"},
  };
  for (const auto &c : cases) {
    TrackList list;
    for (std::size_t i = 0; i < c.selected.size(); ++i) {
      std::size_t at = appendOnPlayer(list, std::string(1, char('A' + i)), c.selected[i] == 'x');
      // A second attribute in lower case, so that B carries "b". An entry that moved without its
      // attributes would no longer match its caption.
      list.setAttribute(at, Attribute::Comment, std::string(1, char('a' + i)));
    }
    c.up ? Up(list) : Down(list);
    std::string order, after;
    for (std::size_t i = 0; i < list.count(); ++i) {
      order += list.at(i).caption;
      after += list.at(i).selected ? 'x' : '.';
      // every attribute travels with its caption
      EXPECT_EQ(list.at(i).attributes[Attribute::Title], list.at(i).caption) << c.what;
      // Turns the caption into its lower-case letter: 'B' - 'A' + 'a' is 'b'.
      EXPECT_EQ(list.at(i).attributes[Attribute::Comment][0], list.at(i).caption[0] - 'A' + 'a');
    }
    EXPECT_EQ(order, c.order) << c.what;
    EXPECT_EQ(after, c.after) << c.what;
  }
}

TEST(UpDown, ThePlayerChangesOnlyWhenWriteRunsAfterwards) {
  TempDir dir;
  makePlayer(dir.root(), {"TRACK001.MP3", "TRACK002.MP3"});
  TrackList list;
  refresh(list, dir.root());
  list.setSelected(1, true);
  Up(list);
  // Up has changed only the list so far, so the playlist on disk must still show the old order.
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n"); // mode off: list only
  write(list, dir.root(), kLabel);                                    // mode on: Write follows
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK002.MP3\nTRACK001.MP3\n");
  // The selection moved up with TRACK002 and outlasts the Write, so Down acts on that same entry
  // and restores the first order.
  Down(list);
  write(list, dir.root(), kLabel);
  EXPECT_EQ(slurp(dir / "R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
}
