#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Folder.h"

namespace storage {

class TrackList;
struct TrackEntry;

// What one capacity measurement shows: the player's free and total bytes (-1 when the drive
// cannot be measured), the pending total and the decision whether it fits; then what the window
// shows for them (the status bar's texts and the progress bar's steps).
struct CapacityReport {
  int64_t freeBytes = -1;
  int64_t totalBytes = -1;
  int64_t pendingTotal = 0;
  // What a Write of the pending files takes in all: pendingTotal and WriteOverhead; 0 with
  // nothing pending.
  int64_t needed = 0;
  // False when the player's space cannot be measured (the system gives no figures, or a volume
  // of no blocks): whether the files fit is unknown, and only the user can decide to write.
  bool measured = false;
  // The player's folder is there, yet its space cannot be measured.
  bool unmeasurable = false;
  // Why it could not be measured (errno), 0 when it was or the volume gives no figures.
  int spaceError = 0;
  // Bytes of one cluster of the player's volume; 0 when unknown.
  int64_t allocationUnit = 0;
  // The fit decision: what a Write needs is less than the free bytes (never on an unmeasured
  // volume). The window's Write button and the command line's add both go by it.
  bool fits = false;

  // Screen text only.
  std::string freeText;    // status panel 0, e.g. "5.01 MB Free/Total 128 MB"
  std::string pendingText; // status panel 1, CP932: "転送予定 0 KB"
  int progressMaximum = 0;
  int progressPosition = 0;
};

// The bytes one Pending entry puts on the player: its source file's size (0 when it is gone),
// or for a file to be converted the estimate its FileSize attribute holds.
int64_t PendingSize(const TrackEntry &entry);

// The room Write would take: for every Pending entry whose source file exists (hidden ones
// included, as Write copies those too) its size and its 1024-byte record, each rounded up to
// the volume's allocation unit (`unit`, 0 or 1 for none), since every file takes whole clusters.
int64_t PendingTotal(const TrackList &list, int64_t unit = 0);

// The room a Write takes beyond its files and records, rounded up to whole clusters: MUSIC and
// INFO grow by an entry per file under its temporary name and one under its track name (on FAT
// a name that is no 8.3 name takes long-name entries too, on exFAT every name takes several),
// the root by the entries of the new playlist's temporary name, and the new playlist
// `playlistBytes` long takes its own room, since the old one goes only once it is in place.
int64_t WriteOverhead(std::size_t pendingFiles, int64_t playlistBytes,
                      const platform::VolumeSpace &space);

// Measures the player whose root folder is `playerRoot` (empty: no player) and the pending
// files, and builds the figures and texts shown for them.
CapacityReport UpdateCapacity(const TrackList &list, const std::string &playerRoot);
// The same over a volume already measured.
CapacityReport UpdateCapacity(const TrackList &list, const platform::VolumeSpace &space);

// The callers that set the red message line after a measurement.
enum class CapacityCaller { Refresh, Drop, Kill };

// The message line's new text (CP932) for `caller`, or nullopt to leave it as it is.
std::optional<std::string_view> CapacityMessage(CapacityCaller caller, const CapacityReport &r);

// The message line's texts, CP932.
inline constexpr std::string_view kMessageDesign =
    "\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xBB\x82\xA4"
    "\x82\xC8\x81\x63"; // 書き込めそうな…
inline constexpr std::string_view kMessageWritable =
    "\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xE9\x82"
    "\xE6\x82\xA4\x82\xC8\x81\x63"; // 書き込めるような…
inline constexpr std::string_view kMessageOver = "\x97\x65\x97\xCA\x83\x49\x81\x5B\x83\x94\x83"
                                                 "\x40"; // 容量オーヴァ
inline constexpr std::string_view kMessageStillOver = "\x82\xDC\x82\xBE\x82\xDC\x82\xBE\x97\x65\x97"
                                                      "\xCA\x83\x49\x81\x5B\x83\x94\x83\x40";

} // namespace storage
