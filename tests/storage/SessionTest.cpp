// The player session: the lock, the baseline that keeps a stale list from being written, the
// order of Kill's steps, Clean, and sources that change or lie on the player.

#include "storage/EjectCheck.h"
#include "storage/PlayerSession.h"
#include "storage/Playlist.h"
#include "storage/TrackList.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace storage;

namespace {

const LabelSettings kLabel{};

std::string slurp(const std::string &path) {
  return platform::readFile(path, 1 << 26).value_or("");
}

void put(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  writeBytes(path, bytes);
}

std::size_t appendPending(TrackList &list, const std::string &source) {
  TrackEntry entry;
  entry.caption = source;
  entry.attributes[Attribute::Status] = std::string(kPendingWord);
  return list.append(std::move(entry));
}

std::vector<std::string> captions(const TrackList &list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count(); ++i)
    out.push_back(list.at(i).caption);
  return out;
}

// A player with `names` in its playlist, each with its audio file and record.
void makePlayer(const std::string &root, const std::vector<std::string> &names) {
  put(root + "/R2.OR", PlaylistBytes(names));
  for (const auto &name : names) {
    put(root + "/MUSIC/" + name, "audio of " + name);
    put(root + "/INFO/" + name, std::string(1024, 'i'));
  }
}

// An empty player read into a list, and three Pending files of `size` bytes after it.
std::string emptyPlayerWithThreePending(const TempDir &dir, TrackList &list, std::size_t size) {
  const std::string root = dir / "player";
  makePlayer(root, {});
  Refresh(list, root);
  for (int i = 0; i < 3; ++i) {
    put(dir / ("pc/" + std::to_string(i) + ".mp3"), std::string(size, char('a' + i)));
    appendPending(list, dir / ("pc/" + std::to_string(i) + ".mp3"));
  }
  return root;
}

} // namespace

TEST(Session, StaleListIsReadAgainKeepingPendingEntries) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK001.MP3", "TRACK002.MP3"});
  put(dir / "pc/new.mp3", "new");
  TrackList list;
  Refresh(list, root);
  appendPending(list, dir / "pc/new.mp3");
  list.setSelected(2, true);

  // Another program adds a track meanwhile: Write writes nothing and reads the player again.
  makePlayer(root, {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"});
  const WriteResult w = Write(list, root, kLabel);
  EXPECT_EQ(w.outcome.refusal, Refusal::Stale);
  EXPECT_EQ(slurp(root + "/R2.OR"), "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
  EXPECT_EQ(captions(list), (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3",
                                                      "TRACK003.MP3", dir / "pc/new.mp3"}));
  EXPECT_TRUE(list.at(3).isPending());
  EXPECT_TRUE(list.at(3).selected);

  // And again before a Kill: nothing is deleted.
  list.setSelected(0, true);
  put(root + "/R2.OR", "1\nTRACK002.MP3\n");
  EXPECT_EQ(Kill(list, root).outcome.refusal, Refusal::Stale);
  EXPECT_TRUE(fs::exists(root + "/MUSIC/TRACK001.MP3"));
  EXPECT_EQ(captions(list), (std::vector<std::string>{"TRACK002.MP3", dir / "pc/new.mp3"}));

  // Read again, the list is current: the next Write goes through.
  const WriteResult again = Write(list, root, kLabel);
  EXPECT_TRUE(again.outcome.ok());
  EXPECT_EQ(slurp(root + "/R2.OR"), "2\nTRACK002.MP3\nTRACK004.MP3\n");
}

TEST(Session, ListReadElsewhereOnlyStartsANewPlayer) {
  TempDir dir;
  makePlayer(dir / "a", {"TRACK001.MP3"});
  makePlayer(dir / "b", {"TRACK001.MP3", "TRACK002.MP3"});
  put(dir / "pc/x.mp3", "x");
  TrackList list;
  Refresh(list, dir / "a");
  appendPending(list, dir / "pc/x.mp3");
  // Drive b chosen without Refresh: its tracks are not replaced by a's.
  EXPECT_EQ(Write(list, dir / "b", kLabel).outcome.refusal, Refusal::Stale);
  EXPECT_EQ(slurp(dir / "b/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(list.count(), 3u);

  // A folder without a playlist and a list of Pending entries only: a new player.
  TrackList pending;
  appendPending(pending, dir / "pc/x.mp3");
  fs::create_directories(dir / "c");
  EXPECT_TRUE(Write(pending, dir / "c", kLabel).outcome.ok());
  EXPECT_EQ(slurp(dir / "c/R2.OR"), "1\nTRACK001.MP3\n");
}

TEST(Session, WritesTheProgramRunsByItselfNeedAPlaylist) {
  TempDir dir;
  fs::create_directories(dir / "drive");
  put(dir / "pc/x.mp3", "x");
  TrackList list;
  appendPending(list, dir / "pc/x.mp3");
  WriteOptions automatic;
  automatic.userPressed = false;
  EXPECT_EQ(Write(list, dir / "drive", kLabel, automatic).outcome.refusal, Refusal::NoPlaylist);
  EXPECT_TRUE(entriesOf(dir / "drive").empty());
  EXPECT_TRUE(list.at(0).isPending());
}

TEST(Session, SecondWriterIsRefusedWhileTheLockIsHeld) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK001.MP3"});
  put(dir / "pc/x.mp3", "x");
  PlayerSession holder(root);
  ASSERT_TRUE(holder.tryLock());

  TrackList list;
  Refresh(list, root);
  appendPending(list, dir / "pc/x.mp3");
  EXPECT_EQ(Write(list, root, kLabel).outcome.refusal, Refusal::Busy);
  list.setSelected(0, true);
  EXPECT_EQ(Kill(list, root).outcome.refusal, Refusal::Busy);
  PlayerSession waiter(root);
  int idles = 0;
  EXPECT_FALSE(waiter.lock(std::chrono::milliseconds(200), [&] { return ++idles > 0; }));
  EXPECT_GT(idles, 0);
  EXPECT_EQ(slurp(root + "/R2.OR"), "1\nTRACK001.MP3\n");
  EXPECT_EQ(entriesOf(root), (std::set<std::string>{"INFO", "MUSIC", "R2.OR"})); // no lock file

  holder.unlock();
  PlayerSession after(root);
  EXPECT_TRUE(after.tryLock());
}

TEST(Session, EjectWaitsForAnotherHolderAndLetsTheLockGo) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK001.MP3"});
  EXPECT_EQ(CheckBeforeEject(dir / "none", std::chrono::milliseconds(0)).state,
            EjectLock::NoPlayer);
  {
    PlayerSession holder(root);
    ASSERT_TRUE(holder.tryLock());
    int idles = 0;
    const EjectCheck busy =
        CheckBeforeEject(root, std::chrono::milliseconds(200), [&] { return ++idles > 0; });
    EXPECT_EQ(busy.state, EjectLock::Busy);
    EXPECT_GT(idles, 0); // the window answers while it waits
  }
  EXPECT_EQ(CheckBeforeEject(root, std::chrono::milliseconds(0)).state, EjectLock::Free);
  // The check holds nothing afterwards: the unmount would find the player busy.
  PlayerSession after(root);
  EXPECT_TRUE(after.tryLock());
}

TEST(Session, UnreadablePlaylistIsNeverReplaced) {
  TempDir dir;
  const std::string root = dir / "player";
  fs::create_directories(root + "/R2.OR"); // a folder: it exists and cannot be read
  put(dir / "pc/x.mp3", "x");
  TrackList list;
  const RefreshResult r = Refresh(list, root);
  EXPECT_EQ(r.outcome.refusal, Refusal::PlaylistUnreadable);
  EXPECT_FALSE(r.outcome.detail.empty());
  EXPECT_EQ(list.count(), 0u);
  appendPending(list, dir / "pc/x.mp3");
  EXPECT_EQ(Write(list, root, kLabel).outcome.refusal, Refusal::PlaylistUnreadable);
  EXPECT_EQ(Kill(list, root).outcome.refusal, Refusal::PlaylistUnreadable);
  PlayerSession clean(root);
  EXPECT_EQ(clean.Clean(true).outcome.refusal, Refusal::PlaylistUnreadable);
  EXPECT_EQ(entriesOf(root), (std::set<std::string>{"R2.OR"}));
}

TEST(Session, PlaylistLongerThanTheBoundIsReadButNeverWrittenBack) {
  TempDir dir;
  const std::string root = dir / "player";
  std::string bytes = "2000000\n";
  while (bytes.size() <= kPlaylistReadBound)
    bytes += "TRACK001.MP3\n";
  put(root + "/R2.OR", bytes);
  TrackList list;
  const RefreshResult r = Refresh(list, root);
  EXPECT_EQ(r.outcome.refusal, Refusal::PlaylistTooLong);
  EXPECT_GT(list.count(), 999u);
  list.setSelected(0, true);
  EXPECT_EQ(Kill(list, root).outcome.refusal, Refusal::PlaylistTooLong);
  EXPECT_EQ(Write(list, root, kLabel).outcome.refusal, Refusal::PlaylistTooLong);
  PlayerSession clean(root);
  EXPECT_EQ(clean.Clean(true).outcome.refusal, Refusal::PlaylistTooLong);
  EXPECT_EQ(slurp(root + "/R2.OR").size(), bytes.size());
}

// Kill commits the playlist without the killed names first; a file that cannot be deleted goes
// back into the playlist at its place, its entry still selected.
TEST(Session, KillPutsBackWhatCannotBeDeleted) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"});
  fs::remove(root + "/MUSIC/TRACK002.MP3");
  fs::create_directories(root + "/MUSIC/TRACK002.MP3/stuck"); // no file: cannot be unlinked
  TrackList list;
  Refresh(list, root);
  for (std::size_t i = 0; i < 3; ++i)
    list.setSelected(i, true);
  const KillResult r = Kill(list, root);
  EXPECT_EQ(r.deleted, 2u);
  ASSERT_EQ(r.outcome.problems.size(), 1u);
  EXPECT_EQ(r.outcome.problems[0].file, "TRACK002.MP3");
  EXPECT_FALSE(r.outcome.problems[0].reason.empty());
  EXPECT_EQ(captions(list), std::vector<std::string>{"TRACK002.MP3"});
  EXPECT_TRUE(list.at(0).selected);
  EXPECT_EQ(slurp(root + "/R2.OR"), "1\nTRACK002.MP3\n");
  EXPECT_FALSE(fs::exists(root + "/MUSIC/TRACK001.MP3") || fs::exists(root + "/INFO/TRACK001.MP3"));
}

TEST(Session, KillThatCannotWriteThePlaylistDeletesNothing) {
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  makePlayer(player.root(), {"TRACK001.MP3"});
  TrackList list;
  Refresh(list, player.root());
  list.setSelected(0, true);
  ASSERT_TRUE(player.setReadOnly(true));
  const KillResult r = Kill(list, player.root());
  EXPECT_EQ(r.outcome.refusal, Refusal::CannotWrite);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_TRUE(fs::exists(player / "MUSIC/TRACK001.MP3"));
  player.setReadOnly(false);
}

TEST(Session, ReadOnlyPlayerKeepsEveryEntryPendingAndSaysWhy) {
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  TempDir pc;
  makePlayer(player.root(), {"TRACK001.MP3"});
  put(pc / "a.mp3", "aaaa");
  TrackList list;
  Refresh(list, player.root());
  appendPending(list, pc / "a.mp3");
  ASSERT_TRUE(player.setReadOnly(true));
  const WriteResult r = Write(list, player.root(), kLabel);
  EXPECT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.leftPending, std::vector<std::size_t>{1});
  EXPECT_TRUE(r.namesGiven.empty());
  player.setReadOnly(false);
  EXPECT_EQ(slurp(player / "R2.OR"), "1\nTRACK001.MP3\n");
}

// Names are matched as the player matches them: letter case and a trailing carriage return
// do not make a file unlisted.
TEST(Session, CleanDeletesWhatThePlaylistDoesNotName) {
  TempDir dir;
  const std::string root = dir / "player";
  put(root + "/R2.OR", "3\r\ntrack001.mp3\r\nTRACK002.MP3\r\nTRACK003.MP3\n");
  for (const char *name :
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3", "track005.mp3"})
    put(root + "/MUSIC/" + name, std::string(1000, 'a'));
  for (const char *name : {"TRACK001.MP3", "TRACK006.MP3"})
    put(root + "/INFO/" + name, std::string(1024, 'i'));
  put(root + "/MUSIC/.r2or-0123456789ab.tmp", "half a copy");
  // The 8.3 form of a temporary file (FAT), also as a volume mounted shortname=lower shows it;
  // names that only look like one are the user's own.
  put(root + "/MUSIC/~R2A0F3C.TMP", "half a copy");
  put(root + "/INFO/~r2a0f3c.tmp", "half");
  for (const char *name : {"~R2A0G3C.TMP", "~R2A0F3.TMP", "~R2A0F3CD.TMP", "~R2A0F3C.TXT"})
    put(root + "/MUSIC/" + name, "the user's own");
  put(root + "/MUSIC/cover.jpg", "not a track name: the user's own");

  PlayerSession look(root);
  const CleanResult plan = look.Clean(true);
  ASSERT_TRUE(plan.outcome.ok());
  const std::set<std::string> expected{"MUSIC/TRACK004.MP3", "MUSIC/track005.mp3",
                                       "INFO/TRACK006.MP3",  "MUSIC/.r2or-0123456789ab.tmp",
                                       "MUSIC/~R2A0F3C.TMP", "INFO/~r2a0f3c.tmp"};
  EXPECT_EQ(std::set<std::string>(plan.files.begin(), plan.files.end()), expected);
  EXPECT_EQ(plan.bytes, 1000 + 1000 + 1024 + 11 + 11 + 4);
  EXPECT_EQ(entriesOf(root + "/MUSIC").size(), 12u); // a dry run deletes nothing

  PlayerSession clean(root);
  ASSERT_TRUE(clean.tryLock());
  EXPECT_EQ(clean.Clean(false).files.size(), 6u);
  EXPECT_EQ(
      entriesOf(root + "/MUSIC"),
      (std::set<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "cover.jpg",
                             "~R2A0G3C.TMP", "~R2A0F3.TMP", "~R2A0F3CD.TMP", "~R2A0F3C.TXT"}));
  EXPECT_EQ(entriesOf(root + "/INFO"), std::set<std::string>{"TRACK001.MP3"});

  TrackList list;
  EXPECT_EQ(Refresh(list, root).unlisted, 0u);
}

// One listing of MUSIC and INFO serves the whole Refresh: the playlist's names reach their
// files in any letter case, the temporaries of an interrupted Write go from both folders, and
// track files that no entry names are counted, whatever their case.
TEST(Session, RefreshFindsTracksSweepsTemporariesAndCountsTheUnlisted) {
  TempDir dir;
  const std::string root = dir / "player";
  put(root + "/R2.OR", "2\r\ntrack001.mp3\r\nTRACK002.MP3\n");
  for (const char *name : {"TRACK001.MP3", "TRACK002.MP3", "track003.mp3"})
    put(root + "/MUSIC/" + name, std::string(1000, 'a'));
  for (const char *name : {"TRACK002.MP3", "TRACK004.MP3"})
    put(root + "/INFO/" + name, std::string(1024, 'i'));
  put(root + "/MUSIC/.r2or-0123456789ab.tmp", "half a copy");
  put(root + "/INFO/.r2or-00000000000a.tmp", "half a record");
  put(root + "/MUSIC/cover.jpg", "not a track name: the user's own");

  TrackList list;
  const RefreshResult r = Refresh(list, root);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.unlisted, 2u); // MUSIC/track003.mp3 and INFO/TRACK004.MP3
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(list.at(0).caption, "track001.mp3");
  EXPECT_EQ(list.at(0).attributes[Attribute::FileSize], "1000");
  EXPECT_EQ(list.at(1).attributes[Attribute::FileSize], "1000");
  EXPECT_EQ(entriesOf(root + "/MUSIC"),
            (std::set<std::string>{"TRACK001.MP3", "TRACK002.MP3", "track003.mp3", "cover.jpg"}));
  EXPECT_EQ(entriesOf(root + "/INFO"), (std::set<std::string>{"TRACK002.MP3", "TRACK004.MP3"}));
}

// A caller told of each entry as it is made sees every entry once, complete, as the list
// holds it at the end.
TEST(Session, RefreshTellsOfEachEntryOnceComplete) {
  TempDir dir;
  const std::string root = dir / "player";
  std::string playlist = "300\n";
  for (int n = 1; n <= 300; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "TRACK%03d.MP3", n);
    playlist += std::string(name) + "\n";
    if (n % 7) put(root + "/MUSIC/" + name, std::string(static_cast<std::size_t>(n), 'a'));
  }
  put(root + "/R2.OR", playlist);
  std::mutex mutex;
  std::size_t told = 0;
  std::vector<TrackEntry> seen;
  const PlayerSession::EntryHook hook{[&](std::size_t count) { seen.resize(count); },
                                      [&](std::size_t i, const TrackEntry &e) {
                                        std::lock_guard lock(mutex);
                                        ++told;
                                        seen.at(i) = e;
                                      }};
  PlayerSession session(root);
  TrackList list;
  ASSERT_TRUE(session.Refresh(list, &hook).outcome.ok());
  ASSERT_EQ(list.count(), 300u);
  EXPECT_EQ(told, 300u);
  for (std::size_t i = 0; i < list.count(); ++i) {
    EXPECT_EQ(seen[i].caption, list.at(i).caption) << i;
    EXPECT_EQ(seen[i].attributes, list.at(i).attributes) << i;
  }
}

TEST(Session, FreeNamesIgnoreLetterCase) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {});
  put(root + "/MUSIC/track001.mp3", "someone else's");
  put(dir / "pc/a.mp3", "a");
  TrackList list;
  Refresh(list, root);
  appendPending(list, dir / "pc/a.mp3");
  EXPECT_EQ(Write(list, root, kLabel).namesGiven, std::vector<std::string>{"TRACK002.MP3"});
  EXPECT_EQ(slurp(root + "/MUSIC/track001.mp3"), "someone else's");
}

// A source that changes size while it is copied fails that entry; the others are written.
TEST(Session, SourceThatGrowsOrShrinksDuringItsCopyStaysPending) {
  for (bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "grows" : "shrinks");
    TempDir dir;
    const std::string root = dir / "player";
    makePlayer(root, {});
    const std::string changing = dir / "pc/changing.mp3";
    put(changing, std::string(10 << 20, 'c')); // more than one chunk of the copy
    put(dir / "pc/steady.mp3", "steady");
    TrackList list;
    Refresh(list, root);
    appendPending(list, changing);
    appendPending(list, dir / "pc/steady.mp3");
    bool changed = false;
    WriteOptions options;
    options.progress = [&](const WriteProgress &p) {
      if (changed || p.fileIndex != 1 || p.bytesCopied == 0) return;
      changed = true;
      fs::resize_file(changing, grow ? (12 << 20) : (1 << 20));
    };
    const WriteResult r = Write(list, root, kLabel, options);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(list.at(0).isPending());
    EXPECT_EQ(list.at(0).caption, changing);
    ASSERT_EQ(r.outcome.problems.size(), 1u);
    EXPECT_EQ(r.outcome.problems[0].file, changing);
    EXPECT_EQ(r.namesGiven, std::vector<std::string>{"TRACK001.MP3"});
    EXPECT_EQ(slurp(root + "/MUSIC/TRACK001.MP3"), "steady");
    EXPECT_EQ(entriesOf(root + "/MUSIC"), std::set<std::string>{"TRACK001.MP3"});
  }
}

// A source on the player itself (a stray record in INFO, a track in MUSIC) is copied without
// harm to it: its own name is not given, so no rename replaces it.
TEST(Session, SourceOnThePlayerItselfIsCopiedWithoutHarm) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK002.MP3"});
  put(root + "/INFO/TRACK001.MP3", std::string(1024, 'r')); // a record without its track
  TrackList list;
  Refresh(list, root);
  appendPending(list, root + "/INFO/TRACK001.MP3");
  appendPending(list, root + "/MUSIC/TRACK002.MP3");
  const WriteResult r = Write(list, root, kLabel);
  EXPECT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.namesGiven, (std::vector<std::string>{"TRACK003.MP3", "TRACK004.MP3"}));
  EXPECT_EQ(slurp(root + "/INFO/TRACK001.MP3"), std::string(1024, 'r'));
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK003.MP3"), std::string(1024, 'r'));
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK004.MP3"), "audio of TRACK002.MP3");
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK002.MP3"), "audio of TRACK002.MP3");
}

TEST(Session, CommitsComeInBatchesDuringALongWrite) {
  TempDir dir;
  TrackList list;
  const std::string root = emptyPlayerWithThreePending(dir, list, 100);
  // With no wait between commits, each file is listed before the next is copied.
  std::vector<std::string> listedBefore;
  WriteOptions options;
  options.commitInterval = std::chrono::milliseconds(0);
  options.progress = [&](const WriteProgress &p) {
    if (p.fileIndex > listedBefore.size()) listedBefore.push_back(slurp(root + "/R2.OR"));
  };
  ASSERT_TRUE(Write(list, root, kLabel, options).outcome.ok());
  EXPECT_EQ(listedBefore, (std::vector<std::string>{"0\n", "1\nTRACK001.MP3\n",
                                                    "2\nTRACK001.MP3\nTRACK002.MP3\n"}));
}

TEST(Session, CancelCommitsWhatIsCompleteAndLeavesTheRestPending) {
  TempDir dir;
  TrackList list;
  const std::string root = emptyPlayerWithThreePending(dir, list, 1);
  std::atomic<bool> cancel{false};
  WriteOptions options;
  options.cancel = &cancel;
  options.progress = [&](const WriteProgress &p) {
    if (p.fileIndex == 2) cancel = true; // the second file is in flight
  };
  const WriteResult r = Write(list, root, kLabel, options);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.namesGiven, (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));
  EXPECT_EQ(r.leftPending, std::vector<std::size_t>{2});
  EXPECT_EQ(slurp(root + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
}

TEST(Session, RelabelRewritesOnlyTheSelectedRecords) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK001.MP3", "TRACK002.MP3"});
  TrackList list;
  Refresh(list, root);
  list.setSelected(1, true);
  LabelSettings label;
  label.format = "%4 relabelled";
  PlayerSession session(root);
  ASSERT_TRUE(session.tryLock());
  const RelabelResult r = session.Relabel(list, label);
  EXPECT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.rewritten, 1u);
  EXPECT_EQ(slurp(root + "/INFO/TRACK002.MP3"), BuildTrackInfo(list.at(1).attributes, label));
  EXPECT_EQ(slurp(root + "/INFO/TRACK001.MP3"), std::string(1024, 'i'));
  EXPECT_EQ(slurp(root + "/MUSIC/TRACK002.MP3"), "audio of TRACK002.MP3");
  EXPECT_EQ(slurp(root + "/R2.OR"), PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3"}));
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(root + "/INFO"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));

  // A list the player no longer matches is read again, and nothing is written.
  put(root + "/R2.OR", PlaylistBytes({"TRACK002.MP3"}));
  list.setSelected(0, true);
  const std::string before = slurp(root + "/INFO/TRACK001.MP3");
  EXPECT_EQ(session.Relabel(list, label).outcome.refusal, Refusal::Stale);
  EXPECT_EQ(slurp(root + "/INFO/TRACK001.MP3"), before);

  // Without the lock nothing is written either.
  PlayerSession unlocked(root);
  EXPECT_EQ(unlocked.Relabel(list, label).outcome.refusal, Refusal::Busy);
}

// A file may go only when no entry that stays names it, names compared as the player compares
// them (ASCII letter case aside).
TEST(Session, KillNeverDeletesAFileAKeptEntryNames) {
  struct Row {
    const char *what;
    std::string playlist;
    std::vector<std::size_t> selected;
    std::set<std::string> musicAfter;
    std::size_t deleted;
  } rows[] = {
      {"one file named twice, the second row killed",
       "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK001.MP3\n",
       {2},
       {"TRACK001.MP3", "TRACK002.MP3"},
       0},
      {"the first row killed", "2\nTRACK001.MP3\nTRACK001.MP3\n", {0}, {"TRACK001.MP3"}, 0},
      {"named again in another letter case",
       "2\nTRACK001.MP3\ntrack001.mp3\n",
       {1},
       {"TRACK001.MP3"},
       0},
      {"both rows killed: the file goes once", "2\nTRACK001.MP3\ntrack001.mp3\n", {0, 1}, {}, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string root = dir / "player";
    put(root + "/R2.OR", row.playlist);
    put(root + "/MUSIC/TRACK001.MP3", "one");
    put(root + "/INFO/TRACK001.MP3", std::string(1024, 'i'));
    if (row.playlist.find("TRACK002") != std::string::npos)
      put(root + "/MUSIC/TRACK002.MP3", "two");
    TrackList list;
    Refresh(list, root);
    for (std::size_t i : row.selected)
      list.setSelected(i, true);
    const std::size_t before = list.count();
    const KillResult r = Kill(list, root);
    EXPECT_TRUE(r.outcome.ok());
    EXPECT_EQ(r.deleted, row.deleted);
    EXPECT_EQ(list.count(), before - row.selected.size());
    EXPECT_EQ(entriesOf(root + "/MUSIC"), row.musicAfter);
    EXPECT_EQ(fs::exists(root + "/INFO/TRACK001.MP3"), row.deleted == 0);
    EXPECT_EQ(ParsePlaylist(slurp(root + "/R2.OR")), captions(list));
  }
}

// On a folder that tells letter case apart, the playlist's names still reach their files and
// records, as on the player's FAT.
TEST(Session, KillFindsTheFilesInAnyLetterCase) {
  TempDir dir;
  const std::string root = dir / "player";
  put(root + "/R2.OR", "2\ntrack001.mp3\nTRACK002.MP3\n");
  put(root + "/MUSIC/TRACK001.MP3", "one");
  put(root + "/INFO/Track001.Mp3", std::string(1024, 'i'));
  put(root + "/MUSIC/TRACK002.MP3", "two");
  TrackList list;
  Refresh(list, root);
  list.setSelected(0, true);
  const KillResult r = Kill(list, root);
  EXPECT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(entriesOf(root + "/MUSIC"), std::set<std::string>{"TRACK002.MP3"});
  EXPECT_TRUE(entriesOf(root + "/INFO").empty());
}

// A playlist another program wrote: read where the player's reading is clear (a byte-order
// mark, carriage returns), otherwise refused by every command that would replace it; one that
// names nothing beside tracks in MUSIC is never taken for an empty player.
TEST(Session, PlaylistOthersWroteIsReadOrLeftAlone) {
  struct Row {
    const char *what;
    std::optional<std::string> playlist; // nullopt: no R2.OR
    bool readable;                       // Refresh, Write and Kill work
    bool cleanRefused;                   // Clean refuses even with force
  } rows[] = {
      {"saved by a text editor",
       std::string("\xEF\xBB\xBF"
                   "1\r\nTRACK001.MP3\r\n"),
       true, false},
      {"a count line of letters", std::string("x2\nTRACK001.MP3\n"), false, true},
      {"an empty file", std::string(), false, false},
      {"no playlist at all", std::nullopt, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string root = dir / "player";
    put(root + "/MUSIC/TRACK001.MP3", "one");
    put(root + "/INFO/TRACK001.MP3", std::string(1024, 'i'));
    if (row.playlist) put(root + "/R2.OR", *row.playlist);
    put(dir / "pc/new.mp3", "new");

    TrackList list;
    const RefreshResult refreshed = Refresh(list, root);
    appendPending(list, dir / "pc/new.mp3");
    const WriteResult w = Write(list, root, kLabel);
    if (row.readable) {
      EXPECT_TRUE(refreshed.outcome.ok());
      EXPECT_TRUE(w.outcome.ok());
      EXPECT_EQ(slurp(root + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
      continue;
    }
    EXPECT_EQ(refreshed.outcome.refusal, Refusal::PlaylistUnreadable);
    EXPECT_FALSE(refreshed.outcome.detail.empty());
    EXPECT_EQ(w.outcome.refusal, Refusal::PlaylistUnreadable);
    EXPECT_TRUE(list.at(0).isPending());
    EXPECT_EQ(Kill(list, root).outcome.refusal, Refusal::PlaylistUnreadable);
    EXPECT_EQ(fs::exists(root + "/R2.OR"), row.playlist.has_value());
    if (row.playlist) {
      EXPECT_EQ(slurp(root + "/R2.OR"), *row.playlist);
    }
    EXPECT_EQ(entriesOf(root + "/MUSIC"), std::set<std::string>{"TRACK001.MP3"});

    PlayerSession clean(root);
    ASSERT_TRUE(clean.tryLock());
    const CleanResult asked = clean.Clean(false);
    EXPECT_EQ(entriesOf(root + "/MUSIC"), std::set<std::string>{"TRACK001.MP3"});
    if (row.cleanRefused) {
      EXPECT_EQ(asked.outcome.refusal, Refusal::PlaylistUnreadable);
      EXPECT_EQ(clean.Clean(false, true).outcome.refusal, Refusal::PlaylistUnreadable);
      EXPECT_TRUE(fs::exists(root + "/MUSIC/TRACK001.MP3"));
    } else {
      EXPECT_TRUE(asked.namesNothing);
      const CleanResult forced = clean.Clean(false, true);
      EXPECT_TRUE(forced.outcome.ok());
      EXPECT_TRUE(entriesOf(root + "/MUSIC").empty());
    }
  }
}

// MUSIC as a link to a folder elsewhere: nothing there is read as the player's, and Kill never
// says it deleted what it did not.
TEST(Session, LinkedMusicFolderIsNeverFollowed) {
  TempDir dir;
  const std::string root = dir / "player";
  put(dir / "outside/TRACK001.MP3", std::string(4000, 'o'));
  put(root + "/R2.OR", "1\nTRACK001.MP3\n");
  fs::create_directory_symlink(dir / "outside", root + "/MUSIC");
  TrackList list;
  const RefreshResult r = Refresh(list, root);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.at(0).attributes[Attribute::FileSize], "");
  ASSERT_EQ(r.outcome.problems.size(), 1u);
  EXPECT_EQ(r.outcome.problems[0].file, "MUSIC");

  list.setSelected(0, true);
  const KillResult k = Kill(list, root);
  EXPECT_EQ(k.deleted, 0u);
  EXPECT_FALSE(k.outcome.ok());
  EXPECT_EQ(captions(list), std::vector<std::string>{"TRACK001.MP3"});
  EXPECT_EQ(slurp(root + "/R2.OR"), "1\nTRACK001.MP3\n");
  EXPECT_EQ(slurp(dir / "outside/TRACK001.MP3"), std::string(4000, 'o'));
}

TEST(Session, WriteThatWouldGrowThePlaylistPastTheReadBoundIsRefused) {
  TempDir dir;
  const std::string root = dir / "player";
  // Long names that leave room for less than one more track name: 64 of 65,000 bytes and one
  // that fills the bound up to 5 bytes.
  std::vector<std::string> names(64, std::string(65000, 'n'));
  names.push_back(std::string(kPlaylistReadBound - 5 - 3 - 64 * 65001 - 1, 'm'));
  const std::string bytes = PlaylistBytes(names);
  ASSERT_EQ(bytes.size(), kPlaylistReadBound - 5);
  put(root + "/R2.OR", bytes);
  put(dir / "pc/a.mp3", "a");
  TrackList list;
  ASSERT_TRUE(Refresh(list, root).outcome.ok());
  appendPending(list, dir / "pc/a.mp3");
  const WriteResult r = Write(list, root, kLabel);
  EXPECT_EQ(r.outcome.refusal, Refusal::CannotWrite);
  EXPECT_NE(r.outcome.detail.find("R2.OR"), std::string::npos);
  EXPECT_TRUE(list.at(names.size()).isPending());
  EXPECT_TRUE(slurp(root + "/R2.OR") == bytes);
  EXPECT_FALSE(fs::exists(root + "/MUSIC/TRACK001.MP3"));
}

// A source rewritten in place with the same size: while it is copied, or between its reading
// and its copy (its record would describe other bytes). It stays Pending, with a reason.
TEST(Session, SourceRewrittenInPlaceStaysPending) {
  for (bool duringCopy : {true, false}) {
    SCOPED_TRACE(duringCopy ? "during the copy" : "after it was read");
    TempDir dir;
    const std::string root = dir / "player";
    makePlayer(root, {});
    const std::string source = dir / "pc/a.mp3";
    put(source, std::string(1 << 20, 'a'));
    TrackList list;
    Refresh(list, root);
    const std::size_t i = appendPending(list, source);
    TrackEntry stamped = list.at(i);
    stamped.sourceStamp = platform::stampOf(source);
    list.assign({stamped});
    // Same size, other bytes, and a modification time unlike the one read.
    auto rewrite = [&] {
      put(source, std::string(1 << 20, 'b'));
      const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ::utimensat(AT_FDCWD, source.c_str(), times, 0);
    };
    WriteOptions options;
    bool rewritten = false;
    if (duringCopy)
      options.progress = [&](const WriteProgress &p) {
        if (rewritten || p.bytesCopied == 0) return;
        rewritten = true;
        rewrite();
      };
    else
      rewrite();
    const WriteResult r = Write(list, root, kLabel, options);
    EXPECT_TRUE(!duringCopy || rewritten);
    EXPECT_TRUE(list.at(0).isPending());
    ASSERT_EQ(r.outcome.problems.size(), 1u);
    EXPECT_NE(r.outcome.problems[0].reason.find("changed"), std::string::npos);
    EXPECT_TRUE(r.namesGiven.empty());
    EXPECT_TRUE(entriesOf(root + "/MUSIC").empty());
    EXPECT_TRUE(entriesOf(root + "/INFO").empty());
  }
}

// While another program holds the lock, the files of its Write (temporary ones, tracks not yet
// in its playlist) are no leftovers: neither counted nor offered to Clean.
TEST(Session, FilesOfAnotherProgramsWriteAreNoLeftovers) {
  TempDir dir;
  const std::string root = dir / "player";
  makePlayer(root, {"TRACK001.MP3"});
  put(root + "/MUSIC/.r2or-0123456789ab.tmp", "half a copy");
  put(root + "/MUSIC/TRACK002.MP3", "renamed, not yet listed");
  PlayerSession writer(root);
  ASSERT_TRUE(writer.tryLock());

  TrackList list;
  const RefreshResult r = Refresh(list, root);
  EXPECT_TRUE(r.otherWriting);
  EXPECT_EQ(r.unlisted, 0u);
  PlayerSession look(root);
  const CleanResult plan = look.Clean(true);
  EXPECT_TRUE(plan.otherWriting);
  EXPECT_TRUE(plan.files.empty());
  EXPECT_TRUE(fs::exists(root + "/MUSIC/.r2or-0123456789ab.tmp"));

  writer.unlock();
  EXPECT_EQ(look.Clean(true).files.size(), 2u);
  EXPECT_FALSE(Refresh(list, root).otherWriting);
}
