#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace platform;

// "ソ" is 0x83 0x5C in CP932: its second byte is the byte of "\".
const std::string kSo = "\x83\x5C";

TEST(NativePath, SplitsAtSlashOnly) {
  EXPECT_EQ(native::fileName("/m/a\\b:c.mp3"), "a\\b:c.mp3");
  EXPECT_EQ(native::fileExt("/m.d/noext"), "");
  EXPECT_EQ(native::fileExt("/m/My.Song.mp3"), ".mp3");
  EXPECT_EQ(native::fileDir("/a.mp3"), "/");
  EXPECT_EQ(native::fileDir("/x/y/a.mp3"), "/x/y");
  EXPECT_EQ(native::fileDir("a.mp3"), "");
  EXPECT_EQ(native::join("/", "a"), "/a");
  EXPECT_EQ(native::join("/x", "a"), "/x/a");
}

TEST(PlainFileName, RefusesWhatCouldLeaveTheFolder) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"TRACK001.MP3", true},
      {kSo + ".mp3", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"..\\..\\x", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {"TRACK001.MP3\r", true},
      {"...", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
}
