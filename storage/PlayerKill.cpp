#include "PlayerSession.h"

#include <algorithm>
#include <set>

#include "SessionParts.h"
#include "TrackList.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace storage {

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
  session.removeTemporaries(session.listFolders());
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

} // namespace storage
