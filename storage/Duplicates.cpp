#include "Duplicates.h"

#include <cstdlib>

#include "Playlist.h"
#include "PlayerSession.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/SameFile.h"

namespace storage {

bool SameTags(const TrackAttributes &source, const TrackAttributes &track) {
  using namespace Attribute;
  if (source[Title].empty()) return false; // nothing to tell two files apart by
  for (std::size_t a : {Title, Artist, Album})
    if (source[a] != track[a]) return false;
  const auto x = platform::parseInteger(source[Duration]);
  const auto y = platform::parseInteger(track[Duration]);
  return x && y && std::abs(int64_t{*x} - int64_t{*y}) <= 1;
}

DuplicateFinder::DuplicateFinder(const PlayerSession &session) {
  if (session.rootFolder().isOpen()) music_.openChild(session.rootFolder(), kMusicFolder);
}

std::optional<platform::SourceInfo> DuplicateFinder::source(const std::string &path) {
  auto it = sources_.find(path);
  if (it == sources_.end()) it = sources_.emplace(path, platform::sourceInfo(path)).first;
  return it->second;
}

int64_t DuplicateFinder::trackSize(const std::string &name) {
  auto it = trackSizes_.find(name);
  if (it == trackSizes_.end()) it = trackSizes_.emplace(name, music_.sizeOf(name)).first;
  return it->second;
}

bool DuplicateFinder::sameSource(const TrackEntry &a, const TrackEntry &b) {
  const auto x = source(a.caption);
  const auto y = source(b.caption);
  return x && y && x->identity == y->identity;
}

bool DuplicateFinder::holds(const TrackEntry &track, const TrackEntry &candidate) {
  if (candidate.convert) return SameTags(candidate.attributes, track.attributes);
  if (!music_.isOpen() || !platform::isPlainFileName(track.caption)) return false;
  const auto s = source(candidate.caption);
  if (!s || s->size != trackSize(track.caption)) return false;
  return platform::sameBytes(music_, track.caption, candidate.caption).value_or(false);
}

std::optional<Duplicate> DuplicateFinder::find(const TrackList &list, const TrackEntry &candidate,
                                               std::size_t before, const std::vector<bool> *taken) {
  for (std::size_t i = 0; i < before && i < list.count(); ++i)
    if (list.at(i).isPending() && sameSource(list.at(i), candidate)) return Duplicate{false, i};
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (list.at(i).isPending() || (taken && i < taken->size() && (*taken)[i])) continue;
    if (holds(list.at(i), candidate)) return Duplicate{true, i};
  }
  return std::nullopt;
}

std::vector<SkippedDuplicate> RemoveDuplicates(TrackList &list, std::size_t first,
                                               DuplicateFinder &finder) {
  std::vector<SkippedDuplicate> skipped;
  for (std::size_t i = first; i < list.count();) {
    const TrackEntry &entry = list.at(i);
    auto found = entry.isPending() ? finder.find(list, entry, i) : std::nullopt;
    if (!found) {
      ++i;
      continue;
    }
    skipped.push_back({entry.caption, list.at(found->index).caption, found->onPlayer});
    list.removeAt(i);
  }
  return skipped;
}

} // namespace storage
