#include "PlayerSession.h"

#include <cerrno>
#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "Playlist.h"
#include "SessionParts.h"
#include "Sources.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace storage {

PlayerSession::PlayerSession(std::string root) : root_(std::move(root)) {
  // No folder at all (no drive chosen) has no system error behind it.
  if (!root_.empty()) openError_ = folder_.open(root_);
  if (folder_.isOpen()) identity_ = folder_.identity();
}

bool PlayerSession::tryLock() {
  if (!locked_ && folder_.isOpen()) {
    lockError_ = folder_.tryLock();
    locked_ = lockError_.ok();
    if (locked_ && stillThere()) finishJournal();
  }
  return locked_;
}

bool PlayerSession::lock(std::chrono::milliseconds wait, const std::function<bool()> &idle) {
  const auto until = Clock::now() + wait;
  while (!tryLock()) {
    if (!folder_.isOpen() || Clock::now() >= until) return false;
    // Only a lock held by another program goes away by waiting.
    if (lockError_.error != EWOULDBLOCK && lockError_.error != EAGAIN) return false;
    if (idle && !idle()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void PlayerSession::unlock() {
  if (locked_) folder_.unlock();
  locked_ = false;
}

bool PlayerSession::stillThere() const {
  return identity_ && platform::identityOf(root_) == identity_;
}

bool PlayerSession::usable(Outcome &outcome) const {
  if (!folder_.isOpen()) {
    outcome.refusal = Refusal::NoPlayer;
    outcome.detail = openError_.text();
  } else if (!stillThere()) {
    outcome.refusal = Refusal::PlayerGone;
  } else if (!locked_) {
    outcome.refusal = Refusal::Busy;
  }
  return outcome.refusal == Refusal::None;
}

std::size_t PlayerSession::musicTrackCount() const {
  platform::Folder music;
  if (!music.openChild(folder_, kMusicFolder).ok()) return 0;
  std::size_t n = 0;
  if (auto names = music.list())
    for (const std::string &name : *names)
      if (TrackNumber(name) && music.holdsFile(name)) ++n;
  return n;
}

bool PlayerSession::readPlaylist(Playlist &playlist, Outcome &outcome, bool forClean) const {
  platform::ReadResult read = folder_.readFile(kPlaylistName, kPlaylistReadBound);
  playlist.exists = read.exists;
  if (read.exists && !read.io.ok()) {
    outcome.refusal = Refusal::PlaylistUnreadable;
    outcome.detail = read.io.text();
    return false;
  }
  // A playlist some other program wrote, that we cannot read as the player would: replacing it
  // would drop the tracks it names.
  if (auto fault = PlaylistFault(read.bytes); read.exists && fault) {
    outcome.refusal = Refusal::PlaylistUnreadable;
    outcome.detail = *fault;
    return false;
  }
  // No names at all beside tracks in MUSIC: a playlist lost or emptied by someone else. A new
  // one would leave those tracks out; Clean decides for itself.
  if (read.bytes.empty() && !forClean)
    if (const std::size_t tracks = musicTrackCount(); tracks > 0) {
      outcome.refusal = Refusal::PlaylistUnreadable;
      outcome.detail = std::string(read.exists ? "it is empty" : "it is missing") +
                       " while MUSIC holds " + std::to_string(tracks) + " track file(s)";
      return false;
    }
  if (!read.exists) return true; // no playlist: an empty list
  playlist.truncated = read.truncated;
  playlist.names = ParsePlaylist(read.bytes);
  playlist.bytes = std::move(read.bytes);
  return true;
}

bool PlayerSession::lockHeldElsewhere() {
  if (locked_) return false;
  if (!tryLock()) return true;
  return false;
}

platform::IoResult
PlayerSession::reloadKeepingPending(TrackList &list, const Playlist &playlist,
                                    const std::function<const Listing &()> &listing,
                                    const EntryHook *hook) {
  // Each name is found among MUSIC's entries as the player finds it (letter case aside) and
  // opened in the folder as opened, never through a link: a name that is no entry there (one
  // that climbs out of MUSIC, too) names no file and its entry keeps empty attributes. The
  // files are analysed on worker threads. Names written as the Write writes them are opened as
  // they stand while MUSIC is still being listed, and checked against the listing afterwards:
  // an entry whose name the listing does not hold as it stands is made again from the name the
  // listing gives (a file system that ignores letter case opened another entry's file).
  platform::Folder music;
  const platform::IoResult opened = music.openChild(folder_, kMusicFolder);
  static const std::vector<std::string> kNoEntries;
  std::optional<FolderNames> files;
  const auto names = [&]() -> const FolderNames & {
    if (!files) {
      const Listing &l = listing();
      files.emplace(l.music ? &*l.music : &kNoEntries);
    }
    return *files;
  };
  const auto found = [&](const std::string &name) {
    std::optional<std::string> actual;
    if (platform::isPlainFileName(name)) actual = names().find(name);
    return platform::FileName(music.descriptor(), actual.value_or(std::string()));
  };
  const auto asItStands = [&](const std::string &name) {
    return opened.ok() && WrittenTrackNumber(name) != 0;
  };
  std::vector<platform::FileName> tracks;
  tracks.reserve(playlist.names.size());
  for (const std::string &name : playlist.names)
    tracks.push_back(asItStands(name) ? platform::FileName(music.descriptor(), name) : found(name));
  // Each entry is made in its place on the thread that analysed its file.
  std::vector<TrackEntry> entries;
  entries.reserve(playlist.names.size() + list.count());
  entries.resize(playlist.names.size());
  if (hook && hook->reading) hook->reading(entries.size());
  const auto make = [&](TrackEntry &entry, std::size_t i, AnalysedTrack &&track) {
    entry.attributes = std::move(track.attributes);
    entry.attributes[Attribute::Status] = std::string(kOnPlayerWord);
    entry.caption = playlist.names[i];
  };
  const auto tell = [&](std::size_t i) {
    if (hook && hook->made) hook->made(i, entries[i]);
  };
  AnalyseTracksInPlace(tracks, [&](std::size_t i, AnalysedTrack &&track) {
    make(entries[i], i, std::move(track));
    tell(i);
  });
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (asItStands(playlist.names[i]) && names().find(playlist.names[i]) != playlist.names[i]) {
      TrackEntry again;
      make(again, i, AnalyseTrack(found(playlist.names[i])));
      if (again.attributes == entries[i].attributes) continue;
      entries[i] = std::move(again);
      tell(i);
    }
  for (std::size_t i = 0; i < list.count(); ++i)
    if (list.at(i).isPending()) entries.push_back(list.at(i));
  list.assign(std::move(entries));
  list.setBaseline(PlaylistBaseline{
      *identity_, playlist.exists ? std::optional<std::string>(playlist.bytes) : std::nullopt});
  return opened;
}

bool PlayerSession::checkBaseline(TrackList &list, Outcome &outcome, Playlist &current) {
  const auto &baseline = list.baseline();
  bool stale;
  if (baseline && baseline->root == *identity_) {
    stale = current.exists != baseline->playlist.has_value() ||
            (current.exists && current.bytes != *baseline->playlist);
  } else {
    // A list read elsewhere may only start a new player here.
    stale = current.exists || !onPlayerNames(list).empty();
  }
  if (stale) {
    // A device that stopped answering is no change of the playlist: the flush says so.
    if (platform::IoResult io = folder_.syncVolume(); !io.ok()) {
      outcome.refusal = Refusal::CannotWrite;
      outcome.detail = withReason(kPlaylistName, io);
      return false;
    }
    // The reload reads MUSIC's names only, and lists it when it needs them.
    Listing listing;
    reloadKeepingPending(list, current, [&]() -> const Listing & {
      listing.music = listFolder(kMusicFolder);
      return listing;
    });
    outcome.refusal = current.truncated ? Refusal::PlaylistTooLong : Refusal::Stale;
    return false;
  }
  if (current.truncated) {
    outcome.refusal = Refusal::PlaylistTooLong;
    return false;
  }
  return true;
}

platform::IoResult PlayerSession::commitPlaylist(const std::vector<std::string> &names,
                                                 TrackList &list, bool endsJournal) {
  return commitPlaylist(stagePlaylist(PlaylistBytes(names), true), list, endsJournal);
}

platform::IoResult PlayerSession::commitPlaylist(NewPlaylist staged, TrackList &list,
                                                 bool endsJournal) {
  std::string bytes = staged.bytes;
  if (platform::IoResult io = installPlaylist(std::move(staged), endsJournal); !io.ok()) return io;
  list.setBaseline(PlaylistBaseline{*identity_, std::move(bytes)});
  return {};
}

platform::IoResult PlayerSession::storePlaylist(const std::string &bytes, bool endsJournal) {
  return installPlaylist(stagePlaylist(bytes, true), endsJournal);
}

// The new playlist under a temporary name; with `flush` its data is on the device when this
// returns, else a flush of the volume must bring it there before it is installed.
PlayerSession::NewPlaylist PlayerSession::stagePlaylist(const std::string &bytes, bool flush) {
  NewPlaylist staged{{}, bytes, {}};
  std::tie(staged.temporary, staged.io) = writeTemporary(folder_, bytes, flush);
  if (!staged.io.ok() && !staged.temporary.empty()) {
    folder_.remove(staged.temporary);
    staged.temporary.clear();
  }
  return staged;
}

// The new playlist goes to a temporary file that is flushed, then takes R2.OR's place by an
// exchange, so that the old playlist keeps its clusters until the new one and its entry are on
// the device (a rename over R2.OR frees the old file at once, and on FAT the freed clusters can
// reach the device before the new entry). Where the file system cannot exchange, the rename
// replaces R2.OR and the whole volume is flushed right after it. `staged` is on the device.
platform::IoResult PlayerSession::installPlaylist(NewPlaylist staged, bool endsJournal) {
  const std::string temporary = std::move(staged.temporary);
  platform::IoResult io = staged.io;
  bool exchanged = false;
  if (io.ok()) {
    io = folder_.exchange(temporary, kPlaylistName);
    exchanged = io.ok();
    if (io.error == ENOENT) // no R2.OR yet
      io = folder_.rename(temporary, kPlaylistName, false);
    else if (io.error == EINVAL || io.error == ENOSYS || io.error == EOPNOTSUPP)
      io = folder_.rename(temporary, kPlaylistName, true);
    if (io.ok()) io = folder_.syncFile(kPlaylistName);
    if (io.ok()) io = exchanged ? folder_.syncFile(temporary) : folder_.syncVolume();
    if (!io.ok() && exchanged) {
      // Not on the device: the old playlist takes its name back.
      if (!folder_.exchange(temporary, kPlaylistName).ok()) exchanged = false;
    }
  }
  if (!io.ok()) {
    if (!temporary.empty()) folder_.remove(temporary);
    return io;
  }
  // The old playlist, then the journal, go; a crash before they are flushed leaves files that
  // the next holder of the lock removes.
  if (exchanged) folder_.remove(temporary);
  if (endsJournal) folder_.remove(kJournalName);
  if (exchanged || endsJournal) folder_.sync();
  return {};
}

const std::optional<std::vector<std::string>> &
PlayerSession::Listing::of(std::string_view child) const {
  return child == kMusicFolder ? music : info;
}

std::optional<std::vector<std::string>> PlayerSession::listFolder(std::string_view child) const {
  platform::Folder sub;
  if (!sub.openChild(folder_, child).ok()) return std::nullopt;
  return sub.list();
}

PlayerSession::Listing PlayerSession::listFolders() const {
  return {listFolder(kMusicFolder), listFolder(kInfoFolder)};
}

void PlayerSession::removeTemporaries(const Listing &listing) {
  if (!locked_) return;
  // A crash inside a playlist's exchange on FAT can leave the temporary entry pointing at
  // R2.OR's own clusters; deleting it would free them, so such a file stays.
  auto sweep = [this](const platform::Folder &folder, const std::vector<std::string> &names) {
    bool removed = false;
    for (const std::string &name : names)
      if (isTemporary(name) &&
          !(&folder == &folder_ && folder.sharesClusters(name, kPlaylistName)) &&
          folder.remove(name).ok())
        removed = true;
    if (removed) folder.sync(); // its entries before the freed clusters
  };
  if (const auto names = folder_.list()) sweep(folder_, *names);
  for (std::string_view child : {kMusicFolder, kInfoFolder}) {
    // A folder is opened again only for a temporary its listing shows.
    const auto &names = listing.of(child);
    if (!names || std::none_of(names->begin(), names->end(), isTemporary)) continue;
    platform::Folder sub;
    if (sub.openChild(folder_, child).ok()) sweep(sub, *names);
  }
}

CapacityReport PlayerSession::Capacity(const TrackList &list) const {
  // A folder that the path no longer names (the drive went away) is not measured.
  if (!folder_.isOpen() || !stillThere())
    return UpdateCapacity(list, platform::VolumeSpace{.error = folder_.isOpen() ? ENODEV : 0});
  CapacityReport r = UpdateCapacity(list, folder_.space());
  r.unmeasurable = !r.measured;
  return r;
}

RefreshResult PlayerSession::Refresh(TrackList &list, const EntryHook *hook) {
  RefreshResult r;
  Playlist playlist;
  // Leftovers of an interrupted Write go only when no other program is at work on the player;
  // taking the lock first also finishes an interrupted commit before the playlist is read.
  const bool lockedHere = !locked_ && folder_.isOpen() && tryLock();
  takeRecoveryProblems(r.outcome);
  const bool there = folder_.isOpen() && stillThere();
  if (!there) {
    r.outcome.refusal = folder_.isOpen() ? Refusal::PlayerGone : Refusal::NoPlayer;
    r.outcome.detail = openError_.text();
  }
  if (!there || !readPlaylist(playlist, r.outcome)) {
    if (lockedHere) unlock();
    list.assign({}); // Pending entries go too, as always
    list.setBaseline(std::nullopt);
    r.capacity = Capacity(list);
    return r;
  }
  // MUSIC and INFO are listed once for all the steps below, on a thread of their own while
  // the tracks are read; where no thread can start, here.
  Listing listing;
  std::exception_ptr listingError;
  std::jthread lister;
  try {
    lister = std::jthread([&] {
      try {
        listing = listFolders();
      } catch (...) {
        listingError = std::current_exception();
      }
    });
  } catch (const std::system_error &) {
    listing = listFolders();
  }
  const auto listed = [&]() -> const Listing & {
    if (lister.joinable()) lister.join();
    if (listingError) std::rethrow_exception(std::exchange(listingError, nullptr));
    return listing;
  };
  list.assign({});
  if (const platform::IoResult music = reloadKeepingPending(list, playlist, listed, hook);
      !music.ok() && music.error != ENOENT)
    r.outcome.problems.push_back(
        {std::string(kMusicFolder),
         withReason("is no folder of the player (a link?); its tracks are not read", music)});
  if (playlist.truncated) r.outcome.refusal = Refusal::PlaylistTooLong;
  listed();
  // Leftovers of an interrupted Write go only when no other program is at work on the player;
  // while one is, the files it has not yet listed are no leftovers either.
  if (locked_)
    removeTemporaries(listing);
  else
    r.otherWriting = true;
  if (lockedHere) unlock();
  if (!playlist.truncated && !r.otherWriting)
    r.unlisted = unlistedFiles(playlist.names, nullptr, listing).size();
  r.capacity = Capacity(list);
  return r;
}

std::vector<std::string> PlayerSession::unlistedFiles(const std::vector<std::string> &names,
                                                      int64_t *bytes,
                                                      const Listing &listing) const {
  // The track numbers the playlist names, in any letter case; other names hold no file.
  std::array<bool, kMaxTrackNumber + 1> listed{};
  for (const auto &name : names)
    listed[static_cast<std::size_t>(TrackNumber(name))] = true;
  std::vector<std::string> out;
  for (std::string_view child : {kMusicFolder, kInfoFolder}) {
    if (!listing.of(child)) continue;
    platform::Folder sub; // for the sizes: a file whose folder cannot be opened counts none
    const bool sized = bytes && sub.openChild(folder_, child).ok();
    // The few names left, in order.
    std::vector<std::string_view> left;
    for (const std::string &name : *listing.of(child))
      if (const int number = TrackNumber(name); number && !listed[static_cast<std::size_t>(number)])
        left.push_back(name);
    std::sort(left.begin(), left.end());
    for (std::string_view name : left) {
      out.push_back(std::string(child) + "/" + std::string(name));
      if (sized) *bytes += sub.sizeOf(name);
    }
  }
  return out;
}

PlayerSession::DirectResult PlayerSession::WriteIfFits(TrackList &list, const LabelSettings &label,
                                                       const WriteOptions &options,
                                                       bool writeUnmeasured) {
  DirectResult d;
  const CapacityReport capacity = Capacity(list);
  d.fits = capacity.fits || (!capacity.measured && writeUnmeasured);
  if (d.fits) {
    d.write = Write(list, label, options);
  } else {
    if (list.count() > 0) list.removeAt(list.count() - 1);
    d.write.capacity = Capacity(list);
  }
  return d;
}

platform::CopyResult CopyTrackFile(const std::string &source, int target,
                                   const std::function<void(int64_t)> &progress,
                                   const std::optional<platform::FileStamp> &stamp) {
  return platform::copyInto(source, target, progress, stamp);
}

RefreshResult Refresh(TrackList &list, const std::string &playerRoot) {
  PlayerSession session(playerRoot);
  return session.Refresh(list);
}

WriteResult Write(TrackList &list, const std::string &playerRoot, const LabelSettings &label,
                  const WriteOptions &options) {
  PlayerSession session(playerRoot);
  session.tryLock();
  return session.Write(list, label, options);
}

KillResult Kill(TrackList &list, const std::string &playerRoot) {
  PlayerSession session(playerRoot);
  session.tryLock();
  return session.Kill(list);
}

void Up(TrackList &list) {
  for (std::size_t i = 1; i < list.count(); ++i)
    if (list.at(i).selected && !list.at(i - 1).selected) list.swap(i, i - 1);
}

void Down(TrackList &list) {
  for (std::size_t i = list.count(); i-- > 1;)
    if (list.at(i - 1).selected && !list.at(i).selected) list.swap(i - 1, i);
}

} // namespace storage
