#pragma once

// Lists built by hand in a test stand for lists read from the player: these commands first take
// the player's playlist as the list's baseline, as a Refresh would have, then run the command.
#include <string>

#include "storage/PlayerSession.h"
#include "storage/TrackList.h"

inline void takeBaseline(storage::TrackList &list, const std::string &root) {
  platform::Folder folder;
  if (!folder.open(root).ok()) return;
  const platform::ReadResult r = folder.readFile("R2.OR", storage::kPlaylistReadBound);
  list.setBaseline(storage::PlaylistBaseline{
      *folder.identity(), r.exists && r.io.ok() ? std::optional(r.bytes) : std::nullopt});
}

inline storage::WriteResult write(storage::TrackList &list, const std::string &root,
                                  const storage::LabelSettings &label,
                                  const storage::WriteProgressFn &progress = {}) {
  takeBaseline(list, root);
  storage::WriteOptions options;
  options.progress = progress;
  return storage::Write(list, root, label, options);
}

inline storage::CapacityReport kill(storage::TrackList &list, const std::string &root) {
  takeBaseline(list, root);
  return storage::Kill(list, root).capacity;
}

inline storage::CapacityReport refresh(storage::TrackList &list, const std::string &root) {
  return storage::Refresh(list, root).capacity;
}
