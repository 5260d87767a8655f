#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Folder.h"

namespace storage {

class PlayerSession;

// A converted source and a player track hold the same music when their titles (not empty),
// artists and albums are the same bytes and their durations differ by one second at most.
bool SameTags(const TrackAttributes &source, const TrackAttributes &track);

// What a source duplicates: an earlier Pending entry, or a track on the player.
struct Duplicate {
  bool onPlayer = false;
  std::size_t index = 0; // of the list entry it duplicates
};

// A file left out of an add because it was there already.
struct SkippedDuplicate {
  std::string source;   // its path
  std::string existing; // the Pending entry's path, or the name of the track on the player
  bool onPlayer = false;
};

struct FileIdentityHash {
  std::size_t operator()(const platform::FileIdentity &id) const noexcept {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// The duplicate rule over one list and one player. A source duplicates a Pending entry whose
// source is the same file (device and inode, whatever path names it), or a track on the player
// (an OnPlayer entry) that holds it: for a source copied as it is, the same bytes (the sizes
// first; the contents only for equal sizes, the player's file read relative to the session's
// root folder); for a source converted on Write, SameTags. What it reads (each source's
// identity and size, each track's size) is remembered for its lifetime: one drop, one command.
class DuplicateFinder {
public:
  explicit DuplicateFinder(const PlayerSession &session);

  // True when the player track `track` (an OnPlayer entry) holds `candidate`.
  bool holds(const TrackEntry &track, const TrackEntry &candidate);

  // Looks up the sources at `paths` now, on worker threads, for the questions to come.
  void prefetch(const std::vector<std::string> &paths);
  // What the reading of the source at `path` found: its identity and size are taken from its
  // stamp instead of being looked up again.
  void know(const std::string &path, const platform::FileStamp &stamp);

private:
  friend class DuplicateIndex;
  std::optional<platform::SourceInfo> source(const std::string &path);
  int64_t trackSize(const std::string &name);

  platform::Folder music_;
  std::unordered_map<std::string, std::optional<platform::SourceInfo>> sources_;
  std::unordered_map<std::string, int64_t> trackSizes_;
};

// The rule over one list, indexed once so that a question costs a lookup instead of a walk over
// the list: the Pending entries by their source file, the OnPlayer entries by size (their bytes
// are compared only with a source of their size) and by tags. It stays valid while the entries
// it was made from stay where they are; entries may be appended (and taken out again from the
// end) when they are not yet counted in.
class DuplicateIndex {
public:
  // Counts in the OnPlayer entries of `list` and its Pending entries before `pendingBefore`.
  DuplicateIndex(DuplicateFinder &finder, const TrackList &list, std::size_t pendingBefore);

  // What `candidate` duplicates: the first Pending entry counted in whose source is the same
  // file, else the first OnPlayer entry not marked in `taken` (one flag per entry, when given)
  // that holds it.
  std::optional<Duplicate> find(const TrackEntry &candidate,
                                const std::vector<bool> *taken = nullptr);

  // Counts in the Pending entry at `index`, for the candidates after it.
  void addPending(std::size_t index);

  // For the Pending entry at `index`, the last of the list and not counted in: when it
  // duplicates an entry, takes it out of the list and says what it duplicates; else counts it
  // in.
  std::optional<SkippedDuplicate> takeOutIfDuplicate(TrackList &list, std::size_t index);

private:
  void indexSizes();

  DuplicateFinder &finder_;
  const TrackList &list_;
  std::unordered_map<platform::FileIdentity, std::size_t, FileIdentityHash> pending_;
  std::vector<std::size_t> onPlayer_; // the OnPlayer entries, in list order
  bool sizesIndexed_ = false;
  std::unordered_map<int64_t, std::vector<std::size_t>> bySize_;
  bool tagsIndexed_ = false;
  std::unordered_map<std::string, std::vector<std::size_t>> byTags_;
};

// Takes out of `list` each entry from index `first` on that duplicates an entry before it or a
// track on the player, and returns them in list order. When `cancel` becomes true it stops
// looking: the duplicates found so far are taken out.
std::vector<SkippedDuplicate> RemoveDuplicates(TrackList &list, std::size_t first,
                                               DuplicateFinder &finder,
                                               const std::atomic<bool> *cancel = nullptr);

} // namespace storage
