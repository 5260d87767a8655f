#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "PlayerSession.h"
#include "TrackList.h"

namespace platform {
class DriveTable;
}

namespace storage {

class DuplicateFinder;

// The files that sync's sources name, each once, in order: a file stands for itself; a folder
// for its audio files (by their extension), found recursively, the entries of each folder in
// byte order of their names; a playlist (.m3u, .m3u8, .pls) for the files it names.
struct SyncSources {
  std::vector<TrackEntry> entries; // Pending entries, their attributes read
  // Reasons to stop before anything changes: a source missing or unreadable, a folder that
  // cannot be listed or holds no audio file (the mount point of a disk that is not there), a
  // playlist line naming no file.
  std::vector<Problem> problems;
  // Said, but no reason to stop: playlist URIs that name no local file, and macOS metadata in
  // a folder ("._*" AppleDouble files) that is skipped.
  std::vector<Problem> notices;
  bool cancelled = false; // `cancel` came first: what is here is incomplete
};
SyncSources ReadSyncSources(const std::vector<std::string> &sources, platform::DriveTable &drives,
                            const std::atomic<bool> *cancel = nullptr);

// True for the file names a folder source takes: MPEG audio, and the audio that Write converts.
bool IsAudioFileName(const std::string &name);

// One step of a sync, in the order of the new playlist, then the deletions.
struct SyncStep {
  enum Action { Add, Keep, Move, Delete } action = Add;
  std::string source; // Add: the source's path
  std::string name;   // Keep, Move, Delete: the player track's name
  std::string title;  // Delete: its title (CP932)
};

// What sync makes of a player: the source entries in order, each the player's track that holds
// it or a new Pending entry; then the player's other tracks in their order (or, deleting, none of
// them). Keep and Move tell the player tracks apart whose order among the others is kept (the
// longest run in their old order) from those that move.
struct SyncPlan {
  std::vector<SyncStep> steps;
  std::vector<TrackEntry> order;  // the new list: player tracks and Pending entries
  std::vector<TrackEntry> doomed; // the player tracks to delete
  bool changes() const;
};

// Plans the sync of `list` (the player's tracks as Refresh read them) to the `sources` entries:
// a player track is matched to a source by the duplicate rule, each track to one source at most.
SyncPlan PlanSync(const TrackList &list, const std::vector<TrackEntry> &sources, bool deleteOthers,
                  DuplicateFinder &finder);

struct SyncResult {
  Outcome outcome;
  bool fits = true;      // false: the files to add do not fit; nothing was changed
  int64_t needed = 0;    // bytes the additions take (with their records)
  int64_t available = 0; // free bytes, with those of the tracks to delete
  bool measured = true;  // false: the player's space cannot be measured
  int spaceError = 0;    // why not (errno), 0 when the volume gives no figures
  KillResult kill;
  WriteResult write;
  bool killed = false;
  bool written = false;
  bool committed = false; // a playlist in the new order is on the player
  // Per entry of the plan's order: the track name an addition got; empty when it got none.
  std::vector<std::string> given;
  std::vector<std::string> deleted; // names of the tracks deleted
};

// Carries out `plan` on the player of `session` (locked, `list` read from it): the list takes
// the plan's order; the tracks to delete go first (Kill, which commits the new order without
// them), then Write adds the new files and commits the whole order. Nothing changes when the
// additions do not fit in the free space with that of the deleted tracks, unless `checkSpace`
// is false (a volume the user knows to have room, that cannot be measured). A track to delete
// whose file a kept track also names only leaves the playlist.
SyncResult RunSync(PlayerSession &session, TrackList &list, const SyncPlan &plan,
                   const LabelSettings &label, const WriteOptions &options = {},
                   bool checkSpace = true);

} // namespace storage
