/*
 * Checks how drive letters are given to mounted volumes and picked folders, and the parsing and
 * path helpers around them. Most tests build a DriveTable from a hand-written list of volumes,
 * pass later lists to update() to imitate plugging and unplugging, and compare letters, folders
 * and mounted states. The table carries its letters from one update to the next, so the order of
 * the lists matters. Only the test of this system's mounts depends on the machine it runs on.
 */
#include "platform/Drives.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

using platform::DriveTable;
using platform::Volume;

namespace {

// A typical Linux mount list in which proc, cgroup2 and tmpfs entries are to get no letter of
// their own. DriveOfAPath picks entries 0 ("/") and 5 ("/home") by index, so new entries belong at
// the end.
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

// The table as one line: "c /" for a mounted drive, "e- /media/u/X" for one whose volume is
// away, drives separated by "|".
std::string shown(const DriveTable &table) {
  std::string text;
  for (const auto &d : table.drives()) {
    if (!text.empty()) text += "|";
    text += std::string(1, d.letter) + (d.mounted ? " " : "- ") + d.folder;
  }
  return text;
}

const Volume root{"/", "", "ext4"};
// The fourth field is the UUID. player and playerElsewhere share it at different folders, so they
// are one file system; otherPlayer differs from player in nothing but the UUID, so it is another
// one.
const Volume player{"/media/u/PLAYER", "PLAYER", "vfat", "0A1B-2C3D"};
const Volume playerElsewhere{"/media/u/PLAYER1", "PLAYER", "vfat", "0A1B-2C3D"};
const Volume otherPlayer{"/media/u/PLAYER", "PLAYER", "vfat", "9999-0000"}; // same label
const Volume stick{"/media/u/STICK", "STICK", "vfat"};                      // no UUID known
const Volume stickRelabelled{"/media/u/STICK", "MUSIC", "vfat"};
const Volume card{"/media/u/CARD", "CARD", "exfat", "1111-2222"};

// One session: the volume lists it sees one after the other, and the table after each.
struct Session {
  const char *name;
  // Letters tied to folders before the first volume list is seen, as the settings would supply
  // them.
  std::map<char, std::string> bound;
  // The first list goes to the constructor and the later ones to update(), so a session needs at
  // least one step.
  std::vector<std::pair<std::vector<Volume>, std::string>> steps;
};

} // namespace

TEST(DriveTable, LettersStayPutAsVolumesComeAndGo) {
  // In the last session p is bound to a folder only. Once player is mounted there, p belongs to
  // the file system 0A1B-2C3D, so otherPlayer, with 9999-0000 at the same folder, gets the free
  // letter e while p goes on waiting.
  const Session sessions[] = {
      {"an unplugged volume keeps its letter; a new one takes the next; it comes back",
       {},
       {{{root, player}, "c /|d /media/u/PLAYER"},
        {{root}, "c /|d- /media/u/PLAYER"},
        {{root, stick}, "c /|d- /media/u/PLAYER|e /media/u/STICK"},
        {{root, stick, player}, "c /|d /media/u/PLAYER|e /media/u/STICK"}}},
      {"the order of mounting does not move letters",
       {},
       {{{root, stick}, "c /|d /media/u/STICK"},
        {{root, card, stick}, "c /|d /media/u/STICK|e /media/u/CARD"},
        {{root}, "c /|d- /media/u/STICK|e- /media/u/CARD"},
        {{root, card}, "c /|d- /media/u/STICK|e /media/u/CARD"},
        {{card, stick, root}, "c /|d /media/u/STICK|e /media/u/CARD"}}},
      {"the same file system mounted elsewhere keeps its letter and takes the new folder",
       {},
       {{{root, player}, "c /|d /media/u/PLAYER"},
        {{root}, "c /|d- /media/u/PLAYER"},
        {{root, playerElsewhere}, "c /|d /media/u/PLAYER1"}}},
      {"another file system with the same label and mount point is another drive",
       {},
       {{{root, player}, "c /|d /media/u/PLAYER"},
        {{root}, "c /|d- /media/u/PLAYER"},
        {{root, otherPlayer}, "c /|d- /media/u/PLAYER|e /media/u/PLAYER"},
        {{root, player}, "c /|d /media/u/PLAYER|e- /media/u/PLAYER"}}},
      {"without a UUID, another label at the same place is another drive",
       {},
       {{{root, stick}, "c /|d /media/u/STICK"},
        {{root, stickRelabelled}, "c /|d- /media/u/STICK|e /media/u/STICK"}}},
      {"a bound letter waits for its volume, which takes it whatever its label",
       {{'p', "/media/u/PLAYER"}},
       {{{root, stick}, "c /|d /media/u/STICK|p- /media/u/PLAYER"},
        {{root, stick, player}, "c /|d /media/u/STICK|p /media/u/PLAYER"},
        {{root, stick}, "c /|d /media/u/STICK|p- /media/u/PLAYER"},
        {{root, otherPlayer}, "c /|d- /media/u/STICK|e /media/u/PLAYER|p- /media/u/PLAYER"}}},
  };
  for (const Session &session : sessions) {
    // Names the session in a failure message, since all of them share the same assertion.
    SCOPED_TRACE(session.name);
    DriveTable table(session.steps.front().first, session.bound);
    for (std::size_t i = 0; i < session.steps.size(); ++i) {
      if (i > 0) table.update(session.steps[i].first);
      EXPECT_EQ(shown(table), session.steps[i].second) << "step " << i;
    }
  }
}

TEST(DriveTable, OnlyAMountedDriveHasAFolderToUse) {
  DriveTable table({root, player});
  table.update({root});
  EXPECT_EQ(table.folderOf('d'), "/media/u/PLAYER"); // kept for the settings and the box
  EXPECT_EQ(table.mountedFolderOf('d'), "");
  // Letters are found in either case. The pointer is asserted first because the next lines
  // dereference it.
  ASSERT_NE(table.find('D'), nullptr);
  EXPECT_FALSE(table.find('d')->mounted);
  EXPECT_EQ(table.find('d')->label, "PLAYER");
  table.update({root, player});
  EXPECT_EQ(table.mountedFolderOf('d'), "/media/u/PLAYER");
}

TEST(DriveTable, PickedFolderIsThereWhileItIsAFolder) {
  TempDir dir;
  // This folder exists before the table is built, so p counts as mounted from the start, while
  // "other" is picked before it exists and so has a letter but no usable folder.
  const std::string copy = dir / "copy";
  std::filesystem::create_directory(copy);
  // Bound by the settings of an earlier session, and picked in this one.
  DriveTable table({root}, {{'p', copy}});
  const char picked = table.bindFolder(dir / "other");
  EXPECT_EQ(table.mountedFolderOf('p'), copy);
  EXPECT_EQ(table.mountedFolderOf(picked), "");
  std::filesystem::create_directory(dir / "other");
  std::filesystem::remove(copy);
  // The volume list is the same as before; what changed is on disk, and this call makes the table
  // look at its bound folders again.
  table.update({root});
  EXPECT_EQ(table.mountedFolderOf('p'), "");
  EXPECT_EQ(table.mountedFolderOf(picked), dir / "other");
  EXPECT_EQ(table.folderOf('p'), copy);
}

TEST(MountInfo, FieldsOfEachLine) {
  // The number of optional fields, such as shared:5 and master:2, varies, so the type and device
  // are found after the " - " separator. Octal escapes are decoded: \040 is a blank and \134 a
  // backslash. Lines without the separator or without a device are dropped, and a last line
  // without a line feed still counts.
  const std::string text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "70 28 8:17 / /media/u/MY\\040PLAYER rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "71 28 0:50 /sub /srv/a\\134b rw - tmpfs tmp\\040fs rw\n"
      "broken line without the separator\n"
      "72 28 0:51 / /x rw - short\n"
      "73 28 0:52 / /last rw - ext4 /dev/sdc1 rw";
  const auto volumes = platform::parseMountInfo(text);
  std::vector<std::string> got;
  for (const auto &v : volumes)
    got.push_back(v.mountPoint + "|" + v.fsType + "|" + v.device);
  EXPECT_EQ(got, (std::vector<std::string>{"/proc|proc|proc", "/|ext4|/dev/vda",
                                           "/media/u/MY PLAYER|vfat|/dev/sdb1",
                                           "/srv/a\\b|tmpfs|tmp fs", "/last|ext4|/dev/sdc1"}));
}

TEST(MountInfo, ThisSystemsMountsAreRead) {
  // These are the real mounts of the machine, so only properties that hold on any Linux system are
  // checked.
  const auto volumes = platform::mountedVolumes();
  ASSERT_FALSE(volumes.empty());
  for (const auto &v : volumes)
    EXPECT_TRUE(v.mountPoint.starts_with('/') && !v.fsType.empty()) << v.mountPoint;
}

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
  // e is bound to a volume from the list, and d to a folder that is none. The stick would
  // otherwise get e, and now takes the next free letter, f.
  DriveTable table(volumes(), {{'e', "/media/user/PLAYER"}, {'d', "/srv/copy-of-player"}});
  EXPECT_EQ(table.folderOf('e'), "/media/user/PLAYER");
  EXPECT_EQ(table.folderOf('d'), "/srv/copy-of-player");
  EXPECT_EQ(table.folderOf('f'), "/run/media/user/STICK");
  EXPECT_EQ(table.folderOf('c'), "/");
}

TEST(DriveTable, DriveOfAPath) {
  DriveTable table(volumes());
  // The deepest mount point that contains the path decides: "/" contains this one too, but the
  // player's folder is the longer match.
  EXPECT_EQ(table.letterOf("/media/user/PLAYER/tools/r2or"), 'd');
  EXPECT_EQ(table.letterOf("/usr/bin/r2or"), 'c');
  EXPECT_EQ(table.letterOf("/homework/x"), 'c'); // "/home" is no prefix of "/homework"
  // A file system the filter left out gets the lowest free letter all the same, and keeps it.
  EXPECT_EQ(table.letterOf("/dev/shm/x"), 'a');
  EXPECT_EQ(table.letterOf("/dev/shm/y"), 'a');
  EXPECT_EQ(table.letterOf(""), 0);
  // The player unplugged: a path on it keeps the player's letter, never the one of "/" that
  // holds the empty mount point.
  table.update({volumes()[0], volumes()[5]});
  EXPECT_EQ(table.letterOf("/media/user/PLAYER/tools/r2or"), 'd');
  EXPECT_EQ(table.mountedFolderOf('d'), "");
}

TEST(DriveTable, PickedFolderTakesTheLowestFreeLetter) {
  DriveTable table(volumes());
  // a and b are free because volumes get letters from c on. The same folder with a slash at its
  // end is no second drive. With c to g taken by the volumes, the third folder gets h.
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
  // An empty root gives an empty path rather than "/MUSIC/TRACK001.MP3", which would point into
  // the system's own root.
  EXPECT_EQ(platform::playerPath("", "MUSIC", "TRACK001.MP3"), "");
  // A name that would climb out of the player's folder gives no path at all, with slashes or with
  // backslashes.
  EXPECT_EQ(platform::playerPath("/media/p", "MUSIC", "../x"), "");
  EXPECT_EQ(platform::playerPath("/media/p", "MUSIC", "..\\..\\x"), "");
}

// The settings keep a drive's folder as a file URI: what the window stores reads back to the
// same bytes, and the bytes a URI may not hold are percent-encoded as browsers and file managers
// write them.
TEST(FileUri, AFolderReadsBackToItsBytes) {
  struct Case {
    std::string path, uri;
  } cases[] = {
      {"/media/user/PLAYER", "file:///media/user/PLAYER"},
      {"/m/a b#c?d%e", "file:///m/a%20b%23c%3Fd%25e"},
      {"/m/[x]!$&'()*+,;=:@~", "file:///m/[x]!$&'()*+,;=:@~"},
      {"/m/\"<>\\^`{|}\x7f\t", "file:///m/%22%3C%3E%5C%5E%60%7B%7C%7D%7F%09"},
      {"/m/\xE3\x81\x82", "file:///m/%E3%81%82"},
      {"/m/\x82\xA0", "file:///m/%82%A0"}, // CP932 bytes, no UTF-8
  };
  // Both directions are checked for each case. Encoding works byte by byte, so a path that is no
  // valid UTF-8 survives as well: the bytes 82 A0 become %82%A0 and come back unchanged.
  for (const auto &c : cases) {
    EXPECT_EQ(platform::fileUri(c.path), c.uri);
    EXPECT_EQ(platform::pathFromFileUri(c.uri), c.path);
  }
  EXPECT_EQ(platform::fileUri(""), "");
  EXPECT_EQ(platform::pathFromFileUri("http://host/x"), "");
}
