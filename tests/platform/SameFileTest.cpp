#include "platform/SameFile.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;

TEST(SameBytes, ComparesSizesThenContent) {
  TempDir d;
  fs::create_directory(d / "music");
  Folder music;
  ASSERT_TRUE(music.open(d / "music").ok());
  const std::string big(200000, 'x');
  writeBytes(d / "music/T1", big);
  writeBytes(d / "same", big);
  std::string lastDiffers = big;
  lastDiffers.back() = 'y';
  writeBytes(d / "late", lastDiffers);
  writeBytes(d / "short", big.substr(1));
  fs::create_symlink(d / "same", d / "music/LINK");

  EXPECT_EQ(sameBytes(music, "T1", d / "same"), true);
  EXPECT_EQ(sameBytes(music, "T1", d / "late"), false); // past the first block
  EXPECT_EQ(sameBytes(music, "T1", d / "short"), false);
  EXPECT_EQ(sameBytes(music, "T1", d / "music/T1"), true);

  IoResult io;
  EXPECT_EQ(sameBytes(music, "GONE", d / "same", &io), std::nullopt);
  EXPECT_EQ(io.error, ENOENT);
  EXPECT_EQ(sameBytes(music, "LINK", d / "same"), std::nullopt); // never through a link
  EXPECT_EQ(sameBytes(music, "T1", d.root()), std::nullopt);     // a folder is no file
  EXPECT_EQ(sameBytes(music, "../same", d / "same"), std::nullopt);
}

TEST(ListFolder, NamesInByteOrderWithFoldersMarked) {
  TempDir d;
  fs::create_directories(d / "f/b");
  writeBytes(d / "f/c.mp3", "");
  writeBytes(d / "f/a.mp3", "");
  writeBytes(d / "f/\xE3\x81\x82.mp3", "");
  fs::create_directory_symlink(d / "f/b", d / "f/linked");
  auto entries = listFolder(d / "f");
  ASSERT_TRUE(entries);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto &e : *entries)
    got.emplace_back(e.name, e.isFolder);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"a.mp3", false},
                                                            {"b", true},
                                                            {"c.mp3", false},
                                                            {"linked", true},
                                                            {"\xE3\x81\x82.mp3", false}}));
  IoResult io;
  EXPECT_FALSE(listFolder(d / "missing", &io));
  EXPECT_EQ(io.error, ENOENT);
}
