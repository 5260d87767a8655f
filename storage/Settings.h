#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform {
class ProfileFile;
}

namespace storage {

// The settings file the window and the command-line tool share: every section, key and default
// is named here once.
namespace settings {

struct Key {
  std::string_view section;
  std::string_view name;
};

// In the order the window reads and writes them.
inline constexpr Key kTop{"Form", "Top"};
inline constexpr Key kLeft{"Form", "Left"};
inline constexpr Key kInitMax{"Form", "InitMax"};
// The list's column widths in pixels, comma-separated, from the file-name column on.
inline constexpr Key kColumns{"Form", "Columns"};
inline constexpr Key kDrive{"Drive", "Drive"};
inline constexpr Key kCurrentDriveMode{"Drive", "CurrentDriveMode"};
inline constexpr Key kFolder{"Drive", "Folder"}; // the folder the stored letter names, a URI
inline constexpr Key kDirectWriteMode{"Mode", "DirectWriteMode"};
inline constexpr Key kUpSideDownMode{"Mode", "UpSideDownMode"};
inline constexpr Key kConfirmKill{"Mode", "ConfirmKill"}; // 0: Kill deletes without asking
inline constexpr Key kAllowDuplicates{"Mode", "AllowDuplicates"};
inline constexpr Key kConvertBitRate{"Convert", "BitRate"}; // kbit/s
inline constexpr Key kFormat{"Label", "Format"};
inline constexpr Key kFontName{"Font", "Name"};
inline constexpr Key kBold{"Font", "Bold"};
inline constexpr Key kItalic{"Font", "Italic"};
inline constexpr Key kUnderline{"Font", "Underline"};
inline constexpr Key kStrikeOut{"Font", "StrikeOut"};

inline constexpr int kDefaultTop = 100;
inline constexpr int kDefaultLeft = 100;
inline constexpr std::string_view kNoDrive = "?";
inline constexpr bool kDefaultConfirmKill = true;
inline constexpr std::string_view kDefaultFormat = "%1 - %4"; // CP932 (all ASCII)
// The label font's and the window's face (UTF-8); an empty stored name keeps it.
inline constexpr std::string_view kDefaultFontName = "ＭＳ Ｐゴシック";

std::string readText(const platform::ProfileFile &ini, const Key &key, std::string_view fallback);
int readInteger(const platform::ProfileFile &ini, const Key &key, int fallback);
// Any integer but 0 is on; flags are off unless told otherwise.
bool readFlag(const platform::ProfileFile &ini, const Key &key, bool fallback = false);
// False when the file cannot be written.
bool writeText(platform::ProfileFile &ini, const Key &key, std::string_view value);
bool writeFlag(platform::ProfileFile &ini, const Key &key, bool on);

} // namespace settings

// The drive letter stored with the folder it named (a file:// URI); empty when either is
// missing.
std::map<char, std::string> ReadDriveBinding(const platform::ProfileFile &ini);

// The constant bit rate of files converted to MP3 on Write when the settings name none.
constexpr int kDefaultConvertBitRate = 192;

// Whether files already in the list or on the player may be added again: section Mode, key
// AllowDuplicates (default off: duplicates are skipped with a notice).
bool ReadAllowDuplicates(const platform::ProfileFile &ini);

} // namespace storage
