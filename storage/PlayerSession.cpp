#include "PlayerSession.h"

#include <cerrno>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "ConversionsAhead.h"
#include "Playlist.h"
#include "Sources.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/ScopeGuard.h"
#include "platform/WorkerPool.h"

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
// (unless a flush of the volume is to follow) and closed: its name (empty when none was made)
// and what failed.
template <typename Fill>
std::pair<std::string, platform::IoResult> writeTemporary(const platform::Folder &folder, Fill fill,
                                                          bool flush = true) {
  auto created = folder.createTemporary(kTemporaryPrefix);
  platform::IoResult io = created.io;
  if (io.ok()) io = fill(created.fd);
  if (created.fd >= 0) {
    platform::IoResult closed =
        flush ? platform::syncAndClose(created.fd) : platform::closeAfterWrite(created.fd);
    if (io.ok()) io = closed;
  }
  return {std::move(created.name), io};
}

std::pair<std::string, platform::IoResult>
writeTemporary(const platform::Folder &folder, const std::string &bytes, bool flush = true) {
  return writeTemporary(
      folder, [&](int fd) { return platform::writeAll(fd, bytes); }, flush);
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
  int64_t audioBytes = -1; // the copy's size when known, else looked up for the journal
};

// A small source copied into a temporary file of MUSIC on a worker thread, ahead of its turn.
// The file is removed again unless the Write takes it: a cancel or a stopped Write leaves
// copies that nobody takes.
struct CopiedAhead {
  bool made = false; // false: the file is copied when its turn comes
  std::string temporary;
  platform::IoResult created, closed;
  platform::CopyResult copied;

  CopiedAhead() = default;
  explicit CopiedAhead(const platform::Folder &music) : made(true), music_(&music) {}
  CopiedAhead(CopiedAhead &&other) noexcept { *this = std::move(other); }
  CopiedAhead &operator=(CopiedAhead &&other) noexcept {
    if (this == &other) return *this;
    drop();
    made = other.made;
    temporary = std::move(other.temporary);
    created = other.created;
    closed = other.closed;
    copied = std::move(other.copied);
    music_ = std::exchange(other.music_, nullptr);
    return *this;
  }
  ~CopiedAhead() { drop(); }
  // The Write takes the file over: it is no longer removed here.
  std::string take() {
    music_ = nullptr;
    return temporary;
  }

private:
  void drop() {
    if (music_ && !temporary.empty()) music_->remove(temporary);
    music_ = nullptr;
  }
  const platform::Folder *music_ = nullptr;
};

// What a worker needs to copy one entry ahead, taken before the run: the list itself changes
// on the Write's thread meanwhile.
struct AheadJob {
  bool ahead = false;
  std::string source;
  std::optional<platform::FileStamp> stamp;
};

// File systems that choose a file's blocks only when its data is written back (ext4, XFS,
// Btrfs) or keep it in memory (tmpfs): copies on several threads at once leave each file whole
// there. FAT and exFAT give clusters as the bytes come, and parallel copies would interleave
// the files' clusters on the player.
bool allocatesAtWriteBack(int64_t fileSystem) {
  switch (fileSystem) {
  case 0xEF53:     // ext2, ext3, ext4
  case 0x58465342: // XFS
  case 0x9123683E: // Btrfs
  case 0x01021994: // tmpfs
    return true;
  default:
    return false;
  }
}

// Copies ahead run on at most this many threads, at most this many files ahead of the one
// being committed, so that a cancel wastes little.
constexpr unsigned kCopyThreads = 8;
constexpr std::size_t kCopiesAhead = 64;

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

// The journal in its place; without `flush`, a flush of the volume that follows must bring it
// (its data and its entry) to the device before anything it describes is renamed.
platform::IoResult PlayerSession::writeJournal(const std::string &bytes, bool flush) {
  auto [temporary, io] = writeTemporary(folder_, bytes, flush);
  // A journal left standing was not finished: it is never replaced.
  if (io.ok()) io = folder_.rename(temporary, kJournalName, false);
  if (io.ok() && flush) io = folder_.syncFile(kJournalName);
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
  Copied deliver(std::size_t i, CopiedAhead &ahead);
  CopiedAhead copyAhead(const AheadJob &job) const;
  Copied copyOne(std::size_t i, CopiedAhead &ahead);
  Copied takeConverted(Staged &s);
  Copied copySource(Staged &s, CopiedAhead &ahead);
  platform::IoResult writeRecord(Staged &s);
  void writeRecords();
  void discard(const Staged &s);
  void giveUp(const Staged &s);
  bool commitBatch();
  bool flushBatch();
  bool journalBatch();
  std::vector<std::string> playlistWith(const std::vector<Staged> &staged) const;
  std::vector<Staged> nameBatch();
  void renameBatch(std::vector<platform::IoResult> &named,
                   std::vector<platform::IoResult> &recorded);
  void flushNamed(std::vector<Staged> &committed, std::optional<NewPlaylist> &playlist);
  bool listCommitted(std::vector<Staged> &committed, bool journaled,
                     std::optional<NewPlaylist> playlist);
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
  std::vector<int64_t> sizes; // of each entry, taken before anything is copied
  int64_t bytesBefore = 0;    // of the files handled before this one
  std::vector<Staged> batch;  // copied, waiting for their commit
  bool copiesAhead = false;   // small files are copied on worker threads
  Clock::time_point lastCommit;
  bool commitStopped = false; // a commit could not list its batch: the Write goes no further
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
  copiesAhead = allocatesAtWriteBack(music.space().fileSystem);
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

// The Pending entries in list order, each taken on this thread (its name, its record, its
// commit); small sources may have been copied ahead on worker threads meanwhile.
void PlayerSession::WriteRun::copyEach() {
  const std::vector<std::size_t> pending = pendingIndices(list);
  std::vector<AheadJob> jobs(pending.size());
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const TrackEntry &e = list.at(pending[k]);
    jobs[k] = {copiesAhead && !e.convert && sizes[pending[k]] < platform::kWriteBackFrom, e.caption,
               e.sourceStamp};
  }
  platform::OrderedRunOptions run;
  run.maxThreads = copiesAhead ? kCopyThreads : 1;
  run.maxAhead = kCopiesAhead;
  run.jobsPerThread = 8;
  lastCommit = Clock::now();
  platform::RunInOrder<CopiedAhead>(
      pending.size(), [&](std::size_t k) { return copyAhead(jobs[k]); },
      [&](std::size_t k, CopiedAhead ahead) { return deliver(pending[k], ahead) != Copied::Stop; },
      run, [] { return true; }); // this thread only takes the copies, names and records them
  if (!commitStopped) commitBatch();
  for (const Staged &s : batch) // left when a commit stopped the Write
    discard(s);
  batch.clear();
  conversions->discardTheRest();
}

// One entry's turn: Stop when the Write goes no further (a cancel, the player gone, a commit
// that could not list its batch).
PlayerSession::WriteRun::Copied PlayerSession::WriteRun::deliver(std::size_t i,
                                                                 CopiedAhead &ahead) {
  if (options.cancel && options.cancel->load()) {
    r.cancelled = true;
    return Copied::Stop;
  }
  if (!session.stillThere()) {
    r.outcome.refusal = Refusal::PlayerGone;
    return Copied::Stop;
  }
  ++step.fileIndex;
  step.bytesCopied = bytesBefore;
  if (options.progress) options.progress(step);
  const Copied copied = copyOne(i, ahead);
  if (copied == Copied::Staged && Clock::now() - lastCommit >= options.commitInterval) {
    commitStopped = !commitBatch();
    lastCommit = Clock::now();
    if (commitStopped) return Copied::Stop;
  }
  return copied;
}

// On a worker thread: nothing for an entry copied when its turn comes.
CopiedAhead PlayerSession::WriteRun::copyAhead(const AheadJob &job) const {
  if (!job.ahead || (options.cancel && options.cancel->load())) return {};
  CopiedAhead a(music);
  auto audio = music.createTemporary(kTemporaryPrefix);
  a.temporary = audio.name;
  a.created = audio.io;
  if (!audio.io.ok()) return a;
  a.copied = CopyTrackFile(job.source, audio.fd, {}, job.stamp);
  a.closed = platform::closeAfterWrite(audio.fd);
  return a;
}

WriteResult PlayerSession::WriteRun::finish() {
  r.leftPending = pendingIndices(list);
  r.capacity = session.Capacity(list);
  return std::move(r);
}

// The audio file under a temporary name (copied ahead, copied here, or taken from its
// conversion); its record, also under a temporary name, comes with the batch's commit.
PlayerSession::WriteRun::Copied PlayerSession::WriteRun::copyOne(std::size_t i,
                                                                 CopiedAhead &ahead) {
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
  const Copied audio = entry.convert ? takeConverted(s) : copySource(s, ahead);
  if (audio != Copied::Staged) return audio;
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

// The source's copy: made ahead, or made now with its progress shown.
PlayerSession::WriteRun::Copied PlayerSession::WriteRun::copySource(Staged &s, CopiedAhead &ahead) {
  const std::size_t i = s.index;
  if (!ahead.made) {
    auto audio = music.createTemporary(kTemporaryPrefix);
    ahead.temporary = audio.name;
    ahead.created = audio.io;
    if (audio.io.ok()) {
      ahead.copied = CopyTrackFile(
          s.source, audio.fd,
          [&](int64_t done) {
            if (!options.progress) return;
            step.bytesCopied = bytesBefore + std::min(done, sizes[i]);
            options.progress(step);
          },
          list.at(i).sourceStamp);
      if (ahead.copied.bytes >= platform::kWriteBackFrom) platform::startWriteBack(audio.fd);
      ahead.closed = platform::closeAfterWrite(audio.fd);
    }
  }
  s.audioTemporary = ahead.take();
  s.audioBytes = ahead.copied.bytes;
  bytesBefore += sizes[i];
  if (!ahead.created.ok()) {
    r.outcome.problems.push_back({s.source, withReason(kCreateFailure, ahead.created)});
    giveUp(s);
    return Copied::Skipped;
  }
  if (!ahead.copied.ok() || !ahead.closed.ok()) {
    r.outcome.problems.push_back({s.source, ahead.copied.ok()
                                                ? withReason("cannot be written", ahead.closed)
                                                : ahead.copied.reason});
    giveUp(s);
    return Copied::Skipped;
  }
  if (options.progress && ahead.made) {
    step.bytesCopied = bytesBefore;
    options.progress(step);
  }
  return Copied::Staged;
}

platform::IoResult PlayerSession::WriteRun::writeRecord(Staged &s) {
  auto record = info.createTemporary(kTemporaryPrefix);
  platform::IoResult io = record.io;
  if (io.ok()) io = WriteTrackInfo(list.at(s.index).attributes, record.fd, label);
  if (record.fd >= 0) {
    platform::IoResult closed = platform::closeAfterWrite(record.fd);
    if (io.ok()) io = closed;
  }
  if (!io.ok() && !record.name.empty()) info.remove(record.name);
  if (io.ok()) s.recordTemporary = record.name;
  return io;
}

// The batch's records, all after its copies: the files' data then goes to the device in two runs
// of neighbouring blocks, few large requests, where a record after each copy would interleave
// the two folders' blocks and cut the write-back into a small request per file.
// On a player that the copies filled, the tracks earlier in the list keep their place: the last
// copies give their room to the records before them.
void PlayerSession::WriteRun::writeRecords() {
  std::vector<Staged> recorded;
  recorded.reserve(batch.size());
  std::size_t end = batch.size();
  for (std::size_t k = 0; k < end; ++k) {
    Staged &s = batch[k];
    platform::IoResult io = writeRecord(s);
    while (!io.ok() && (io.error == ENOSPC || io.error == EDQUOT) && end > k + 1) {
      const Staged &last = batch[--end];
      r.outcome.problems.push_back(
          {last.source, withReason("no room for the records of the tracks before it", io)});
      giveUp(last);
      io = writeRecord(s);
    }
    if (!io.ok()) {
      r.outcome.problems.push_back({s.source, withReason("its record cannot be written", io)});
      giveUp(s);
      continue;
    }
    recorded.push_back(std::move(s));
  }
  batch = std::move(recorded);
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
//
// The order, and why a track reported written, or on the player before, is never lost:
// 1. records under temporary names, the journal written and renamed into place unflushed;
// 2. one flush of the volume: the copies, the records and the journal (its data and its entry)
//    are on the device before any track name points at them. A crash before this ends leaves
//    at most a journal whose tracks have no names yet: the next holder of the lock lists none of
//    them and removes the temporary files; R2.OR is untouched;
// 3. the tracks' names; the new playlist written under a temporary name, unflushed;
// 4. one flush of the volume: the renamed files' entries and the new playlist's data. A crash
//    from step 3 on is finished by the journal: whole tracks are listed, the others go;
// 5. the new playlist exchanged with R2.OR, both flushed, the old one and the journal deleted
//    and the root flushed; only then are the names reported written.
// Each flush of the volume covers what a file's own flush would, so no file waits for one.
bool PlayerSession::WriteRun::commitBatch() {
  {
    // The copies' write-back begins while their records are written; the flush below waits for
    // it and reports its errors (this one's go unheard, through a descriptor of its own).
    platform::Folder early;
    std::thread flushing;
    if (!batch.empty() && early.openChild(session.folder_, kMusicFolder).ok()) {
      try {
        flushing = std::thread([&early] { early.syncVolume(); });
      } catch (const std::system_error &) {
        // No thread to be had: the flush below does it all.
      }
    }
    const platform::ScopeGuard joined([&flushing] {
      if (flushing.joinable()) flushing.join();
    });
    writeRecords();
  }
  bool journaled = journalBatch();
  if (!flushBatch() && journaled) {
    session.dropJournal();
    journaled = false;
  }
  std::vector<Staged> committed = nameBatch();
  std::optional<NewPlaylist> playlist;
  if (!committed.empty())
    playlist = session.stagePlaylist(PlaylistBytes(playlistWith(committed)), false);
  flushNamed(committed, playlist);
  for (const Staged &s : committed) {
    list.setAttribute(s.index, Attribute::Status, std::string(kOnPlayerWord));
    list.setCaption(s.index, s.name);
  }
  return listCommitted(committed, journaled, std::move(playlist));
}

// The names of the playlist once `staged` are listed: every OnPlayer entry and the staged ones,
// in list order.
std::vector<std::string>
PlayerSession::WriteRun::playlistWith(const std::vector<Staged> &staged) const {
  std::map<std::size_t, std::string> given;
  for (const Staged &s : staged)
    given[s.index] = s.name;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (!list.at(i).isPending())
      names.push_back(list.at(i).caption);
    else if (auto it = given.find(i); it != given.end())
      names.push_back(it->second);
  return names;
}

// One flush of the volume for the whole batch: the data is on the device before any name
// points to it. False when the batch went.
bool PlayerSession::WriteRun::flushBatch() {
  if (batch.empty()) return false;
  if (platform::IoResult io = music.syncVolume(); !io.ok()) {
    for (const Staged &s : batch) {
      r.outcome.problems.push_back({s.source, withReason("cannot be flushed", io)});
      discard(s);
    }
    batch.clear();
    return false;
  }
  return true;
}

// The journal names the batch before any of its files gets its name, so that a crash from then
// on is finished (or rolled back) by the next holder of the lock. True when it is in place; the
// batch's flush brings it to the device.
bool PlayerSession::WriteRun::journalBatch() {
  if (batch.empty()) return false;
  Journal journal;
  for (const Staged &s : batch)
    journal.tracks.push_back({s.name,
                              s.audioBytes >= 0 ? s.audioBytes : music.sizeOf(s.audioTemporary),
                              static_cast<int64_t>(kTrackInfoSize)});
  journal.playlist = playlistWith(batch);
  const platform::IoResult io = session.writeJournal(JournalBytes(journal), false);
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

// Each file of the batch, then its record, takes its track name: the files on this thread, the
// records on another (the two folders' renames do not wait for each other), each record only
// once its file has its name, so that a record never replaces that of a track another program
// put under the name meanwhile.
std::vector<Staged> PlayerSession::WriteRun::nameBatch() {
  std::vector<platform::IoResult> named(batch.size()), recorded(batch.size());
  renameBatch(named, recorded);
  std::vector<Staged> committed;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    const Staged &s = batch[k];
    platform::IoResult io = named[k];
    if (!io.ok()) {
      r.outcome.problems.push_back({s.source, withReason("cannot be named " + s.name, io)});
      discard(s);
      continue;
    }
    io = recorded[k];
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

// The renames of nameBatch, their results in `named` (the files) and `recorded` (the records).
void PlayerSession::WriteRun::renameBatch(std::vector<platform::IoResult> &named,
                                          std::vector<platform::IoResult> &recorded) {
  std::size_t published = 0; // files whose rename is done, their results in `named`
  std::mutex mutex;
  std::condition_variable done;
  auto renameRecords = [&] {
    for (std::size_t k = 0; k < batch.size(); ++k) {
      {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return published > k; });
      }
      if (named[k].ok()) recorded[k] = info.rename(batch[k].recordTemporary, batch[k].name, true);
    }
  };
  std::thread records;
  try {
    records = std::thread(renameRecords);
  } catch (const std::system_error &) {
    // No thread to be had: the records follow on this one.
  }
  for (std::size_t k = 0; k < batch.size(); ++k) {
    platform::IoResult io = music.rename(batch[k].audioTemporary, batch[k].name, false);
    {
      std::lock_guard lock(mutex);
      named[k] = io;
      published = k + 1;
    }
    done.notify_one();
  }
  if (records.joinable())
    records.join();
  else
    renameRecords();
}

// The renamed files' entries (on FAT their size and first cluster) reach the device with the
// volume's flush, and so does the new playlist's data; a flush of the folders would leave the
// entries out.
void PlayerSession::WriteRun::flushNamed(std::vector<Staged> &committed,
                                         std::optional<NewPlaylist> &playlist) {
  if (committed.empty()) return;
  if (platform::IoResult synced = music.syncVolume(); !synced.ok()) {
    for (const Staged &s : committed) {
      r.outcome.problems.push_back({s.source, withReason("cannot be flushed", synced)});
      music.remove(s.name);
      info.remove(s.name);
    }
    committed.clear();
    if (playlist && !playlist->temporary.empty()) session.folder_.remove(playlist->temporary);
    playlist.reset();
  }
}

// Named by no playlist, a track would only hold its name and room: while the playlist cannot be
// written (the copies took its room), this batch's tracks go again, the last first, and their
// entries are Pending once more. The playlist on the player still names the tracks of the
// commits before.
bool PlayerSession::WriteRun::listCommitted(std::vector<Staged> &committed, bool journaled,
                                            std::optional<NewPlaylist> playlist) {
  bool tookBack = false;
  platform::IoResult io;
  // The playlist staged with the names first; after a failure, one written anew and flushed.
  auto commit = [&] {
    if (!playlist) return session.commitPlaylist(onPlayerNames(list), list, journaled);
    NewPlaylist staged = std::move(*playlist);
    playlist.reset();
    return session.commitPlaylist(std::move(staged), list, journaled);
  };
  while (!(io = commit()).ok() && !committed.empty()) {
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
