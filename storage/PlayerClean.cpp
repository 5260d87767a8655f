#include "PlayerSession.h"

#include "SessionParts.h"
#include "platform/File.h"
#include "platform/ScopeGuard.h"

namespace storage {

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
  r.files = session.unlistedFiles(spared(playlist), &r.bytes, session.listFolders());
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

} // namespace storage
