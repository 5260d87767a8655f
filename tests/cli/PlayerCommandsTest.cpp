// r2or-cli's player commands against real folders.

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "RunCli.h"
#include "platform/File.h"
#include "storage/PlayerSession.h"
#include "storage/Playlist.h"
#include "storage/TrackInfo.h"
#include "support/TempDir.h"

using namespace storage;

namespace fs = std::filesystem;

namespace {

// A player folder, PC files from the fixtures, and a settings folder of its own, so that the
// user's settings play no part.
struct CliPlayer {
  TempDir dir;
  std::string player = dir / "player";
  std::string cbr = std::string(R2OR_TEST_DATA) + "/lame-cbr128.mp3";
  std::string vbr = std::string(R2OR_TEST_DATA) + "/lame-vbr.mp3";
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + shellQuoted(dir / "config")};
  CliPlayer() { fs::create_directory(player); }
  CliRun run(std::vector<std::string> arguments) { return cli(arguments, env); }
};

} // namespace

TEST(CliPlayer, AddThenListRoundTrip) {
  CliPlayer p;
  writeBytes(p.dir / "list.m3u", "#EXTM3U\n" + p.vbr + "\n");
  CliRun add = p.run({"add", "--drive", p.player, p.cbr, p.dir / "list.m3u"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  EXPECT_EQ(add.out, p.cbr + "\tTRACK001.MP3\n" + p.vbr + "\tTRACK002.MP3\n");
  EXPECT_EQ(bytesOf(p.player + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(bytesOf(p.player + "/MUSIC/TRACK001.MP3"), bytesOf(p.cbr));
  EXPECT_EQ(bytesOf(p.player + "/MUSIC/TRACK002.MP3"), bytesOf(p.vbr));
  EXPECT_EQ(fs::file_size(p.player + "/INFO/TRACK002.MP3"), kTrackInfoSize);

  CliRun list = p.run({"list", "--drive", p.player});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "0\tTRACK001.MP3\tCBR Title\tSome Artist\tAlbum\t17511\n"
                      "1\tTRACK002.MP3\tTRACK002\t\t\t20389\n");
  CliRun json = p.run({"list", "--drive", p.player, "--json"});
  EXPECT_NE(
      json.out.find("{\"index\": 1, \"caption\": \"TRACK002.MP3\", \"pending\": false, "
                    "\"attributes\": [{\"text\": \"TRACK002\", \"hex\": \"545241434b303032\"}"),
      std::string::npos)
      << json.out;

  // capacity: key and value lines, and the same keys in one JSON object.
  CliRun capacity = p.run({"capacity", "--drive", p.player});
  EXPECT_EQ(capacity.exitCode, 0);
  EXPECT_TRUE(std::regex_match(capacity.out,
                               std::regex("free_bytes\t[0-9]+\ntotal_bytes\t[0-9]+\n"
                                          "pending_bytes\t0\nfree_text\t[0-9.]+ MB "
                                          "Free/Total [0-9]+ MB\npending_text\t転送予定 0 KB\n")))
      << capacity.out;
  CliRun capacityJson = p.run({"capacity", "--drive", p.player, "--json"});
  EXPECT_EQ(capacityJson.exitCode, 0);
  EXPECT_TRUE(std::regex_match(
      capacityJson.out,
      std::regex("\\{\"free_bytes\": [0-9]+, \"total_bytes\": [0-9]+, \"pending_bytes\": 0, "
                 "\"free_text\": \"[^\"]+\", \"pending_text\": \"転送予定 0 KB\"\\}\n")))
      << capacityJson.out;
}

TEST(CliPlayer, AddThatDoesNotFitWritesNothing) {
  TmpfsMount player("size=16k");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  CliPlayer p;
  CliRun add = p.run({"add", "--drive", player.root(), p.cbr, p.vbr});
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_NE(add.err.find("do not fit"), std::string::npos) << add.err;
  EXPECT_FALSE(fs::exists(player / "R2.OR"));
  EXPECT_FALSE(fs::exists(player / "MUSIC"));

  // --direct writes what fits, file by file, and says which was left out.
  CliRun direct = p.run({"add", "--drive", player.root(), "--direct", p.cbr, p.vbr});
  EXPECT_EQ(direct.exitCode, 1);
  EXPECT_EQ(direct.out, "");
  EXPECT_NE(direct.err.find("does not fit"), std::string::npos) << direct.err;
}

TEST(CliPlayer, KillAndMove) {
  CliPlayer p;
  ASSERT_EQ(p.run({"add", "-d", p.player, "--allow-duplicates", p.cbr, p.vbr, p.cbr}).exitCode, 0);
  CliRun move = p.run({"move", "-d", p.player, "--up", "TRACK003.MP3"});
  ASSERT_EQ(move.exitCode, 0) << move.err;
  EXPECT_EQ(bytesOf(p.player + "/R2.OR"), "3\nTRACK001.MP3\nTRACK003.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(p.run({"move", "-d", p.player, "--down", "TRACK001.MP3"}).exitCode, 0);
  EXPECT_EQ(bytesOf(p.player + "/R2.OR"), "3\nTRACK003.MP3\nTRACK001.MP3\nTRACK002.MP3\n");

  CliRun unknown = p.run({"kill", "-d", p.player, "TRACK002.MP3", "TRACK777.MP3"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("no entry TRACK777.MP3"), std::string::npos);
  EXPECT_TRUE(fs::exists(p.player + "/MUSIC/TRACK002.MP3")); // nothing done

  CliRun kill = p.run({"kill", "-d", p.player, "TRACK002.MP3", "TRACK003.MP3"});
  ASSERT_EQ(kill.exitCode, 0) << kill.err;
  EXPECT_EQ(bytesOf(p.player + "/R2.OR"), "1\nTRACK001.MP3\n");
  EXPECT_FALSE(fs::exists(p.player + "/MUSIC/TRACK002.MP3"));
  EXPECT_FALSE(fs::exists(p.player + "/INFO/TRACK003.MP3"));
}

// An untagged file named in Shift-JIS gives the record the title and the label that a tag
// holding the name's bytes gives.
TEST(CliPlayer, ShiftJisFileNameReachesTheRecordAndTheLabel) {
  CliPlayer p;
  const std::string name = "\x8B\xC8\x83\x5C\x95\x5C"; // "曲ソ表" in CP932
  const std::string untagged = p.dir / (name + ".mp3");
  fs::copy_file(p.vbr, untagged);
  std::string tag = "TAG" + name;
  tag.resize(128, '\0');
  tag[127] = '\xFF'; // no genre
  writeBytes(p.dir / "tagged.mp3", bytesOf(p.vbr) + tag);
  ASSERT_EQ(p.run({"add", "-d", p.player, "--label-format", "%4", untagged, p.dir / "tagged.mp3"})
                .exitCode,
            0);
  const std::string fromName = bytesOf(p.player + "/INFO/TRACK001.MP3");
  const std::string fromTag = bytesOf(p.player + "/INFO/TRACK002.MP3");
  ASSERT_EQ(fromName.size(), kTrackInfoSize);
  EXPECT_EQ(fromName.substr(192, 80), name + std::string(80 - name.size(), '\0'));
  EXPECT_NE(fromName[4], 0); // a label was drawn
  EXPECT_EQ(fromName[4], fromTag[4]);
  EXPECT_EQ(fromName.substr(512), fromTag.substr(512));
}

TEST(CliPlayer, MissingDriveAndBadUsage) {
  CliPlayer p;
  struct Case {
    const char *what;
    std::vector<std::string> arguments;
    int exitCode;
    const char *error;
  } cases[] = {
      {"list of a missing folder", {"list", "--drive", p.dir / "gone"}, 1, "no player folder"},
      {"a letter no drive has", {"list", "--drive", "q:"}, 1, "no drive q:"},
      {"capacity of a missing folder",
       {"capacity", "--drive", p.dir / "gone"},
       1,
       "cannot be measured"},
      {"list of a folder without R2.OR", {"list", "--drive", p.player}, 1, ": no player here"},
      {"no --drive", {"list"}, 2, "--drive is required"},
      {"--wait nan", {"add", "--drive", p.player, "--wait", "nan", p.cbr}, 2, "--wait takes"},
      {"--wait inf", {"kill", "--drive", p.player, "--wait", "inf", "x"}, 2, "--wait takes"},
      {"--wait -1", {"sync", "--drive", p.player, "--wait=-1", p.cbr}, 2, "--wait takes"},
      {"--wait garbage", {"eject", "--drive", p.player, "--wait", "1s"}, 2, "--wait takes"},
      {"eject --wait nan", {"eject", "--drive", p.player, "--wait", "nan"}, 2, "--wait takes"},
      {"add without files", {"add", "--drive", p.player}, 2, "missing FILE"},
      {"move without a direction", {"move", "--drive", p.player, "TRACK001.MP3"}, 2, "--up"},
      {"unknown option", {"kill", "--drive", p.player, "--bogus", "x"}, 2, "bogus"},
  };
  for (const auto &c : cases) {
    CliRun r = p.run(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
  CliRun capacity = p.run({"capacity", "--drive", p.dir / "gone"});
  EXPECT_NE(capacity.out.find("free_text\t0.00 MB Free/Total 0 MB"), std::string::npos);
  EXPECT_NE(capacity.out.find("free_bytes\t-1"), std::string::npos);
}

TEST(CliPlayer, LabelOptionsReachTheRecord) {
  CliPlayer p;
  ASSERT_EQ(p.run({"add", "-d", p.player, "--label-format", "%%4", p.cbr}).exitCode, 0);
  const std::string plain = bytesOf(p.player + "/INFO/TRACK001.MP3");
  // "%%4" gives the text "%4": a label, so the width byte is not zero.
  EXPECT_NE(plain[4], 0);
  ASSERT_EQ(
      p.run({"add", "-d", p.player, "--allow-duplicates", "--label-format", "", p.cbr}).exitCode,
      0);
  EXPECT_EQ(bytesOf(p.player + "/INFO/TRACK002.MP3")[4], 0); // an empty format: no label
}

// The fit check counts the new playlist too: the old one stays until the new one is in place.
// On a tmpfs of whole pages, a player whose playlist takes three pages and free room two pages
// above the file and its record is refused before anything is copied; one more page fits.
TEST(CliPlayer, AddCountsTheRoomOfTheNewPlaylist) {
  std::vector<std::string> names;
  for (int n = 1; n <= 700; ++n)
    names.push_back(TrackName(n)); // 9,104 bytes: three pages
  for (const auto &[size, fits] : {std::pair{"size=44k", false}, std::pair{"size=52k", true}}) {
    SCOPED_TRACE(size);
    TmpfsMount player(size);
    if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    CliPlayer p;
    writeBytes(player / "R2.OR", PlaylistBytes(names));
    CliRun add = p.run({"add", "--drive", player.root(), p.cbr}); // five pages and a record
    if (fits) {
      EXPECT_EQ(add.exitCode, 0) << add.err;
      EXPECT_EQ(add.out, p.cbr + "\tTRACK701.MP3\n");
      continue;
    }
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_NE(add.err.find("do not fit"), std::string::npos) << add.err;
    EXPECT_TRUE(bytesOf(player / "R2.OR") == PlaylistBytes(names));
    EXPECT_TRUE(entriesOf(player / "MUSIC").empty());
  }
}

// A volume that reports no blocks (a tmpfs without a size) cannot be measured: add says so and
// writes only when told to.
TEST(CliPlayer, UnmeasurableVolumeIsWrittenOnlyWhenTold) {
  TmpfsMount player("size=0");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  CliPlayer p;
  for (const std::vector<std::string> &how :
       {std::vector<std::string>{}, std::vector<std::string>{"--direct"}}) {
    std::vector<std::string> args{"add", "--drive", player.root(), p.cbr};
    args.insert(args.end(), how.begin(), how.end());
    CliRun refused = p.run(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("cannot be measured"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--no-space-check"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(player / "MUSIC/TRACK001.MP3"));
  }
  CliRun told = p.run({"add", "--drive", player.root(), "--no-space-check", p.cbr});
  EXPECT_EQ(told.exitCode, 0) << told.err;
  EXPECT_EQ(bytesOf(player / "R2.OR"), "1\nTRACK001.MP3\n");
  EXPECT_EQ(bytesOf(player / "MUSIC/TRACK001.MP3"), bytesOf(p.cbr));
}

// A volume that fails to answer (a stick pulled out) gives the system's reason, not a volume
// without figures, for add and sync alike.
TEST(CliPlayer, FailedMeasurementGivesTheSystemsReason) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  CliPlayer p;
  ASSERT_EQ(p.run({"add", "-d", p.player, p.cbr}).exitCode, 0);
  const std::string before = bytesOf(p.player + "/R2.OR");
  std::vector<std::string> env = p.env;
  env.push_back("strace -f -qq -o /dev/null -e trace=fstatfs -e inject=fstatfs:error=EIO");
  for (const auto &args : {std::vector<std::string>{"add", "-d", p.player, p.vbr},
                           std::vector<std::string>{"sync", "-d", p.player, p.vbr}}) {
    SCOPED_TRACE(args[0]);
    CliRun r = cli(args, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot be measured: Input/output error"), std::string::npos) << r.err;
    EXPECT_EQ(bytesOf(p.player + "/R2.OR"), before);
  }
}

// A drive whose MUSIC holds tracks but that has no playlist: nothing is listed as if it were
// empty, add never starts a playlist without them, and clean deletes them only with --force.
TEST(CliPlayer, TracksWithoutAPlaylistAreNeverTakenForAnEmptyPlayer) {
  CliPlayer p;
  ASSERT_EQ(p.run({"add", "-d", p.player, p.cbr}).exitCode, 0);
  fs::remove(p.player + "/R2.OR");

  CliRun list = p.run({"list", "-d", p.player});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_NE(list.err.find("R2.OR cannot be read"), std::string::npos) << list.err;
  CliRun add = p.run({"add", "-d", p.player, p.vbr});
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_FALSE(fs::exists(p.player + "/R2.OR"));

  CliRun clean = p.run({"clean", "-d", p.player});
  EXPECT_EQ(clean.exitCode, 1);
  EXPECT_NE(clean.err.find("--force"), std::string::npos) << clean.err;
  EXPECT_EQ(entriesOf(p.player + "/MUSIC"), std::set<std::string>{"TRACK001.MP3"});
  CliRun forced = p.run({"clean", "-d", p.player, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.out, "MUSIC/TRACK001.MP3\nINFO/TRACK001.MP3\n");
  EXPECT_TRUE(entriesOf(p.player + "/MUSIC").empty());
}

// While another program holds the player, its files on their way in are no leftovers.
TEST(CliPlayer, CleanAndListLeaveAnotherProgramsWriteAlone) {
  CliPlayer p;
  ASSERT_EQ(p.run({"add", "-d", p.player, p.cbr}).exitCode, 0);
  writeBytes(p.player + "/MUSIC/.r2or-0123456789ab.tmp", "half a copy");
  writeBytes(p.player + "/MUSIC/TRACK002.MP3", "renamed, not yet listed");
  storage::PlayerSession writer(p.player);
  ASSERT_TRUE(writer.tryLock());

  CliRun clean = p.run({"clean", "-d", p.player, "--dry-run"});
  EXPECT_EQ(clean.exitCode, 4);
  EXPECT_EQ(clean.out, "");
  EXPECT_NE(clean.err.find("another program is writing"), std::string::npos) << clean.err;
  CliRun list = p.run({"list", "-d", p.player});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.err.find("another program is writing"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("named by no playlist"), std::string::npos) << list.err;
  EXPECT_TRUE(fs::exists(p.player + "/MUSIC/.r2or-0123456789ab.tmp"));
}

// A NAME that no caption equals byte for byte finds the entry that differs only in ASCII letter
// case, as the player matches names.
TEST(CliPlayer, NamesAreMatchedInAnyLetterCase) {
  CliPlayer p;
  ASSERT_EQ(p.run({"add", "-d", p.player, p.cbr, p.vbr}).exitCode, 0);
  CliRun move = p.run({"move", "-d", p.player, "--up", "track002.mp3"});
  EXPECT_EQ(move.exitCode, 0) << move.err;
  EXPECT_EQ(bytesOf(p.player + "/R2.OR"), "2\nTRACK002.MP3\nTRACK001.MP3\n");
  CliRun kill = p.run({"kill", "-d", p.player, "Track001.Mp3"});
  EXPECT_EQ(kill.exitCode, 0) << kill.err;
  EXPECT_EQ(entriesOf(p.player + "/MUSIC"), std::set<std::string>{"TRACK002.MP3"});
}
