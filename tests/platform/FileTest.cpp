/*
 * Exercises reading, lookup, writing, copying and temporary names on real files, with a fresh
 * temporary folder for each test. The cases lean on what is easy to get wrong: lines longer than
 * the buffer, links that must be replaced and not followed, read-only sources, and failures that
 * must leave the old entry in place. Contents are set up with put() and checked through the
 * platform functions or std::filesystem.
 */
#include "platform/File.h"

#include "platform/Folder.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The stream is a temporary object, closed at the end of the statement, so the bytes are in the
// file before the next line of a test runs.
void put(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(InputFile, ReadLineWorksLikeFgets) {
  TempDir dir;
  // The last line has no line end, so the reader must still hand out what is left before it
  // reports the end of the file.
  put(dir / "p", "12\nabc\r\n" + std::string(10, 'x') + "\nlast");
  InputFile file(dir / "p");
  std::string line;
  ASSERT_TRUE(file.readLine(line, 100));
  EXPECT_EQ(line, "12\n");
  ASSERT_TRUE(file.readLine(line, 100));
  EXPECT_EQ(line, "abc\r\n");
  // With a limit of 5, four of the ten x come first; the next call returns the other six together
  // with the line end.
  ASSERT_TRUE(file.readLine(line, 5)); // a long line comes in pieces of maxBytes - 1
  EXPECT_EQ(line, "xxxx");
  ASSERT_TRUE(file.readLine(line, 100));
  EXPECT_EQ(line, "xxxxxx\n");
  ASSERT_TRUE(file.readLine(line, 100));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(file.readLine(line, 100));
}

TEST(InputFile, SeekReadAndFolders) {
  TempDir dir;
  put(dir / "f", "0123456789");
  InputFile file(dir / "f");
  EXPECT_EQ(file.size(), 10);
  EXPECT_FALSE(file.seek(-1));
  // Two of the ten bytes lie behind offset 8, so the request for four is answered with a short
  // count, not an error.
  ASSERT_TRUE(file.seek(8));
  char buf[4] = {};
  EXPECT_EQ(file.read(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  // Linux lets a folder be opened for reading, so a successful open alone does not show that there
  // is a file to read.
  EXPECT_FALSE(InputFile(dir.path.string()).isOpen());
  EXPECT_FALSE(InputFile(dir / "missing").isOpen());
}

TEST(FileSystem, EntriesOfEveryKindAreFound) {
  TempDir dir;
  put(dir / "file", "abc");
  fs::create_directory(dir / "folder");
  // The link's target is never created. A lookup that followed the link would report nothing,
  // although the name is taken.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  put(dir / ".hidden", "x");
  EXPECT_TRUE(fileExists(dir / "file"));
  EXPECT_FALSE(fileExists(dir / "folder"));
  EXPECT_EQ(lookupEntry(dir / "file")->size, 3);
  EXPECT_TRUE(lookupEntry(dir / "folder")->isFolder);
  EXPECT_TRUE(lookupEntry(dir / "dangling").has_value());
  EXPECT_TRUE(lookupEntry(dir / ".hidden").has_value());
  EXPECT_FALSE(lookupEntry(dir / "missing").has_value());
}

TEST(FileSystem, NewFilesNeverFollowALink) {
  TempDir dir;
  put(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "record");
  // The link itself gives way to a regular file. Writing through it would have changed the victim,
  // whose bytes are checked below.
  ASSERT_TRUE(writeNewFile(dir / "record", "new"));
  EXPECT_FALSE(fs::is_symlink(dir / "record"));
  EXPECT_EQ(*readFile(dir / "victim", 100), "keep");
  EXPECT_EQ(*readFile(dir / "record", 100), "new");
}

// A track's copy goes into a temporary file of the player's folder: a fresh, writable file
// whatever the source's mode, with every byte and the progress told.
TEST(FileSystem, CopyIsAWritableFreshFile) {
  TempDir dir;
  // The three bytes past 5 MiB leave a short last piece for any power-of-two block of four bytes
  // or more.
  put(dir / "src", std::string(5 * 1024 * 1024 + 3, 'a'));
  ::chmod((dir / "src").c_str(), 0444);
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path).ok());
  const Folder::Created copy = folder.createTemporary(".copy-");
  ASSERT_TRUE(copy.io.ok());
  // The callback is told the running total, not the size of a step, so its last value must equal
  // the whole size.
  int64_t last = 0;
  EXPECT_TRUE(copyInto(dir / "src", copy.fd, [&](int64_t n) { last = n; }).ok());
  // The failed second copy goes to the same descriptor; the size checked below shows that it added
  // nothing.
  EXPECT_FALSE(copyInto(dir / "missing", copy.fd).ok());
  ::close(copy.fd);
  EXPECT_EQ(last, 5 * 1024 * 1024 + 3);
  EXPECT_EQ(fs::file_size(dir / copy.name), 5u * 1024 * 1024 + 3);
  EXPECT_NE(fs::status(dir / copy.name).permissions() & fs::perms::owner_write, fs::perms::none);
}

// Temporary names take the form asked for (on FAT an upper-case 8.3 name), and each is new.
TEST(FileSystem, TemporaryNamesTakeTheFormAskedFor) {
  struct Case {
    Folder::TemporaryName form;
    const char *pattern;
  };
  // "~R2" and five digits make eight characters, the most an 8.3 name allows before its dot.
  const std::vector<Case> cases = {
      {{".r2or-"}, R"(\.r2or-[0-9a-f]{12}\.tmp)"},
      {{"~R2", ".TMP", 5, true}, R"(~R2[0-9A-F]{5}\.TMP)"},
  };
  TempDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path).ok());
  for (const Case &c : cases) {
    // The files stay in the folder during all 50 rounds, and a repeated name would leave the set
    // smaller than 50.
    std::set<std::string> names;
    for (int k = 0; k < 50; ++k) {
      const Folder::Created made = folder.createTemporary(c.form);
      ASSERT_TRUE(made.io.ok());
      ::close(made.fd);
      EXPECT_TRUE(std::regex_match(made.name, std::regex(c.pattern))) << made.name;
      names.insert(made.name);
    }
    EXPECT_EQ(names.size(), 50u);
  }
}

TEST(FileSystem, ReplaceFileLeavesNoTemporary) {
  TempDir dir;
  put(dir / "R2.OR", "old");
  ASSERT_TRUE(replaceFile(dir / "R2.OR", "0\n"));
  EXPECT_EQ(*readFile(dir / "R2.OR", 100), "0\n");
  // The iterator also lists hidden entries, so a count of one proves that no temporary file is
  // left beside R2.OR.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(replaceFile(dir / "folder", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(FileSystem, SpaceOfAMissingFolderIsUnknown) {
  TempDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path).ok());
  const VolumeSpace space = folder.space();
  EXPECT_GT(space.totalBytes, 0);
  EXPECT_GE(space.freeBytes, 0);
  Folder missing;
  EXPECT_FALSE(missing.open(dir / "missing").ok());
  const VolumeSpace none = missing.space();
  // Unknown space is -1, which keeps it apart from 0, a full volume.
  EXPECT_EQ(none.freeBytes, -1);
  EXPECT_EQ(none.totalBytes, -1);
}
