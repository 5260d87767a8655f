// r2or-cli add: audio files and playlists added to the player as a drop on the window adds
// them, then written (all at once, or each as it fits with --direct).

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <set>

#include <sys/stat.h>

#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/SameFile.h"
#include "storage/AddTracks.h"
#include "storage/Duplicates.h"
#include "storage/Settings.h"
#include "storage/Sources.h"

using namespace storage;

namespace cli {
namespace {

// Why `path` is no file to add: the system's reason it cannot be found, or what stands there.
std::string notAFileReason(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return platform::errorText(errno);
  return S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a plain file";
}

void noteDuplicate(const char *command, const storage::SkippedDuplicate &d) {
  note(command,
       platform::sanitizeUtf8(d.source) + ": already " +
           (d.onPlayer ? "on the player as " : "given as ") +
           (d.onPlayer ? platform::cp932ToUtf8(d.existing) : platform::sanitizeUtf8(d.existing)) +
           ", not added again");
}

// Takes the entries from `first` on that are in the list or on the player already out of the
// list, with a notice for each; a duplicate left out is no failure; none when interrupted.
void skipDuplicates(const char *command, TrackList &list, std::size_t first,
                    storage::DuplicateFinder &finder) {
  const auto skipped =
      storage::RemoveDuplicates(list, first, finder, &platform::interruptRequested());
  if (platform::interruptRequested()) return;
  for (const auto &d : skipped) {
    if (platform::interruptRequested()) return;
    noteDuplicate(command, d);
  }
}

} // namespace

int runAdd(const Arguments &arguments) {
  Request request;
  if (int code =
          parse("add",
                "Adds audio files and playlists (.m3u, .m3u8, .pls) to the "
                "player as a drop on the window does, then writes them: MP3s as they "
                "are, other audio converted to MP3. Prints SOURCE, a tab and the track name "
                "given for each file written.",
                "FILE", kDirect | kLabel | kWait | kBitRate | kAllowDuplicates | kNoSpaceCheck,
                arguments, request);
      code >= 0)
    return code;
  platform::catchInterrupts();
  Player player;
  if (int code = open("add", request, player, true); code >= 0) return code;
  const LabelSettings label = labelOf(request, player);
  if (auto r = player.session->Refresh(player.list); !r.outcome.ok())
    return report("add", r.outcome, player.root, false);

  std::size_t leftOut = 0;
  std::set<std::string> named; // files already reported as left out
  auto leaveOut = [&](const std::string &file, const std::string &reason) {
    if (!named.insert(file).second) return;
    fail("add", "left out: " + platform::sanitizeUtf8(file) + ": " + reason);
    ++leftOut;
  };
  // A name given that is no file (a playlist among them) with the system's reason.
  for (const auto &name : request.names)
    if (!platform::fileExists(name) && !platform::folderExists(name))
      leaveOut(name, notAFileReason(name));
  ExpansionReport expansion;
  const std::atomic<bool> &interrupted = platform::interruptRequested();
  const std::vector<std::string> files =
      ExpandDroppedFiles(request.names, player.drives, &expansion, &interrupted);
  if (interrupted) return stopped("add");
  // A folder's other files (covers, notes) are said once, and are no failure.
  if (!expansion.notAudio.empty())
    note("add", "skipped " + std::to_string(expansion.notAudio.size()) +
                    " files in folders that are not audio (first: " +
                    platform::sanitizeUtf8(expansion.notAudio.front().entry) + ")");
  for (const auto &u : expansion.unreadable)
    if (u.entry.empty() && platform::folderExists(u.playlist)) leaveOut(u.playlist, u.reason);
  for (const auto &empty : expansion.noAudio)
    leaveOut(empty.playlist, empty.reason);
  const int bitRate = request.bitRate ? request.bitRate : ReadConvertBitRate(player.ini);
  const bool newPlayer = !hasPlaylist(player);
  bool hasPlaylistTold = false;
  auto tellNewPlayer = [&](const storage::WriteResult &w) {
    if (newPlayer && w.playlistWritten && !hasPlaylistTold) {
      note("add", platform::sanitizeUtf8(player.root) +
                      ": there was no player here (no R2.OR); a new one was made");
      hasPlaylistTold = true;
    }
  };
  const bool duplicatesOut = !request.allowDuplicates && !ReadAllowDuplicates(player.ini);
  storage::DuplicateFinder duplicates(*player.session);
  Progress progress(request);
  if (request.direct) {
    // Each file that fits is written at once; one that does not is taken out again.
    std::size_t written = 0;
    int worst = kDone;
    // The list's entries indexed for the duplicate rule, made again after each Write.
    std::unique_ptr<storage::DuplicateIndex> index;
    for (const auto &file : files) {
      if (interrupted && written == 0) return stopped("add");
      if (interrupted) {
        fail("add", "interrupted: the files written so far are on the player");
        return 128 + platform::interruptSignal();
      }
      if (AddedFile a = AddPendingTrack(player.list, file, bitRate); !a.added) {
        leaveOut(file, a.reason);
        continue;
      }
      if (duplicatesOut) {
        const std::size_t added = player.list.count() - 1;
        if (!index)
          index = std::make_unique<storage::DuplicateIndex>(duplicates, player.list, added);
        if (auto d = index->takeOutIfDuplicate(player.list, added)) {
          noteDuplicate("add", *d);
          continue;
        }
      }
      index.reset();
      const std::vector<std::string> sources = pendingSources(player.list);
      auto d =
          player.session->WriteIfFits(player.list, label, progress.options(), request.noSpaceCheck);
      if (!d.fits) {
        fail("add", (d.write.capacity.measured ? std::string("does not fit: ")
                                               : unmeasuredText(d.write.capacity.spaceError) +
                                                     " (--no-space-check writes anyway): ") +
                        platform::sanitizeUtf8(file));
        ++leftOut;
        continue;
      }
      written += d.write.namesGiven.size();
      tellNewPlayer(d.write);
      const int code = reportWrite("add", player.list, sources, d.write, player.root);
      if (code >= 128 || code == kBusy) return code;
      if (code != kDone) ++leftOut;
      worst = std::max(worst, code);
    }
    if (leftOut == 0) return worst;
    return written > 0 ? kPartial : kFailed;
  }

  const std::size_t first = player.list.count();
  const std::vector<LeftOut> notAdded = AddPendingTracks(
      player.list, files, bitRate, [&](std::size_t, std::size_t) { return !interrupted; });
  if (interrupted) return stopped("add");
  for (const LeftOut &l : notAdded)
    leaveOut(l.path, l.reason);
  if (duplicatesOut) skipDuplicates("add", player.list, first, duplicates);
  if (interrupted) return stopped("add");
  const CapacityReport r = player.session->Capacity(player.list);
  if (!r.measured && !request.noSpaceCheck) {
    fail("add",
         unmeasuredText(r.spaceError) + "; nothing was written (--no-space-check writes anyway)");
    return kFailed;
  }
  if (r.measured && !r.fits) {
    fail("add", "the pending files (" + std::to_string(r.needed) +
                    " bytes with their records, the folders' growth and the new playlist) do "
                    "not fit in the free space (" +
                    std::to_string(r.freeBytes) + " bytes); nothing was written");
    return kFailed;
  }
  const std::vector<std::string> sources = pendingSources(player.list);
  const storage::WriteResult w = player.session->Write(player.list, label, progress.options());
  tellNewPlayer(w);
  const int code = reportWrite("add", player.list, sources, w, player.root);
  if (code != kDone || leftOut == 0) return code;
  return w.namesGiven.empty() ? kFailed : kPartial;
}

} // namespace cli
