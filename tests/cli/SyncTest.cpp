// r2or-cli sync and the duplicates of add, run as a script runs them, on real folders.

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "RunCli.h"
#include "platform/File.h"
#include "storage/PlayerSession.h"
#include "storage/Playlist.h"
#include "support/TempDir.h"

using namespace storage;

namespace fs = std::filesystem;

namespace {

// A player folder and a music folder of fixture copies.
struct SyncWorld {
  TempDir dir;
  std::string player = dir / "player";
  std::string music = dir / "music";
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + shellQuoted(dir / "config")};
  SyncWorld() {
    fs::create_directories(player);
    fs::create_directories(music);
  }
  std::string copy(const std::string &name, const std::string &fixture) {
    const std::string path = music + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(std::string(R2OR_TEST_DATA) + "/" + fixture, path);
    return path;
  }
  CliRun run(std::vector<std::string> arguments) { return cli(arguments, env); }
  // The player's playlist and files, to show that nothing changed.
  std::string state() {
    return bytesOf(player + "/R2.OR") + std::to_string(entriesOf(player + "/MUSIC").size()) +
           std::to_string(entriesOf(player + "/INFO").size());
  }
};

} // namespace

TEST(CliSync, AddsReordersAndWithDeleteKills) {
  SyncWorld w;
  const std::string a = w.copy("a.mp3", "lame-cbr128.mp3");
  const std::string b = w.copy("b.mp3", "lame-vbr.mp3");
  const std::string extra = w.copy("extra/x.mp3", "ffmpeg-cbr-v23.mp3");
  // On the player: x (TRACK001), then b (TRACK002).
  ASSERT_EQ(w.run({"add", "-d", w.player, extra, b}).exitCode, 0);

  // The dry run prints the plan and changes nothing.
  const std::string before = w.state();
  CliRun plan = w.run({"sync", "-d", w.player, "--dry-run", "--delete", a, b});
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.out, "add " + a + "\nkeep TRACK002.MP3\ndelete TRACK001.MP3 表示テスト\n");
  EXPECT_EQ(w.state(), before);

  // Without --delete the other tracks stay, after the sources.
  CliRun sync = w.run({"sync", "-d", w.player, a, b});
  ASSERT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(sync.out, "add " + a + "\tTRACK003.MP3\nkeep TRACK002.MP3\nmove TRACK001.MP3\n");
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"),
            PlaylistBytes({"TRACK003.MP3", "TRACK002.MP3", "TRACK001.MP3"}));
  EXPECT_EQ(bytesOf(w.player + "/MUSIC/TRACK003.MP3"), bytesOf(a));

  // A folder source: its audio files in name order; --delete removes what it does not hold.
  CliRun folder = w.run({"sync", "-d", w.player, "--delete", w.music + "/extra", w.music});
  ASSERT_EQ(folder.exitCode, 0) << folder.err;
  EXPECT_EQ(folder.out, "move TRACK001.MP3\nkeep TRACK003.MP3\nkeep TRACK002.MP3\n");
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"),
            PlaylistBytes({"TRACK001.MP3", "TRACK003.MP3", "TRACK002.MP3"}));
  CliRun deleting = w.run({"sync", "-d", w.player, "--delete", b});
  ASSERT_EQ(deleting.exitCode, 0) << deleting.err;
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"), PlaylistBytes({"TRACK002.MP3"}));
  EXPECT_EQ(entriesOf(w.player + "/MUSIC"), std::set<std::string>{"TRACK002.MP3"});
  EXPECT_EQ(entriesOf(w.player + "/INFO"), std::set<std::string>{"TRACK002.MP3"});

  // In sync already: every track kept, nothing written.
  CliRun again = w.run({"sync", "-d", w.player, b});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "keep TRACK002.MP3\n");
}

TEST(CliSync, AMissingSourceOrABusyPlayerChangesNothing) {
  SyncWorld w;
  const std::string a = w.copy("a.mp3", "lame-cbr128.mp3");
  const std::string b = w.copy("b.mp3", "lame-vbr.mp3");
  ASSERT_EQ(w.run({"add", "-d", w.player, a, b}).exitCode, 0);
  writeBytes(w.music + "/list.m3u", "a.mp3\nunplugged/c.mp3\n");
  const std::string before = w.state();

  struct Case {
    const char *what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string error;
  } cases[] = {
      {"a missing file", {"--delete", a, w.music + "/gone.mp3"}, 1, "gone.mp3: no such file"},
      {"a missing folder", {"--delete", w.dir / "unmounted"}, 1, "unmounted: no such file"},
      {"a playlist line naming no file", {"--delete", w.music + "/list.m3u"}, 1, "c.mp3: named by"},
      {"no source", {}, 2, "missing SOURCE"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> arguments{"sync", "-d", w.player};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    CliRun r = w.run(arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(w.state(), before) << c.what;
  }

  storage::PlayerSession holder(w.player);
  ASSERT_TRUE(holder.tryLock());
  CliRun busy = w.run({"sync", "-d", w.player, "--wait", "0.2", "--delete", b});
  EXPECT_EQ(busy.exitCode, 4) << busy.err;
  EXPECT_EQ(w.state(), before);
}

// macOS leaves "._NAME" resource files (and .DS_Store) beside the songs on a FAT stick: they
// are no audio and no reason to give up on the folder.
TEST(CliSync, SkipsMacOsResourceFilesWithANotice) {
  SyncWorld w;
  const std::string a = w.copy("album/01.mp3", "lame-cbr128.mp3");
  writeBytes(w.music + "/album/._01.mp3", std::string(4096, '\0'));
  writeBytes(w.music + "/album/.DS_Store", std::string(6148, '\0'));
  CliRun sync = w.run({"sync", "-d", w.player, w.music + "/album"});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(sync.out, "add " + a + "\tTRACK001.MP3\n");
  EXPECT_EQ(sync.err, "r2or-cli sync: " + w.music +
                          "/album/._01.mp3: a macOS resource file, not audio: skipped\n");
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"), PlaylistBytes({"TRACK001.MP3"}));
}

TEST(CliAdd, DuplicatesAreSkippedWithANoticeUnlessAllowed) {
  SyncWorld w;
  const std::string a = w.copy("a.mp3", "lame-cbr128.mp3");
  const std::string copyOfA = w.copy("again/a.mp3", "lame-cbr128.mp3");
  const std::string b = w.copy("b.mp3", "lame-vbr.mp3");
  fs::create_symlink(b, w.music + "/link.mp3");
  ASSERT_EQ(w.run({"add", "-d", w.player, a}).exitCode, 0);

  // A copy of a track on the player, and one file by two paths: one entry written, exit 0.
  CliRun add = w.run({"add", "-d", w.player, copyOfA, b, w.music + "/link.mp3"});
  EXPECT_EQ(add.exitCode, 0) << add.err;
  EXPECT_EQ(add.out, b + "\tTRACK002.MP3\n");
  EXPECT_NE(add.err.find(copyOfA + ": already on the player as TRACK001.MP3"), std::string::npos)
      << add.err;
  EXPECT_NE(add.err.find("link.mp3: already given as " + b), std::string::npos) << add.err;
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"), PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3"}));

  // --direct skips them too; --allow-duplicates adds them.
  CliRun direct = w.run({"add", "-d", w.player, "--direct", a});
  EXPECT_EQ(direct.exitCode, 0);
  EXPECT_EQ(direct.out, "");
  CliRun allowed = w.run({"add", "-d", w.player, "--allow-duplicates", a});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_EQ(allowed.out, a + "\tTRACK003.MP3\n");
  EXPECT_EQ(bytesOf(w.player + "/MUSIC/TRACK003.MP3"), bytesOf(a));
}

// A playlist naming one track twice: sync keeps one entry and drops the other from the
// playlist, and the file stays, as the entry kept still names it.
TEST(CliSync, DeleteNeverTakesTheFileOfATrackItKeeps) {
  SyncWorld w;
  const std::string a = w.copy("a.mp3", "lame-cbr128.mp3");
  ASSERT_EQ(w.run({"add", "-d", w.player, a}).exitCode, 0);
  for (const char *twice : {"2\nTRACK001.MP3\nTRACK001.MP3\n", "2\nTRACK001.MP3\ntrack001.mp3\n"}) {
    SCOPED_TRACE(twice);
    writeBytes(w.player + "/R2.OR", twice);
    CliRun plan = w.run({"sync", "-d", w.player, "--dry-run", "--delete", a});
    EXPECT_EQ(plan.out, "keep TRACK001.MP3\n");
    CliRun sync = w.run({"sync", "-d", w.player, "--delete", a});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_EQ(sync.out.find("delete"), std::string::npos) << sync.out;
    EXPECT_EQ(bytesOf(w.player + "/R2.OR"), "1\nTRACK001.MP3\n");
    EXPECT_EQ(bytesOf(w.player + "/MUSIC/TRACK001.MP3"), bytesOf(a));
    EXPECT_EQ(entriesOf(w.player + "/INFO"), std::set<std::string>{"TRACK001.MP3"});
  }
}
