#include "PlayerSession.h"

#include <map>
#include <set>

#include "Playlist.h"
#include "SessionParts.h"
#include "TrackList.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace storage {
namespace {

constexpr std::string_view kJournalHeader = "r2or journal 1";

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

} // namespace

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

} // namespace storage
