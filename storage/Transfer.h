#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Capacity.h"
#include "TrackInfo.h"

class TrackList;

// How far a Write has come: file `fileIndex` (from 1) of `fileCount` is being copied, and
// `bytesCopied` of the `bytesTotal` bytes of all files to copy are on the player.
struct WriteProgress {
  std::size_t fileIndex = 0;
  std::size_t fileCount = 0;
  int64_t bytesCopied = 0;
  int64_t bytesTotal = 0;
};
using WriteProgressFn = std::function<void(const WriteProgress &)>;

// What a Write did.
struct WriteResult {
  std::vector<std::string> namesGiven;  // the track names of the entries now on the player
  std::vector<std::size_t> leftPending; // indices of Pending entries that could not be written
  bool playlistWritten = false;
  CapacityReport capacity; // measured after the playlist was written
};

// Copies one file to the player, replacing what stands at `target` (a link is replaced, never
// followed). The copy is a plain writable file whatever the source's mode, and it is flushed to
// the device. `progress` is told the bytes copied so far. False, with nothing left at `target`,
// when the copy fails.
bool CopyTrackFile(const std::string &source, const std::string &target,
                   const std::function<void(int64_t)> &progress = {});

// Transfers every Pending entry in list order: each gets the lowest free track name, its record
// in INFO and its copy in MUSIC, then becomes OnPlayer under that name. An entry whose copy
// fails, or for which no name is free, stays Pending and is left out of the playlist; a name an
// OnPlayer entry holds is never given. Then the playlist is replaced by the names of all
// OnPlayer entries, in list order; while it cannot be written, the tracks of this pass are taken
// off the player again, the last first, and stay Pending. Then the capacity is measured again.
// MUSIC and INFO are created when missing; nothing is written when the player's root folder does
// not exist.
WriteResult Write(TrackList &list, const std::string &playerRoot, const LabelSettings &label,
                  const WriteProgressFn &progress = {});

// Deletes the selected entries: a Pending one only leaves the list; an OnPlayer one leaves it
// once its audio file in MUSIC is deleted (then its record in INFO goes too), and stays selected
// and listed when that deletion fails. A name that is not a plain file name leaves the list with
// no file touched. The playlist is always rewritten with the OnPlayer entries that remain. The
// caller sets the message line with CapacityMessage(CapacityCaller::Kill, report).
CapacityReport Kill(TrackList &list, const std::string &playerRoot);

// Moves each run of selected entries one place up (Up) or down (Down), unless it touches that
// end of the list or a selected entry that cannot move. The selected flags move with the
// entries. Only the list changes; in DirectWriteMode the caller runs Write afterwards.
void Up(TrackList &list);
void Down(TrackList &list);
