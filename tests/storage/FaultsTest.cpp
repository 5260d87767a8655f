// Faults of the player and hostile input: each must end in a clear outcome with nothing lost.
// After every command the player has to agree with the list: the playlist names exactly the
// OnPlayer entries in list order, each name has its copy in MUSIC and its record in INFO, and
// MUSIC and INFO hold nothing else.
#include "support/Mp3Frames.h"
#include "storage/AddTracks.h"
#include "storage/Player.h"
#include "storage/TrackList.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

using namespace storage;

namespace {

constexpr std::size_t kPage = 4096; // tmpfs takes its room in pages
const LabelSettings kLabel{};

bool exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string slurp(const std::string &path) {
  return platform::readFile(path, 1 << 26).value_or("");
}

std::string file(const std::string &path, std::size_t size, char fill = 'x') {
  fs::create_directories(fs::path(path).parent_path());
  writeBytes(path, std::string(size, fill));
  return path;
}

std::size_t appendPending(TrackList &list, const std::string &source) {
  TrackEntry entry;
  entry.caption = source;
  entry.attributes[Attribute::Title] = fs::path(source).stem().string();
  entry.attributes[Attribute::Status] = std::string(kPendingWord);
  return list.append(std::move(entry));
}

// The player agrees with the list, and every OnPlayer copy holds the bytes of the source it
// came from (`sources`: track name to source path, for the entries a test knows).
testing::AssertionResult playerAgrees(const std::string &root, const TrackList &list,
                                      const std::map<std::string, std::string> &sources = {}) {
  std::vector<std::string> onPlayer;
  for (std::size_t i = 0; i < list.count(); ++i) {
    const TrackEntry &e = list.at(i);
    if (!e.isPending()) {
      onPlayer.push_back(e.caption);
    } else if (!platform::fileExists(e.caption)) {
      return testing::AssertionFailure() << "pending entry lost its source path: " << e.caption;
    }
  }
  const auto names = ReadPlaylist(root + "/R2.OR");
  if (names != onPlayer)
    return testing::AssertionFailure()
           << "the playlist names " << names.size() << " tracks, the list has " << onPlayer.size();
  const std::set<std::string> listed(names.begin(), names.end());
  if (entriesOf(root + "/MUSIC") != listed)
    return testing::AssertionFailure() << "MUSIC holds other files than the playlist names";
  if (entriesOf(root + "/INFO") != listed)
    return testing::AssertionFailure() << "INFO holds other records than the playlist names";
  for (const auto &name : names) {
    if (!platform::fileExists(root + "/INFO/" + name) ||
        fs::file_size(root + "/INFO/" + name) != kTrackInfoSize)
      return testing::AssertionFailure() << "no whole record for " << name;
    auto source = sources.find(name);
    if (source != sources.end() && slurp(root + "/MUSIC/" + name) != slurp(source->second))
      return testing::AssertionFailure() << name << " is not a whole copy of " << source->second;
  }
  for (const std::string &folder : {root, root + "/MUSIC", root + "/INFO"})
    for (const auto &name : entriesOf(folder))
      if (name.rfind(".r2or-", 0) == 0)
        return testing::AssertionFailure() << "a temporary file stayed: " << folder << "/" << name;
  return testing::AssertionSuccess();
}

// Track name to source path, for the entries a Write gave names.
std::map<std::string, std::string> namedSources(const TrackList &before, const TrackList &after) {
  std::map<std::string, std::string> m;
  for (std::size_t i = 0; i < after.count() && i < before.count(); ++i)
    if (before.at(i).isPending() && !after.at(i).isPending())
      m[after.at(i).caption] = before.at(i).caption;
  return m;
}

// Runs `work` on a thread of its own and tells whether it ended within the time; one that does
// not end is left behind (the test process ends soon after).
bool endsWithin(std::chrono::seconds limit, std::function<void()> work) {
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
  auto done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

} // namespace

// --- A player that fills up during a Write ------------------------------------------------

struct FullCase {
  const char *what;
  std::size_t pagesLeft; // free pages after the first track's record and copy
  std::size_t written;   // tracks of the first pass that end up on the player
};

// Three tracks onto a 1 MB player that the first (or the second) fills up to its last pages:
// whatever is written is whole and listed, the rest stays Pending with its source path, and
// once space is freed the next Write completes them.
TEST(FullPlayer, WriteStopsWithAWholePlayerAndTheNextWriteCompletes) {
  const std::vector<FullCase> cases = {
      {"full to the last page: no room even for the playlist", 0, 0},
      {"one page left: the second record fits, its copy does not", 1, 1},
      {"the second track fills the player exactly", 4, 1},
      {"one page left after the second track", 5, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TmpfsMount player("size=1m");
    if (!player.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    TempDir pc;
    fs::create_directories(player / "MUSIC");
    fs::create_directories(player / "INFO");
    // Something else on the player that the user deletes later; 10 pages.
    file(player / "filler", 10 * kPage);
    platform::Folder root;
    ASSERT_TRUE(root.open(player.root()).ok());
    const std::size_t free = static_cast<std::size_t>(root.space().freeBytes) / kPage;
    ASSERT_GT(free, 200u);
    // Each track takes its record's page and its own pages.
    const std::size_t firstPages = free - 1 - c.pagesLeft;
    TrackList list;
    appendPending(list, file(pc / "first.mp3", firstPages * kPage, '1'));
    appendPending(list, file(pc / "second.mp3", 3 * kPage, '2'));
    appendPending(list, file(pc / "third.mp3", 3 * kPage - 100, '3'));
    const TrackList before = list;

    WriteResult r = Write(list, player.root(), kLabel);

    EXPECT_EQ(r.namesGiven.size(), c.written);
    EXPECT_EQ(r.leftPending.size(), 3 - c.written);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(list.at(i).isPending(), i >= c.written) << i;
    EXPECT_TRUE(playerAgrees(player.root(), list, namedSources(before, list)));
    EXPECT_TRUE(r.playlistWritten);

    // The user deletes the other file; the next Write takes the rest.
    ASSERT_TRUE(fs::remove(player / "filler"));
    const TrackList pending = list;
    WriteResult again = Write(list, player.root(), kLabel);
    EXPECT_TRUE(again.leftPending.empty());
    EXPECT_EQ(again.namesGiven.size(), 3 - c.written);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_FALSE(list.at(i).isPending()) << i;
    EXPECT_TRUE(playerAgrees(player.root(), list, namedSources(pending, list)));
    EXPECT_EQ(
        ReadPlaylist(player / "R2.OR"),
        (std::vector<std::string>{list.at(0).caption, list.at(1).caption, list.at(2).caption}));
  }
}

// --- The player goes away or turns read-only after Refresh -----------------------------------

TEST(PlayerGone, WriteAndKillAfterTheFolderWasRemovedChangeNothingAndWorkOnceItIsBack) {
  TempDir dir;
  const std::string root = dir / "player", away = dir / "unplugged";
  TrackList list;
  Write(list, root + "-none", kLabel); // no such player: nothing made
  EXPECT_FALSE(exists(root + "-none"));
  fs::create_directories(root);
  appendPending(list, file(dir / "pc/a.mp3", 5000, 'a'));
  Write(list, root, kLabel);
  ASSERT_EQ(list.at(0).caption, "TRACK001.MP3");
  Refresh(list, root);
  ASSERT_EQ(list.count(), 1u);
  appendPending(list, file(dir / "pc/b.mp3", 6000, 'b'));
  list.setSelected(0, true);

  fs::rename(root, away); // pulled out after Refresh
  WriteResult w = Write(list, root, kLabel);
  EXPECT_FALSE(w.playlistWritten);
  EXPECT_EQ(w.leftPending, std::vector<std::size_t>{1});
  EXPECT_EQ(w.capacity.freeBytes, -1);
  Kill(list, root);
  EXPECT_FALSE(exists(root)) << "nothing may be made where the player was";
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(list.at(0).caption, "TRACK001.MP3");
  EXPECT_TRUE(list.at(0).selected);
  EXPECT_TRUE(list.at(1).isPending());

  fs::rename(away, root); // back again
  list.setSelected(0, false);
  Write(list, root, kLabel);
  EXPECT_EQ(list.at(1).caption, "TRACK002.MP3");
  EXPECT_TRUE(playerAgrees(root, list));
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK002.MP3"), std::string(6000, 'b'));
}

TEST(PlayerGone, ReadOnlyAfterRefreshKeepsEverythingUntilItIsWritableAgain) {
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  TempDir pc;
  TrackList list;
  appendPending(list, file(pc / "a.mp3", 5000, 'a'));
  appendPending(list, file(pc / "b.mp3", 5000, 'b'));
  Write(list, player.root(), kLabel);
  Refresh(list, player.root());
  ASSERT_EQ(list.count(), 2u);
  appendPending(list, file(pc / "c.mp3", 7000, 'c'));
  list.setSelected(0, true);
  const std::string playlistBefore = slurp(player / "R2.OR");

  if (!player.setReadOnly(true)) GTEST_SKIP() << "cannot remount read-only";
  WriteResult w = Write(list, player.root(), kLabel);
  EXPECT_FALSE(w.playlistWritten);
  EXPECT_EQ(w.leftPending, std::vector<std::size_t>{2});
  Kill(list, player.root());
  EXPECT_EQ(list.count(), 3u);
  EXPECT_TRUE(list.at(0).selected);
  EXPECT_EQ(slurp(player / "R2.OR"), playlistBefore);
  EXPECT_TRUE(playerAgrees(player.root(), list));

  ASSERT_TRUE(player.setReadOnly(false));
  Kill(list, player.root()); // now TRACK001.MP3 goes
  Write(list, player.root(), kLabel);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(list.at(1).caption, "TRACK001.MP3"); // the freed name is taken again
  EXPECT_TRUE(playerAgrees(player.root(), list));
  EXPECT_EQ(slurp(player / "MUSIC/TRACK001.MP3"), std::string(7000, 'c'));
}

// --- Sources that changed after they were dropped ------------------------------------------

// A source that was deleted, or replaced by a folder, a named pipe or a link to an endless
// device, is not copied: Write ends at once, the entry stays Pending and nothing of it stays on
// the player; the entry after it gets the free name.
TEST(ChangedSource, SourceThatIsNoLongerAFileStaysPending) {
  TempDir dir;
  const std::string root = dir / "player";
  fs::create_directories(root);
  TrackList list;
  const std::vector<std::string> kinds = {"deleted", "folder", "named pipe", "link to /dev/zero"};
  for (const auto &kind : kinds)
    appendPending(list, file(dir / ("pc/" + kind + ".mp3"), 2000));
  appendPending(list, file(dir / "pc/good.mp3", 2500, 'g'));
  for (const auto &kind : kinds) {
    const std::string path = dir / ("pc/" + kind + ".mp3");
    fs::remove(path);
    if (kind == "folder") fs::create_directory(path);
    if (kind == "named pipe") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (kind == "link to /dev/zero") fs::create_symlink("/dev/zero", path);
  }
  LabelSettings noLabel;
  noLabel.format = ""; // no drawing, so that Write may run off the main thread
  WriteResult r;
  ASSERT_TRUE(endsWithin(std::chrono::seconds(10), [&] { r = Write(list, root, noLabel); }));
  EXPECT_EQ(r.leftPending, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(r.namesGiven, std::vector<std::string>{"TRACK001.MP3"});
  EXPECT_EQ(slurp(root + "/R2.OR"), "1\nTRACK001.MP3\n");
  EXPECT_EQ(entriesOf(root + "/MUSIC"), std::set<std::string>{"TRACK001.MP3"});
  EXPECT_EQ(entriesOf(root + "/INFO"), std::set<std::string>{"TRACK001.MP3"});
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK001.MP3"), std::string(2500, 'g'));
}

// --- Parts of the layout that are the wrong kind of thing ----------------------------------

// A playlist that is a folder cannot be read: Refresh reads an empty list, and Write touches
// nothing on the player; the entries stay Pending.
TEST(BrokenLayout, PlaylistThatIsAFolder) {
  TempDir dir;
  const std::string root = dir / "player";
  fs::create_directories(root + "/R2.OR");
  TrackList list;
  Refresh(list, root);
  EXPECT_EQ(list.count(), 0u);
  appendPending(list, file(dir / "pc/a.mp3", 3000));
  appendPending(list, file(dir / "pc/b.mp3", 3000));
  WriteResult r = Write(list, root, kLabel);
  EXPECT_EQ(r.outcome.refusal, storage::Refusal::PlaylistUnreadable);
  EXPECT_FALSE(r.playlistWritten);
  EXPECT_TRUE(r.namesGiven.empty());
  EXPECT_EQ(r.leftPending, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(list.at(0).isPending() && list.at(1).isPending());
  EXPECT_TRUE(fs::is_directory(root + "/R2.OR"));
  EXPECT_EQ(entriesOf(root), (std::set<std::string>{"R2.OR"}));
}

// MUSIC is a file: no copy can be made, so nothing is written for Pending entries and no
// record stays behind; the file is left alone. Listed tracks read no attributes, and Kill takes
// them out, since their files are not there.
TEST(BrokenLayout, MusicThatIsAFile) {
  TempDir dir;
  const std::string root = dir / "player";
  file(root + "/MUSIC", 100, 'M');
  file(root + "/INFO/TRACK001.MP3", 1024);
  writeBytes(root + "/R2.OR", "1\nTRACK001.MP3\n");
  TrackList list;
  Refresh(list, root);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.at(0).attributes[Attribute::FileSize], "");
  appendPending(list, file(dir / "pc/a.mp3", 3000));

  WriteResult r = Write(list, root, kLabel);
  EXPECT_EQ(r.leftPending, std::vector<std::size_t>{1});
  EXPECT_TRUE(list.at(1).isPending());
  EXPECT_EQ(slurp(root + "/R2.OR"), "1\nTRACK001.MP3\n");
  EXPECT_EQ(entriesOf(root + "/INFO"), std::set<std::string>{"TRACK001.MP3"});
  EXPECT_EQ(slurp(root + "/MUSIC"), std::string(100, 'M'));

  list.setSelected(0, true);
  Kill(list, root);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_TRUE(list.at(0).isPending());
  EXPECT_EQ(slurp(root + "/R2.OR"), "0\n");
  EXPECT_TRUE(entriesOf(root + "/INFO").empty());
  EXPECT_EQ(slurp(root + "/MUSIC"), std::string(100, 'M'));
}

// The playlist names a track whose file is gone. Its name is not given to a new track while the
// list shows it, so killing the stale entry cannot take the new track's file with it.
TEST(BrokenLayout, ListedTrackWhoseFileIsMissingKeepsItsName) {
  TempDir dir;
  const std::string root = dir / "player";
  file(root + "/INFO/TRACK001.MP3", 1024, 'r');
  fs::create_directories(root + "/MUSIC");
  writeBytes(root + "/R2.OR", "1\nTRACK001.MP3\n");
  TrackList list;
  Refresh(list, root);
  appendPending(list, file(dir / "pc/new.mp3", 3000, 'n'));
  WriteResult r = Write(list, root, kLabel);
  EXPECT_EQ(r.namesGiven, std::vector<std::string>{"TRACK002.MP3"});
  EXPECT_EQ(slurp(root + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(slurp(root + "/INFO/TRACK001.MP3"), std::string(1024, 'r'));

  list.setSelected(0, true);
  Kill(list, root);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.at(0).caption, "TRACK002.MP3");
  EXPECT_TRUE(playerAgrees(root, list));
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK002.MP3"), std::string(3000, 'n'));
}

// INFO is a file: no track could get its record, so nothing is written and the Write says
// why; the file is left alone.
TEST(BrokenLayout, InfoThatIsAFileWritesNothing) {
  TempDir dir;
  const std::string root = dir / "player";
  file(root + "/INFO", 100, 'I');
  TrackList list;
  appendPending(list, file(dir / "pc/a.mp3", 3000, 'a'));
  WriteResult r = Write(list, root, kLabel);
  EXPECT_EQ(r.outcome.refusal, storage::Refusal::CannotWrite);
  EXPECT_NE(r.outcome.detail.find("INFO"), std::string::npos) << r.outcome.detail;
  EXPECT_TRUE(r.namesGiven.empty());
  EXPECT_TRUE(list.at(0).isPending());
  EXPECT_FALSE(exists(root + "/R2.OR"));
  EXPECT_EQ(slurp(root + "/INFO"), std::string(100, 'I'));
}

// --- Hostile playlists on the player ---------------------------------------------------------

struct HostilePlaylist {
  const char *what;
  std::string bytes;
  std::size_t entries;
};

// Whatever the playlist holds, Refresh ends with at most one entry per line, reads nothing
// outside MUSIC, and Write and Kill then leave a well-formed playlist of those entries.
TEST(HostileInput, PlayerPlaylists) {
  std::string junk;
  for (int i = 0; i < 70000; ++i)
    junk += static_cast<char>((i * 7919 + i / 13) & 0xFF);
  const std::string megaLine(1 << 20, 'N');
  const std::vector<HostilePlaylist> cases = {
      {"binary junk", "50\n" + junk, ParsePlaylist("50\n" + junk).size()},
      {"a count of 10^9 over two names", "1000000000\nTRACK001.MP3\n../../outside\n", 2},
      {"a count of 10^9 with nothing after it", "1000000000\n", 0},
      {"a count beyond 64 bits", std::string(5000, '9') + "\nA\n", 1},
      {"names that climb out of MUSIC", "3\n../outside\n../../outside\n/etc/passwd\n", 3},
      {"a name line of 1 MB", "2\n" + megaLine + "\nTRACK001.MP3\n", 2},
      {"a count line of 1 MB", "2" + std::string(1 << 20, ' ') + "\nA\nB\n", 2},
      {"5000 empty names", "5000\n" + std::string(6000, '\n'), 5000},
      {"zero bytes everywhere", std::string(4096, '\0'), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string root = dir / "player";
    file(dir / "outside", 4000, 'o');
    file(root + "/MUSIC/TRACK001.MP3", 417, '\xFF');
    file(root + "/INFO/TRACK001.MP3", 1024);
    writeBytes(root + "/R2.OR", c.bytes);

    TrackList list;
    ASSERT_TRUE(endsWithin(std::chrono::seconds(20), [&] { Refresh(list, root); }));
    EXPECT_EQ(list.count(), c.entries);
    for (std::size_t i = 0; i < list.count(); ++i) {
      if (!platform::isPlainFileName(list.at(i).caption)) {
        EXPECT_EQ(list.at(i).attributes[Attribute::FileSize], "") << "read outside MUSIC";
      }
    }

    // Write lists every entry as it stands; Kill of them all leaves an empty player.
    Write(list, root, kLabel);
    EXPECT_EQ(ReadPlaylist(root + "/R2.OR").size(), list.count());
    bool listed = false;
    for (std::size_t i = 0; i < list.count(); ++i) {
      listed = listed || list.at(i).caption == "TRACK001.MP3";
      list.setSelected(i, true);
    }
    Kill(list, root);
    EXPECT_EQ(list.count(), 0u);
    // One whose count line is no count is never replaced, and its tracks stay.
    const bool readable = !PlaylistFault(c.bytes);
    EXPECT_EQ(slurp(root + "/R2.OR"), readable ? "0\n" : c.bytes);
    EXPECT_EQ(slurp(dir / "outside"), std::string(4000, 'o'));
    EXPECT_EQ(exists(root + "/MUSIC/TRACK001.MP3"), !listed || !readable);
  }
}

// A playlist that is no file to read (a link to an endless device, a named pipe nobody writes
// to) gives an empty list, and does so at once.
TEST(HostileInput, PlaylistThatIsNoPlainFile) {
  TempDir dir;
  const std::string root = dir / "player";
  fs::create_directories(root);
  for (const char *kind : {"link to /dev/zero", "named pipe"}) {
    SCOPED_TRACE(kind);
    std::error_code ec;
    fs::remove(root + "/R2.OR", ec);
    if (std::string(kind) == "named pipe")
      ASSERT_EQ(::mkfifo((root + "/R2.OR").c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", root + "/R2.OR");
    TrackList list;
    ASSERT_TRUE(endsWithin(std::chrono::seconds(10), [&] { Refresh(list, root); }));
    EXPECT_EQ(list.count(), 0u);
  }

  // Tracks whose files are such things, or a link even to a good MP3 off the player: Refresh
  // lists them with no attributes.
  fs::remove(root + "/R2.OR");
  writeBytes(root + "/R2.OR", "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
  fs::create_directories(root + "/MUSIC");
  ASSERT_EQ(::mkfifo((root + "/MUSIC/TRACK001.MP3").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root + "/MUSIC/TRACK002.MP3");
  writeBytes(dir / "elsewhere.mp3", fixture::mp3Bytes(4170));
  fs::create_symlink(dir / "elsewhere.mp3", root + "/MUSIC/TRACK003.MP3");
  TrackList list;
  ASSERT_TRUE(endsWithin(std::chrono::seconds(10), [&] { Refresh(list, root); }));
  ASSERT_EQ(list.count(), 3u);
  EXPECT_EQ(list.at(0).attributes[Attribute::Title], "");
  EXPECT_EQ(list.at(1).attributes[Attribute::FileSize], "");
  EXPECT_EQ(list.at(2).attributes[Attribute::FileSize], "");
}

// --- Hostile M3U playlists dropped on the list ----------------------------------------------

TEST(HostileInput, DroppedPlaylists) {
  TempDir dir;
  platform::DriveTable drives({{"/", "", "ext4"}, {dir.root(), "", "ext4"}});
  const std::string a = dir / "a.mp3";
  writeBytes(a, fixture::mp3Bytes(4170));
  auto expand = [&](const std::string &m3u) {
    std::vector<std::string> out;
    EXPECT_TRUE(
        endsWithin(std::chrono::seconds(20), [&] { out = ExpandDroppedFiles({m3u}, drives); }));
    return out;
  };
  auto added = [&](const std::vector<std::string> &paths) {
    TrackList list;
    for (const auto &p : paths)
      AddPendingTrack(list, p);
    return list.count();
  };

  // Binary junk, NULs and a 1 MB line add nothing and end; the good line after them counts.
  std::string junk;
  for (int i = 0; i < 50000; ++i)
    junk += static_cast<char>((i * 31 + i / 7) & 0xFF);
  writeBytes(dir / "junk.m3u", junk + "\n" + std::string(1 << 20, 'L') + "\n" +
                                   std::string(3000, '\0') + "\n" + a + "\n");
  EXPECT_EQ(added(expand(dir / "junk.m3u")), 1u);

  // A playlist that names itself by other spellings and through a link to its own folder.
  fs::create_directory_symlink(dir.path, dir / "loop");
  writeBytes(dir / "self.m3u", "self.m3u\n./self.m3u\nloop/self.m3u\nloop/loop/self.m3u\n" +
                                   dir / "self.m3u\n" + a + "\n");
  EXPECT_EQ(expand(dir / "self.m3u"), std::vector<std::string>{a});

  // Two that name each other, one of them through a link.
  fs::create_symlink(dir / "two.m3u", dir / "two-link.m3u");
  writeBytes(dir / "one.m3u", "two-link.m3u\n" + a + "\n");
  writeBytes(dir / "two.m3u", "one.m3u\nloop/one.m3u\n");
  EXPECT_EQ(expand(dir / "one.m3u"), std::vector<std::string>{a});

  // A playlist that is no plain file adds nothing and ends at once.
  fs::create_symlink("/dev/zero", dir / "zero.m3u");
  EXPECT_TRUE(expand(dir / "zero.m3u").empty());
  ASSERT_EQ(::mkfifo((dir / "pipe.m3u").c_str(), 0600), 0);
  EXPECT_TRUE(expand(dir / "pipe.m3u").empty());
}
