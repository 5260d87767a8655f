#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "AddTracks.h"
#include "Duplicates.h"

namespace platform {
class DriveTable;
}

namespace storage {

class PlayerSession;
class TrackList;

struct AddOptions {
  int bitRateKbps = kDefaultConvertBitRate;
  // When given, a file that is in the list or on this player already is left out.
  const PlayerSession *duplicatesOf = nullptr;
  // Looked at between the steps and between the files: once set, the add stops where it is,
  // the entries added so far stay, and nothing more is told.
  const std::atomic<bool> *cancel = nullptr;
  // Replaces ClassifySource for each file when given.
  SourceClassifier classify;
};

// What the front did with an entry just added, in DirectWriteMode.
struct Placement {
  enum Kind {
    Kept,       // written (or left Pending by a Write that said why itself)
    NotFitting, // it did not fit and was taken out of the list again
    Failed,     // the Write did not write it
    Stop,       // the Write was refused in a way that ends the add
  };
  Kind kind = Kept;
  std::string reason; // UTF-8, for Failed
};

// Told while the files are added; every one may be empty.
struct AddCallbacks {
  // The names stand for `files` files: told once, before the first is read.
  std::function<void(const ExpansionReport &expansion, std::size_t files)> expanded;
  // While the files are read on the worker threads: how many are read; false stops the reading,
  // and the files read until then are added.
  AnalysisProgress progress;
  // A file left out, as it is left out: no audio, no plain file, not there.
  std::function<void(const LeftOut &file)> leftOut;
  // A file left out because the list or the player holds it already.
  std::function<void(const SkippedDuplicate &duplicate)> duplicate;
  // DirectWriteMode: the entry just added, the last of `list`, is to be written if it fits and
  // taken out again if not. Empty: the entries stay Pending.
  std::function<Placement(TrackList &list)> write;
};

// What became of the files an add was given.
struct AddReport {
  ExpansionReport expansion;
  std::size_t files = 0; // the files the names stand for
  std::size_t read = 0;  // of those, the ones read before the reading was stopped
  bool stopped = false;  // the progress callback stopped the reading
  bool cancelled = false;
  std::vector<std::string> added;           // the files that became entries, in order
  std::vector<LeftOut> leftOut;             // not added, with the reason
  std::vector<SkippedDuplicate> duplicates; // in the list or on the player already
  std::vector<std::string> notFitting;      // DirectWriteMode: taken out again
  std::vector<LeftOut> failed;              // DirectWriteMode: the Write did not write them
};

// Adds what a drop of `names` stands for (ExpandDroppedFiles) at the end of `list` as Pending
// entries, in order: the files are read all at once on the worker threads, those that are no
// audio are left out, then (with `duplicatesOf`) those that duplicate an entry of the list or a
// track on that player. With a `write` callback each entry is handed to it as soon as it is
// added, and the next is compared with the list as that Write left it.
AddReport AddFiles(TrackList &list, const std::vector<std::string> &names,
                   platform::DriveTable &drives, const AddOptions &options = {},
                   const AddCallbacks &callbacks = {});

// The same for files given one by one, without expanding playlists or folders.
AddReport AddEachFile(TrackList &list, const std::vector<std::string> &files,
                      const AddOptions &options = {}, const AddCallbacks &callbacks = {});

} // namespace storage
