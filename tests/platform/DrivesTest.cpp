#include "platform/Drives.h"

#include <gtest/gtest.h>

using platform::DriveTable;
using platform::Volume;

namespace {

std::vector<Volume> volumes() {
  return {
      {"/", "", "ext4"},
      {"/proc", "", "proc"},
      {"/sys/fs/cgroup", "", "cgroup2"},
      {"/dev/shm", "", "tmpfs"},
      {"/run/user/1000", "", "tmpfs"},
      {"/home", "", "ext4"},
      {"/media/user/PLAYER", "PLAYER", "vfat"},
      {"/run/media/user/STICK", "STICK", "vfat"},
      {"/data", "", "xfs"},
  };
}

} // namespace

TEST(DriveTable, LettersForUserFileSystemsOnly) {
  DriveTable table(volumes());
  std::vector<std::string> shown;
  for (const auto &d : table.drives())
    shown.push_back(d.displayText());
  // "/" is c; removable media come first from d, then the rest by mount point.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"c: /", "d: [PLAYER] /media/user/PLAYER",
                                      "e: [STICK] /run/media/user/STICK", "f: /data", "g: /home"}));
  EXPECT_EQ(table.folderOf('E'), "/run/media/user/STICK");
  EXPECT_EQ(table.folderOf('z'), "");
}

TEST(DriveTable, BoundLetterKeepsItsFolder) {
  DriveTable table(volumes(), {{'e', "/media/user/PLAYER"}, {'d', "/srv/copy-of-player"}});
  EXPECT_EQ(table.folderOf('e'), "/media/user/PLAYER");
  EXPECT_EQ(table.folderOf('d'), "/srv/copy-of-player");
  EXPECT_EQ(table.folderOf('f'), "/run/media/user/STICK");
  EXPECT_EQ(table.folderOf('c'), "/");
}

TEST(DriveTable, DriveOfAPath) {
  DriveTable table(volumes());
  EXPECT_EQ(table.letterOf("/media/user/PLAYER/tools/r2or"), 'd');
  EXPECT_EQ(table.letterOf("/usr/bin/r2or"), 'c');
  EXPECT_EQ(table.letterOf("/homework/x"), 'c'); // "/home" is no prefix of "/homework"
  // A file system the filter left out gets the lowest free letter all the same, and keeps it.
  EXPECT_EQ(table.letterOf("/dev/shm/x"), 'a');
  EXPECT_EQ(table.letterOf("/dev/shm/y"), 'a');
  EXPECT_EQ(table.letterOf(""), 0);
}

TEST(DriveTable, PickedFolderTakesTheLowestFreeLetter) {
  DriveTable table(volumes());
  EXPECT_EQ(table.bindFolder("/srv/player-copy"), 'a');
  EXPECT_EQ(table.bindFolder("/srv/player-copy/"), 'a');
  EXPECT_EQ(table.bindFolder("/srv/other"), 'b');
  EXPECT_EQ(table.bindFolder("/srv/third"), 'h');
  EXPECT_EQ(table.folderOf('h'), "/srv/third");
}

TEST(PlayerPath, BuiltFromTheRootOnly) {
  EXPECT_EQ(platform::playerPath("/media/p", "MUSIC", "TRACK001.MP3"),
            "/media/p/MUSIC/TRACK001.MP3");
  EXPECT_EQ(platform::playerPath("/media/p", "", "R2.OR"), "/media/p/R2.OR");
  EXPECT_EQ(platform::playerPath("/", "INFO"), "/INFO");
  EXPECT_EQ(platform::playerPath("", "MUSIC", "TRACK001.MP3"), "");
  EXPECT_EQ(platform::playerPath("/media/p", "MUSIC", "../x"), "");
  EXPECT_EQ(platform::playerPath("/media/p", "MUSIC", "..\\..\\x"), "");
}
