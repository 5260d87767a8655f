/*
 * Checks three kinds of path handling: splitting and joining native paths, accepting plain file
 * names, and turning file URIs into paths. Names are treated as bytes in no assumed encoding.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace platform;

// "ソ" is 0x83 0x5C in CP932: its second byte is the byte of "\".
const std::string kSo = "\x83\x5C";

TEST(NativePath, SplitsAtSlashOnly) {
  // Backslash and colon are ordinary characters of a name here.
  EXPECT_EQ(native::fileName("/m/a\\b:c.mp3"), "a\\b:c.mp3");
  // The dot belongs to the folder, so the file has no extension.
  EXPECT_EQ(native::fileExt("/m.d/noext"), "");
  EXPECT_EQ(native::fileExt("/m/My.Song.mp3"), ".mp3");
  EXPECT_EQ(native::fileDir("/a.mp3"), "/");
  EXPECT_EQ(native::fileDir("/x/y/a.mp3"), "/x/y");
  EXPECT_EQ(native::fileDir("a.mp3"), "");
  EXPECT_EQ(native::join("/", "a"), "/a");
  EXPECT_EQ(native::join("/x", "a"), "/x/a");
}

TEST(PlainFileName, RefusesWhatCouldLeaveTheFolder) {
  // The row with kSo must pass although its second byte equals a backslash, so the check has to
  // step over double-byte characters. "..." is an ordinary name, unlike "." and "..".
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

TEST(FileUri, PathsAreDecodedToTheirBytes) {
  struct Case {
    const char *what;
    std::string uri;
    // No value means the URI names no local file; "100%.mp3" keeps its percent because no two
    // hexadecimal digits follow.
    std::optional<std::string> path;
  } cases[] = {
      {"empty host", "file:///home/u/a%20b.mp3", "/home/u/a b.mp3"},
      {"localhost, any case", "FILE://LocalHost/x/%E3%81%82.mp3", "/x/\xE3\x81\x82.mp3"},
      {"no authority", "file:/x/y.mp3", "/x/y.mp3"},
      {"bytes that are no UTF-8", "file:///m/%82%a0.mp3", "/m/\x82\xA0.mp3"},
      {"query and fragment left out", "file:///m/a.mp3?x=1#t", "/m/a.mp3"},
      {"a lone percent stays", "file:///m/100%.mp3", "/m/100%.mp3"},
      {"another host", "file://server/share/a.mp3", std::nullopt},
      {"another scheme", "http://localhost/a.mp3", std::nullopt},
      {"a zero byte", "file:///m/a%00.mp3", std::nullopt},
      {"no path", "file://", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pathOfFileUri(c.uri), c.path) << c.what;

  // A single letter before the colon is a drive, so "ab:" has a scheme and "c:/a.mp3" has none.
  for (const char *uri : {"file:///a", "http://x", "svn+ssh://h/p", "ab:"})
    EXPECT_TRUE(hasUriScheme(uri)) << uri;
  for (const char *text : {"C:\\music\\a.mp3", "c:/a.mp3", "/abs/a.mp3", "a.mp3", "1a:b", ":x"})
    EXPECT_FALSE(hasUriScheme(text)) << text;
}
