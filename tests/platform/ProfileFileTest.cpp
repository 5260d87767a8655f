/*
 * Checks reading and writing of INI files byte for byte, and the choice of the folder the settings
 * file lives in. Fixtures are written with put(), used through ProfileFile, and compared raw with
 * get(), so that a change to an untouched line shows up. Cases that need another user, a private
 * mount or a changed environment run in a forked child through inChild(); the child reports by its
 * exit code, and the parent does the expecting or skipping.
 */
#include "platform/ProfileFile.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::ProfileFile;
using platform::SettingsFilePath;

namespace {

// The stream closes at the end of the statement, so a ProfileFile or a child process started
// afterwards sees the whole content.
void put(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Binary mode keeps the CR and LF bytes apart for exact comparison. A file that cannot be opened
// gives an empty string.
std::string get(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The bodies run by inChild() report with codes from 0 to 6, so this value cannot be mistaken for
// one of theirs.
constexpr int kSkip = 77;

// Runs `body` in a child process and returns its exit code (-1 when it did not exit). With
// `otherUser` and this process running as root, the child first becomes the user nobody, so
// that file modes stop it as they stop a user.
int inChild(const std::function<int()> &body, bool otherUser = false) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The child leaves through _exit and never returns into the test, so the destructors and exit
  // handlers it inherited from the parent do not run a second time.
  if (pid == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (otherUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(kSkip);
    ::_exit(body());
  }
  int status = 0;
  // A child ended by a signal gives -1. No test expects that value, so a crash fails the test and
  // is not taken for a skip.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The file fixture: both line ends, comments, odd lines, blank lines and double-byte names.
const std::string kSample = "; settings\r\n"
                            "orphan=before any section\r\n"
                            "[Form]\r\n"
                            "Top=12\r\n"
                            "  left  =   34   \n"
                            "odd line without equals\r\n"
                            "Title=\"  quoted  \"\r\n"
                            "Half=\"open\r\n"
                            "Empty=\"\"\r\n"
                            "Inner=\"a\"b\"\r\n"
                            "Single='kept'\r\n"
                            "Expr=a=b=c\r\n"
                            "Top=99\r\n"
                            "\r\n"
                            "[ \x83\x5D ]\r\n" // the second byte of this name is "]"
                            "\x83\x41=upper\r\n"
                            "\x83\x61=lower\r\n"
                            "[form]\r\n"
                            "Extra=second section of the same name\r\n";

} // namespace

TEST(ProfileFileRead, FindsNamesWithoutRegardToCaseAndTrimsValues) {
  TempDir dir;
  put(dir / "a.INI", kSample);
  ProfileFile ini(dir / "a.INI");
  struct Case {
    // "dflt" occurs nowhere in the sample, so getting it back proves that the lookup found
    // nothing. The names 83 41 and 83 61 differ just in a second byte that looks like "A" and "a";
    // folding case byte by byte would merge the two keys.
    const char *what, *section, *key, *expected;
  } cases[] = {
      {"plain", "Form", "Top", "12"},
      {"first of two equal keys", "FORM", "top", "12"},
      {"blanks around key and value, LF line", "form", "LEFT", "34"},
      {"one pair of quotes goes, inner blanks stay", "Form", "Title", "  quoted  "},
      {"a lone quote stays", "Form", "Half", "\"open"},
      {"empty quotes", "Form", "Empty", ""},
      {"only the outer pair goes", "Form", "Inner", "a\"b"},
      {"single quotes stay", "Form", "Single", "'kept'"},
      {"value holds '='", "Form", "Expr", "a=b=c"},
      {"names are trimmed by the caller too", " Form ", " Top ", "12"},
      {"double-byte section with ']' as second byte", "\x83\x5D", "\x83\x41", "upper"},
      {"second bytes are not case-folded", "\x83\x5D", "\x83\x61", "lower"},
      {"odd line is no key", "Form", "odd line without equals", "dflt"},
      {"only the first section of a name counts", "Form", "Extra", "dflt"},
      {"a key before any section is in none", "", "orphan", "dflt"},
      {"missing section", "Nope", "Top", "dflt"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.what;
  // The default is trimmed at its end like a stored value.
  EXPECT_EQ(ini.ReadString("Form", "missing", "with blanks  "), "with blanks");
  // A missing file, like a folder in its place, reads as a file without keys and gives the
  // default.
  EXPECT_EQ(ProfileFile(dir / "none.INI").ReadString("Form", "Top", "?"), "?");
  EXPECT_EQ(ProfileFile(dir.path.string()).ReadString("Form", "Top", "?"), "?"); // a folder
}

TEST(ProfileFileRead, ValuesAreCutToTheBufferOnACharacterBoundary) {
  TempDir dir;
  const std::string longValue(3000, 'x');
  // The cut at 2047 bytes would fall between 82 and A0. The lone first byte must go as well, which
  // leaves the 2046 y.
  const std::string split = std::string(2046, 'y') + "\x82\xA0"; // a character across the cut
  put(dir / "a.INI", "[S]\nlong=" + longValue + "\nsplit=" + split + "\n");
  ProfileFile ini(dir / "a.INI");
  EXPECT_EQ(ini.ReadString("S", "long", ""), longValue.substr(0, 2047));
  EXPECT_EQ(ini.ReadString("S", "split", ""), split.substr(0, 2046));
}

TEST(ProfileFileRead, IntegersAndFlags) {
  TempDir dir;
  struct Case {
    const char *value;
    // No row means -5 by itself, so -5 shows that the text was refused. Quotes and outer blanks
    // are gone before the number is read, which is why "8" in quotes and 42 between blanks
    // succeed. Decimal text must fit a signed 32-bit integer; hexadecimal may use all 32 bits, so
    // $FFFFFFFF is -1.
    int expected; // with the default -5
  } cases[] = {
      {"12", 12},
      {"+3", 3},
      {"-7", -7},
      {" 42 ", 42},
      {"\"8\"", 8},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", -5},
      {"-2147483649", -5},
      {"$100000000", -5},
      {"abc", -5},
      {"12abc", -5},
      {"1.5", -5},
      {"- 5", -5},
      {"", -5},
      {"0x", -5},
      {"$", -5},
      {"+", -5},
      {"99999999999999999999999", -5},
  };
  std::string text = "[N]\n";
  // The row's index makes the key, k0, k1 and so on, so one file serves the whole table.
  for (size_t i = 0; i < std::size(cases); ++i)
    text += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
  text += "zero=0\ntwo=2\nminus=-1\njunk=on\n";
  put(dir / "a.INI", text);
  ProfileFile ini(dir / "a.INI");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadInteger("N", "k" + std::to_string(i), -5), cases[i].expected)
        << cases[i].value;
  // The defaults are chosen against the stored value: zero must win over true, and 2 and -1 both
  // count as true over false. Text that is no number falls back to the default.
  EXPECT_FALSE(ini.ReadBool("N", "zero", true));
  EXPECT_TRUE(ini.ReadBool("N", "two", false));
  EXPECT_TRUE(ini.ReadBool("N", "minus", false));
  EXPECT_FALSE(ini.ReadBool("N", "junk", false));
  EXPECT_TRUE(ini.ReadBool("N", "missing", true));
}

TEST(ProfileFileWrite, KeepsEveryOtherByteOfTheFile) {
  TempDir dir;
  put(dir / "a.INI", kSample);
  ProfileFile ini(dir / "a.INI");
  // The key keeps the spelling of the file: LEFT is written as left=5 and top as Top=-1. The
  // blanks around the old key and value go with the rewritten line.
  ASSERT_TRUE(ini.WriteString("FORM", "LEFT", "5"));  // rewritten in place, LF kept
  ASSERT_TRUE(ini.WriteString("form", "top", "-1"));  // the first Top only
  ASSERT_TRUE(ini.WriteString("Form", "New", " v ")); // after the section's last line
  ASSERT_TRUE(ini.WriteString("\x83\x5D", "\x83\x61", "x"));
  ASSERT_TRUE(ini.WriteString("Font", "Bold", "1")); // a new section at the end
  std::string expected = kSample;
  // The expected file is built by editing the sample text. The assertion stops the edit when the
  // old text is absent, since string::replace throws at position npos.
  auto replace = [&](const std::string &from, const std::string &to) {
    size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("  left  =   34   \n", "left=5\n");
  replace("Top=12\r\n", "Top=-1\r\n");
  // The new key goes behind the last line with content, before the blank line that separates the
  // sections. Its value keeps its blanks in the file; they are trimmed on reading, as the check
  // for "v" shows.
  replace("Top=99\r\n\r\n", "Top=99\r\nNew= v \r\n\r\n");
  replace("\x83\x61=lower\r\n", "\x83\x61=x\r\n");
  // Lines that are added get CRLF here, although one line of the sample ends in a bare LF.
  expected += "[Font]\r\nBold=1\r\n";
  EXPECT_EQ(get(dir / "a.INI"), expected);
  EXPECT_EQ(ini.ReadString("Form", "New", ""), "v");
  // The new content must not leave its helper file behind beside the original.
  EXPECT_FALSE(fs::exists(dir / "a.INI.r2or-new"));
}

TEST(ProfileFileWrite, NewFileTakesTheOrderOfTheWrites) {
  TempDir dir;
  // No file exists yet; the first write has to create it.
  ProfileFile ini(dir / "r2or.INI");
  struct Entry {
    const char *section, *key, *value;
  } entries[] = {
      {"Form", "Top", "100"},
      {"Form", "Left", "-20"},
      {"Form", "InitMax", "1"},
      {"Drive", "Drive", "e"},
      {"Drive", "CurrentDriveMode", "0"},
      {"Drive", "Folder", "file:///media/e%20x/"},
      {"Mode", "DirectWriteMode", "1"},
      {"Mode", "UpSideDownMode", "0"},
      {"Label", "Format", "%1 - %4"},
      {"Font", "Name", "\x82\x6C\x82\x72 \x82\x6F\x83\x53"},
      {"Font", "Bold", "1"},
      {"Font", "Italic", "0"},
      {"Font", "Underline", "0"},
      {"Font", "StrikeOut", "1"},
  };
  std::string expected;
  std::string section;
  for (const Entry &e : entries) {
    ASSERT_TRUE(ini.WriteString(e.section, e.key, e.value)) << e.key;
    // A header is expected when the section differs from the row before, and the inner assignment
    // remembers the new one. This works because the rows of a section stand together in the table.
    if (section != e.section) expected += "[" + (section = e.section) + "]\r\n";
    expected += std::string(e.key) + "=" + e.value + "\r\n";
  }
  EXPECT_EQ(get(ini.path()), expected);
  // Reading back also covers the font name, whose double-byte characters must pass through
  // unchanged.
  for (const Entry &e : entries)
    EXPECT_EQ(ini.ReadString(e.section, e.key, "?"), e.value);
}

TEST(ProfileFileWrite, NewLinesFollowTheFileAndEndAnOpenLastLine) {
  TempDir dir;
  // The last line is open. Without ending it first, the new key would run into it as "x=1y=2".
  put(dir / "lf.INI", "[A]\nx=1");
  // Here the open line is a section header, which needs its CRLF before the first key of that
  // section can follow.
  put(dir / "crlf.INI", "[A]\r\nx=1\r\n[B]");
  ProfileFile lf(dir / "lf.INI"), crlf(dir / "crlf.INI");
  ASSERT_TRUE(lf.WriteString("A", "y", "2"));
  ASSERT_TRUE(lf.WriteString("C", "z", "3"));
  ASSERT_TRUE(crlf.WriteString("B", "y", "2"));
  EXPECT_EQ(get(dir / "lf.INI"), "[A]\nx=1\ny=2\n[C]\nz=3\n");
  EXPECT_EQ(get(dir / "crlf.INI"), "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
}

TEST(ProfileFileWrite, RefusesWhatWouldBreakTheFile) {
  TempDir dir;
  put(dir / "a.INI", "[A]\r\nx=1\r\n");
  ProfileFile ini(dir / "a.INI");
  struct Case {
    const char *what;
    // Each row would read back as something else if it were written. The value "1\n[B]" would
    // start a new section, the key "x=y" would come back as key x with the value "y=1", and the
    // key "[B]" would look like a header. A key of one blank is empty once trimmed.
    std::string section, key, value;
  } cases[] = {
      {"line feed in value", "A", "x", "1\n[B]"},
      {"CR in value", "A", "x", "1\r"},
      {"zero byte", "A", "x", std::string("1\0", 2)},
      {"'=' in key", "A", "x=y", "1"},
      {"empty key", "A", " ", "1"},
      {"empty section", "", "x", "1"},
      {"']' in section", "A]", "x", "1"},
      {"key that reads as a header", "A", "[B]", "1"},
  };
  for (const Case &c : cases)
    EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.what;
  // Compared after all the refusals, so none of them may have touched the file.
  EXPECT_EQ(get(dir / "a.INI"), "[A]\r\nx=1\r\n");
}

TEST(ProfileFileWrite, HugeFilesAndValues) {
  TempDir dir;
  // The comment line alone has as many bytes as the limit, so the file is surely longer. The key
  // stands at the front, inside the part that is read.
  const std::string huge = "[A]\nx=1\n;" + std::string(ProfileFile::kMaxFileBytes, 'z') + "\n";
  put(dir / "huge.INI", huge);
  ProfileFile big(dir / "huge.INI");
  EXPECT_EQ(big.ReadString("A", "x", ""), "1");
  EXPECT_FALSE(big.WriteString("A", "x", "2")); // would lose what lies past the part read
  EXPECT_EQ(get(dir / "huge.INI"), huge);

  ProfileFile ini(dir / "a.INI");
  const std::string longValue(5000, 'v');
  ASSERT_TRUE(ini.WriteString("A", "long", longValue)); // stored whole, read back cut
  // All characters are single bytes, so the cut falls exactly at the limit.
  EXPECT_EQ(ini.ReadString("A", "long", "").size(), ProfileFile::kMaxValueBytes);
  EXPECT_NE(get(dir / "a.INI").find(longValue), std::string::npos);
}

TEST(ProfileFileWrite, FollowsALinkAndKeepsTheFileMode) {
  TempDir dir;
  fs::create_directory(dir / "real");
  put(dir / "real/a.INI", "[A]\nx=1\n");
  // A mode of owner read and write differs from what a newly created file usually gets, so a
  // replacement that forgot to carry the mode over would show.
  fs::permissions(dir / "real/a.INI", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(dir / "real/a.INI", dir / "link.INI");
  // The link has to be resolved before writing; a rename onto the link's own name would put a
  // regular file in its place and leave the real one old.
  ASSERT_TRUE(ProfileFile(dir / "link.INI").WriteString("A", "x", "2"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.INI"));
  EXPECT_EQ(get(dir / "real/a.INI"), "[A]\nx=2\n");
  EXPECT_EQ(fs::status(dir / "real/a.INI").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ProfileFileWrite, FailsAndKeepsAFileThatMayNotBeWritten) {
  TempDir dir;
  const std::string content = "[A]\r\nx=1\r\n";

  // A folder standing at the file's name.
  fs::create_directory(dir / "folder.INI");
  // The write must report failure, and the folder must still be there afterwards.
  EXPECT_FALSE(ProfileFile(dir / "folder.INI").WriteString("A", "x", "2"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.INI"));

  // A missing folder: nothing is created.
  EXPECT_FALSE(ProfileFile(dir / "missing/a.INI").WriteString("A", "x", "2"));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // A read-only file in a folder open to everyone, written by a user: the rename the folder
  // allows must not happen.
  fs::permissions(dir.path, fs::perms::all);
  put(dir / "ro.INI", content);
  fs::permissions(dir / "ro.INI",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  int code = inChild(
      [&] {
        ProfileFile ini(dir / "ro.INI");
        // Code 1 means the file could not even be read, 2 that the write was accepted. Reading has
        // to work, or the refused write would prove nothing about the mode.
        if (ini.ReadString("A", "x", "") != "1") return 1;
        return ini.WriteString("A", "x", "2") ? 2 : 0;
      },
      true);
  // The skip is decided in the parent, as the child can hand over nothing but its exit code.
  if (code == kSkip) GTEST_SKIP() << "cannot become another user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(get(dir / "ro.INI"), content);
  // The folder is open to everyone, so a helper file could have been created there; none may
  // remain.
  EXPECT_FALSE(fs::exists(dir / "ro.INI.r2or-new"));
}

TEST(ProfileFileWrite, FailsOnAReadOnlyFileSystem) {
  TempDir dir;
  const std::string mountPoint = dir / "mnt";
  fs::create_directory(mountPoint);
  // The mount lives in a mount namespace of the child's own and goes with it.
  int code = inChild([&] {
    // A new mount namespace needs privileges that an ordinary user lacks, so a refusal leads to a
    // skip and not to a failure.
    if (::unshare(CLONE_NEWNS) != 0) return kSkip;
    // Without private propagation the mounts made below could spread to the namespace the parent
    // lives in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) return kSkip;
    const std::string path = mountPoint + "/a.INI";
    // The file has to be written while the tmpfs is still writable; the remount afterwards takes
    // that away.
    put(path, "[A]\nx=1\n");
    if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return kSkip;
    ProfileFile ini(path);
    // The codes name the step: 1 for a failed read, 2 for a write accepted on the existing file, 3
    // for a new file reported as written, 4 for changed content.
    if (ini.ReadInteger("A", "x", 0) != 1) return 1;
    if (ini.WriteString("A", "x", "2")) return 2;
    if (ProfileFile(mountPoint + "/new.INI").WriteString("A", "x", "2")) return 3;
    return get(path) == "[A]\nx=1\n" ? 0 : 4;
  });
  if (code == kSkip) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_EQ(code, 0);
}

TEST(SettingsFilePath, BesideTheExecutableWhenItMayStayThere) {
  TempDir dir;
  // The dot in the folder's name must not be taken for the start of an extension: tools.d/r2or
  // gets .INI added at its end, while prog.exe has its extension replaced.
  fs::create_directory(dir / "tools.d");
  EXPECT_EQ(SettingsFilePath(dir / "prog.exe"), dir / "prog.INI");
  EXPECT_EQ(SettingsFilePath(dir / "tools.d/r2or"), dir / "tools.d/r2or.INI");
}

TEST(SettingsFilePath, UnwritableFolderKeepsAnExistingFileElseUsesTheConfigFolder) {
  TempDir dir;
  fs::permissions(dir.path, fs::perms::all); // the child user must reach every part
  fs::create_directory(dir / "bin");
  // An empty file is enough, since what counts is that it exists. It has to be made before the
  // folder loses its write permission.
  put(dir / "bin/r2or.INI", "");
  fs::create_directory(dir / "opt");
  fs::create_directory(dir / "config");
  fs::permissions(dir / "config", fs::perms::all);
  fs::create_directory(dir / "home");
  fs::permissions(dir / "home", fs::perms::all);
  // Others may list and enter both folders but not write there. Removing the owner's write bit
  // below extends that to a run without root, where the child still owns them.
  for (const char *folder : {"bin", "opt"})
    fs::permissions(dir / folder, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  fs::permissions(dir / "bin", fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(dir / "opt", fs::perms::owner_write, fs::perm_options::remove);

  int code = inChild(
      [&] {
        // The file beside the program stays in use although its folder cannot be written.
        if (SettingsFilePath(dir / "bin/r2or") != dir / "bin/r2or.INI") return 1;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // Nothing lies beside this program, so the path moves to the configuration folder, and the
        // r2or folder in it must have been created.
        if (SettingsFilePath(dir / "opt/r2or") != dir / "config/r2or/r2or.INI") return 2;
        if (!fs::is_directory(dir / "config/r2or")) return 3;
        ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // not a valid base: ignored
        ::setenv("HOME", (dir / "home").c_str(), 1);
        // With the relative value ignored, the path falls back to .config in the home folder, just
        // as it does below with the variable unset.
        if (SettingsFilePath(dir / "opt/r2or") != dir / "home/.config/r2or/r2or.INI") return 4;
        ::unsetenv("XDG_CONFIG_HOME");
        if (SettingsFilePath(dir / "opt/r2or") != dir / "home/.config/r2or/r2or.INI") return 5;
        // The home folder started out empty, so .config and r2or both had to be created on the
        // way.
        return fs::is_directory(dir / "home/.config/r2or") ? 0 : 6;
      },
      true);
  if (code == kSkip) GTEST_SKIP() << "cannot become another user";
  EXPECT_EQ(code, 0);
}

// An installed program's folder belongs to the system: root may write /usr/bin, but the settings
// go to the user's configuration folder.
TEST(SettingsFilePath, InstalledProgramUsesTheConfigFolderEvenForRoot) {
  TempDir dir;
  // The child is used for the environment: setenv there does not reach the tests that run later.
  // The user stays the same, so a run as root really tests root.
  int code = inChild(
      [&] {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // The test puts no program or settings file at these paths; the location of the executable
        // has to decide, even where the folder could be written.
        for (const char *exe : {"/usr/bin/r2or", "/usr/local/bin/r2or", "/bin/r2or"})
          if (SettingsFilePath(exe) != dir / "config/r2or/r2or.INI") return 1;
        return 0;
      },
      false);
  if (code == kSkip) GTEST_SKIP() << "cannot run a child here";
  EXPECT_EQ(code, 0);
}
