// An interrupted commit, as its journal on the player tells it: the next holder of the lock
// lists the batch's whole tracks (or finishes a Kill's deletions), takes off the rest, and
// never deletes what the playlist names, whatever the journal says.

#include "storage/PlayerSession.h"
#include "storage/Playlist.h"
#include "storage/TrackList.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "platform/Folder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace storage;

namespace {

// Makes the parent folders first, so a test can name a file in MUSIC or INFO before either folder
// exists.
void put(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  writeBytes(path, bytes);
}

// TRACK001 and TRACK002 listed; TRACK003 and TRACK004 named but not listed (a batch whose
// renames were done); TRACK004's record still under its temporary name.
struct Interrupted {
  // Must stay above root: members are initialised in the order they are declared, and root is
  // built from dir.
  TempDir dir;
  std::string root = dir / "player";
  Interrupted() {
    put(root + "/R2.OR", PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3"}));
    // n[7] is the last digit of the number, so TRACK003.MP3 holds 100 bytes of '3'. The length 100
    // is what the journals' "track 100" lines have to match.
    for (const char *n : {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"})
      put(root + "/MUSIC/" + n, std::string(100, n[7]));
    // TRACK004 is left out here, which makes it the track without a record that a finished batch
    // has to remove.
    for (const char *n : {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"})
      put(root + "/INFO/" + n, std::string(1024, 'i'));
    put(root + "/INFO/.r2or-0123456789ab.tmp", std::string(1024, 'i'));
  }
  std::set<std::string> music() const { return entriesOf(root + "/MUSIC"); }
  // Kept as a vector because the order of the playlist is part of what the cases expect; the
  // folder's entries are compared as a set.
  std::vector<std::string> listed() const { return ReadPlaylist(root + "/R2.OR"); }
};

// The list lines place TRACK003 before TRACK001, and TRACK004 between the two old tracks. Dropping
// TRACK004 therefore gives 003, 001, 002. The closing "end" line is exactly four bytes with its
// line feed, so the case that cuts four bytes loses that line and nothing else.
const std::string kAddJournal = "r2or journal 1\nadd\n"
                                "track 100 1024 TRACK003.MP3\n"
                                "track 100 1024 TRACK004.MP3\n"
                                "list TRACK003.MP3\nlist TRACK001.MP3\nlist TRACK004.MP3\n"
                                "list TRACK002.MP3\nend\n";

} // namespace

TEST(Journal, NextLockHolderFinishesAnInterruptedCommit) {
  struct Case {
    const char *what;
    std::string journal;
    std::vector<std::string> listed;
    std::set<std::string> music;
  } cases[] = {
      {"a batch: the whole track is listed in its place, the one without its record goes",
       kAddJournal,
       {"TRACK003.MP3", "TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}},
      {"a batch whose size does not match: its file is no copy of ours and stays, unlisted",
       "r2or journal 1\nadd\ntrack 99 1024 TRACK003.MP3\nlist TRACK001.MP3\nlist TRACK002.MP3\n"
       "list TRACK003.MP3\nend\n",
       {"TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"}},
      {"a batch's journal that leaves out a listed name: the name stays listed",
       "r2or journal 1\nadd\ntrack 100 1024 TRACK003.MP3\nlist TRACK003.MP3\nend\n",
       {"TRACK003.MP3", "TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"}},
      {"a Kill after its playlist was written: the deletions are finished",
       "r2or journal 1\nkill\ngone TRACK003.MP3\ngone TRACK004.MP3\nend\n",
       {"TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3"}},
      {"a Kill whose playlist never came: what the playlist names stays (any letter case)",
       "r2or journal 1\nkill\ngone track001.mp3\ngone TRACK002.MP3\nend\n",
       {"TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"}},
      {"a journal cut short: nothing is done",
       kAddJournal.substr(0, kAddJournal.size() - 4),
       {"TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"}},
      {"a foreign file at the journal's name: nothing is done",
       "gone TRACK001.MP3\nend\n",
       {"TRACK001.MP3", "TRACK002.MP3"},
       {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new player for each case, since finishing a journal changes both the playlist and the
    // folders.
    Interrupted p;
    put(p.root + "/.r2or-journal", c.journal);
    TrackList list;
    const RefreshResult r = Refresh(list, p.root);
    // A refusal may come without any problem entry, so the message looks at problems[0] only when
    // there is one.
    EXPECT_TRUE(r.outcome.ok()) << (r.outcome.problems.empty() ? "" : r.outcome.problems[0].reason);
    EXPECT_EQ(p.listed(), c.listed);
    // Shows that the journal is finished before the list is filled: in the first case the old
    // playlist would give 2 entries, the finished one gives 3.
    EXPECT_EQ(list.count(), c.listed.size()) << "the list shows the finished playlist";
    EXPECT_EQ(p.music(), c.music);
    // The journal goes even when it was cut short or foreign; "nothing is done" in those cases
    // concerns the tracks and the playlist.
    EXPECT_FALSE(fs::exists(p.root + "/.r2or-journal"));
    EXPECT_FALSE(fs::exists(p.root + "/INFO/.r2or-0123456789ab.tmp"));
  }
}

// While another program holds the lock (its commit in progress), Clean's dry run counts
// nothing its journal names as unlisted; once the lock is free, the journal is finished first.
TEST(Journal, CleanSparesWhatAPendingJournalNames) {
  Interrupted p;
  put(p.root + "/.r2or-journal", kAddJournal);
  {
    // Lives in an inner scope so that its lock ends with it; the second session's tryLock below
    // depends on that.
    platform::Folder holder;
    ASSERT_TRUE(holder.open(p.root).ok());
    ASSERT_TRUE(holder.tryLock().ok());
    PlayerSession session(p.root);
    const CleanResult dry = session.Clean(true);
    // TRACK003 and TRACK004 are missing from the playlist, yet must not be reported; only the
    // temporary record may be. The check can fail only when files is not empty, so front() in the
    // message has an element to show.
    EXPECT_TRUE(dry.files.empty() ||
                dry.files == std::vector<std::string>{"INFO/.r2or-0123456789ab.tmp"})
        << dry.files.front();
    EXPECT_TRUE(fs::exists(p.root + "/.r2or-journal"));
  }
  PlayerSession session(p.root);
  // The lock comes before the real Clean, which then finishes the journal first. Otherwise
  // TRACK003, not listed yet, would count as a stray file.
  ASSERT_TRUE(session.tryLock());
  const CleanResult clean = session.Clean(false);
  EXPECT_TRUE(clean.outcome.ok());
  EXPECT_EQ(p.listed(), (std::vector<std::string>{"TRACK003.MP3", "TRACK001.MP3", "TRACK002.MP3"}));
  EXPECT_EQ(p.music(), (std::set<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
}
