#include "ProfileFile.h"

#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view trim(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::string_view trimRight(std::string_view s) {
  size_t last = s.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Names match without regard to ASCII letter case; the second byte of a double-byte character
// may look like a letter, so it must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (isCp932LeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// Index of the first single-byte `c` in CP932 text, skipping second bytes; npos when none.
size_t findSingleByte(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) return i;
    if (isCp932LeadByte(static_cast<unsigned char>(s[i]))) ++i;
  }
  return std::string_view::npos;
}

// The longest start of `s` of at most `limit` bytes that does not split a double-byte character.
std::string_view cutAtCharacter(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t i = 0;
  while (i < limit) {
    size_t width = isCp932LeadByte(static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + width > limit) break;
    i += width;
  }
  return s.substr(0, i);
}

// One line of the file: its text is [begin, end), its line end (LF or CR LF) runs to `next`.
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t lf = text.find('\n', begin);
    if (lf == std::string_view::npos) {
      lines.push_back({begin, text.size(), text.size()});
      break;
    }
    size_t end = lf > begin && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back({begin, end, lf + 1});
    begin = lf + 1;
  }
  return lines;
}

// The name of a "[name]" line; nullopt for every other line. A missing "]" ends the name at
// the end of the line.
std::optional<std::string_view> sectionName(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  return trim(line.substr(0, findSingleByte(line, ']')));
}

// Splits a "key=value" line at its first "="; false for a line without one.
bool splitEntry(std::string_view line, std::string_view &key, std::string_view &value) {
  size_t eq = line.find('='); // "=" (0x3D) is never the second byte of a double-byte character
  if (eq == std::string_view::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return true;
}

// Where a key stands in a parsed file. Only the first section of a name counts, and in it the
// first line of the key.
struct Location {
  bool sectionFound = false;
  size_t lastLine = 0; // the section's last non-blank line (its header when it has none)
  std::optional<size_t> keyLine;
  std::string_view fileKey; // the key as the file spells it
  std::string_view value;
};

Location locate(std::string_view text, const std::vector<Line> &lines, std::string_view section,
                std::string_view key) {
  Location at;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (auto name = sectionName(line)) {
      if (at.sectionFound) break;
      if (sameName(*name, section)) {
        at.sectionFound = true;
        at.lastLine = i;
      }
      continue;
    }
    if (!at.sectionFound) continue;
    if (!trim(line).empty()) at.lastLine = i;
    std::string_view k, v;
    if (splitEntry(line, k, v) && sameName(k, key)) {
      at.keyLine = i;
      at.fileKey = k;
      at.value = v;
      break;
    }
  }
  return at;
}

bool holdsLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// False for a name or value that would change the file's structure.
bool fitsTheFile(std::string_view section, std::string_view key, std::string_view value) {
  return !section.empty() && !key.empty() && !holdsLineBreak(section) && !holdsLineBreak(key) &&
         !holdsLineBreak(value) && findSingleByte(section, ']') == std::string_view::npos &&
         key.find('=') == std::string_view::npos && key.front() != '[';
}

// The text of the settings file at `target` (as `st` describes it), to be rewritten. A file
// this user may not write (or on a read-only file system) fails the write, as the profile
// functions fail on a read-only file, though its folder would allow a rename.
bool readToRewrite(const std::string &target, const struct stat &st, std::string &text) {
  if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
  std::optional<std::string> old = readFile(target, ProfileFile::kMaxFileBytes + 1);
  if (!old || old->size() > ProfileFile::kMaxFileBytes) return false;
  text = std::move(*old);
  return true;
}

// `text` with the key set to `value`: in its line where the section has it, else at the end of
// the section, else in a new section at the end of the file.
std::string withEntry(const std::string &text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::vector<Line> lines = splitLines(text);
  // New lines end like the file's first line, in CR LF where the file has no line end yet.
  const std::string_view eol = !lines.empty() && lines[0].next - lines[0].end == 1 ? "\n" : "\r\n";
  const std::string entry = std::string(key) + "=" + std::string(value);
  Location at = locate(text, lines, section, key);
  std::string out;
  if (at.keyLine) {
    const Line &line = lines[*at.keyLine];
    out = text.substr(0, line.begin);
    out.append(at.fileKey).append("=").append(value);
    out.append(text, line.end);
  } else if (at.sectionFound) {
    const Line &line = lines[at.lastLine];
    out = text.substr(0, line.next);
    if (line.next == line.end) out.append(eol); // the last line of the file had no line end
    out.append(entry).append(eol);
    out.append(text, line.next);
  } else {
    out = text;
    if (!out.empty() && out.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(entry).append(eol);
  }
  return out;
}

} // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  std::string fallback(cutAtCharacter(trimRight(defaultValue), kMaxValueBytes));
  if (path_.empty()) return fallback;
  std::optional<std::string> text = readFile(path_, kMaxFileBytes);
  if (!text) return fallback;
  Location at = locate(*text, splitLines(*text), trim(section), trim(key));
  if (!at.keyLine) return fallback;
  std::string_view value = at.value;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(cutAtCharacter(value, kMaxValueBytes));
}

int ProfileFile::ReadInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
  return parseInteger(ReadString(section, key, "")).value_or(defaultValue);
}

bool ProfileFile::ReadBool(std::string_view section, std::string_view key,
                           bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  section = trim(section);
  key = trim(key);
  if (path_.empty() || !fitsTheFile(section, key, value)) return false;
  // A link (a settings file kept elsewhere) is followed, so the file it names is rewritten.
  std::string target = path_;
  if (char *real = ::realpath(path_.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string text;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !readToRewrite(target, st, text)) return false;
  if (!exists && errno != ENOENT) return false;
  if (!replaceFile(target, withEntry(text, section, key, value))) return false;
  if (exists) ::chmod(target.c_str(), st.st_mode & 07777); // the new file keeps the old one's mode
  return true;
}

std::string SettingsFilePath(const std::string &executablePath) {
  std::string beside;
  if (!executablePath.empty()) {
    const std::string ext = native::fileExt(executablePath);
    beside = executablePath.substr(0, executablePath.size() - ext.size()) + ".INI";
    std::string folder = native::fileDir(executablePath);
    if (folder.empty()) folder = ".";
    // A portable install, the build tree or the player drive keeps the file beside the program;
    // an installed program's folder (/usr/bin) is the system's, even where root may write it.
    const bool systemFolder =
        folder == "/usr" || folder.rfind("/usr/", 0) == 0 || folder == "/bin" || folder == "/sbin";
    if (lookupEntry(beside) || (!systemFolder && ::access(folder.c_str(), W_OK | X_OK) == 0))
      return beside;
  }

  std::string config;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') { // a relative value is not a valid base folder
    config = xdg;
  } else {
    std::string home;
    if (const char *h = std::getenv("HOME"); h && h[0] == '/') {
      home = h;
    } else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
    if (home.empty()) return beside.empty() ? std::string("r2or.INI") : beside;
    config = native::join(home, ".config");
  }
  const std::string folder = native::join(config, "r2or");
  createFolders(folder); // a failure shows later, when the file cannot be written
  return native::join(folder, "r2or.INI");
}

} // namespace platform
