// What happens to the player when r2or-cli is killed, when a system call fails at any step,
// when the player goes away during a Write, and when two programs write at once: every track
// that was on the player, or that a Write reported as written, stays whole and listed.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "RunCli.h"
#include "platform/File.h"
#include "storage/Playlist.h"
#include "support/Mp3Frames.h"
#include "support/TempDir.h"

using namespace storage;

extern char **environ;
namespace fs = std::filesystem;

namespace {

// Source files of distinct content, so that every copy can be traced to its source.
std::vector<std::string> makeSources(const std::string &folder, int count, std::size_t size) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(folder + "/song" + std::to_string(i) + ".mp3");
    writeBytes(paths.back(), fixture::mp3Bytes(size, static_cast<char>(1 + i)));
  }
  return paths;
}

// The promise, checked on the player's files: every playlist name has its whole audio file (a
// copy of one of `contents`, or the content it had before) and its 1024-byte record; no name
// is listed twice. Returns the track files that the playlist does not name.
struct PlayerState {
  std::vector<std::string> listed;
  std::set<std::string> unlisted;
  std::set<std::string> temporaries;
};
PlayerState checkPlayer(const std::string &root, const std::set<std::string> &contents) {
  PlayerState s;
  s.listed = ReadPlaylist(root + "/R2.OR");
  std::set<std::string> seen;
  for (const auto &name : s.listed) {
    EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
    EXPECT_TRUE(contents.count(bytesOf(root + "/MUSIC/" + name))) << name << " is not whole";
    EXPECT_EQ(bytesOf(root + "/INFO/" + name).size(), 1024u) << "no record for " << name;
  }
  for (const char *folder : {"", "/MUSIC", "/INFO"})
    for (const auto &name : entriesOf(root + folder))
      if (name.rfind(".r2or-", 0) == 0) s.temporaries.insert(std::string(folder) + "/" + name);
  for (const auto &name : entriesOf(root + "/MUSIC"))
    if (!seen.count(name) && name.rfind(".r2or-", 0) != 0) s.unlisted.insert(name);
  return s;
}

// Starts r2or-cli (optionally under another program such as strace) without waiting for it.
pid_t spawnCli(const std::vector<std::string> &arguments, const std::string &configHome) {
  std::vector<std::string> args{R2OR_CLI_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + configHome};
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Player {
  TempDir dir;
  std::string root = dir / "player";
  std::string config = dir / "config";
  std::set<std::string> contents;
  std::vector<std::string> sources;

  explicit Player(int count = 12, std::size_t size = 300000) {
    fs::create_directories(root);
    sources = makeSources(dir / "pc", count, size);
    for (const auto &s : sources)
      contents.insert(bytesOf(s));
  }
  CliRun run(std::vector<std::string> arguments) {
    return cli(arguments, {"XDG_CONFIG_HOME=" + shellQuoted(config)});
  }
  std::vector<std::string> add(std::vector<std::string> files) {
    std::vector<std::string> a{"add", "--drive", root};
    a.insert(a.end(), files.begin(), files.end());
    return a;
  }
};

bool haveStrace() {
  return std::system("strace -V >/dev/null 2>&1") == 0 &&
         std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

} // namespace

// kill -9 at many moments of an add: what is listed is whole; files copied since the last
// commit are temporary files of ours, which the next Write removes; that Write first finishes an
// interrupted commit from its journal, then completes all, and nothing stays unlisted.
TEST(Integrity, KillNineDuringAddLosesNothingListed) {
  Player p(40, 400000);
  ASSERT_EQ(p.run(p.add({p.sources[0], p.sources[1]})).exitCode, 0);
  const std::vector<std::string> before = ReadPlaylist(p.root + "/R2.OR");
  for (int delayMs : {1, 5, 15, 30, 60, 120}) {
    SCOPED_TRACE(delayMs);
    std::vector<std::string> rest(p.sources.begin() + 2, p.sources.end());
    const pid_t pid = spawnCli(p.add(rest), p.config);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    waitFor(pid);
    const PlayerState s = checkPlayer(p.root, p.contents);
    // The tracks that were listed before stay listed, in their places.
    ASSERT_GE(s.listed.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), s.listed.begin()));
    // The next Write removes what the crash left half done, lists the tracks of an interrupted
    // commit (named, not yet listed) from its journal, and completes the rest.
    CliRun next = p.run(p.add(rest));
    EXPECT_EQ(next.exitCode, 0) << next.err;
    const PlayerState after = checkPlayer(p.root, p.contents);
    EXPECT_TRUE(after.temporaries.empty());
    EXPECT_EQ(after.listed.size(), p.sources.size());
    EXPECT_TRUE(after.unlisted.empty());
    CliRun clean = p.run({"clean", "--drive", p.root});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    const PlayerState cleaned = checkPlayer(p.root, p.contents);
    EXPECT_TRUE(cleaned.unlisted.empty() && cleaned.temporaries.empty());
    EXPECT_EQ(cleaned.listed, after.listed);
    // Back to the two tracks for the next round.
    std::vector<std::string> extra(after.listed.begin() + static_cast<long>(before.size()),
                                   after.listed.end());
    if (!extra.empty()) {
      std::vector<std::string> kill{"kill", "--drive", p.root};
      kill.insert(kill.end(), extra.begin(), extra.end());
      ASSERT_EQ(p.run(kill).exitCode, 0);
    }
  }
  // An add that is not interrupted completes everything and leaves no temporary file.
  std::vector<std::string> rest(p.sources.begin() + 2, p.sources.end());
  CliRun add = p.run(p.add(rest));
  ASSERT_EQ(add.exitCode, 0) << add.err;
  const PlayerState s = checkPlayer(p.root, p.contents);
  EXPECT_EQ(s.listed.size(), p.sources.size());
  EXPECT_TRUE(s.unlisted.empty() && s.temporaries.empty());
}

// kill -9 during a kill: the playlist is committed before any file goes, so no name is ever
// left without its file.
TEST(Integrity, KillNineDuringKillLeavesNoNameWithoutItsFile) {
  Player p(30, 50000);
  ASSERT_EQ(p.run(p.add(p.sources)).exitCode, 0);
  for (int delayMs : {0, 2, 5, 10, 20}) {
    SCOPED_TRACE(delayMs);
    std::vector<std::string> listed = ReadPlaylist(p.root + "/R2.OR");
    std::vector<std::string> kill{"kill", "--drive", p.root};
    for (std::size_t i = 0; i < listed.size(); i += 2)
      kill.push_back(listed[i]);
    const pid_t pid = spawnCli(kill, p.config);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    waitFor(pid);
    checkPlayer(p.root, p.contents);
  }
}

// Two adds at once: one waits for the other; both complete, nothing is listed twice, nothing
// is lost.
TEST(Integrity, TwoWritersAtOnceBothComplete) {
  Player p(24, 200000);
  std::vector<std::string> first(p.sources.begin(), p.sources.begin() + 12);
  std::vector<std::string> second(p.sources.begin() + 12, p.sources.end());
  auto a = p.add(first), b = p.add(second);
  b.push_back("--wait");
  b.push_back("30");
  a.push_back("--wait");
  a.push_back("30");
  const pid_t one = spawnCli(a, p.config);
  const pid_t two = spawnCli(b, p.config);
  EXPECT_EQ(waitFor(one), 0);
  EXPECT_EQ(waitFor(two), 0);
  const PlayerState s = checkPlayer(p.root, p.contents);
  EXPECT_EQ(s.listed.size(), 24u);
  std::set<std::string> copies;
  for (const auto &name : s.listed)
    copies.insert(bytesOf(p.root + "/MUSIC/" + name));
  EXPECT_EQ(copies, p.contents);
}

TEST(Integrity, BusyPlayerExitsWithItsOwnCode) {
  Player p(1, 1000);
  platform::Folder holder;
  ASSERT_TRUE(holder.open(p.root).ok());
  ASSERT_TRUE(holder.tryLock().ok());
  CliRun run = p.run({"add", "--drive", p.root, "--wait", "0.2", p.sources[0]});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_NE(run.err.find("in use by another program"), std::string::npos) << run.err;
  EXPECT_TRUE(entriesOf(p.root).empty());
  // eject waits as long as it is told, then gives up with the same code.
  CliRun eject = p.run({"eject", "--drive", p.root, "--wait", "0.2"});
  EXPECT_EQ(eject.exitCode, 4);
  EXPECT_EQ(eject.err, "r2or-cli eject: the player is in use by another program\n");
}

struct Injection {
  const char *syscall;
  int when; // the n-th call of that kind fails
};

// A failing write, flush, rename, open or delete at each step of add and kill: the run says so
// and exits with a failure code, what was listed before stays whole, and the next run
// completes.
TEST(Integrity, FailingSystemCallsAtEveryStep) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  const Injection injections[] = {
      {"write", 1},    {"write", 3},    {"syncfs", 1},     {"fdatasync", 1},
      {"fsync", 1},    {"fsync", 3},    {"renameat2", 1},  {"renameat2", 2},
      {"renameat", 1}, {"renameat", 2}, {"openat", 20},    {"openat", 24},
      {"unlinkat", 1}, {"mkdirat", 1},  {"getdents64", 2}, {"pread64", 2},
  };
  for (const Injection &in : injections) {
    const std::string what = std::string(in.syscall) + " #" + std::to_string(in.when);
    SCOPED_TRACE(what);
    Player p(4, 20000);
    ASSERT_EQ(p.run(p.add({p.sources[0]})).exitCode, 0);
    const std::string listedBefore = bytesOf(p.root + "/R2.OR");
    const std::string strace = "strace -f -qq -o /dev/null -e trace=" + std::string(in.syscall) +
                               " -e inject=" + in.syscall +
                               ":error=EIO:when=" + std::to_string(in.when);
    CliRun run = cli({"add", "--drive", p.root, p.sources[1], p.sources[2]},
                     {"XDG_CONFIG_HOME=" + shellQuoted(p.config), strace});
    const PlayerState s = checkPlayer(p.root, p.contents);
    if (run.exitCode != 0) {
      EXPECT_FALSE(run.err.empty()) << "a failure must be reported";
    } else {
      EXPECT_EQ(s.listed.size(), 3u) << "a success must have written everything";
    }
    ASSERT_FALSE(s.listed.empty()) << "the track listed before is lost";
    EXPECT_EQ(s.listed[0], ParsePlaylist(listedBefore).at(0)) << "the track listed before moved";

    // Kill under the same fault.
    std::vector<std::string> kill{"kill", "--drive", p.root, s.listed[0]};
    CliRun killed = cli(kill, {"XDG_CONFIG_HOME=" + shellQuoted(p.config), strace});
    const PlayerState k = checkPlayer(p.root, p.contents);
    if (killed.exitCode != 0) {
      EXPECT_FALSE(killed.err.empty());
    }

    // Without the fault everything completes.
    CliRun again = p.run(p.add({p.sources[3]}));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const PlayerState after = checkPlayer(p.root, p.contents);
    EXPECT_TRUE(after.temporaries.empty());
    EXPECT_EQ(after.listed.size(), k.listed.size() + 1);
  }
}

// The player unmounted (lazily) in the middle of an add, once its first copy has begun: nothing
// lands on the disk below the mount point.
TEST(Integrity, UnmountedPlayerGetsNothingWrittenBelowItsMountPoint) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private mount namespace here";
  Player p(40, 500000);
  std::string files;
  for (const auto &s : p.sources)
    files += " " + shellQuoted(s);
  const std::string script = "mount --make-rprivate / && mount -t tmpfs -o size=64m tmpfs " +
                             shellQuoted(p.root) + " && (XDG_CONFIG_HOME=" + shellQuoted(p.config) +
                             " " + shellQuoted(R2OR_CLI_PATH) + " add --drive " +
                             shellQuoted(p.root) + files +
                             " >/dev/null 2>&1 & pid=$!; i=0; while [ $i -lt 2000 ] && ! ls -a " +
                             shellQuoted(p.root + "/MUSIC") +
                             " 2>/dev/null | grep -q r2or; do sleep 0.005; i=$((i+1)); done; "
                             "umount -l " +
                             shellQuoted(p.root) + "; wait $pid; exit 0)";
  const int rc = std::system(("unshare -m sh -c " + shellQuoted(script)).c_str());
  if (rc != 0) GTEST_SKIP() << "cannot mount a tmpfs in a private namespace here";
  EXPECT_TRUE(entriesOf(p.root).empty()) << "files landed below the mount point";
}

TEST(Integrity, ExitCodesOfFailures) {
  Player p(2, 1000);
  struct Row {
    const char *what;
    std::vector<std::string> arguments;
    int code;
  } rows[] = {
      {"info of a missing file", {"info", p.dir / "missing.mp3"}, 1},
      {"add of nothing but missing files", {"add", "--drive", p.root, p.dir / "gone.mp3"}, 1},
      {"add with one file missing", {"add", "--drive", p.root, p.sources[0], p.dir / "x.mp3"}, 3},
      {"kill of an unknown name", {"kill", "--drive", p.root, "TRACK999.MP3"}, 1},
      {"no player", {"list", "--drive", p.dir / "nowhere"}, 1},
      {"a bad --wait", {"add", "--drive", p.root, "--wait", "soon", p.sources[1]}, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    CliRun run = p.run(row.arguments);
    EXPECT_EQ(run.exitCode, row.code) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  // An unreadable playlist: nothing is written and the run fails.
  fs::remove(p.root + "/R2.OR");
  fs::create_directories(p.root + "/R2.OR");
  CliRun run = p.run({"add", "--drive", p.root, p.sources[1]});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("R2.OR cannot be read"), std::string::npos) << run.err;
}

// Ctrl-C or SIGTERM stops after the file in flight; what is complete is committed.
TEST(Integrity, InterruptCommitsWhatIsCompleteAndExitsWithTheSignal) {
  Player p(60, 1000000);
  const pid_t pid = spawnCli(p.add(p.sources), p.config);
  // The signal comes once the first copy has begun.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         (!fs::exists(p.root + "/MUSIC") || fs::is_empty(p.root + "/MUSIC")))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(pid, SIGTERM);
  const int code = waitFor(pid);
  const PlayerState s = checkPlayer(p.root, p.contents);
  if (code == 0) GTEST_SKIP() << "the add ended before the signal came";
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_TRUE(s.unlisted.empty());
  EXPECT_TRUE(s.temporaries.empty());
}

// A playlist of 100,000 lines naming three files over and over adds each file once; a SIGTERM
// in the middle of such an add ends it soon, in whatever phase it is, with what is complete
// committed.
TEST(Integrity, PlaylistFullOfRepeatsAddsEachFileOnceAndHonoursASignal) {
  Player p(0);
  for (const char *name : {"lame-cbr128.mp3", "lame-vbr.mp3", "ffmpeg-cbr-v23.mp3"}) {
    p.sources.push_back(p.dir / name);
    fs::copy_file(std::string(R2OR_TEST_DATA) + "/" + name, p.sources.back());
    p.contents.insert(bytesOf(p.sources.back()));
  }
  std::string lines;
  for (int i = 0; i < 100000; ++i)
    lines += p.sources[(i * 7) % 3] + "\n";
  writeBytes(p.dir / "repeats.m3u", lines);
  CliRun run = p.run(p.add({p.dir / "repeats.m3u"}));
  ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 500);
  EXPECT_EQ(run.out, p.sources[0] + "\tTRACK001.MP3\n" + p.sources[1] + "\tTRACK002.MP3\n" +
                         p.sources[2] + "\tTRACK003.MP3\n");
  std::size_t notes = 0;
  for (std::size_t at = 0; (at = run.err.find(", not added again\n", at)) != std::string::npos;
       ++at)
    ++notes;
  EXPECT_EQ(notes, 99997u);
  EXPECT_EQ(ReadPlaylist(p.root + "/R2.OR").size(), 3u);

  fs::remove_all(p.root);
  fs::create_directories(p.root);
  const pid_t pid = spawnCli(p.add({p.dir / "repeats.m3u"}), p.config);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the add went on for 30 s after SIGTERM";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "the add ended first";
  EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 128 + SIGTERM
                                : WTERMSIG(status) == SIGTERM);
  const PlayerState s = checkPlayer(p.root, p.contents);
  EXPECT_TRUE(s.unlisted.empty());
  EXPECT_TRUE(s.temporaries.empty());
}

TEST(Integrity, CleanDryRunListsAndCleanDeletes) {
  Player p(2, 5000);
  ASSERT_EQ(p.run(p.add(p.sources)).exitCode, 0);
  writeBytes(p.root + "/MUSIC/track007.mp3", "stray");
  writeBytes(p.root + "/R2.OR", "2\r\nTRACK001.MP3\r\ntrack002.mp3\n");
  CliRun dry = p.run({"clean", "--drive", p.root, "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out, "would delete MUSIC/track007.mp3\n");
  EXPECT_TRUE(fs::exists(p.root + "/MUSIC/track007.mp3"));
  CliRun clean = p.run({"clean", "--drive", p.root});
  EXPECT_EQ(clean.out, "MUSIC/track007.mp3\n");
  EXPECT_EQ(entriesOf(p.root + "/MUSIC"), (std::set<std::string>{"TRACK001.MP3", "TRACK002.MP3"}));
}

// kill -9 at each flush, rename and delete of add, kill and sync --delete (strace sends the
// signal as the n-th call of that kind begins): after the next command that takes the lock
// (here list), every whole track is listed, nothing is left unlisted, and no file of ours stays
// behind. A kill leaves the playlist as it was or without all the tracks it was to delete.
TEST(Integrity, KillNineAtEveryStepOfTheCommit) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  struct Command {
    const char *what;
    std::vector<std::string> (*arguments)(const Player &p);
  } commands[] = {
      {"add",
       [](const Player &p) {
         return std::vector<std::string>{"add", "--drive", p.root, p.sources[2], p.sources[3]};
       }},
      {"kill",
       [](const Player &p) {
         return std::vector<std::string>{"kill", "--drive", p.root, "TRACK001.MP3", "TRACK002.MP3"};
       }},
      {"sync --delete",
       [](const Player &p) {
         return std::vector<std::string>{"sync",     "--drive",    p.root,
                                         "--delete", p.sources[1], p.sources[3]};
       }},
  };
  int rounds = 0;
  for (const Command &command : commands) {
    for (const char *syscall :
         {"renameat2", "renameat", "fsync", "fdatasync", "syncfs", "unlinkat"}) {
      for (int when = 1;; ++when) {
        const std::string what =
            std::string(command.what) + " killed at " + syscall + " #" + std::to_string(when);
        SCOPED_TRACE(what);
        Player p(4, 20000);
        ASSERT_EQ(p.run(p.add({p.sources[0], p.sources[1], p.sources[2]})).exitCode, 0);
        const std::vector<std::string> before = ReadPlaylist(p.root + "/R2.OR");
        const std::string strace = "strace -f -qq -o /dev/null -e trace=" + std::string(syscall) +
                                   " -e inject=" + syscall +
                                   ":signal=KILL:when=" + std::to_string(when);
        CliRun run =
            cli(command.arguments(p), {"XDG_CONFIG_HOME=" + shellQuoted(p.config), strace});
        const bool killed = run.exitCode != 0;
        CliRun next = p.run({"list", "--drive", p.root});
        EXPECT_EQ(next.exitCode, 0) << next.err;
        const PlayerState s = checkPlayer(p.root, p.contents);
        EXPECT_TRUE(s.unlisted.empty()) << *s.unlisted.begin();
        EXPECT_TRUE(s.temporaries.empty()) << *s.temporaries.begin();
        EXPECT_FALSE(fs::exists(p.root + "/.r2or-journal"));
        std::set<std::string> listed(s.listed.begin(), s.listed.end());
        for (const auto &name : entriesOf(p.root + "/INFO"))
          EXPECT_TRUE(listed.count(name)) << "record without its listing: " << name;
        if (std::string(command.what) == "add") {
          EXPECT_TRUE(std::equal(before.begin(), before.end(), s.listed.begin()));
        } else {
          // Kill deletes TRACK001 and TRACK002; sync --delete keeps the second source only,
          // then adds the fourth.
          const bool isKill = std::string(command.what) == "kill";
          const std::vector<std::string> after{isKill ? "TRACK003.MP3" : "TRACK002.MP3"};
          const bool done = s.listed.size() >= 1 && s.listed.size() <= (isKill ? 1u : 2u) &&
                            s.listed.front() == after.front();
          EXPECT_TRUE(s.listed == before || done) << ::testing::PrintToString(s.listed);
        }
        ++rounds;
        if (!killed || when >= 12) break;
      }
    }
  }
  EXPECT_GT(rounds, 30);
}

namespace {

// The lines of an `strace -y` log in order; a step is a pattern that must match a line after
// the previous step's. "TEMP" in a pattern stands for what the first group of an earlier step
// caught (the temporary name the new playlist was written under).
std::string firstStepMissing(const std::string &log, const std::vector<std::string> &steps) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::string temp = "\\.r2or-[0-9a-f]+\\.tmp";
  std::size_t at = 0;
  for (const std::string &step : steps) {
    std::string pattern = step;
    for (std::size_t k; (k = pattern.find("TEMP")) != std::string::npos;)
      pattern.replace(k, 4, temp);
    const std::regex re(pattern);
    std::smatch m;
    while (at < lines.size() && !std::regex_search(lines[at], m, re))
      ++at;
    if (at == lines.size()) return step;
    if (m.size() > 1 && m[1].matched)
      temp = std::regex_replace(m[1].str(), std::regex("\\."), "\\.");
    ++at;
  }
  return {};
}

} // namespace

// The order of the calls that make a commit durable on FAT as well: the journal is in place and
// flushed with the copies, by one flush of the volume, before any of them is named; the renamed
// files reach the device with a second flush of the volume (a flush of their folders leaves
// their entries out on FAT), which also brings the new playlist's data written just before it;
// the new playlist then takes R2.OR's place by an exchange and both renamed files are flushed
// before the old playlist is deleted, and only then is success reported. Where the file system
// cannot exchange, R2.OR is replaced and the volume flushed before success. Kill deletes one folder
// at a time and flushes it (on FAT its entries before the freed clusters) before the next folder's
// deletions.
TEST(Integrity, CommitFlushesEachStepBeforeTheNext) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  const std::string exchange =
      R"x(renameat2\(\d+<[^>]*>, "(TEMP)", \d+<[^>]*>, "R2\.OR", RENAME_EXCHANGE\) = 0)x";
  const std::vector<std::string> playlist{exchange, R"(fsync\(\d+<[^>]*/R2\.OR>\) = 0)",
                                          R"(fsync\(\d+<[^>]*/TEMP>\) = 0)",
                                          R"(unlinkat\(\d+<[^>]*>, "TEMP", 0\) = 0)"};
  const std::vector<std::string> journal{R"(renameat2\(.*"\.r2or-journal", RENAME_NOREPLACE\) = 0)",
                                         R"(fsync\(\d+<[^>]*/\.r2or-journal>\) = 0)"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto &p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Row {
    const char *what;
    bool kill;
    std::string inject;
    std::vector<std::string> steps;
  } rows[] = {
      {"add", false, "",
       join({{R"(write\(\d+<[^>]*/INFO/\.r2or-[0-9a-f]+\.tmp>, )",
              R"(renameat2\(.*"\.r2or-journal", RENAME_NOREPLACE\) = 0)", R"(syncfs\(.*= 0)",
              R"(renameat2\(\d+<[^>]*/MUSIC>, .*"TRACK00\d\.MP3", RENAME_NOREPLACE\) = 0)",
              R"(renameat\(\d+<[^>]*/INFO>, .*"TRACK00\d\.MP3"\) = 0)",
              R"(write\(\d+<[^>]*/player/\.r2or-[0-9a-f]+\.tmp>, "2\\n)", R"(syncfs\(.*= 0)"},
             playlist,
             {R"(unlinkat\(.*"\.r2or-journal", 0\) = 0)", R"(fsync\(.*= 0)",
              R"(write\(1(?:<[^>]*>)?, ".*TRACK00)"}})},
      {"add where the file system cannot exchange", false,
       " -e inject=renameat2:error=EINVAL:when=3",
       join({{R"(renameat2\(.*"\.r2or-journal", RENAME_NOREPLACE\) = 0)", R"(syncfs\(.*= 0)",
              R"(renameat2\(.*"TRACK00\d\.MP3", RENAME_NOREPLACE\) = 0)", R"(syncfs\(.*= 0)",
              R"(RENAME_EXCHANGE\) = -1 EINVAL)", R"(renameat\(.*"R2\.OR"\) = 0)",
              R"(fsync\(\d+<[^>]*/R2\.OR>\) = 0)", R"(syncfs\(.*= 0)",
              R"(write\(1(?:<[^>]*>)?, ".*TRACK00)"}})},
      {"kill", true, "",
       join({journal,
             playlist,
             {R"(ftruncate\(\d+<[^>]*/MUSIC/TRACK001\.MP3>, 0\) = 0)",
              R"(fsync\(\d+<[^>]*/MUSIC/TRACK001\.MP3>\) = 0)",
              R"(unlinkat\(\d+<[^>]*/MUSIC>, "TRACK001\.MP3", 0\) = 0)",
              R"(fsync\(\d+<[^>]*/MUSIC>\) = 0)",
              R"(ftruncate\(\d+<[^>]*/INFO/TRACK001\.MP3>, 0\) = 0)",
              R"(fsync\(\d+<[^>]*/INFO/TRACK001\.MP3>\) = 0)",
              R"(unlinkat\(\d+<[^>]*/INFO>, "TRACK001\.MP3", 0\) = 0)",
              R"(fsync\(\d+<[^>]*/INFO>\) = 0)", R"(unlinkat\(.*"\.r2or-journal", 0\) = 0)",
              R"(fsync\(.*= 0)", R"(exit_group\(0\))"}})},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Player p(3, 20000);
    ASSERT_EQ(p.run(p.add({p.sources[0]})).exitCode, 0);
    const std::string log = p.dir / "trace.log";
    const std::string strace = "strace -f -qq -y -s 256 -o " + shellQuoted(log) +
                               " -e "
                               "trace=openat,renameat,renameat2,fsync,fdatasync,syncfs,ftruncate,"
                               "unlinkat,write,exit_group" +
                               row.inject;
    const std::vector<std::string> arguments =
        row.kill ? std::vector<std::string>{"kill", "--drive", p.root, "TRACK001.MP3"}
                 : std::vector<std::string>{"add", "--drive", p.root, p.sources[1]};
    CliRun run = cli(arguments, {"XDG_CONFIG_HOME=" + shellQuoted(p.config), strace});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string trace = bytesOf(log);
    EXPECT_EQ(firstStepMissing(trace, row.steps), "") << trace;
    const PlayerState s = checkPlayer(p.root, p.contents);
    EXPECT_EQ(s.listed.size(), row.kill ? 0u : 2u);
    EXPECT_TRUE(s.temporaries.empty() && s.unlisted.empty());
  }
}

// A device that stops answering (a read that fails or ends before the file's size) is reported
// as what it is, with the file and the system's reason, never as a playlist that changed.
TEST(Integrity, IoErrorsAreReportedAsIoErrors) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  struct Fault {
    const char *inject; // "%d" is the call that fails first
    const char *reason;
  } faults[] = {
      {"pread64:retval=0:when=%d", "Input/output error"}, // one short read
      {"pread64:error=EIO:when=%d+", "Input/output error"},
      {"pread64:error=ENXIO:when=%d+", "No such device or address"},
      {"pread64:error=ENODEV:when=%d+", "No such device"},
      {"openat:error=ESTALE:when=%d+", "Stale file handle"},
  };
  int reported = 0;
  for (const Fault &fault : faults)
    for (int when = 1; when <= 14; ++when) {
      char inject[64];
      std::snprintf(inject, sizeof inject, fault.inject, when);
      SCOPED_TRACE(inject);
      Player p(2, 20000);
      ASSERT_EQ(p.run(p.add({p.sources[0]})).exitCode, 0);
      const std::string strace = std::string("strace -f -qq -o /dev/null -e trace=") +
                                 (fault.inject[0] == 'p' ? "pread64" : "openat") +
                                 " -e inject=" + inject;
      CliRun run = cli({"add", "--drive", p.root, p.sources[1]},
                       {"XDG_CONFIG_HOME=" + shellQuoted(p.config), strace});
      if (run.err.find("shared libraries") != std::string::npos) continue; // the loader's reads
      EXPECT_EQ(run.err.find("changed meanwhile"), std::string::npos) << run.err;
      if (run.exitCode != 0 && run.err.find("R2.OR") != std::string::npos) {
        EXPECT_NE(run.err.find(fault.reason), std::string::npos) << run.err;
        ++reported;
      }
    }
  EXPECT_GT(reported, 4) << "no fault reached the playlist's reads";
}
