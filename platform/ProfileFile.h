#pragma once

#include <string>
#include <string_view>

namespace platform {

// A Windows profile (INI) file read and written the way GetPrivateProfileStringA and
// WritePrivateProfileStringA do it: "[Section]" lines, one "key=value" line per setting, names
// compared without regard to ASCII letter case. Texts are CP932 bytes and pass through unchanged.
// Every call reads the file anew, so the object holds nothing but the path.
class ProfileFile {
public:
  // The longest value a read returns, as with the profile functions' 2048-byte buffer.
  static constexpr size_t kMaxValueBytes = 2047;
  // Only this much of a file is read; a larger file is never rewritten.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;

  explicit ProfileFile(std::string path);

  // The value of the first `key` in the first `section` of that name, with the blanks around it
  // and one pair of enclosing double quotes removed, cut to kMaxValueBytes. `defaultValue` (with
  // its trailing blanks removed) when the file, the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // A decimal integer, or hexadecimal after "$" or "0x", with an optional sign, in 32 bits;
  // `defaultValue` when the value is missing or anything else.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  // An integer where anything but 0 is on.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Sets one key: its line is rewritten in place, or a new line is added after the last line of
  // its section, or the section is added at the end of the file (which is created when missing).
  // Every other byte of the file is kept; new lines end in CR LF. The new content goes to a new
  // file renamed over the old one. False when the file cannot be written (also when an existing
  // file may not be written by this user, or when a name or value holds a line break); the file
  // is then left as it was.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Where the window (and the command-line tool, given the window's executable path) keeps its
// settings: the executable's path with its extension replaced by ".INI" (appended when it has
// none), when that file exists or the executable's folder is writable; otherwise
// $XDG_CONFIG_HOME/r2or/r2or.INI (~/.config/r2or/r2or.INI without it), whose folder is created.
std::string SettingsFilePath(const std::string &executablePath);

} // namespace platform
