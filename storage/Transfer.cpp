#include "Transfer.h"

#include "Playlist.h"
#include "TrackList.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"

#include <algorithm>
#include <set>

namespace {

// Replaces the player's playlist through a new file that is flushed and renamed over it, so that
// a pulled drive leaves the old or the new list, never a part of one.
bool writePlaylist(const std::string &playerRoot, const std::vector<std::string> &names) {
  const std::string path = platform::playerPath(playerRoot, "", kPlaylistName);
  return !path.empty() && platform::replaceFile(path, PlaylistBytes(names));
}

int64_t sourceSize(const std::string &source) {
  auto found = platform::lookupEntry(source);
  return found && !found->isFolder ? found->size : 0;
}

} // namespace

bool CopyTrackFile(const std::string &source, const std::string &target,
                   const std::function<void(int64_t)> &progress) {
  return platform::copyFile(source, target, progress);
}

WriteResult Write(TrackList &list, const std::string &playerRoot, const LabelSettings &label,
                  const WriteProgressFn &progress) {
  WriteResult result;
  // A root folder that is gone is not made again: that would write onto the file system below.
  const auto root = platform::lookupEntry(playerRoot);
  if (!root || !root->isFolder) {
    result.capacity = UpdateCapacity(list, playerRoot);
    for (std::size_t i = 0; i < list.count(); ++i)
      if (list.at(i).isPending()) result.leftPending.push_back(i);
    return result;
  }
  platform::createFolders(platform::playerPath(playerRoot, kInfoFolder));
  platform::createFolders(platform::playerPath(playerRoot, kMusicFolder));

  // The sizes are taken before anything is copied, for the progress figures.
  std::vector<int64_t> sizes(list.count(), 0);
  WriteProgress step;
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (!list.at(i).isPending()) continue;
    sizes[i] = sourceSize(list.at(i).caption);
    step.bytesTotal += sizes[i];
    ++step.fileCount;
  }

  // A name the list still shows on the player is never given again, even when its file is
  // missing: two entries would share one file, and a failed copy would delete the other's record.
  std::set<std::string> taken;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (!list.at(i).isPending()) taken.insert(list.at(i).caption);

  // The entries this pass put on the player, to take back when the playlist cannot be written.
  struct Transferred {
    std::size_t index;
    std::size_t playlistPosition;
    std::string source;
  };
  std::vector<Transferred> transferred;

  std::vector<std::string> names;
  int64_t bytesBefore = 0; // of the files handled before this one
  for (std::size_t i = 0; i < list.count(); ++i) {
    const TrackEntry &entry = list.at(i);
    if (!entry.isPending()) {
      names.push_back(entry.caption);
      continue;
    }
    ++step.fileIndex;
    step.bytesCopied = bytesBefore;
    if (progress) progress(step);

    auto name = NextFreeTrackName(playerRoot, taken);
    bool copied = false;
    if (name) {
      const std::string record = platform::playerPath(playerRoot, kInfoFolder, *name);
      const std::string audio = platform::playerPath(playerRoot, kMusicFolder, *name);
      // A record that cannot be written is left out; the track is copied all the same.
      WriteTrackInfo(entry.attributes, record, label);
      copied = CopyTrackFile(entry.caption, audio, [&](int64_t done) {
        if (!progress) return;
        step.bytesCopied = bytesBefore + std::min(done, sizes[i]);
        progress(step);
      });
      if (!copied) {
        // Nothing of a failed copy stays on the player, so its name stays free.
        platform::deleteFile(audio);
        platform::deleteFile(record);
      }
    }
    bytesBefore += sizes[i];
    if (!copied) {
      result.leftPending.push_back(i);
      continue;
    }
    transferred.push_back({i, names.size(), entry.caption});
    list.setAttribute(i, Attribute::Status, std::string(kOnPlayerWord));
    list.setCaption(i, *name);
    names.push_back(*name);
    result.namesGiven.push_back(*name);
  }

  result.playlistWritten = writePlaylist(playerRoot, names);
  // A playlist that cannot be written (the last copies took its room, or it is no file) would
  // leave this pass's tracks on the player but named nowhere. They are taken back, the last
  // one first, until the playlist can be written; each is Pending again under its source path.
  while (!result.playlistWritten && !transferred.empty()) {
    const Transferred &t = transferred.back();
    const std::string &name = names[t.playlistPosition];
    platform::deleteFile(platform::playerPath(playerRoot, kMusicFolder, name));
    platform::deleteFile(platform::playerPath(playerRoot, kInfoFolder, name));
    list.setCaption(t.index, t.source);
    list.setAttribute(t.index, Attribute::Status, std::string(kPendingWord));
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(t.playlistPosition));
    result.namesGiven.pop_back();
    result.leftPending.push_back(t.index);
    transferred.pop_back();
    result.playlistWritten = writePlaylist(playerRoot, names);
  }
  std::sort(result.leftPending.begin(), result.leftPending.end());
  result.capacity = UpdateCapacity(list, playerRoot);
  return result;
}

CapacityReport Kill(TrackList &list, const std::string &playerRoot) {
  const auto root = platform::lookupEntry(playerRoot);
  const bool playerPresent = root && root->isFolder;
  std::vector<std::string> kept;
  std::vector<bool> removed(list.count(), false);
  for (std::size_t i = 0; i < list.count(); ++i) {
    const TrackEntry &entry = list.at(i);
    if (!entry.selected) {
      if (!entry.isPending()) kept.push_back(entry.caption);
      continue;
    }
    if (!entry.isPending() && platform::isPlainFileName(entry.caption)) {
      const std::string audio = platform::playerPath(playerRoot, kMusicFolder, entry.caption);
      // A track whose file is already gone from a player that is there counts as deleted, so
      // that a playlist name without its file can be taken out of the list.
      const bool gone = !audio.empty() && !platform::lookupEntry(audio) && playerPresent;
      if (!gone && (audio.empty() || !platform::deleteFile(audio))) {
        kept.push_back(entry.caption); // stays, selected, and stays in the playlist
        continue;
      }
      platform::deleteFile(platform::playerPath(playerRoot, kInfoFolder, entry.caption));
    }
    removed[i] = true;
  }
  // All at once: one entry at a time would cost the whole list per removal.
  list.removeMarked(removed);
  writePlaylist(playerRoot, kept);
  return UpdateCapacity(list, playerRoot);
}

void Up(TrackList &list) {
  for (std::size_t i = 1; i < list.count(); ++i)
    if (list.at(i).selected && !list.at(i - 1).selected) list.swap(i, i - 1);
}

void Down(TrackList &list) {
  for (std::size_t i = list.count(); i-- > 1;)
    if (list.at(i - 1).selected && !list.at(i).selected) list.swap(i - 1, i);
}
