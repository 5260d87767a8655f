/*
 * Rewrites the INFO records of selected tracks already on the player, using the given label
 * settings; audio files and playlist are not written.
 */
#include "PlayerSession.h"

#include "SessionParts.h"
#include "TrackList.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace storage {

RelabelResult PlayerSession::Relabel(TrackList &list, const LabelSettings &label) {
  RelabelResult r;
  if (!usable(r.outcome)) return r;
  Playlist current;
  if (!readPlaylist(current, r.outcome)) return r;
  // A stale list has just been read again, so nothing is rewritten from it.
  if (!checkBaseline(list, r.outcome, current)) return r;
  platform::Folder info;
  platform::IoResult opened = folder_.makeFolder(kInfoFolder);
  if (opened.ok()) opened = info.openChild(folder_, kInfoFolder);
  if (!opened.ok()) {
    r.outcome.refusal = Refusal::CannotWrite;
    r.outcome.detail = withReason(kInfoFolder, opened);
    return r;
  }
  for (std::size_t i = 0; i < list.count(); ++i) {
    const TrackEntry &entry = list.at(i);
    if (!entry.selected || entry.isPending()) continue;
    if (!platform::isPlainFileName(entry.caption)) {
      r.outcome.problems.push_back({entry.caption, "is no track name of the player"});
      continue;
    }
    // Each record is written under a temporary name and then replaces the old one, so a failed
    // write leaves the old record standing.
    auto [temporary, io] =
        writeTemporary(info, [&](int fd) { return WriteTrackInfo(entry.attributes, fd, label); });
    if (io.ok()) io = info.rename(temporary, entry.caption, true);
    if (!io.ok()) {
      if (!temporary.empty()) info.remove(temporary);
      r.outcome.problems.push_back({entry.caption, withReason("its record cannot be written", io)});
      continue;
    }
    ++r.rewritten;
  }
  // One flush of INFO covers all the renames; if it fails, the rewritten count still stands.
  if (r.rewritten > 0) {
    if (platform::IoResult io = info.sync(); !io.ok())
      r.outcome.problems.push_back({std::string(kInfoFolder), withReason("cannot be flushed", io)});
  }
  return r;
}

} // namespace storage
