#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

// The duplicate rule over one list and one player. A source duplicates a Pending entry whose
// source is the same file (device and inode, whatever path names it), or a track on the player
// (an OnPlayer entry) that holds it: for a source copied as it is, the same bytes (the sizes
// first; the contents only for equal sizes, the player's file read relative to the session's
// root folder); for a source converted on Write, SameTags. What it reads is remembered for its
// lifetime: one drop, one command.
class DuplicateFinder {
public:
  explicit DuplicateFinder(const PlayerSession &session);

  // What `candidate` duplicates in `list`: a Pending entry before index `before`, else the
  // first OnPlayer entry not marked in `taken` (one flag per entry, when given).
  std::optional<Duplicate> find(const TrackList &list, const TrackEntry &candidate,
                                std::size_t before, const std::vector<bool> *taken = nullptr);

  // True when the player track `track` (an OnPlayer entry) holds `candidate`.
  bool holds(const TrackEntry &track, const TrackEntry &candidate);

  // True when the two Pending entries' sources are one file.
  bool sameSource(const TrackEntry &a, const TrackEntry &b);

private:
  std::optional<platform::SourceInfo> source(const std::string &path);
  int64_t trackSize(const std::string &name);

  platform::Folder music_;
  std::map<std::string, std::optional<platform::SourceInfo>> sources_;
  std::map<std::string, int64_t> trackSizes_;
};

// A file left out of an add because it was there already.
struct SkippedDuplicate {
  std::string source;   // its path
  std::string existing; // the Pending entry's path, or the name of the track on the player
  bool onPlayer = false;
};

// Takes out of `list` each entry from index `first` on that duplicates an entry before it or a
// track on the player, and returns them in list order.
std::vector<SkippedDuplicate> RemoveDuplicates(TrackList &list, std::size_t first,
                                               DuplicateFinder &finder);

} // namespace storage
