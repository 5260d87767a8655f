#include "PlayerSession.h"

#include <cerrno>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "ConversionsAhead.h"
#include "Playlist.h"
#include "SessionParts.h"
#include "Sources.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/ScopeGuard.h"
#include "platform/WorkerPool.h"

namespace storage {
namespace {

// The failure to create a track's file names the player's file, not the source.
constexpr std::string_view kCreateFailure = "its file on the player (in MUSIC) cannot be created";

std::vector<std::size_t> pendingIndices(const TrackList &list) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (list.at(i).isPending()) out.push_back(i);
  return out;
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

} // namespace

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
  void startGroup();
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
  // Elsewhere (FAT, exFAT) the copies' write-back starts in groups, each group's records after it.
  bool writeBackInGroups = false;
  platform::WriteBackGroup unstarted; // copies whose write-back has not begun
  bool groupFull = false;
  platform::Folder::TemporaryName temporaryName{kTemporaryPrefix}; // of the copies and records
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
  // Labels with text need the renderer; an empty format draws none.
  if (!label.format.empty() && !pendingIndices(list).empty() &&
      !platform::labelRendererError().empty())
    return refuse(Refusal::CannotWrite, platform::labelRendererError());
  if (!session.usable(r.outcome)) return false;
  session.takeRecoveryProblems(r.outcome);
  Playlist current;
  if (!session.readPlaylist(current, r.outcome)) return false;
  if (!current.exists && !options.userPressed) return refuse(Refusal::NoPlaylist, {});
  if (!session.checkBaseline(list, r.outcome, current)) return false;
  if (playlistWouldOverflow()) return false;
  session.removeTemporaries(session.listFolders());
  if (!openFolders() || !takeNames()) return false;
  measure();
  const int64_t fileSystem = music.space().fileSystem;
  copiesAhead = allocatesAtWriteBack(fileSystem);
  writeBackInGroups = !copiesAhead;
  temporaryName = trackTemporaryName(fileSystem);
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
  auto audio = music.createTemporary(temporaryName);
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
  if (groupFull) startGroup();
  return Copied::Staged;
}

// A group of copies is written back while the next ones are made, and so are their records,
// written now: both folders' files then reach the device while the copying goes on, the copies
// side by side in large requests, where the commit's flush would wait for all of them at once.
void PlayerSession::WriteRun::startGroup() {
  groupFull = false;
  unstarted.start();
  writeRecords();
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
    auto audio = music.createTemporary(temporaryName);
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
      if (writeBackInGroups && ahead.copied.ok())
        groupFull = unstarted.add(audio.fd, ahead.copied.bytes);
      else if (ahead.copied.bytes >= platform::kWriteBackFrom)
        platform::startWriteBack(audio.fd);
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
  auto record = info.createTemporary(temporaryName);
  platform::IoResult io = record.io;
  if (io.ok()) io = WriteTrackInfo(list.at(s.index).attributes, record.fd, label);
  // A record has a cluster of its own, so no request of the device takes it with another file:
  // where the copies' write-back starts in groups, each record's starts as soon as it is made.
  if (io.ok() && writeBackInGroups) platform::startWriteBack(record.fd);
  if (record.fd >= 0) {
    platform::IoResult closed = platform::closeAfterWrite(record.fd);
    if (io.ok()) io = closed;
  }
  if (!io.ok() && !record.name.empty()) info.remove(record.name);
  if (io.ok()) s.recordTemporary = record.name;
  return io;
}

// The records of the batch's files that have none yet, all after those files' copies: the files'
// data then goes to the device in runs of neighbouring blocks, few large requests, where a record
// after each copy would interleave the two folders' blocks and cut the write-back into a small
// request per file. Called with the batch's commit, and on FAT and exFAT after each group.
// On a player that the copies filled, the tracks earlier in the list keep their place: the last
// copies give their room to the records before them.
void PlayerSession::WriteRun::writeRecords() {
  std::vector<Staged> recorded;
  recorded.reserve(batch.size());
  std::size_t end = batch.size();
  for (std::size_t k = 0; k < end; ++k) {
    Staged &s = batch[k];
    if (!s.recordTemporary.empty()) { // written with an earlier group
      recorded.push_back(std::move(s));
      continue;
    }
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
  unstarted.start(); // the last group's write-back: the flush below then waits for less
  {
    // The copies' write-back begins while their records are written; the flush below waits for
    // it and reports its errors (this one's go unheard, through a descriptor of its own). Not on
    // FAT and exFAT: there the flush and the records' creation take the volume's one lock in
    // turn, and the second thread only adds the kernel's spinning on it.
    platform::Folder early;
    std::thread flushing;
    if (copiesAhead && !batch.empty() && early.openChild(session.folder_, kMusicFolder).ok()) {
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
  // The records' renames run beside the tracks' where the file system lets two folders change
  // at once; on FAT and exFAT every rename takes the volume's one lock, so they follow on this
  // thread.
  std::thread records;
  if (copiesAhead) {
    try {
      records = std::thread(renameRecords);
    } catch (const std::system_error &) {
      // No thread to be had: the records follow on this one.
    }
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

} // namespace storage
