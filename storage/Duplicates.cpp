/*
 * Finds out whether a source to be added is already in the list or on the player, and takes out
 * those that are. A finder caches what is looked up about sources and tracks, and an index built
 * on it groups one list's entries by source identity, size and tags. RemoveDuplicates fills the
 * cache, indexes the entries before the new ones, then walks the new ones in order, counting in
 * each one it keeps. File contents are compared only after the sizes match.
 */
#include "Duplicates.h"

#include <algorithm>
#include <cstdlib>

#include "Playlist.h"
#include "PlayerSession.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/SameFile.h"
#include "platform/WorkerPool.h"

namespace storage {
namespace {

// Title, artist and album, each with its length in front: the bytes SameTags compares.
std::string tagKey(const TrackAttributes &attributes) {
  // The lengths keep field borders apart: title "ab" with artist "c" gives "2:ab1:c", while "a"
  // with "bc" gives "1:a2:bc".
  std::string key;
  for (std::size_t a : {Attribute::Title, Attribute::Artist, Attribute::Album}) {
    key += std::to_string(attributes[a].size());
    key += ':';
    key += attributes[a];
  }
  return key;
}

} // namespace

bool SameTags(const TrackAttributes &source, const TrackAttributes &track) {
  using namespace Attribute;
  if (source[Title].empty()) return false; // nothing to tell two files apart by
  for (std::size_t a : {Title, Artist, Album})
    if (source[a] != track[a]) return false;
  const auto x = platform::parseInteger(source[Duration]);
  const auto y = platform::parseInteger(track[Duration]);
  // Durations of 200 and 201 match, 200 and 202 do not; one that does not parse on either side
  // rules the match out.
  return x && y && std::abs(int64_t{*x} - int64_t{*y}) <= 1;
}

DuplicateFinder::DuplicateFinder(const PlayerSession &session) {
  // Without an open root folder `music_` stays closed, and copied sources then match no track;
  // converted ones are still compared by tags.
  if (session.rootFolder().isOpen()) music_.openChild(session.rootFolder(), kMusicFolder);
}

std::optional<platform::SourceInfo> DuplicateFinder::source(const std::string &path) {
  auto it = sources_.find(path);
  // An empty result is cached too, so a path that gave nothing is not looked up again.
  if (it == sources_.end()) it = sources_.emplace(path, platform::sourceInfo(path)).first;
  return it->second;
}

void DuplicateFinder::prefetch(const std::vector<std::string> &paths) {
  std::vector<const std::string *> missing;
  // The empty placeholder makes a path listed twice count as missing only once.
  for (const std::string &path : paths)
    if (sources_.try_emplace(path).second) missing.push_back(&path);
  constexpr std::size_t kSlice = 64;
  platform::OrderedRunOptions options;
  options.jobsPerThread = 2;
  // With 130 missing paths, (130 + 63) / 64 gives 3 slices, of 64, 64 and 2 paths. The slice jobs
  // only return their results; the map is written in the second callback.
  platform::RunInOrder<std::vector<std::optional<platform::SourceInfo>>>(
      (missing.size() + kSlice - 1) / kSlice,
      [&](std::size_t s) {
        std::vector<std::optional<platform::SourceInfo>> infos;
        for (std::size_t i = s * kSlice; i < std::min(missing.size(), (s + 1) * kSlice); ++i)
          infos.push_back(platform::sourceInfo(*missing[i]));
        return infos;
      },
      [&](std::size_t s, std::vector<std::optional<platform::SourceInfo>> &&infos) {
        for (std::size_t k = 0; k < infos.size(); ++k)
          sources_[*missing[s * kSlice + k]] = infos[k];
        return true;
      },
      options);
}

void DuplicateFinder::know(const std::string &path, const platform::FileStamp &stamp) {
  // A path already cached keeps its entry, even an empty one, so this spares a lookup only when it
  // comes before `prefetch` or `source` for that path.
  sources_.emplace(path, platform::SourceInfo{stamp.identity, stamp.size});
}

int64_t DuplicateFinder::trackSize(const std::string &name) {
  auto it = trackSizes_.find(name);
  if (it == trackSizes_.end()) it = trackSizes_.emplace(name, music_.sizeOf(name)).first;
  return it->second;
}

bool DuplicateFinder::holds(const TrackEntry &track, const TrackEntry &candidate) {
  if (candidate.convert) return SameTags(candidate.attributes, track.attributes);
  if (!music_.isOpen() || !platform::isPlainFileName(track.caption)) return false;
  const auto s = source(candidate.caption);
  if (!s || s->size != trackSize(track.caption)) return false;
  // A comparison that gives no answer counts as different, so the candidate is kept.
  return platform::sameBytes(music_, track.caption, candidate.caption).value_or(false);
}

DuplicateIndex::DuplicateIndex(DuplicateFinder &finder, const TrackList &list,
                               std::size_t pendingBefore)
    : finder_(finder), list_(list) {
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < pendingBefore && i < list.count(); ++i)
    if (list.at(i).isPending()) sources.push_back(list.at(i).caption);
  // Must come before the loop below, whose `addPending` calls then find each identity in the
  // cache.
  finder.prefetch(sources);
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (!list.at(i).isPending())
      onPlayer_.push_back(i);
    else if (i < pendingBefore)
      addPending(i);
  }
}

void DuplicateIndex::addPending(std::size_t index) {
  if (const auto s = finder_.source(list_.at(index).caption))
    pending_.emplace(s->identity, index); // the first entry of a source stays
}

void DuplicateIndex::indexSizes() {
  sizesIndexed_ = true;
  for (std::size_t i : onPlayer_) {
    const std::string &name = list_.at(i).caption;
    if (!platform::isPlainFileName(name)) continue;
    // A track with a negative size is left out and so never reaches the byte comparison.
    if (const int64_t size = finder_.trackSize(name); size >= 0) bySize_[size].push_back(i);
  }
}

std::optional<Duplicate> DuplicateIndex::find(const TrackEntry &candidate,
                                              const std::vector<bool> *taken) {
  const auto source = finder_.source(candidate.caption);
  if (source)
    if (auto it = pending_.find(source->identity); it != pending_.end())
      return Duplicate{false, it->second};
  // Entries beyond the end of `taken` count as free, so a shorter vector is allowed.
  auto free = [&](std::size_t i) { return !taken || i >= taken->size() || !(*taken)[i]; };
  if (candidate.convert) {
    if (candidate.attributes[Attribute::Title].empty()) return std::nullopt;
    // Built at the first converted candidate with a title, so a run without one never pays for it.
    if (!tagsIndexed_) {
      tagsIndexed_ = true;
      for (std::size_t i : onPlayer_)
        byTags_[tagKey(list_.at(i).attributes)].push_back(i);
    }
    const auto it = byTags_.find(tagKey(candidate.attributes));
    if (it == byTags_.end()) return std::nullopt;
    // The key leaves out the duration, so SameTags decides: with tracks of 200 and 215 seconds
    // under one key, a candidate of 214 skips the first and matches the second.
    for (std::size_t i : it->second)
      if (free(i) && SameTags(candidate.attributes, list_.at(i).attributes))
        return Duplicate{true, i};
    return std::nullopt;
  }
  if (!source || !finder_.music_.isOpen()) return std::nullopt;
  if (!sizesIndexed_) indexSizes();
  const auto it = bySize_.find(source->size);
  if (it == bySize_.end()) return std::nullopt;
  for (std::size_t i : it->second)
    if (free(i) &&
        platform::sameBytes(finder_.music_, list_.at(i).caption, candidate.caption).value_or(false))
      return Duplicate{true, i};
  return std::nullopt;
}

std::optional<SkippedDuplicate> DuplicateIndex::takeOutIfDuplicate(TrackList &list,
                                                                   std::size_t index) {
  // `list` must be the one the index was built over, since `addPending` reads the same position
  // through `list_`.
  const TrackEntry &entry = list.at(index);
  const auto found = find(entry);
  if (!found) {
    addPending(index);
    return std::nullopt;
  }
  // Copies the texts before `removeAt`, which ends the life of what `entry` refers to.
  SkippedDuplicate skipped{entry.caption, list.at(found->index).caption, found->onPlayer};
  list.removeAt(index);
  return skipped;
}

std::vector<SkippedDuplicate> RemoveDuplicates(TrackList &list, std::size_t first,
                                               DuplicateFinder &finder,
                                               const std::atomic<bool> *cancel) {
  std::vector<SkippedDuplicate> skipped;
  std::vector<std::string> candidates;
  for (std::size_t i = first; i < list.count(); ++i)
    if (list.at(i).isPending()) candidates.push_back(list.at(i).caption);
  finder.prefetch(candidates);
  DuplicateIndex index(finder, list, first);
  // Duplicates are only marked during the walk: removing one at once would shift later entries and
  // spoil the positions the index holds.
  std::vector<bool> marks(list.count(), false);
  for (std::size_t i = first; i < list.count(); ++i) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    const TrackEntry &entry = list.at(i);
    if (!entry.isPending()) continue;
    const auto found = index.find(entry);
    if (!found) {
      index.addPending(i);
      continue;
    }
    skipped.push_back({entry.caption, list.at(found->index).caption, found->onPlayer});
    marks[i] = true;
  }
  // After a cancel the entries not reached are still unmarked, so they stay in the list.
  list.removeMarked(marks);
  return skipped;
}

} // namespace storage
