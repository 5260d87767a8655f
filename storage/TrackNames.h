#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Playlist.h"
#include "platform/Folder.h"

// The player's track names as it matches them, and the rule that gives a new track its name.
namespace storage {

// Track names as the player matches them: ASCII letters in either case, a trailing carriage
// return ignored.
std::string PlayerNameKey(std::string_view name);

// The number of a track name in any letter case ("track012.mp3" is 12), 0 for other names.
int TrackNumber(std::string_view name);

// The number of a name written exactly as the Write names files ("TRACK012.MP3" is 12), 0 for
// other names.
int WrittenTrackNumber(std::string_view name);

// The entries of one player folder found as the player finds them: the exact name first, else
// one that differs only in the letter case of ASCII letters (FAT ignores it; another file
// system may not).
class FolderNames {
public:
  explicit FolderNames(const platform::Folder &folder);
  // Over a listing of the folder's entries, in any order.
  explicit FolderNames(std::vector<std::string> names);
  // Over a listing, in any order, that the caller keeps unchanged while this lives: nothing is
  // copied.
  explicit FolderNames(const std::vector<std::string> *names);
  FolderNames(const FolderNames &) = delete;
  FolderNames &operator=(const FolderNames &) = delete;
  std::optional<std::string> find(std::string_view name) const;

private:
  void indexTrackNames();
  std::vector<std::string> owned_;
  const std::vector<std::string> *names_; // owned_ or the caller's
  // For each track number, 1 + the index of the entry named exactly "TRACKnnn.MP3", else 0:
  // the names a playlist holds, found without a search.
  std::array<std::uint32_t, kMaxTrackNumber + 1> trackNames_{};
  // Made at the first other name (few are), by the one thread that asks: the names in order,
  // then by key, for one key the names in order.
  mutable std::optional<std::vector<std::string_view>> sorted_;
  mutable std::optional<std::vector<std::pair<std::string, std::string_view>>> byKey_;
};

// The free track names: the lowest number that no name taken holds. Any entry at a name holds
// it, whatever its letter case, as on FAT; names that are no track names hold nothing.
class FreeTrackNames {
public:
  void take(std::string_view name);
  // The lowest free name, now taken; nullopt when all 999 are taken.
  std::optional<std::string> next();
  // Gives back a name that a file which failed did not use.
  void release(std::string_view name);

private:
  std::array<bool, kMaxTrackNumber + 1> taken_{};
  int next_ = 1;
};

// The lowest track name with nothing of that name (file, folder, link, hidden or not, in any
// letter case) in the player's MUSIC folder and not in `taken`; nullopt when all 999 are taken.
// It reads MUSIC once and reserves nothing: the caller creates the file before it asks again.
std::optional<std::string> NextFreeTrackName(const std::string &playerRoot,
                                             const std::set<std::string> &taken = {});

} // namespace storage
