#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "Capacity.h"
#include "TrackInfo.h"
#include "TrackNames.h"
#include "platform/Folder.h"

namespace storage {

// Why a command changed nothing on the player.
enum class Refusal {
  None,
  NoPlayer,           // no folder, or it cannot be opened
  PlayerGone,         // the path no longer names the folder that was opened (unmounted)
  Busy,               // another program holds the player lock
  PlaylistUnreadable, // R2.OR exists but cannot be read
  PlaylistTooLong,    // R2.OR was read only up to the bound; writing it back would lose names
  Stale,              // the playlist changed since the list was read: the list was read again
  NoPlaylist,         // a Write the user did not ask for, on a drive without R2.OR
  CannotWrite,        // the playlist or the folders cannot be written: nothing was committed
};

// One thing that went wrong: the file (a source path or a track name, raw bytes) and the
// reason in words, with the system's error text.
struct Problem {
  std::string file;
  std::string reason;
};

// What every command reports beside its own figures.
struct Outcome {
  Refusal refusal = Refusal::None;
  std::string detail; // the system's text behind a refusal, when there is one
  std::vector<Problem> problems;
  bool ok() const { return refusal == Refusal::None && problems.empty(); }
};

// How far a Write has come: file `fileIndex` (from 1) of `fileCount` is being copied, and
// `bytesCopied` of the `bytesTotal` bytes of all files to copy are on the player.
struct WriteProgress {
  std::size_t fileIndex = 0;
  std::size_t fileCount = 0;
  int64_t bytesCopied = 0;
  int64_t bytesTotal = 0;
};
using WriteProgressFn = std::function<void(const WriteProgress &)>;

struct WriteOptions {
  // False for the Writes the program runs by itself (start-up, DirectWriteMode): those need an
  // R2.OR on the drive, so that a wrong drive never becomes a player.
  bool userPressed = true;
  WriteProgressFn progress;
  // Looked at between files: once set, the files copied so far are committed and the rest
  // stay Pending.
  const std::atomic<bool> *cancel = nullptr;
  // The longest time copied files wait for their commit.
  std::chrono::milliseconds commitInterval{2000};
};

struct WriteResult {
  Outcome outcome;
  std::vector<std::string> namesGiven;  // the track names of the entries now on the player
  std::vector<std::size_t> leftPending; // indices of Pending entries that were not written
  bool playlistWritten = false;
  bool cancelled = false;
  CapacityReport capacity; // measured at the end
};

struct KillResult {
  Outcome outcome;
  std::size_t deleted = 0; // tracks deleted from the player
  std::size_t removed = 0; // entries that left the list
  CapacityReport capacity;
};

struct RefreshResult {
  Outcome outcome;
  std::size_t unlisted = 0; // track files and records that the playlist does not name
  // Another program holds the player lock: what it is writing is not counted as unlisted.
  bool otherWriting = false;
  CapacityReport capacity;
};

struct RelabelResult {
  Outcome outcome;
  std::size_t rewritten = 0; // records written anew
};

// What Clean deletes or would delete.
struct CleanResult {
  Outcome outcome;
  std::vector<std::string> files; // "MUSIC/TRACK007.MP3", "INFO/...", temporary files
  int64_t bytes = 0;
  // The playlist names no track (none, empty, or a count of 0) while MUSIC holds tracks: Clean
  // would empty the player, so without `force` it deleted nothing.
  bool namesNothing = false;
  // A dry run while another program holds the player lock: the files it is writing look like
  // leftovers, so none are named.
  bool otherWriting = false;
};

// The bound of a playlist read: longer ones are read this far and never written back.
inline constexpr std::size_t kPlaylistReadBound = 4 * 1024 * 1024;

// One player for the length of one command: the root folder opened once (every change goes
// relative to it), the identity of that folder, the exclusive player lock, and the playlist as
// read under it. A list remembers the playlist it was read from (its baseline); Write, Kill and
// the moves commit only while the player still holds that playlist.
class PlayerSession {
public:
  explicit PlayerSession(std::string root);
  PlayerSession(const PlayerSession &) = delete;
  PlayerSession &operator=(const PlayerSession &) = delete;

  const std::string &root() const { return root_; }
  bool isOpen() const { return folder_.isOpen(); }
  // Why the root could not be opened.
  const platform::IoResult &openError() const { return openError_; }
  // The root folder as opened: what reads the player's files goes relative to it.
  const platform::Folder &rootFolder() const { return folder_; }

  // Takes the player lock without waiting; true when this session holds it. A commit that an
  // earlier holder left unfinished (its journal is on the player) is finished or rolled back
  // first.
  bool tryLock();
  // Takes the lock, trying again until `wait` has passed; `idle` runs between the tries (the
  // window handles its events there) and can end the wait early by returning false.
  bool lock(std::chrono::milliseconds wait, const std::function<bool()> &idle = {});
  bool locked() const { return locked_; }
  // Why the last try did not get the lock: EWOULDBLOCK while another program holds it, or the
  // system's reason the lock cannot be taken at all (ENOLCK, EOPNOTSUPP).
  const platform::IoResult &lockError() const { return lockError_; }
  void unlock();

  // True while the root path still names the folder this session opened.
  bool stillThere() const;

  // Told of the entries a Refresh makes, so that a caller can use each at once, in parallel:
  // `reading(count)` on the calling thread before the first, then `made(i, entry)` for each on
  // the worker thread that made entry i, once it is complete. They may run at the same time;
  // an entry made anew at the end (rare) is told of again, on the calling thread.
  struct EntryHook {
    std::function<void(std::size_t count)> reading;
    std::function<void(std::size_t i, const TrackEntry &entry)> made;
  };

  // Loads the list from the player: every entry goes (Pending ones too), one OnPlayer entry per
  // playlist name, and the list's baseline is set. With the lock held, temporary files of an
  // interrupted Write are removed.
  RefreshResult Refresh(TrackList &list, const EntryHook *hook = nullptr);

  // Transfers the Pending entries in list order and commits them in batches; needs the lock.
  WriteResult Write(TrackList &list, const LabelSettings &label, const WriteOptions &options = {});

  // Deletes the selected entries: the playlist without them is committed first, then their
  // files are deleted. Needs the lock.
  KillResult Kill(TrackList &list);

  // Deletes what the playlist does not name: track files in MUSIC, records in INFO, and
  // temporary files of ours. When the playlist names nothing while MUSIC holds tracks, only
  // `force` lets it delete them. Needs the lock, except with `dryRun`.
  CleanResult Clean(bool dryRun, bool force = false);

  // Writes the records of the selected OnPlayer entries anew from their attributes with
  // `label` (the label line and the texts); the audio files and the playlist stay as they are.
  // Each record is written under a temporary name, flushed, then renamed over the old one, so
  // that a crash leaves the old record or the new one. Needs the lock.
  RelabelResult Relabel(TrackList &list, const LabelSettings &label);

  // Measures the player and the pending files of `list`.
  CapacityReport Capacity(const TrackList &list) const;

  // DirectWriteMode's rule for one added entry (the last of the list): written at once when it
  // fits, taken out of the list again when it does not (`fits` false then). On a volume that
  // cannot be measured it fits only with `writeUnmeasured`.
  struct DirectResult {
    bool fits = false;
    WriteResult write;
  };
  DirectResult WriteIfFits(TrackList &list, const LabelSettings &label, const WriteOptions &options,
                           bool writeUnmeasured = false);

private:
  struct Playlist;
  struct WriteRun;
  struct KillRun;
  struct RecoveryRun;
  struct CleanRun;
  bool readPlaylist(Playlist &playlist, Outcome &outcome, bool forClean = false) const;
  std::size_t musicTrackCount() const;
  bool checkBaseline(TrackList &list, Outcome &outcome, Playlist &current);
  // A new playlist under a temporary name in the root, on its way to R2.OR's place.
  struct NewPlaylist {
    std::string temporary;
    std::string bytes;
    platform::IoResult io;
  };
  platform::IoResult commitPlaylist(const std::vector<std::string> &names, TrackList &list,
                                    bool endsJournal = false);
  platform::IoResult commitPlaylist(NewPlaylist staged, TrackList &list, bool endsJournal);
  platform::IoResult storePlaylist(const std::string &bytes, bool endsJournal);
  NewPlaylist stagePlaylist(const std::string &bytes, bool flush);
  platform::IoResult installPlaylist(NewPlaylist staged, bool endsJournal);
  platform::IoResult writeJournal(const std::string &bytes, bool flush = true);
  void dropJournal();
  void finishJournal();
  void takeRecoveryProblems(Outcome &outcome);
  // The entries of MUSIC and INFO (nullopt: the folder cannot be listed), listed once for the
  // steps that read them.
  struct Listing {
    std::optional<std::vector<std::string>> music, info;
    const std::optional<std::vector<std::string>> &of(std::string_view child) const;
  };
  std::optional<std::vector<std::string>> listFolder(std::string_view child) const;
  Listing listFolders() const;
  void removeTemporaries(const Listing &listing);
  bool usable(Outcome &outcome) const;
  platform::IoResult reloadKeepingPending(TrackList &list, const Playlist &playlist,
                                          const std::function<const Listing &()> &listing,
                                          const EntryHook *hook = nullptr);
  std::vector<std::string> unlistedFiles(const std::vector<std::string> &names, int64_t *bytes,
                                         const Listing &listing) const;
  bool lockHeldElsewhere();

  std::string root_;
  platform::Folder folder_;
  platform::IoResult openError_;
  std::optional<platform::FileIdentity> identity_;
  bool locked_ = false;
  std::vector<Problem> recoveryProblems_; // of finishing an interrupted commit, for the next report
  platform::IoResult lockError_;
};

// Copies one source file into a new file of the player, open at `target`; with `stamp`, only
// while the source is still as it was when it was read.
platform::CopyResult CopyTrackFile(const std::string &source, int target,
                                   const std::function<void(int64_t)> &progress = {},
                                   const std::optional<platform::FileStamp> &stamp = {});

// The commands over a session of their own that takes the lock without waiting: for callers
// that run one command and have no one to wait for.
RefreshResult Refresh(TrackList &list, const std::string &playerRoot);
WriteResult Write(TrackList &list, const std::string &playerRoot, const LabelSettings &label,
                  const WriteOptions &options = {});
KillResult Kill(TrackList &list, const std::string &playerRoot);

// Moves each run of selected entries one place up (Up) or down (Down), unless it touches that
// end of the list or a selected entry that cannot move. The selected flags move with the
// entries. Only the list changes; in DirectWriteMode the caller runs Write afterwards.
void Up(TrackList &list);
void Down(TrackList &list);

} // namespace storage
