// What a script relies on from r2or-cli: output lines that stay lines whatever the names and
// tags hold, the source of each track added, reasons that name the right file, exit codes for
// odd failures (a lock that cannot be taken, a closed output), the short options and the bash
// completion.

#include <filesystem>

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "RunCli.h"
#include "support/Mp3Frames.h"
#include "support/TempDir.h"

// Starts the built program as a child process and compares its exit code, standard output and
// standard error with expected text. A World gives a test its own player, music and settings
// folders; song() fills the music folder and run() goes through cli() and a shell, so a tracing or
// mounting wrapper can stand before the program. Two tests also start processes themselves: one to
// hand over a pipe nobody reads, one to have bash call the completion. An add into a folder
// without R2.OR prints a notice, so tests that compare standard error exactly set up the playlist
// first.
extern char **environ;
namespace fs = std::filesystem;

namespace {

// The members build on one another in the order they are declared: dir comes first because the
// paths use it, and config must stand before env, whose initializer reads it.
struct World {
  TempDir dir;
  std::string player = dir / "player";
  std::string music = dir / "music";
  std::string config = dir / "config";
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + shellQuoted(config)};
  World() {
    fs::create_directories(player);
    fs::create_directories(music);
  }
  // An MP3 in the music folder, its ID3v1 title `title` (and its bytes told apart by `mark`).
  std::string song(const std::string &name, const std::string &title = "Song", int frames = 40) {
    // The name does not enter the bytes. Two songs with the same title and frame count are
    // identical and count as duplicates, so tests that need separate tracks pass different titles.
    fixture::V1Fields tag;
    tag.title = title;
    return dir.write("music/" + name,
                     fixture::cbrStream(fixture::Hdr{}, frames) + fixture::id3v1Tag(tag));
  }
  CliRun run(const std::vector<std::string> &arguments, const std::string &wrapper = {}) {
    std::vector<std::string> e = env;
    // The wrapper goes after the variable, giving XDG_CONFIG_HOME='...' strace ... 'r2or-cli' ...,
    // because a shell takes an assignment only before the command word. It is not quoted, so the
    // shell splits it into words.
    if (!wrapper.empty()) e.push_back(wrapper);
    return cli(arguments, e);
  }
};

bool haveStrace() {
  // Tracing a trivial command fails both when strace is absent and when the system forbids
  // tracing, so one status covers both.
  return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

} // namespace

TEST(CliOutput, ControlCharactersAreEscapedInTextLinesAndExactInJson) {
  World w;
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // written in one piece, \x01e would be the single character 0x1E.
  const std::string title = "a\tb\nc\\d\x01"
                            "e\rf";
  const std::string source = w.song("tab\there.mp3", title);
  CliRun add = w.run({"add", "-d", w.player, source});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  // The tab inside the name comes out as a backslash and a t, while the tab between the two fields
  // stays a real one. Splitting the line at tabs therefore still gives two fields.
  EXPECT_EQ(add.out, w.music + "/tab\\there.mp3\tTRACK001.MP3\n");

  CliRun list = w.run({"list", "-d", w.player});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The title's own backslash is doubled, so it cannot be mistaken for the start of an escape. The
  // three tabs after the title enclose the empty artist and album, and the file size comes last.
  EXPECT_EQ(list.out, "0\tTRACK001.MP3\ta\\tb\\nc\\\\d\\x01e\\rf\t\t\t" +
                          std::to_string(fs::file_size(source)) + "\n");

  CliRun json = w.run({"list", "-d", w.player, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // Parsing checks the JSON escaping as well as the value: output that is not valid JSON gives an
  // empty object, and the comparison with the title fails.
  const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_EQ(entry["attributes_by_name"].toObject()["title"].toObject()["text"].toString(),
            QString::fromStdString(title));
}

TEST(CliAdd, PrintsSourceAndNameAndSaysWhyEachFileWasLeftOut) {
  World w;
  const std::string a = w.song("a.mp3"), b = w.song("b.mp3", "B");
  const std::string noise = w.dir.write("music/noise.mp3", std::string(3000, '\x5a'));
  const std::string missing = w.music + "/missing.mp3";
  fs::create_directory(w.music + "/folder.mp3");
  CliRun add = w.run({"add", "-d", w.player, a, missing, noise, w.music + "/folder.mp3", b});
  // Exit 3 is a partial result: two files written, three left out. Where nothing is written, as in
  // the -q run further down, the code is 1.
  EXPECT_EQ(add.exitCode, 3);
  // Only what was written, each with its source: a script sees which name which file got.
  EXPECT_EQ(add.out, a + "\tTRACK001.MP3\n" + b + "\tTRACK002.MP3\n");
  // The order is not that of the arguments: noise.mp3 was given before folder.mp3 but is reported
  // after it. The comparison is exact, so a change of this order fails here.
  EXPECT_EQ(add.err, "r2or-cli add: left out: " + missing + ": No such file or directory\n" +
                         "r2or-cli add: left out: " + w.music +
                         "/folder.mp3: a folder without audio files\n" +
                         "r2or-cli add: left out: " + noise + ": not an audio file\n" +
                         "r2or-cli add: " + w.player +
                         ": there was no player here (no R2.OR); a new one was made\n");

  // The player is there now: no such notice again.
  CliRun again = w.run({"add", "-d", w.player, "--allow-duplicates", a});
  // Without --allow-duplicates, the song already on the player would be left out with a notice,
  // and standard error would not be empty.
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.err, "");
}

TEST(CliAdd, AFolderAddsItsAudioAndSaysOnceWhatItSkipped) {
  World w;
  fs::create_directories(w.music + "/album/CD2");
  // b is made before a, so the expected order cannot come from creation order. The files of the
  // folder come before those of its subfolder, although CD2 sorts before a.mp3 by bytes.
  const std::string b = w.song("album/b.mp3", "B"), a = w.song("album/a.mp3", "A");
  const std::string c = w.song("album/CD2/c.mp3", "C");
  w.dir.write("music/album/cover.jpg", "jpeg");
  CliRun add = w.run({"add", "-d", w.player, w.music + "/album"});
  // A non-audio file met inside a folder leaves the exit code at 0, unlike one named on the
  // command line, which gave 3 in the test above.
  EXPECT_EQ(add.exitCode, 0) << add.err;
  EXPECT_EQ(add.out, a + "\tTRACK001.MP3\n" + b + "\tTRACK002.MP3\n" + c + "\tTRACK003.MP3\n");
  EXPECT_NE(add.err.find("skipped 1 files in folders that are not audio"), std::string::npos)
      << add.err;
}

// A track file that cannot be made is told with the player's folder, not as if the source were
// at fault.
TEST(CliAdd, CreateFailureNamesThePlayerFile) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private mount namespace here";
  World w;
  const std::string a = w.song("a.mp3");
  // The folder must exist beforehand, since a bind mount needs an existing target.
  fs::create_directories(w.player + "/MUSIC");
  const std::string music = shellQuoted(w.player + "/MUSIC");
  // The private namespace keeps these mounts from the rest of the system. Binding MUSIC onto
  // itself makes it a mount point, which the read-only remount needs; a read-only mount also stops
  // root, whom permission bits would not. sh -c takes the next word, the program, as $0 and its
  // arguments as $@, so exec runs the original command line.
  const std::string wrapper = "unshare -m sh -c 'mount --make-rprivate / && mount --bind " + music +
                              " " + music + " && mount -o remount,bind,ro " + music +
                              " && exec \"$0\" \"$@\"'";
  CliRun add = w.run({"add", "-d", w.player, a}, wrapper);
  // The earlier probe tried only unshare. If a mount is refused, the && chain ends before the
  // program starts and the mount error is what arrives here.
  if (add.err.find("mount") != std::string::npos) GTEST_SKIP() << add.err;
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_NE(add.err.find("r2or-cli add: " + a +
                         ": its file on the player (in MUSIC) cannot be created: Read-only file "
                         "system\n"),
            std::string::npos)
      << add.err;
}

// A lock refused for another reason than another holder is no busy player: the system's
// reason, exit 1, nothing changed.
TEST(CliLock, ALockThatCannotBeTakenGivesTheSystemsReason) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  World w;
  const std::string a = w.song("a.mp3");
  ASSERT_EQ(w.run({"add", "-d", w.player, a}).exitCode, 0);
  const std::string before = bytesOf(w.player + "/R2.OR");
  // The injected error makes flock fail without reaching the kernel's lock. The trace goes to
  // /dev/null because standard error is compared exactly, and strace passes on the exit code of
  // the program it ran. The error name from the case completes the string.
  const std::string strace = "strace -f -qq -o /dev/null -e trace=flock -e inject=flock:error=";
  struct Case {
    std::vector<std::string> arguments;
    const char *error;
    const char *reason;
  } cases[] = {
      {{"add", "-d", w.player, "--allow-duplicates", a}, "ENOLCK", "No locks available"},
      {{"kill", "-d", w.player, "TRACK001.MP3"}, "EOPNOTSUPP", "Operation not supported"},
      {{"eject", "-d", w.player}, "ENOLCK", "No locks available"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.error);
    CliRun r = w.run(c.arguments, strace + c.error);
    // A player held by another program gives exit 4 instead, as the clean test in
    // PlayerCommandsTest.cpp shows.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "r2or-cli " + c.arguments[0] + ": the player " + w.player +
                         " cannot be locked: " + c.reason + "\n");
    EXPECT_EQ(bytesOf(w.player + "/R2.OR"), before);
  }
}

// A reader that goes away does not stop a Write halfway: every file is written, the lost output
// is told once, and the exit code says so.
TEST(CliOutput, ClosedOutputDoesNotStopTheWork) {
  World w;
  // An existing, empty playlist keeps the notice about a new player off standard error, which is
  // compared as a whole below.
  writeBytes(w.player + "/R2.OR", "0\n");
  std::vector<std::string> args{R2OR_CLI_PATH, "add", "-d", w.player};
  for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
    args.push_back(w.song(name, name));
  // cli() cannot be used here because it reads the program's output to the end. The read end has
  // to be closed before the spawn, or the child would inherit it and count as a reader of its own
  // pipe.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]); // no reader at all: the first line already meets a broken pipe
  const std::string errPath = w.dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> argv;
  // argv holds pointers into the strings of args, so args must not change from here until the
  // spawn.
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // No shell reads this value, so it is not quoted. It stands before the inherited variables so
  // that a lookup from the front finds it ahead of a value the user has set.
  std::string config = "XDG_CONFIG_HOME=" + w.config;
  std::vector<char *> envp{config.data()};
  for (char **e = environ; *e; ++e)
    envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The default action of SIGPIPE would end the process by signal, and WEXITSTATUS has a meaning
  // only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(bytesOf(errPath), "r2or-cli add: standard output: Broken pipe\n");
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"), "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
}

TEST(CliOptions, DryRunQuietAndVerboseHaveShortForms) {
  World w;
  const std::string a = w.song("a.mp3");
  ASSERT_EQ(w.run({"add", "-d", w.player, a}).exitCode, 0);
  // Same bytes under another name: sync reports it as the kept TRACK001.MP3, and add treats it as
  // a duplicate.
  fs::copy_file(a, w.music + "/copy.mp3");
  const std::string before = bytesOf(w.player + "/R2.OR");

  CliRun dry = w.run({"sync", "-d", w.player, "-n", w.music + "/copy.mp3", w.song("b.mp3", "B")});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out, "keep TRACK001.MP3\nadd " + w.music + "/b.mp3\n");
  EXPECT_EQ(bytesOf(w.player + "/R2.OR"), before);

  // -q: the duplicate's notice goes, errors stay; -v: the player and nothing else changes.
  CliRun quiet = w.run({"add", "-d", w.player, "-q", w.music + "/copy.mp3", w.music + "/no.mp3"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.err,
            "r2or-cli add: left out: " + w.music + "/no.mp3: No such file or directory\n");
  CliRun loud = w.run({"list", "-d", w.player, "-v"});
  EXPECT_EQ(loud.exitCode, 0);
  EXPECT_EQ(loud.err, "r2or-cli list: player " + w.player + "\n");
  EXPECT_EQ(loud.out, w.run({"list", "-d", w.player, "--quiet"}).out);
}

// Every spelling of an option takes its value the same way, and a wrong command line is told in
// the same words as ever, naming what is wrong.
TEST(CliOptions, ValuesInEverySpellingAndTheErrorsOfAWrongLine) {
  World w;
  ASSERT_EQ(w.run({"add", "-d", w.player, w.song("a.mp3")}).exitCode, 0);
  const std::string listed = w.run({"list", "-d", w.player}).out;
  // An empty listing would make the comparisons below pass without showing anything.
  ASSERT_NE(listed, "");
  // The first element names its type because the loop deduces the list's element type from it; the
  // bare braces after it could not supply one. In the last line --drive is given twice and the
  // later value counts.
  for (const std::vector<std::string> &line : {std::vector<std::string>{"--drive", w.player},
                                               {"--drive=" + w.player},
                                               {"-d" + w.player},
                                               {"-d=" + w.player},
                                               {"-qd", w.player},
                                               {"-qvd" + w.player},
                                               {"--d", w.player},
                                               {"-d", "/nowhere", "--drive", w.player}}) {
    std::vector<std::string> arguments{"list"};
    arguments.insert(arguments.end(), line.begin(), line.end());
    const CliRun run = w.run(arguments);
    EXPECT_EQ(run.exitCode, 0) << line.front() << ": " << run.err;
    EXPECT_EQ(run.out, listed) << line.front();
  }

  // Some rows hold two mistakes and fix which is told: a missing or unexpected value goes before
  // an unknown option, so --bogus with a bare --drive reports only --drive. Numbers must be plain
  // decimals, hence 0x10 and 128.0 are refused.
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  } rows[] = {
      {{"--bogus"}, "r2or-cli: Unknown option 'bogus'.\n"},
      {{"info", "-xy", "a"}, "r2or-cli info: Unknown options: x, y.\n"},
      {{"list", "-qd"}, "r2or-cli list: Missing value after '-qd'.\n"},
      {{"list", "--bogus", "--drive"}, "r2or-cli list: Missing value after '--drive'.\n"},
      {{"list", "-x", "--json=3"}, "r2or-cli list: Unexpected value after '--json'.\n"},
      {{"list", "-q=1"}, "r2or-cli list: Unexpected value after '-q'.\n"},
      {{"list", "--help-all"}, "r2or-cli list: Unknown option 'help-all'.\n"},
      {{"add", "-d", w.player, "--wait", "0x10", "a"},
       "r2or-cli add: --wait takes a number of seconds from 0 to 86400\n"},
      {{"add", "-d", w.player, "--bitrate", "128.0", "a"},
       "r2or-cli add: --bitrate takes an MP3 bit rate: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, "
       "192, 224, 256 or 320\n"},
  };
  for (const Row &row : rows) {
    const CliRun run = w.run(row.arguments);
    EXPECT_EQ(run.exitCode, 2) << row.err;
    EXPECT_EQ(run.err, row.err);
  }
  // Options end at "--", and at the command's name for the program's own.
  EXPECT_EQ(w.run({"list", "-d", w.player, "--", "-v"}).err, "");
  EXPECT_EQ(w.run({"--", "list", "-d", w.player}).out, listed);
}

// The completion, run as bash runs it: COMP_WORDS split as bash splits a line (at "=" too).
TEST(CliCompletion, CompletesAfterDriveEqualsAndOffersEveryOption) {
  const char *bashCompletion = "/usr/share/bash-completion/bash_completion";
  if (!fs::exists(bashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
  World w;
  ASSERT_EQ(w.run({"add", "-d", w.player, w.song("a.mp3"), w.song("b.mp3", "B")}).exitCode, 0);
  const std::string cliPath = R2OR_CLI_PATH;
  struct Case {
    std::vector<std::string> words; // after the program's name; the last is completed
    // The candidates joined by single spaces, in the order the completion gives them.
    std::string reply;
  } cases[] = {
      {{"kill", "--drive", "=", w.player, "T"}, "TRACK001.MP3 TRACK002.MP3"},
      {{"kill", "--drive", w.player, "TRACK002"}, "TRACK002.MP3"},
      {{"list", "--drive", "=", w.dir / "pl"}, w.player},
      {{"eject", "--w"}, "--wait"},
      {{"add", "--wait", ""}, ""},
      {{"sync", "-"},
       "--help --drive -q --quiet -v --verbose --wait --delete -n --dry-run "
       "--no-space-check --bitrate --label-format --font --upside-down"},
  };
  for (const Case &c : cases) {
    std::string words = shellQuoted(cliPath), line = cliPath;
    for (const auto &word : c.words) {
      words += " " + shellQuoted(word);
      // No space goes before "=" or after it, so the words --drive, = and /p become --drive=/p. An
      // empty last word leaves the line ending in a space, as when the user has just typed one.
      line += (word == "=" || line.back() == '=' ? "" : " ") + word;
    }
    // The program is word 0, so the number of words after it is also the index of the last one,
    // which COMP_CWORD needs. COMP_POINT puts the cursor at the end of the line.
    const std::string script =
        std::string("source ") + bashCompletion + " && source " + R2OR_COMPLETION_PATH +
        " && COMP_WORDS=(" + words + ") && COMP_CWORD=" + std::to_string(c.words.size()) +
        " && COMP_LINE=" + shellQuoted(line) + " && COMP_POINT=${#COMP_LINE} && _r2or_cli; " +
        "echo \"${COMPREPLY[*]}\"";
    // The words are quoted once for bash, and the whole script again for the shell that popen
    // starts. Error output is merged in, so a message from bash or the completion spoils the
    // comparison instead of going unseen.
    const std::string command =
        "XDG_CONFIG_HOME=" + shellQuoted(w.config) + " bash -c " + shellQuoted(script) + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::string out;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
    // echo adds the newline, so a case without candidates, such as the value of --wait, expects a
    // lone newline.
    EXPECT_EQ(out, c.reply + "\n") << line;
  }
}
