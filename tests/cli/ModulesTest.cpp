// r2or-cli copied to a folder of its own, with its modules beside it or not: what it finds is
// only what sits beside it (or in ../lib/.../r2or), and a module it cannot open is named with
// the reason, never turned into records with empty labels.

#include <filesystem>

#include <gtest/gtest.h>

#include "RunCli.h"
#include "support/AudioTones.h"
#include "support/Mp3Frames.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuilt = fs::path(R2OR_CLI_PATH).parent_path();

struct Copy {
  TempDir dir;
  std::string program = dir / "bin/r2or-cli";
  std::string player = dir / "PLAYER";
  // The program alone in bin/, with the named modules from the build beside it.
  explicit Copy(const std::vector<std::string> &modules) {
    fs::create_directories(dir / "bin");
    fs::create_directories(player);
    fs::copy_file(R2OR_CLI_PATH, program);
    for (const auto &m : modules)
      fs::copy_file(kBuilt / m, dir / ("bin/" + m));
  }
};

} // namespace

TEST(CliModules, AModuleThatCannotBeOpenedIsNamedWithItsReason) {
  struct Row {
    const char *name;
    std::vector<std::string> modules;
    const char *junkModule; // a file of that name that is no library, or nullptr
    const char *source;     // "mp3" or "wav"
    int exitCode;
    std::string says;
  };
  const Row rows[] = {
      {"no label renderer",
       {"r2or_convert.so"},
       nullptr,
       "mp3",
       1,
       "the label renderer r2or_label.so cannot be opened: not found in "},
      {"a label renderer that is no library",
       {"r2or_convert.so"},
       "r2or_label.so",
       "mp3",
       1,
       "the label renderer r2or_label.so cannot be opened: "},
      {"no conversion module",
       {"r2or_label.so"},
       nullptr,
       "wav",
       1,
       "the conversion module r2or_convert.so cannot be opened: not found in "},
  };
  for (const Row &row : rows) {
    Copy copy(row.modules);
    if (row.junkModule) copy.dir.write(std::string("bin/") + row.junkModule, "not a library");
    const std::string source =
        row.source == std::string("wav")
            ? fixtures::tone(copy.dir, "song.wav", {.format = "wav", .codec = "pcm_s16le"})
            : copy.dir.write("song.mp3", fixture::mp3Bytes(4170, 's'));
    const CliRun run = cliAt(copy.program, {"add", "--drive", copy.player, source});
    EXPECT_EQ(run.exitCode, row.exitCode) << row.name << ": " << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << row.name << ": " << run.err;
    if (row.junkModule) {
      EXPECT_NE(run.err.find(copy.dir / "bin/r2or_label.so"), std::string::npos) << run.err;
    }
    // Nothing of the file reached the player: no record with an empty label, no track.
    EXPECT_FALSE(fs::exists(copy.player + "/INFO/TRACK001.MP3")) << row.name;
    EXPECT_FALSE(fs::exists(copy.player + "/MUSIC/TRACK001.MP3")) << row.name;
    // What needs no module still answers.
    EXPECT_EQ(cliAt(copy.program, {"add", "--help"}).exitCode, 0) << row.name;
  }
}

// An empty label format draws no label: the Write needs no renderer, and its record is that of
// a program that has one.
TEST(CliModules, AnEmptyLabelFormatWritesWithoutTheRenderer) {
  Copy without({"r2or_convert.so"});
  Copy with({"r2or_convert.so", "r2or_label.so"});
  const std::string source = without.dir.write("song.mp3", fixture::mp3Bytes(4170, 's'));
  for (const Copy *copy : {&without, &with}) {
    const CliRun run =
        cliAt(copy->program, {"add", "--drive", copy->player, "--label-format", "", source});
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
  const std::string record = bytesOf(without.player + "/INFO/TRACK001.MP3");
  EXPECT_EQ(record.size(), 1024u);
  EXPECT_EQ(record, bytesOf(with.player + "/INFO/TRACK001.MP3"));
  EXPECT_EQ(bytesOf(without.player + "/MUSIC/TRACK001.MP3"), bytesOf(source));
}

TEST(CliModules, ModulesAreFoundBesideTheProgramOrInItsInstallTree) {
  // The build's own layout (bin/ holds both) and an install tree's (bin/ and lib/.../r2or/).
  for (const bool installTree : {false, true}) {
    Copy copy({});
    const fs::path folder = installTree
                                ? (copy.dir.path / "bin" / R2OR_MODULE_FOLDER).lexically_normal()
                                : copy.dir.path / "bin";
    fs::create_directories(folder);
    for (const char *m : {"r2or_label.so", "r2or_convert.so"})
      fs::copy_file(kBuilt / m, folder / m);
    const std::string wav =
        fixtures::tone(copy.dir, "song.wav", {.format = "wav", .codec = "pcm_s16le"});
    const CliRun run = cliAt(copy.program, {"add", "--drive", copy.player, wav});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string record = bytesOf(copy.player + "/INFO/TRACK001.MP3");
    ASSERT_EQ(record.size(), 1024u) << installTree;
    EXPECT_GT(uint8_t(record[4]), 0) << "the label is drawn"; // its width
  }
}
