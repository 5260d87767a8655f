#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Capacity.h"

namespace storage {

class TrackList;

// The player's layout: the playlist R2.OR in its root, the audio files in MUSIC and their
// records in INFO, both under the track names TRACK001.MP3 to TRACK999.MP3. Every path is built
// with platform::playerPath from the player's root folder.
inline constexpr std::string_view kPlaylistName = "R2.OR";
inline constexpr std::string_view kMusicFolder = "MUSIC";
inline constexpr std::string_view kInfoFolder = "INFO";
inline constexpr int kMaxTrackNumber = 999;

// The playlist's names as the player's software reads them: the first line holds the count,
// read like C's atoi from its first 99 bytes (blanks, a sign, digits; anything else gives 0),
// then up to that many lines follow, each a name without its line feed. Reading stops at the
// end of the file when fewer lines follow; a line longer than the 100-byte read buffer, the
// count line too, is taken whole. What a text editor adds is noise: a UTF-8 byte-order mark
// before the count, and carriage returns at either end of a name.
std::vector<std::string> ParsePlaylist(std::string_view bytes);

// Why a playlist is not one to read or replace: its count line (past a byte-order mark) is no
// decimal count, blanks and carriage returns around it allowed. nullopt when it is one, and for
// the empty file, which names nothing as a missing one does.
std::optional<std::string> PlaylistFault(std::string_view bytes);

// The same rules over a file, read as a session reads R2.OR (up to storage::kPlaylistReadBound
// bytes); an empty list when it cannot be read.
std::vector<std::string> ReadPlaylist(const std::string &path);

// The playlist's bytes for `names`: the count as "%d\n", then each name and a line feed.
std::string PlaylistBytes(const std::vector<std::string> &names);

// What a list holds that the player does not have yet: Pending entries, and an order of the
// OnPlayer entries that differs from the playlist the list was read from or last committed.
struct UnwrittenWork {
  std::size_t pending = 0;
  bool orderChanged = false;
  bool any() const { return pending > 0 || orderChanged; }
};
UnwrittenWork FindUnwrittenWork(const TrackList &list);

// The track name "TRACK%03d.MP3" of `number` (1 to 999).
std::string TrackName(int number);

} // namespace storage
