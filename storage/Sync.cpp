#include "Sync.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "AddTracks.h"
#include "Duplicates.h"
#include "Playlist.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/SameFile.h"

namespace storage {
namespace {

bool isPlaylistName(const std::string &path) {
  const std::string ext = platform::upperCaseCp932(platform::native::fileExt(path));
  return ext == ".M3U" || ext == ".M3U8" || ext == ".PLS";
}

struct IdentityLess {
  bool operator()(const platform::FileIdentity &a, const platform::FileIdentity &b) const {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

// True for the files macOS leaves on FAT sticks: AppleDouble resource files ("._01.mp3", the
// resources of "01.mp3", no audio whatever their extension says) and Finder's ".DS_Store".
bool isMacMetadata(const std::string &name) {
  return name.rfind("._", 0) == 0 || name == ".DS_Store";
}

// Appends the audio files under `folder`, depth first, each folder's entries in name order.
// macOS metadata files named like audio are skipped with a notice.
void walk(const std::string &folder, std::vector<std::string> &files,
          std::vector<Problem> &problems, std::vector<Problem> &notices,
          std::set<platform::FileIdentity, IdentityLess> &seen, const std::atomic<bool> *cancel) {
  if (cancel && *cancel) return;
  // A folder met again through a link is not walked twice.
  if (auto id = platform::identityOf(folder); !id || !seen.insert(*id).second) return;
  platform::IoResult io;
  auto entries = platform::listFolder(folder, &io);
  if (!entries) {
    problems.push_back({folder, "the folder cannot be read: " + io.text()});
    return;
  }
  for (const auto &e : *entries) {
    const std::string path = platform::native::join(folder, e.name);
    if (e.isFolder)
      walk(path, files, problems, notices, seen, cancel);
    else if (IsAudioFileName(e.name) && isMacMetadata(e.name))
      notices.push_back({path, "a macOS resource file, not audio: skipped"});
    else if (IsAudioFileName(e.name))
      files.push_back(path);
  }
}

// The indices (into `values`) of one longest strictly rising run of values, in order.
std::vector<std::size_t> longestRisingRun(const std::vector<std::size_t> &values) {
  std::vector<std::size_t> tails;                 // index of the smallest tail of each length
  std::vector<std::size_t> before(values.size()); // the previous member of the run ending here
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                               [&](std::size_t t, std::size_t v) { return values[t] < v; });
    before[i] = at == tails.begin() ? SIZE_MAX : *(at - 1);
    if (at == tails.end())
      tails.push_back(i);
    else
      *at = i;
  }
  std::vector<std::size_t> run;
  for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = before[i])
    run.push_back(i);
  std::reverse(run.begin(), run.end());
  return run;
}

int64_t roundUp(int64_t bytes, int64_t unit) {
  return unit > 1 ? (bytes + unit - 1) / unit * unit : bytes;
}

// The names of the player tracks a plan keeps, as the player matches names.
std::set<std::string> keptKeys(const SyncPlan &plan) {
  std::set<std::string> keys;
  for (const TrackEntry &e : plan.order)
    if (!e.isPending()) keys.insert(PlayerNameKey(e.caption));
  return keys;
}

// Reading sync's sources, in its stages: each source's files gathered (a file itself, a folder
// walked, a playlist expanded), each file kept once and only when it can be read, then the files
// classified into Pending entries. `cancel` is looked at between the steps.
struct SourceReader {
  SourceReader(platform::DriveTable &drives, const std::atomic<bool> *cancel)
      : drives(drives), cancel(cancel) {}

  bool cancelled() { return r.cancelled = cancel && cancel->load(); }
  void gather(const std::string &source);
  bool keepReadable();
  void classify();

  platform::DriveTable &drives;
  const std::atomic<bool> *cancel;
  SyncSources r;
  std::vector<std::string> files;    // gathered, in order
  std::vector<std::string> readable; // each file once, at its first place

private:
  void walkFolder(const std::string &source);
  void expandPlaylist(const std::string &source);
};

void SourceReader::gather(const std::string &source) {
  if (platform::folderExists(source)) {
    walkFolder(source);
  } else if (!platform::lookupEntry(source)) {
    r.problems.push_back({source, "no such file or folder"});
  } else if (auto io = platform::checkReadable(source); !io.ok()) {
    r.problems.push_back({source, "cannot be read: " + io.text()});
  } else if (!isPlaylistName(source)) {
    files.push_back(source);
  } else {
    expandPlaylist(source);
  }
}

void SourceReader::walkFolder(const std::string &source) {
  std::set<platform::FileIdentity, IdentityLess> seen;
  const std::size_t before = files.size();
  const std::size_t problems = r.problems.size();
  walk(source, files, r.problems, r.notices, seen, cancel);
  // An empty folder is often the mount point of a disk that is not there.
  if (files.size() == before && r.problems.size() == problems)
    r.problems.push_back({source, "the folder holds no audio file"});
}

void SourceReader::expandPlaylist(const std::string &source) {
  ExpansionReport report;
  for (std::string &file : ExpandDroppedFiles({source}, drives, &report, cancel)) {
    // A comment line (#EXTINF...) comes out as a path too; the lines that name no file are
    // in the report, so what names nothing here is a comment.
    if (platform::fileExists(file)) files.push_back(std::move(file));
  }
  for (const auto &l : report.unreadable)
    r.problems.push_back({l.playlist, "the playlist " + l.reason});
  for (const auto &l : report.missing)
    r.problems.push_back(
        {l.entry, "named by " + platform::sanitizeUtf8(l.playlist) + ", " + l.reason});
  for (const auto &l : report.notLocal)
    r.notices.push_back({l.entry, "named by " + platform::sanitizeUtf8(l.playlist) + ", " +
                                      l.reason + ": left out"});
}

// Each file once, at its first place, whatever path names it; false when cancelled.
bool SourceReader::keepReadable() {
  std::set<platform::FileIdentity, IdentityLess> seen;
  for (const std::string &file : files) {
    if (cancelled()) return false;
    const auto info = platform::sourceInfo(file);
    if (!info) {
      r.problems.push_back({file, "no such file"});
      continue;
    }
    if (!seen.insert(info->identity).second) continue;
    if (auto io = platform::checkReadable(file); !io.ok()) {
      r.problems.push_back({file, "cannot be read: " + io.text()});
      continue;
    }
    readable.push_back(file);
  }
  return true;
}

// The files are read on worker threads: copied MP3s, audio to convert, or refused.
void SourceReader::classify() {
  TrackList scratch;
  std::vector<SourceClass> classes = ClassifySources(
      readable, kDefaultConvertBitRate, [&](std::size_t, std::size_t) { return !cancelled(); });
  if (cancelled()) return;
  for (std::size_t i = 0; i < classes.size(); ++i)
    if (AddedFile a = AddPendingTrack(scratch, readable[i], std::move(classes[i])); !a.added)
      r.problems.push_back({readable[i], "cannot be added: " + a.reason});
  for (std::size_t i = 0; i < scratch.count(); ++i)
    r.entries.push_back(scratch.at(i));
}

// One place of a sync's new order: a player track (its index in the list) or a source to add.
struct Slot {
  bool onPlayer;
  std::size_t index;
};

// The sources in order, each the player track that holds it (by the duplicate rule, each track
// matched once) or itself; then the player's other tracks, or, deleting, none of them (they go
// to `doomed`).
std::vector<Slot> matchSources(const TrackList &list, const std::vector<TrackEntry> &sources,
                               bool deleteOthers, DuplicateFinder &finder,
                               std::vector<TrackEntry> &doomed) {
  std::vector<Slot> slots;
  std::vector<bool> taken(list.count(), false);
  DuplicateIndex index(finder, list, 0);
  for (std::size_t s = 0; s < sources.size(); ++s) {
    auto found = index.find(sources[s], &taken);
    if (found && found->onPlayer) {
      taken[found->index] = true;
      slots.push_back({true, found->index});
    } else {
      slots.push_back({false, s});
    }
  }
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (list.at(i).isPending() || taken[i]) continue;
    if (deleteOthers)
      doomed.push_back(list.at(i));
    else
      slots.push_back({true, i});
  }
  return slots;
}

// Per slot: a player track whose relative order stays (one longest rising run of old places).
std::vector<bool> keptInOrder(const std::vector<Slot> &slots, std::size_t trackCount) {
  std::vector<std::size_t> oldPlaces, slotOf;
  for (std::size_t k = 0; k < slots.size(); ++k)
    if (slots[k].onPlayer) {
      oldPlaces.push_back(slots[k].index);
      slotOf.push_back(k);
    }
  // Walked from the end, so that of runs of one length the one whose tracks come first in the
  // new order is kept: a track taken to the end moves, not the one whose place it left.
  std::vector<std::size_t> fromEnd(oldPlaces.rbegin(), oldPlaces.rend());
  for (std::size_t &v : fromEnd)
    v = trackCount - v;
  std::vector<bool> kept(slots.size(), false);
  for (std::size_t r : longestRisingRun(fromEnd))
    kept[slotOf[oldPlaces.size() - 1 - r]] = true;
  return kept;
}

// One sync carried out, in its stages: the list in the plan's order with the tracks to delete
// selected after it, the space measured, the tracks deleted (Kill), the additions written and
// the order committed (Write).
struct SyncRun {
  SyncRun(PlayerSession &session, TrackList &list, const SyncPlan &plan)
      : session(session), list(list), plan(plan), kept(keptKeys(plan)) {}

  void arrange();
  bool fits(bool checkSpace);
  bool deleteDoomed();
  void writeOrder(const LabelSettings &label, const WriteOptions &options);

  PlayerSession &session;
  TrackList &list;
  const SyncPlan &plan;
  const std::set<std::string> kept; // the player tracks the plan keeps, by key
  SyncResult r;

private:
  int64_t freedByDoomed(int64_t unit) const;
  void noteDeleted();
};

void SyncRun::arrange() {
  std::vector<TrackEntry> entries = plan.order;
  for (TrackEntry doomed : plan.doomed) {
    doomed.selected = true;
    entries.push_back(std::move(doomed));
  }
  for (TrackEntry &e : entries)
    if (e.isPending()) e.selected = false;
  list.assign(std::move(entries));
}

// The additions must fit in the free space and that of the tracks deleted first.
bool SyncRun::fits(bool checkSpace) {
  const CapacityReport capacity = session.Capacity(list);
  r.needed = capacity.needed;
  r.measured = capacity.measured;
  r.spaceError = capacity.spaceError;
  r.available = capacity.freeBytes;
  if (!plan.doomed.empty() && r.available >= 0)
    r.available += freedByDoomed(capacity.allocationUnit);
  if (checkSpace && r.needed > 0 && !(r.needed < r.available)) {
    r.fits = false;
    return false;
  }
  return true;
}

// The clusters the files of the tracks to delete hold, each file once.
int64_t SyncRun::freedByDoomed(int64_t unit) const {
  platform::Folder music;
  music.openChild(session.rootFolder(), kMusicFolder);
  const FolderNames files(music);
  std::set<std::string> counted;
  int64_t freed = 0;
  for (const TrackEntry &track : plan.doomed) {
    const std::string key = PlayerNameKey(track.caption);
    if (kept.count(key) || !counted.insert(key).second) continue; // its file stays
    const auto actual = files.find(track.caption);
    freed += roundUp(actual ? music.sizeOf(*actual) : 0, unit) +
             roundUp(static_cast<int64_t>(kTrackInfoSize), unit);
  }
  return freed;
}

// False when Kill was refused: it read the list again, and nothing was changed.
bool SyncRun::deleteDoomed() {
  r.kill = session.Kill(list);
  r.killed = true;
  r.outcome = r.kill.outcome;
  if (r.kill.outcome.refusal != Refusal::None) return false;
  r.committed = true;
  noteDeleted();
  return true;
}

// The tracks to delete whose names neither a kept track nor an entry left in the list holds.
void SyncRun::noteDeleted() {
  for (const TrackEntry &track : plan.doomed) {
    const std::string key = PlayerNameKey(track.caption);
    bool gone = !kept.count(key);
    for (std::size_t i = 0; i < list.count(); ++i)
      gone = gone && PlayerNameKey(list.at(i).caption) != key;
    if (gone && std::find(r.deleted.begin(), r.deleted.end(), track.caption) == r.deleted.end())
      r.deleted.push_back(track.caption);
  }
}

void SyncRun::writeOrder(const LabelSettings &label, const WriteOptions &options) {
  r.write = session.Write(list, label, options);
  r.written = true;
  r.outcome.problems.insert(r.outcome.problems.end(), r.write.outcome.problems.begin(),
                            r.write.outcome.problems.end());
  if (r.write.outcome.refusal != Refusal::None) {
    r.outcome.refusal = r.write.outcome.refusal;
    r.outcome.detail = r.write.outcome.detail;
  }
  r.committed = r.committed || r.write.playlistWritten;
  // A stale list was read again by Write, which then wrote nothing; otherwise the entries of
  // the order stand at their places still.
  const bool reread = r.write.outcome.refusal == Refusal::Stale ||
                      r.write.outcome.refusal == Refusal::PlaylistTooLong;
  for (std::size_t k = 0; !reread && k < plan.order.size() && k < list.count(); ++k)
    if (plan.order[k].isPending() && !list.at(k).isPending()) r.given[k] = list.at(k).caption;
}

bool hasStep(const SyncPlan &plan, SyncStep::Action action) {
  return std::any_of(plan.steps.begin(), plan.steps.end(),
                     [&](const SyncStep &s) { return s.action == action; });
}

} // namespace

bool IsAudioFileName(const std::string &name) {
  static const std::set<std::string> kExtensions = {".MP3", ".MP2", ".MP1",  ".MPGA", ".FLAC",
                                                    ".OGG", ".OGA", ".OPUS", ".M4A",  ".AAC",
                                                    ".WAV", ".AIF", ".AIFF", ".WMA"};
  return kExtensions.count(platform::upperCaseCp932(platform::native::fileExt(name))) > 0;
}

SyncSources ReadSyncSources(const std::vector<std::string> &sources, platform::DriveTable &drives,
                            const std::atomic<bool> *cancel) {
  SourceReader reader(drives, cancel);
  for (const std::string &source : sources) {
    if (reader.cancelled()) return std::move(reader.r);
    reader.gather(source);
  }
  if (reader.r.problems.empty() && !reader.cancelled() && reader.keepReadable()) reader.classify();
  return std::move(reader.r);
}

bool SyncPlan::changes() const {
  return !doomed.empty() || std::any_of(steps.begin(), steps.end(), [](const SyncStep &s) {
    return s.action != SyncStep::Keep;
  });
}

SyncPlan PlanSync(const TrackList &list, const std::vector<TrackEntry> &sources, bool deleteOthers,
                  DuplicateFinder &finder) {
  SyncPlan plan;
  const std::vector<Slot> slots = matchSources(list, sources, deleteOthers, finder, plan.doomed);
  const std::vector<bool> kept = keptInOrder(slots, list.count());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Slot &slot = slots[k];
    if (!slot.onPlayer) {
      plan.order.push_back(sources[slot.index]);
      plan.steps.push_back({SyncStep::Add, sources[slot.index].caption, {}, {}});
      continue;
    }
    const TrackEntry &track = list.at(slot.index);
    plan.order.push_back(track);
    plan.order.back().selected = false;
    plan.steps.push_back({kept[k] ? SyncStep::Keep : SyncStep::Move, {}, track.caption, {}});
  }
  // A track to delete whose file a kept entry also names (a playlist naming one file twice, in
  // any letter case) only leaves the playlist: its file stays.
  const std::set<std::string> keptNames = keptKeys(plan);
  for (const TrackEntry &track : plan.doomed)
    if (!keptNames.count(PlayerNameKey(track.caption)))
      plan.steps.push_back(
          {SyncStep::Delete, {}, track.caption, track.attributes[Attribute::Title]});
  return plan;
}

SyncResult RunSync(PlayerSession &session, TrackList &list, const SyncPlan &plan,
                   const LabelSettings &label, const WriteOptions &options, bool checkSpace) {
  SyncRun run(session, list, plan);
  run.arrange();
  if (!run.fits(checkSpace)) return std::move(run.r);
  run.r.given.assign(plan.order.size(), {});
  if (!plan.doomed.empty() && !run.deleteDoomed()) return std::move(run.r);
  // Kill has committed the new order already; without deletions a move needs a Write.
  if (hasStep(plan, SyncStep::Add) || (hasStep(plan, SyncStep::Move) && !run.r.killed))
    run.writeOrder(label, options);
  return std::move(run.r);
}

} // namespace storage
