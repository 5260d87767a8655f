#include "PlayerSession.h"

#include <cerrno>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <thread>

#include "ConversionsAhead.h"
#include "Playlist.h"
#include "Sources.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/ScopeGuard.h"

namespace storage {
namespace {

using Clock = std::chrono::steady_clock;

// Every file of ours on the player starts so; one left by a crash is removed by the next Write,
// Kill or Refresh that holds the lock.
constexpr std::string_view kTemporaryPrefix = ".r2or-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// The name an earlier version used for a playlist on its way in.
constexpr std::string_view kOldPlaylistTemporary = "R2.OR.r2or-new";

bool isTemporary(std::string_view name) {
  return (name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
          name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix &&
          name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix) ||
         name == kOldPlaylistTemporary;
}

// A new temporary file of ours in `folder` that `fill` writes (given its descriptor), flushed
// and closed: its name (empty when none was made) and what failed.
template <typename Fill>
std::pair<std::string, platform::IoResult> writeTemporary(const platform::Folder &folder,
                                                          Fill fill) {
  auto created = folder.createTemporary(kTemporaryPrefix);
  platform::IoResult io = created.io;
  if (io.ok()) io = fill(created.fd);
  if (created.fd >= 0) {
    platform::IoResult closed = platform::syncAndClose(created.fd);
    if (io.ok()) io = closed;
  }
  return {std::move(created.name), io};
}

std::pair<std::string, platform::IoResult> writeTemporary(const platform::Folder &folder,
                                                          const std::string &bytes) {
  return writeTemporary(folder, [&](int fd) { return platform::writeAll(fd, bytes); });
}

// The failure to create a track's file names the player's file, not the source.
constexpr std::string_view kCreateFailure = "its file on the player (in MUSIC) cannot be created";

std::string withReason(std::string_view what, const platform::IoResult &io) {
  return std::string(what) + ": " + io.text();
}

std::vector<std::size_t> pendingIndices(const TrackList &list) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (list.at(i).isPending()) out.push_back(i);
  return out;
}

std::vector<std::string> onPlayerNames(const TrackList &list) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (!list.at(i).isPending()) names.push_back(list.at(i).caption);
  return names;
}

// A file copied under a temporary name, waiting for its commit.
struct Staged {
  std::size_t index;
  std::string name; // the track name it gets
  std::string audioTemporary;
  std::string recordTemporary;
  std::string source;
};

// The journal of a commit in progress, in the player's root: written (under a temporary name,
// flushed, then renamed) before a batch's files get their names or before Kill deletes, and
// removed once the commit is on the device. The next holder of the lock finishes what it names.
constexpr std::string_view kJournalName = ".r2or-journal";
constexpr std::string_view kJournalHeader = "r2or journal 1";

struct Journal {
  enum Kind { Add, Kill } kind = Add;
  struct Track {
    std::string name;
    int64_t size = 0;       // of MUSIC/name
    int64_t recordSize = 0; // of INFO/name
  };
  std::vector<Track> tracks;         // Add: the batch
  std::vector<std::string> playlist; // Add: the playlist naming the batch, in order
  std::vector<std::string> gone;     // Kill: the names whose files are deleted
};

std::string JournalBytes(const Journal &j) {
  std::string out =
      std::string(kJournalHeader) + "\n" + (j.kind == Journal::Add ? "add" : "kill") + "\n";
  for (const auto &t : j.tracks)
    out += "track " + std::to_string(t.size) + " " + std::to_string(t.recordSize) + " " + t.name +
           "\n";
  for (const auto &n : j.playlist)
    out += "list " + n + "\n";
  for (const auto &n : j.gone)
    out += "gone " + n + "\n";
  return out + "end\n";
}

// Takes the decimal number and the space that end it off the front of `rest`.
bool takeNumber(std::string_view &rest, int64_t &value) {
  const auto space = rest.find(' ');
  if (space == 0 || space == std::string_view::npos || space > 18) return false;
  value = 0;
  for (char c : rest.substr(0, space)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  rest.remove_prefix(space + 1);
  return true;
}

// nullopt for anything that is not a whole journal of ours.
std::optional<Journal> ParseJournal(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) return std::nullopt; // cut short
    lines.push_back(bytes.substr(0, lf));
    bytes.remove_prefix(lf + 1);
  }
  if (lines.size() < 3 || lines.front() != kJournalHeader || lines.back() != "end")
    return std::nullopt;
  Journal j;
  if (lines[1] == "add")
    j.kind = Journal::Add;
  else if (lines[1] == "kill")
    j.kind = Journal::Kill;
  else
    return std::nullopt;
  for (std::size_t k = 2; k + 1 < lines.size(); ++k) {
    std::string_view line = lines[k];
    if (line.substr(0, 6) == "track " && j.kind == Journal::Add) {
      line.remove_prefix(6);
      Journal::Track t;
      if (!takeNumber(line, t.size) || !takeNumber(line, t.recordSize) || line.empty())
        return std::nullopt;
      t.name = std::string(line);
      j.tracks.push_back(std::move(t));
    } else if (line.substr(0, 5) == "list " && j.kind == Journal::Add) {
      j.playlist.emplace_back(line.substr(5));
    } else if (line.substr(0, 5) == "gone " && j.kind == Journal::Kill) {
      j.gone.emplace_back(line.substr(5));
    } else {
      return std::nullopt;
    }
  }
  return j;
}

} // namespace

struct PlayerSession::Playlist {
  bool exists = false;
  bool truncated = false;
  std::string bytes;
  std::vector<std::string> names;
};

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

platform::IoResult PlayerSession::reloadKeepingPending(TrackList &list, const Playlist &playlist) {
  // Each name is found among MUSIC's entries as the player finds it (letter case aside) and
  // opened in the folder as opened, never through a link: a name that is no entry there (one
  // that climbs out of MUSIC, too) names no file and its entry keeps empty attributes. The
  // files are analysed on worker threads.
  platform::Folder music;
  const platform::IoResult opened = music.openChild(folder_, kMusicFolder);
  const FolderNames files(music);
  std::vector<platform::FileName> tracks;
  tracks.reserve(playlist.names.size());
  for (const std::string &name : playlist.names) {
    std::optional<std::string> actual;
    if (platform::isPlainFileName(name)) actual = files.find(name);
    tracks.emplace_back(music.descriptor(), actual.value_or(std::string()));
  }
  std::vector<AnalysedTrack> analysed = ReadTrackAttributesOfFiles(tracks);
  std::vector<TrackEntry> entries(playlist.names.size());
  entries.reserve(playlist.names.size() + list.count());
  for (std::size_t i = 0; i < playlist.names.size(); ++i) {
    entries[i].attributes = std::move(analysed[i].attributes);
    entries[i].attributes[Attribute::Status] = std::string(kOnPlayerWord);
    entries[i].caption = playlist.names[i];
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
    reloadKeepingPending(list, current);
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
  const std::string bytes = PlaylistBytes(names);
  if (platform::IoResult io = storePlaylist(bytes, endsJournal); !io.ok()) return io;
  list.setBaseline(PlaylistBaseline{*identity_, bytes});
  return {};
}

// The new playlist goes to a temporary file that is flushed, then takes R2.OR's place by an
// exchange, so that the old playlist keeps its clusters until the new one and its entry are on
// the device (a rename over R2.OR frees the old file at once, and on FAT the freed clusters can
// reach the device before the new entry). Where the file system cannot exchange, the rename
// replaces R2.OR and the whole volume is flushed right after it.
platform::IoResult PlayerSession::storePlaylist(const std::string &bytes, bool endsJournal) {
  auto [temporary, io] = writeTemporary(folder_, bytes);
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

platform::IoResult PlayerSession::writeJournal(const std::string &bytes) {
  auto [temporary, io] = writeTemporary(folder_, bytes);
  // A journal left standing was not finished: it is never replaced.
  if (io.ok()) io = folder_.rename(temporary, kJournalName, false);
  if (io.ok()) io = folder_.syncFile(kJournalName);
  if (!io.ok()) {
    if (!temporary.empty()) folder_.remove(temporary);
    if (io.error != EEXIST) folder_.remove(kJournalName);
  }
  return io;
}

void PlayerSession::dropJournal() {
  folder_.remove(kJournalName);
  folder_.sync();
}

void PlayerSession::takeRecoveryProblems(Outcome &outcome) {
  for (Problem &p : recoveryProblems_)
    outcome.problems.push_back(std::move(p));
  recoveryProblems_.clear();
}

// Finishing the commit whose journal an interrupted holder of the lock left, in its stages:
// the journal and the playlist read and the player's folders opened; then a Kill's deletions
// done once the playlist without them is on the player, or a batch's tracks whose files and
// records are whole listed in their places and the others taken off again. What R2.OR names is
// never deleted, whatever the journal says; a journal that is not a whole one of ours only goes.
struct PlayerSession::RecoveryRun {
  explicit RecoveryRun(PlayerSession &session) : session(session) {}

  bool start();
  bool ofKill() const { return journal->kind == Journal::Kill; }
  void finishKill();
  void finishBatch();

private:
  void findWhole();
  std::vector<std::string> namesListed() const;
  bool notWhole(const Journal::Track &t) const;
  void takeOffNotWhole();

  PlayerSession &session;
  std::optional<Journal> journal;
  Playlist current;
  std::set<std::string> named; // what R2.OR names, by key
  platform::Folder music, info;
  std::optional<FolderNames> musicFiles, infoFiles;
  std::map<std::string, bool> whole; // the batch's tracks by key: both files complete
};

// False when there is nothing to finish, or nothing that can be finished now.
bool PlayerSession::RecoveryRun::start() {
  platform::ReadResult read = session.folder_.readFile(kJournalName, kPlaylistReadBound * 2);
  if (!read.exists) return false;
  if (!read.io.ok()) {
    session.recoveryProblems_.push_back(
        {std::string(kJournalName), withReason("cannot be read", read.io)});
    return false;
  }
  Outcome unused;
  // An unreadable playlist is refused by every command; the journal waits for it.
  if (!session.readPlaylist(current, unused) || current.truncated) return false;
  journal = read.truncated ? std::nullopt : ParseJournal(read.bytes);
  if (!journal) {
    session.dropJournal();
    return false;
  }
  for (const auto &n : current.names)
    named.insert(PlayerNameKey(n));
  music.openChild(session.folder_, kMusicFolder);
  info.openChild(session.folder_, kInfoFolder);
  // Files are found as the player finds them, letter case aside.
  musicFiles.emplace(music);
  infoFiles.emplace(info);
  return true;
}

// What R2.OR names still: the playlist without them never reached the player, and nothing was
// deleted. One folder at a time, each flushed after its deletions.
void PlayerSession::RecoveryRun::finishKill() {
  for (auto [f, files] : {std::pair{&music, &*musicFiles}, std::pair{&info, &*infoFiles}}) {
    if (!f->isOpen()) continue;
    for (const std::string &name : journal->gone)
      if (!named.count(PlayerNameKey(name)) && platform::isPlainFileName(name))
        if (auto actual = files->find(name))
          if (auto io = f->discard(*actual); !io.ok() && io.error != ENOENT)
            session.recoveryProblems_.push_back({name, withReason("cannot be deleted", io)});
    f->sync();
  }
  session.dropJournal();
}

void PlayerSession::RecoveryRun::finishBatch() {
  findWhole();
  const std::vector<std::string> names = namesListed();
  takeOffNotWhole();
  if (names != current.names) {
    if (platform::IoResult io = session.storePlaylist(PlaylistBytes(names), true); !io.ok())
      session.recoveryProblems_.push_back(
          {std::string(kPlaylistName),
           withReason("cannot list the tracks of an interrupted Write", io)});
  } else {
    session.folder_.syncVolume();
    session.dropJournal();
  }
}

void PlayerSession::RecoveryRun::findWhole() {
  for (const Journal::Track &t : journal->tracks) {
    const bool complete = music.isOpen() && info.isOpen() && t.size > 0 &&
                          platform::isPlainFileName(t.name) && music.sizeOf(t.name) == t.size &&
                          info.sizeOf(t.name) == t.recordSize;
    whole[PlayerNameKey(t.name)] = complete;
  }
}

// The journal's playlist with only the batch's whole tracks and what R2.OR names already, then
// whatever else R2.OR names: nothing it names is dropped.
std::vector<std::string> PlayerSession::RecoveryRun::namesListed() const {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string &n : journal->playlist) {
    const std::string key = PlayerNameKey(n);
    auto it = whole.find(key);
    if ((it != whole.end() ? it->second : named.count(key) > 0) && taken.insert(key).second)
      names.push_back(n);
  }
  for (const std::string &n : current.names)
    if (taken.insert(PlayerNameKey(n)).second) names.push_back(n);
  return names;
}

bool PlayerSession::RecoveryRun::notWhole(const Journal::Track &t) const {
  return !whole.at(PlayerNameKey(t.name)) && !named.count(PlayerNameKey(t.name)) &&
         platform::isPlainFileName(t.name) && music.isOpen() && info.isOpen();
}

// A batch's track that is not whole goes, when its files are the ones the journal describes:
// the audio files first, MUSIC flushed, then their records.
void PlayerSession::RecoveryRun::takeOffNotWhole() {
  for (const Journal::Track &t : journal->tracks)
    if (notWhole(t) && music.sizeOf(t.name) == t.size) music.remove(t.name);
  if (music.isOpen()) music.sync();
  for (const Journal::Track &t : journal->tracks)
    if (notWhole(t) && info.sizeOf(t.name) == t.recordSize &&
        !platform::lookupEntry(platform::playerPath(session.root_, kMusicFolder, t.name)))
      info.remove(t.name);
  if (info.isOpen()) info.sync();
}

void PlayerSession::finishJournal() {
  RecoveryRun run(*this);
  if (!run.start()) return;
  if (run.ofKill())
    run.finishKill();
  else
    run.finishBatch();
}

void PlayerSession::removeTemporaries() {
  if (!locked_) return;
  // A crash inside a playlist's exchange on FAT can leave the temporary entry pointing at
  // R2.OR's own clusters; deleting it would free them, so such a file stays.
  auto sweep = [this](const platform::Folder &folder) {
    bool removed = false;
    if (auto names = folder.list())
      for (const std::string &name : *names)
        if (isTemporary(name) &&
            !(&folder == &folder_ && folder.sharesClusters(name, kPlaylistName)) &&
            folder.remove(name).ok())
          removed = true;
    if (removed) folder.sync(); // its entries before the freed clusters
  };
  sweep(folder_);
  for (std::string_view child : {kMusicFolder, kInfoFolder}) {
    platform::Folder sub;
    if (sub.openChild(folder_, child).ok()) sweep(sub);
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

RefreshResult PlayerSession::Refresh(TrackList &list) {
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
  list.assign({});
  if (const platform::IoResult music = reloadKeepingPending(list, playlist);
      !music.ok() && music.error != ENOENT)
    r.outcome.problems.push_back(
        {std::string(kMusicFolder),
         withReason("is no folder of the player (a link?); its tracks are not read", music)});
  if (playlist.truncated) r.outcome.refusal = Refusal::PlaylistTooLong;
  // Leftovers of an interrupted Write go only when no other program is at work on the player;
  // while one is, the files it has not yet listed are no leftovers either.
  if (locked_)
    removeTemporaries();
  else
    r.otherWriting = true;
  if (lockedHere) unlock();
  if (!playlist.truncated && !r.otherWriting)
    r.unlisted = unlistedFiles(playlist.names, nullptr).size();
  r.capacity = Capacity(list);
  return r;
}

std::vector<std::string> PlayerSession::unlistedFiles(const std::vector<std::string> &names,
                                                      int64_t *bytes) const {
  std::set<std::string> listed;
  for (const auto &name : names)
    listed.insert(PlayerNameKey(name));
  std::vector<std::string> out;
  for (std::string_view child : {kMusicFolder, kInfoFolder}) {
    platform::Folder sub;
    if (!sub.openChild(folder_, child).ok()) continue;
    auto entries = sub.list();
    if (!entries) continue;
    std::sort(entries->begin(), entries->end());
    for (const std::string &name : *entries) {
      const std::string key = PlayerNameKey(name);
      if (!TrackNumber(key) || listed.count(key)) continue;
      out.push_back(std::string(child) + "/" + name);
      if (bytes) *bytes += sub.sizeOf(name);
    }
  }
  return out;
}

// One Clean, in its stages: start (the player checked; a dry run looks only while no other
// program writes), the files found (what neither the playlist nor a commit in progress names,
// and temporary files of ours), then deleted one folder at a time.
struct PlayerSession::CleanRun {
  CleanRun(PlayerSession &session, bool dryRun) : session(session), dryRun(dryRun) {}

  bool start();
  bool findFiles();
  bool leavesFiles(bool force) const { return dryRun || (r.namesNothing && !force); }
  void deleteFiles();
  CleanResult finish() { return std::move(r); }

  bool lookedUnlocked = false; // a dry run took the lock only to look

private:
  std::vector<std::string> spared(const Playlist &playlist) const;
  void addTemporaries(const platform::Folder &folder, std::string_view prefix);
  const platform::Folder *folderOf(const std::string &file) const;

  PlayerSession &session;
  const bool dryRun;
  CleanResult r;
  platform::Folder music, info;
};

bool PlayerSession::CleanRun::start() {
  if (!session.folder_.isOpen() || !session.stillThere()) {
    session.usable(r.outcome);
    return false;
  }
  if (!dryRun && !session.usable(r.outcome)) return false;
  // A dry run looks only while no other program writes: its files are on their way in.
  const bool unlocked = dryRun && !session.locked_;
  if (unlocked && session.lockHeldElsewhere()) {
    r.otherWriting = true;
    return false;
  }
  lookedUnlocked = unlocked;
  return true;
}

// A commit still in progress (another program holds the lock): the files its journal names
// are no orphans.
std::vector<std::string> PlayerSession::CleanRun::spared(const Playlist &playlist) const {
  std::vector<std::string> names = playlist.names;
  if (platform::ReadResult j = session.folder_.readFile(kJournalName, kPlaylistReadBound * 2);
      j.exists) {
    if (std::optional<Journal> journal = ParseJournal(j.bytes)) {
      for (const auto &t : journal->tracks)
        names.push_back(t.name);
      for (const auto &n : journal->gone)
        names.push_back(n);
    }
  }
  return names;
}

bool PlayerSession::CleanRun::findFiles() {
  Playlist playlist;
  if (!session.readPlaylist(playlist, r.outcome, true)) return false;
  if (playlist.truncated) {
    r.outcome.refusal = Refusal::PlaylistTooLong;
    return false;
  }
  session.takeRecoveryProblems(r.outcome);
  r.files = session.unlistedFiles(spared(playlist), &r.bytes);
  r.namesNothing = playlist.names.empty() && session.musicTrackCount() > 0;
  addTemporaries(session.folder_, "");
  music.openChild(session.folder_, kMusicFolder);
  info.openChild(session.folder_, kInfoFolder);
  if (music.isOpen()) addTemporaries(music, kMusicFolder);
  if (info.isOpen()) addTemporaries(info, kInfoFolder);
  return true;
}

// Temporary files of ours, wherever they are.
void PlayerSession::CleanRun::addTemporaries(const platform::Folder &folder,
                                             std::string_view prefix) {
  if (auto names = folder.list())
    for (const std::string &name : *names)
      if (isTemporary(name)) {
        r.files.push_back(prefix.empty() ? name : std::string(prefix) + "/" + name);
        r.bytes += folder.sizeOf(name);
      }
}

// The folder a found file ("NAME", "MUSIC/NAME" or "INFO/NAME") stands in.
const platform::Folder *PlayerSession::CleanRun::folderOf(const std::string &file) const {
  const auto slash = file.find('/');
  return slash == std::string::npos                  ? &session.folder_
         : file.compare(0, slash, kMusicFolder) == 0 ? &music
                                                     : &info;
}

// One folder at a time, each flushed after its deletions (on FAT its entries before the table).
void PlayerSession::CleanRun::deleteFiles() {
  for (const platform::Folder *in : {&music, &info, &session.folder_}) {
    if (!in->isOpen()) continue;
    bool any = false;
    for (const std::string &file : r.files) {
      if (folderOf(file) != in) continue;
      const auto slash = file.find('/');
      const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
      if (auto io = in->discard(name); !io.ok() && io.error != ENOENT)
        r.outcome.problems.push_back({file, withReason("cannot be deleted", io)});
      any = true;
    }
    if (any)
      if (platform::IoResult synced = in->sync(); !synced.ok())
        r.outcome.problems.push_back({session.root_, withReason("cannot be flushed", synced)});
  }
}

CleanResult PlayerSession::Clean(bool dryRun, bool force) {
  CleanRun run(*this, dryRun);
  if (!run.start()) return run.finish();
  platform::ScopeGuard unlockAfter([&] {
    if (run.lookedUnlocked) unlock();
  });
  if (run.findFiles() && !run.leavesFiles(force)) run.deleteFiles();
  return run.finish();
}

// One Write, in its stages: start (the lock and the baseline checked, the folders opened, the
// names taken), copy each Pending entry under a temporary name (converted ahead or copied, then
// its record), commit a batch (flushed, journaled, named, flushed, listed), finish.
struct PlayerSession::WriteRun {
  WriteRun(PlayerSession &session, TrackList &list, const LabelSettings &label,
           const WriteOptions &options)
      : session(session), list(list), label(label), options(options) {}

  bool start();
  void copyEach();
  WriteResult finish();

private:
  enum class Copied { Staged, Skipped, Stop };

  bool refuse(Refusal refusal, std::string detail);
  bool playlistWouldOverflow();
  bool openFolders();
  bool takeNames();
  void measure();
  Copied copyOne(std::size_t i);
  Copied takeConverted(Staged &s);
  Copied copySource(Staged &s);
  bool writeRecord(Staged &s);
  void discard(const Staged &s);
  void giveUp(const Staged &s);
  bool commitBatch();
  void flushBatch();
  bool journalBatch();
  std::vector<Staged> nameBatch();
  void flushNamed(std::vector<Staged> &committed);
  bool listCommitted(std::vector<Staged> &committed, bool journaled);
  void takeBack(const Staged &s, const platform::IoResult &io);

  PlayerSession &session;
  TrackList &list;
  const LabelSettings &label;
  const WriteOptions &options;
  WriteResult r;
  platform::Folder music, info;
  FreeTrackNames free;
  // The records in INFO by inode: a source that is one keeps its name from being given.
  std::map<uint64_t, std::string> recordByInode;
  WriteProgress step;
  std::vector<int64_t> sizes;                  // of each entry, taken before anything is copied
  int64_t bytesBefore = 0;                     // of the files handled before this one
  std::vector<Staged> batch;                   // copied, waiting for their commit
  std::optional<ConversionsAhead> conversions; // after `music`: it goes first
};

bool PlayerSession::WriteRun::refuse(Refusal refusal, std::string detail) {
  r.outcome.refusal = refusal;
  r.outcome.detail = std::move(detail);
  return false;
}

bool PlayerSession::WriteRun::start() {
  // Without the label renderer every record would get an empty label: nothing is written.
  if (!pendingIndices(list).empty() && !platform::labelRendererError().empty())
    return refuse(Refusal::CannotWrite, platform::labelRendererError());
  if (!session.usable(r.outcome)) return false;
  session.takeRecoveryProblems(r.outcome);
  Playlist current;
  if (!session.readPlaylist(current, r.outcome)) return false;
  if (!current.exists && !options.userPressed) return refuse(Refusal::NoPlaylist, {});
  if (!session.checkBaseline(list, r.outcome, current)) return false;
  if (playlistWouldOverflow()) return false;
  session.removeTemporaries();
  if (!openFolders() || !takeNames()) return false;
  measure();
  // Files to be converted are converted ahead, on worker threads, straight into temporary
  // files of the player; copyEach takes them in list order.
  conversions.emplace(music, list, options.cancel, kTemporaryPrefix);
  return true;
}

// A playlist longer than the read bound could not be read back whole: Kill and the next Write
// would refuse it. Every Pending entry would add one track name.
bool PlayerSession::WriteRun::playlistWouldOverflow() {
  std::vector<std::string> names = onPlayerNames(list);
  names.resize(names.size() + pendingIndices(list).size(), TrackName(1));
  if (PlaylistBytes(names).size() <= kPlaylistReadBound) return false;
  return !refuse(Refusal::CannotWrite, std::string(kPlaylistName) + " would grow past " +
                                           std::to_string(kPlaylistReadBound) +
                                           " bytes, more than this program reads back");
}

bool PlayerSession::WriteRun::openFolders() {
  for (auto [name, folder] : {std::pair{kInfoFolder, &info}, std::pair{kMusicFolder, &music}}) {
    platform::IoResult io = session.folder_.makeFolder(name);
    if (io.ok()) io = folder->openChild(session.folder_, name);
    if (!io.ok()) return refuse(Refusal::CannotWrite, withReason(name, io));
  }
  return true;
}

// The names taken: one listing of MUSIC, and every name the list shows on the player (even one
// whose file is missing, so that two entries never share a file).
bool PlayerSession::WriteRun::takeNames() {
  platform::IoResult listed;
  auto musicNames = music.list(&listed);
  if (!musicNames) return refuse(Refusal::CannotWrite, withReason(kMusicFolder, listed));
  for (const auto &name : *musicNames)
    free.take(name);
  for (std::size_t i = 0; i < list.count(); ++i)
    if (!list.at(i).isPending()) free.take(list.at(i).caption);
  // A source that is itself a record in INFO keeps its name from being given: its record would
  // be renamed over the file being copied.
  std::vector<uint64_t> infoInodes;
  if (auto infoNames = info.list(nullptr, &infoInodes))
    for (std::size_t k = 0; k < infoNames->size(); ++k)
      recordByInode[infoInodes[k]] = (*infoNames)[k];
  return true;
}

// The sizes are taken before anything is copied, for the progress figures.
void PlayerSession::WriteRun::measure() {
  sizes.assign(list.count(), 0);
  const uint64_t device = session.identity_->device;
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (!list.at(i).isPending()) continue;
    if (list.at(i).convert) {
      sizes[i] = PendingSize(list.at(i));
    } else if (auto s = platform::sourceInfo(list.at(i).caption)) {
      sizes[i] = s->size;
      if (s->identity.device == device)
        if (auto it = recordByInode.find(s->identity.inode); it != recordByInode.end())
          free.take(it->second);
    }
    step.bytesTotal += sizes[i];
    ++step.fileCount;
  }
}

void PlayerSession::WriteRun::copyEach() {
  auto lastCommit = Clock::now();
  bool stopped = false;
  for (std::size_t i = 0; i < list.count() && !stopped; ++i) {
    if (!list.at(i).isPending()) continue;
    if (options.cancel && options.cancel->load()) {
      r.cancelled = true;
      break;
    }
    if (!session.stillThere()) {
      r.outcome.refusal = Refusal::PlayerGone;
      break;
    }
    ++step.fileIndex;
    step.bytesCopied = bytesBefore;
    if (options.progress) options.progress(step);
    const Copied copied = copyOne(i);
    if (copied == Copied::Stop) break;
    if (copied == Copied::Staged && Clock::now() - lastCommit >= options.commitInterval) {
      if (!commitBatch()) stopped = true;
      lastCommit = Clock::now();
    }
  }
  if (!stopped) commitBatch();
  for (const Staged &s : batch) // left when a commit stopped the Write
    discard(s);
  batch.clear();
  conversions->discardTheRest();
}

WriteResult PlayerSession::WriteRun::finish() {
  r.leftPending = pendingIndices(list);
  r.capacity = session.Capacity(list);
  return std::move(r);
}

// The audio file under a temporary name (copied here, or taken from its conversion), then its
// record, also under a temporary name.
PlayerSession::WriteRun::Copied PlayerSession::WriteRun::copyOne(std::size_t i) {
  const TrackEntry &entry = list.at(i);
  Staged s{i, {}, {}, {}, entry.caption};
  auto name = free.next();
  if (!name) {
    r.outcome.problems.push_back({entry.caption, "no free track name: the player holds " +
                                                     std::to_string(kMaxTrackNumber) + " tracks"});
    bytesBefore += sizes[i];
    return Copied::Skipped;
  }
  s.name = *name;
  const Copied audio = entry.convert ? takeConverted(s) : copySource(s);
  if (audio != Copied::Staged) return audio;
  if (!writeRecord(s)) return Copied::Skipped;
  batch.push_back(std::move(s));
  return Copied::Staged;
}

PlayerSession::WriteRun::Copied PlayerSession::WriteRun::takeConverted(Staged &s) {
  const std::size_t i = s.index;
  Converted c = conversions->take(i);
  s.audioTemporary = c.temporary;
  bytesBefore += sizes[i];
  if (c.cancelled) { // Cancel came while this one was converted: it goes too
    giveUp(s);
    r.cancelled = true;
    return Copied::Stop;
  }
  if (!c.reason.empty()) {
    r.outcome.problems.push_back({s.source, c.reason});
    giveUp(s);
    return Copied::Skipped;
  }
  // The record carries the figures of the MP3 actually written.
  TrackAttributes figures = list.at(i).attributes;
  std::string written = music.pathThrough(c.temporary);
  if (written.empty()) written = platform::playerPath(session.root_, kMusicFolder, c.temporary);
  if (TakeStreamFigures(figures, written))
    for (std::size_t a :
         {Attribute::FileSize, Attribute::Duration, Attribute::BitRate, Attribute::SampleRate})
      list.setAttribute(i, a, figures[a]);
  return Copied::Staged;
}

PlayerSession::WriteRun::Copied PlayerSession::WriteRun::copySource(Staged &s) {
  const std::size_t i = s.index;
  auto audio = music.createTemporary(kTemporaryPrefix);
  s.audioTemporary = audio.name;
  if (!audio.io.ok()) {
    r.outcome.problems.push_back({s.source, withReason(kCreateFailure, audio.io)});
    giveUp(s);
    bytesBefore += sizes[i];
    return Copied::Skipped;
  }
  platform::CopyResult copied = CopyTrackFile(
      s.source, audio.fd,
      [&](int64_t done) {
        if (!options.progress) return;
        step.bytesCopied = bytesBefore + std::min(done, sizes[i]);
        options.progress(step);
      },
      list.at(i).sourceStamp);
  platform::IoResult closed = platform::closeAfterWrite(audio.fd);
  bytesBefore += sizes[i];
  if (!copied.ok() || !closed.ok()) {
    r.outcome.problems.push_back(
        {s.source, copied.ok() ? withReason("cannot be written", closed) : copied.reason});
    giveUp(s);
    return Copied::Skipped;
  }
  return Copied::Staged;
}

bool PlayerSession::WriteRun::writeRecord(Staged &s) {
  auto record = info.createTemporary(kTemporaryPrefix);
  platform::IoResult io = record.io;
  if (io.ok()) io = WriteTrackInfo(list.at(s.index).attributes, record.fd, label);
  if (record.fd >= 0) {
    platform::IoResult closed = platform::closeAfterWrite(record.fd);
    if (io.ok()) io = closed;
  }
  s.recordTemporary = record.name;
  if (!io.ok()) {
    r.outcome.problems.push_back({s.source, withReason("its record cannot be written", io)});
    giveUp(s);
    return false;
  }
  return true;
}

void PlayerSession::WriteRun::discard(const Staged &s) {
  if (!s.audioTemporary.empty()) music.remove(s.audioTemporary);
  if (!s.recordTemporary.empty()) info.remove(s.recordTemporary);
}

// A file that failed before its commit leaves its name free for the next one.
void PlayerSession::WriteRun::giveUp(const Staged &s) {
  discard(s);
  free.release(s.name);
}

// Commits the staged files: they reach the device, get their names, and the playlist names
// them. False when the Write should stop: the playlist could not name them all.
bool PlayerSession::WriteRun::commitBatch() {
  flushBatch();
  const bool journaled = journalBatch();
  std::vector<Staged> committed = nameBatch();
  flushNamed(committed);
  for (const Staged &s : committed) {
    list.setAttribute(s.index, Attribute::Status, std::string(kOnPlayerWord));
    list.setCaption(s.index, s.name);
  }
  return listCommitted(committed, journaled);
}

// One flush of the volume for the whole batch: the data is on the device before any name
// points to it.
void PlayerSession::WriteRun::flushBatch() {
  if (batch.empty()) return;
  if (platform::IoResult io = music.syncVolume(); !io.ok()) {
    for (const Staged &s : batch) {
      r.outcome.problems.push_back({s.source, withReason("cannot be flushed", io)});
      discard(s);
    }
    batch.clear();
  }
}

// The journal names the batch before any of its files gets its name, so that a crash from here
// on is finished (or rolled back) by the next holder of the lock. True when it is on the player.
bool PlayerSession::WriteRun::journalBatch() {
  if (batch.empty()) return false;
  Journal journal;
  std::map<std::size_t, std::string> given;
  for (const Staged &s : batch) {
    journal.tracks.push_back(
        {s.name, music.sizeOf(s.audioTemporary), info.sizeOf(s.recordTemporary)});
    given[s.index] = s.name;
  }
  for (std::size_t i = 0; i < list.count(); ++i)
    if (!list.at(i).isPending())
      journal.playlist.push_back(list.at(i).caption);
    else if (auto it = given.find(i); it != given.end())
      journal.playlist.push_back(it->second);
  const platform::IoResult io = session.writeJournal(JournalBytes(journal));
  // A player too full for the journal still gets the batch, committed without one: a crash in
  // it leaves its named tracks for Clean.
  if (!io.ok() && io.error != ENOSPC && io.error != EDQUOT) {
    for (const Staged &s : batch) {
      r.outcome.problems.push_back(
          {s.source, withReason("cannot be committed (" + std::string(kJournalName) + ")", io)});
      discard(s);
    }
    batch.clear();
  }
  return io.ok();
}

// Each file of the batch, then its record, takes its track name.
std::vector<Staged> PlayerSession::WriteRun::nameBatch() {
  std::vector<Staged> committed;
  for (const Staged &s : batch) {
    platform::IoResult io = music.rename(s.audioTemporary, s.name, false);
    if (!io.ok()) {
      r.outcome.problems.push_back({s.source, withReason("cannot be named " + s.name, io)});
      discard(s);
      continue;
    }
    io = info.rename(s.recordTemporary, s.name, true);
    if (!io.ok()) {
      r.outcome.problems.push_back(
          {s.source, withReason("its record cannot be named " + s.name, io)});
      music.remove(s.name);
      info.remove(s.recordTemporary);
      continue;
    }
    committed.push_back(s);
  }
  batch.clear();
  return committed;
}

// The renamed files' entries (on FAT their size and first cluster) reach the device with the
// volume's flush; a flush of the folders would leave them out.
void PlayerSession::WriteRun::flushNamed(std::vector<Staged> &committed) {
  if (committed.empty()) return;
  if (platform::IoResult synced = music.syncVolume(); !synced.ok()) {
    for (const Staged &s : committed) {
      r.outcome.problems.push_back({s.source, withReason("cannot be flushed", synced)});
      music.remove(s.name);
      info.remove(s.name);
    }
    committed.clear();
  }
}

// Named by no playlist, a track would only hold its name and room: while the playlist cannot be
// written (the copies took its room), this batch's tracks go again, the last first, and their
// entries are Pending once more. The playlist on the player still names the tracks of the
// commits before.
bool PlayerSession::WriteRun::listCommitted(std::vector<Staged> &committed, bool journaled) {
  bool tookBack = false;
  platform::IoResult io;
  while (!(io = session.commitPlaylist(onPlayerNames(list), list, journaled)).ok() &&
         !committed.empty()) {
    if (journaled && (io.error == ENOSPC || io.error == EDQUOT)) {
      session.dropJournal(); // its room first, before any track
      journaled = false;
      continue;
    }
    takeBack(committed.back(), io);
    committed.pop_back();
    tookBack = true;
  }
  for (const Staged &s : committed)
    r.namesGiven.push_back(s.name);
  if (!io.ok()) {
    if (journaled) session.dropJournal(); // the batch's files went again
    return refuse(Refusal::CannotWrite, withReason(kPlaylistName, io));
  }
  r.playlistWritten = true;
  return !tookBack;
}

void PlayerSession::WriteRun::takeBack(const Staged &s, const platform::IoResult &io) {
  music.remove(s.name);
  music.sync();
  info.remove(s.name);
  info.sync();
  list.setCaption(s.index, s.source);
  list.setAttribute(s.index, Attribute::Status, std::string(kPendingWord));
  r.outcome.problems.push_back(
      {s.source, withReason("taken off again: the playlist cannot be written", io)});
}

WriteResult PlayerSession::Write(TrackList &list, const LabelSettings &label,
                                 const WriteOptions &options) {
  WriteRun run(*this, list, label, options);
  if (run.start()) run.copyEach();
  return run.finish();
}

RelabelResult PlayerSession::Relabel(TrackList &list, const LabelSettings &label) {
  RelabelResult r;
  if (!usable(r.outcome)) return r;
  Playlist current;
  if (!readPlaylist(current, r.outcome)) return r;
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
  if (r.rewritten > 0) {
    if (platform::IoResult io = info.sync(); !io.ok())
      r.outcome.problems.push_back({std::string(kInfoFolder), withReason("cannot be flushed", io)});
  }
  return r;
}

// One Kill, in its stages: start (the Pending entries marked, the lock and the baseline checked,
// the doomed entries found), the journal and the playlist without them, their files deleted one
// folder at a time, finish.
struct PlayerSession::KillRun {
  KillRun(PlayerSession &session, TrackList &list)
      : session(session), list(list), remove(list.count(), false) {}

  bool start();
  bool commitWithout();
  void deleteFiles();
  KillResult finish();

private:
  std::vector<std::string> namesKept() const;
  void markPendingOnly();
  void deleteOne(std::size_t i);
  void flush(const platform::Folder &folder, std::string_view name);

  PlayerSession &session;
  TrackList &list;
  KillResult r;
  std::vector<bool> remove;        // the entries that leave the list
  std::vector<bool> kept;          // the entries the playlist names after the Kill
  std::vector<std::size_t> doomed; // the entries whose files go
  bool withJournal = false;
  platform::Folder music, info;
  platform::IoResult musicOpened;
  std::optional<FolderNames> musicFiles, infoFiles;
  std::set<std::string> stillNamed, deletedKeys;
  bool putBack = false;
  std::vector<std::pair<std::string, std::string>> records; // entry's name, record's file name
};

// Pending entries only leave the list; that needs no player.
void PlayerSession::KillRun::markPendingOnly() {
  std::fill(remove.begin(), remove.end(), false);
  for (std::size_t i = 0; i < list.count(); ++i)
    remove[i] = list.at(i).selected && list.at(i).isPending();
}

bool PlayerSession::KillRun::start() {
  markPendingOnly();
  if (!session.usable(r.outcome)) return false;
  session.takeRecoveryProblems(r.outcome);
  Playlist current;
  if (!session.readPlaylist(current, r.outcome)) return false;
  if (!session.checkBaseline(list, r.outcome, current)) {
    remove.assign(list.count(), false); // the list was read again: nothing is taken out
    return false;
  }
  session.removeTemporaries();
  // A name that is no plain file name never becomes a path: its entry only leaves the list.
  for (std::size_t i = 0; i < list.count(); ++i) {
    const TrackEntry &e = list.at(i);
    if (!e.selected || e.isPending()) continue;
    if (platform::isPlainFileName(e.caption))
      doomed.push_back(i);
    else
      remove[i] = true;
  }
  kept.assign(list.count(), true);
  for (std::size_t i = 0; i < list.count(); ++i)
    kept[i] = !list.at(i).isPending() && !remove[i] &&
              std::find(doomed.begin(), doomed.end(), i) == doomed.end();
  return true;
}

std::vector<std::string> PlayerSession::KillRun::namesKept() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (kept[i]) names.push_back(list.at(i).caption);
  return names;
}

// The journal, then the playlist without the doomed names, then their files: a crash before the
// playlist is on the device deletes nothing, and one after it leaves deletions that the next
// holder of the lock finishes.
bool PlayerSession::KillRun::commitWithout() {
  Journal journal;
  journal.kind = Journal::Kill;
  for (std::size_t i : doomed)
    journal.gone.push_back(list.at(i).caption);
  platform::IoResult journaled =
      doomed.empty() ? platform::IoResult{} : session.writeJournal(JournalBytes(journal));
  withJournal = !doomed.empty() && journaled.ok();
  if (journaled.error == ENOSPC || journaled.error == EDQUOT) journaled = {}; // as before journals
  platform::IoResult io = journaled;
  if (io.ok()) io = session.commitPlaylist(namesKept(), list);
  if (io.ok()) return true;
  if (withJournal) session.dropJournal();
  r.outcome.refusal = Refusal::CannotWrite;
  r.outcome.detail = withReason(journaled.ok() ? kPlaylistName : kJournalName, io);
  markPendingOnly();
  return false;
}

// On FAT a deletion frees the file's clusters and clears its entry in two blocks that reach the
// device in any order (a flush of the volume writes the table first): each folder is flushed
// (its entries, then the table) after its own deletions, before the next folder's begin.
void PlayerSession::KillRun::deleteFiles() {
  musicOpened = music.openChild(session.folder_, kMusicFolder);
  info.openChild(session.folder_, kInfoFolder);
  // The files are found as the player finds them, letter case aside; a file that an entry kept
  // still names stays, however many entries named it (a playlist may name one file twice).
  musicFiles.emplace(music);
  infoFiles.emplace(info);
  for (std::size_t i = 0; i < list.count(); ++i)
    if (kept[i]) stillNamed.insert(PlayerNameKey(list.at(i).caption));
  for (std::size_t i : doomed)
    deleteOne(i);
  flush(music, kMusicFolder);
  for (const auto &[name, record] : records)
    if (platform::IoResult rec = info.discard(record); !rec.ok() && rec.error != ENOENT)
      r.outcome.problems.push_back({name, withReason("its record cannot be deleted", rec)});
  flush(info, kInfoFolder);
  if (putBack) {
    if (platform::IoResult again = session.commitPlaylist(namesKept(), list, withJournal);
        !again.ok())
      r.outcome.problems.push_back(
          {std::string(kPlaylistName), withReason("cannot name the tracks kept again", again)});
  } else if (withJournal) {
    session.dropJournal();
  }
}

void PlayerSession::KillRun::flush(const platform::Folder &folder, std::string_view name) {
  if (folder.isOpen())
    if (platform::IoResult synced = folder.sync(); !synced.ok())
      r.outcome.problems.push_back({std::string(name), withReason("cannot be flushed", synced)});
}

// Deletes the audio file of entry `i`; its record is noted, to go after MUSIC is flushed.
void PlayerSession::KillRun::deleteOne(std::size_t i) {
  const std::string &name = list.at(i).caption;
  const std::string key = PlayerNameKey(name);
  if (stillNamed.count(key) || deletedKeys.count(key)) {
    remove[i] = true; // the entry goes, its file stays for the entry that names it
    return;
  }
  // A MUSIC that is missing or a file holds no track; one that cannot be opened otherwise (a
  // link, say) holds none we could have deleted.
  platform::IoResult io = musicOpened;
  if (io.error == ENOTDIR)
    io = platform::IoResult{session.folder_.holdsFile(kMusicFolder) ? ENOENT : ELOOP};
  std::optional<std::string> actual;
  if (io.ok()) actual = musicFiles->find(name);
  if (io.ok()) io = actual ? music.discard(*actual) : platform::IoResult{ENOENT};
  // A name no file has counts as gone, so that a broken name can be taken out.
  const bool gone = io.error == ENOENT || io.error == ENAMETOOLONG;
  if (!io.ok() && !gone) {
    // Still on the player: it goes back into the playlist and stays selected.
    r.outcome.problems.push_back({name, withReason("cannot be deleted", io)});
    kept[i] = true;
    putBack = true;
    stillNamed.insert(key);
    return;
  }
  if (info.isOpen())
    if (auto record = infoFiles->find(name)) records.push_back({name, *record});
  remove[i] = true;
  if (io.ok()) {
    deletedKeys.insert(key);
    ++r.deleted;
  }
}

KillResult PlayerSession::KillRun::finish() {
  r.removed = static_cast<std::size_t>(std::count(remove.begin(), remove.end(), true));
  list.removeMarked(remove);
  r.capacity = session.Capacity(list);
  return std::move(r);
}

KillResult PlayerSession::Kill(TrackList &list) {
  KillRun run(*this, list);
  if (run.start() && run.commitWithout()) run.deleteFiles();
  return run.finish();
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
