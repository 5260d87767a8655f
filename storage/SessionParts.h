// Shared only by the player session's own source files (PlayerSession.cpp and its parts).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PlayerSession.h"
#include "TrackList.h"
#include "platform/File.h"

namespace storage {

using Clock = std::chrono::steady_clock;

// Every file of ours on the player starts so; one left by a crash is removed by the next Write,
// Kill or Refresh that holds the lock.
inline constexpr std::string_view kTemporaryPrefix = ".r2or-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// The name an earlier version used for a playlist on its way in.
inline constexpr std::string_view kOldPlaylistTemporary = "R2.OR.r2or-new";

// On FAT a name that is no upper-case 8.3 name takes long-name entries and a short alias, and
// the search for a free "~n" tail of the alias reads the whole folder once per try: there the
// tracks' temporary files get plain 8.3 names, ~R2 and five hexadecimal digits, .TMP.
inline constexpr std::string_view kShortTemporaryPrefix = "~R2";
inline constexpr std::string_view kShortTemporarySuffix = ".TMP";
inline constexpr int kShortTemporaryDigits = 5;

inline bool isShortTemporary(std::string_view name) {
  // FAT compares names without case, and a volume mounted with shortname=lower shows them so.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  auto sameAs = [&](std::string_view part, std::string_view text) {
    return std::equal(part.begin(), part.end(), text.begin(), text.end(),
                      [&](char a, char b) { return upper(a) == b; });
  };
  const std::size_t digitsAt = kShortTemporaryPrefix.size();
  const std::size_t suffixAt = digitsAt + kShortTemporaryDigits;
  if (name.size() != suffixAt + kShortTemporarySuffix.size() ||
      !sameAs(name.substr(0, digitsAt), kShortTemporaryPrefix) ||
      !sameAs(name.substr(suffixAt), kShortTemporarySuffix))
    return false;
  return std::all_of(name.begin() + digitsAt, name.begin() + suffixAt, [&](char c) {
    return (c >= '0' && c <= '9') || (upper(c) >= 'A' && upper(c) <= 'F');
  });
}

inline bool isTemporary(std::string_view name) {
  return (name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
          name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix &&
          name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix) ||
         isShortTemporary(name) || name == kOldPlaylistTemporary;
}

// The form of the tracks' temporary files on a volume of that file system (statfs's f_type).
inline platform::Folder::TemporaryName trackTemporaryName(int64_t fileSystem) {
  if (fileSystem == platform::kFatFileSystem)
    return {kShortTemporaryPrefix, kShortTemporarySuffix, kShortTemporaryDigits, true};
  return {kTemporaryPrefix};
}

// A new temporary file of ours in `folder` that `fill` writes (given its descriptor), flushed
// (unless a flush of the volume is to follow) and closed: its name (empty when none was made)
// and what failed.
template <typename Fill>
std::pair<std::string, platform::IoResult> writeTemporary(const platform::Folder &folder, Fill fill,
                                                          bool flush = true) {
  auto created = folder.createTemporary(kTemporaryPrefix);
  platform::IoResult io = created.io;
  if (io.ok()) io = fill(created.fd);
  if (created.fd >= 0) {
    platform::IoResult closed =
        flush ? platform::syncAndClose(created.fd) : platform::closeAfterWrite(created.fd);
    if (io.ok()) io = closed;
  }
  return {std::move(created.name), io};
}

inline std::pair<std::string, platform::IoResult>
writeTemporary(const platform::Folder &folder, const std::string &bytes, bool flush = true) {
  return writeTemporary(
      folder, [&](int fd) { return platform::writeAll(fd, bytes); }, flush);
}

inline std::string withReason(std::string_view what, const platform::IoResult &io) {
  return std::string(what) + ": " + io.text();
}

inline std::vector<std::string> onPlayerNames(const TrackList &list) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (!list.at(i).isPending()) names.push_back(list.at(i).caption);
  return names;
}

// The journal of a commit in progress, in the player's root: written (under a temporary name,
// flushed, then renamed) before a batch's files get their names or before Kill deletes, and
// removed once the commit is on the device. The next holder of the lock finishes what it names.
inline constexpr std::string_view kJournalName = ".r2or-journal";

struct Journal {
  enum Kind { Add, Kill } kind = Add;
  struct Track {
    std::string name;
    int64_t size = 0;       // of MUSIC/name
    int64_t recordSize = 0; // of INFO/name
  };
  std::vector<Track> tracks;         // Add: the batch
  std::vector<std::string> playlist; // Add: the playlist naming the batch, in order
  std::vector<std::string> gone;     // Kill: the names whose files are deleted
};

std::string JournalBytes(const Journal &j);

// nullopt for anything that is not a whole journal of ours.
std::optional<Journal> ParseJournal(std::string_view bytes);

struct PlayerSession::Playlist {
  bool exists = false;
  bool truncated = false;
  std::string bytes;
  std::vector<std::string> names;
};

} // namespace storage
