/*
 * Appends files to a track list as Pending entries and reports what became of them. Both entry
 * points build one Adding and call `run` on it once; they differ in whether the names are first
 * expanded to paths. `run` reads the sources, then the `write` callback decides the way: without
 * it, one bulk append with the duplicates removed afterwards; with it, an add, compare and write
 * turn per file. Both ways fill the same report, which is moved out at the end.
 */
#include "AddFiles.h"

#include <optional>

#include "PlayerSession.h"
#include "TrackList.h"

namespace storage {
namespace {

// One add over one list: the files read, then added all at once, or one by one with a Write
// after each.
class Adding {
public:
  Adding(TrackList &list, const AddOptions &options, const AddCallbacks &callbacks)
      : list_(list), options_(options), callbacks_(callbacks) {
    // The finder exists only when the duplicate rule is wanted; `know` dereferences it, so its
    // callers test it first.
    if (options.duplicatesOf) finder_.emplace(*options.duplicatesOf);
  }

  AddReport run(const std::vector<std::string> &paths) {
    report_.files = paths.size();
    if (cancelled()) return stop();
    if (callbacks_.expanded) callbacks_.expanded(report_.expansion, paths.size());
    std::vector<SourceClass> sources = read(paths);
    if (cancelled()) return stop();
    if (callbacks_.write)
      addEach(paths, sources);
    else
      addAll(paths, sources);
    return std::move(report_);
  }

  AddReport report_;

private:
  bool cancelled() const {
    return options_.cancel && options_.cancel->load(std::memory_order_relaxed);
  }
  AddReport stop() {
    report_.cancelled = true;
    return std::move(report_);
  }

  std::vector<SourceClass> read(const std::vector<std::string> &paths) {
    AnalysisProgress progress;
    if (callbacks_.progress || options_.cancel)
      progress = [this](std::size_t done, std::size_t count) {
        // A cancel ends the reading without setting `stopped`, and `run` then adds nothing; a
        // false from the callback sets it, and the files read so far are still added.
        if (cancelled()) return false;
        if (callbacks_.progress && !callbacks_.progress(done, count)) {
          report_.stopped = true;
          return false;
        }
        return true;
      };
    std::vector<SourceClass> sources =
        ClassifySources(paths, options_.bitRateKbps, progress, options_.classify);
    // Fewer than the paths when the reading ended early, so the add loops count by the sources:
    // with 10 paths and 4 read, `files` is 10 and `read` is 4.
    report_.read = sources.size();
    return sources;
  }

  // The duplicate rule takes the source's identity from the reading that made the entry.
  void know(const TrackEntry &entry) {
    if (entry.sourceStamp) finder_->know(entry.caption, *entry.sourceStamp);
  }

  void leaveOut(const std::string &path, const std::string &reason) {
    report_.leftOut.push_back({path, reason});
    if (callbacks_.leftOut) callbacks_.leftOut(report_.leftOut.back());
  }
  void skip(SkippedDuplicate &&duplicate) {
    report_.duplicates.push_back(std::move(duplicate));
    if (callbacks_.duplicate) callbacks_.duplicate(report_.duplicates.back());
  }

  // The entries go into the list in one step; the duplicates among them leave it in another.
  void addAll(const std::vector<std::string> &paths, std::vector<SourceClass> &sources) {
    // Entries before `first` were there already. With 5 in the list and 3 sources, one of them
    // refused, the new ones stand at 5 and 6.
    const std::size_t first = list_.count();
    std::vector<TrackEntry> entries;
    entries.reserve(sources.size());
    std::vector<LeftOut> refused;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i].kind == SourceKind::Refused)
        refused.push_back({paths[i], std::move(sources[i].reason)});
      else
        entries.push_back(PendingEntry(paths[i], std::move(sources[i])));
    }
    list_.append(std::move(entries));
    for (LeftOut &l : refused)
      leaveOut(l.path, l.reason);
    if (finder_) {
      for (std::size_t i = first; i < list_.count(); ++i)
        know(list_.at(i));
      std::vector<SkippedDuplicate> skipped =
          RemoveDuplicates(list_, first, *finder_, options_.cancel);
      // After a cancel neither the skipped duplicates nor `added` are filled in, though appended
      // entries can remain in the list.
      if (cancelled()) {
        report_.cancelled = true;
        return;
      }
      for (SkippedDuplicate &d : skipped)
        skip(std::move(d));
    }
    for (std::size_t i = first; i < list_.count(); ++i)
      report_.added.push_back(list_.at(i).caption);
  }

  // DirectWriteMode: each entry is compared with the list as the Writes before it left it,
  // then handed to the Write.
  void addEach(const std::vector<std::string> &paths, std::vector<SourceClass> &sources) {
    std::optional<DuplicateIndex> index; // made again after each Write, which renames entries
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (cancelled()) {
        report_.cancelled = true;
        return;
      }
      const std::string &path = paths[i];
      if (AddedFile a = AddPendingTrack(list_, path, std::move(sources[i])); !a.added) {
        leaveOut(path, a.reason);
        continue;
      }
      const std::size_t added = list_.count() - 1;
      if (finder_) {
        know(list_.at(added));
        // A duplicate is taken out again without a Write, so the index made here also serves the
        // next file.
        if (!index) index.emplace(*finder_, list_, added);
        if (auto d = index->takeOutIfDuplicate(list_, added)) {
          skip(std::move(*d));
          continue;
        }
      }
      index.reset();
      const Placement placed = callbacks_.write(list_);
      switch (placed.kind) {
      case Placement::Kept:
        report_.added.push_back(path);
        break;
      // The callback has already taken the entry out; nothing is removed here.
      case Placement::NotFitting:
        report_.notFitting.push_back(path);
        break;
      case Placement::Failed:
      case Placement::Stop:
        report_.failed.push_back({path, placed.reason});
        break;
      }
      // Each `break` above leaves only the switch. A Stop on the third of 5 files puts that one in
      // `failed` and the last two in no list.
      if (placed.kind == Placement::Stop) return;
    }
  }

  TrackList &list_;
  const AddOptions &options_;
  const AddCallbacks &callbacks_;
  std::optional<DuplicateFinder> finder_;
};

} // namespace

AddReport AddFiles(TrackList &list, const std::vector<std::string> &names,
                   platform::DriveTable &drives, const AddOptions &options,
                   const AddCallbacks &callbacks) {
  Adding adding(list, options, callbacks);
  // Filled before `run`, which hands the expansion to `expanded`; a cancel during it is caught by
  // the first check in `run`.
  const std::vector<std::string> paths =
      ExpandDroppedFiles(names, drives, &adding.report_.expansion, options.cancel);
  return adding.run(paths);
}

AddReport AddEachFile(TrackList &list, const std::vector<std::string> &files,
                      const AddOptions &options, const AddCallbacks &callbacks) {
  // The report's expansion stays empty here, yet `expanded` is still told the number of files.
  return Adding(list, options, callbacks).run(files);
}

} // namespace storage
