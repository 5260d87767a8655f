// r2or-cli add: audio files and playlists added to the player as a drop on the window adds
// them, then written (all at once, or each as it fits with --direct).

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <set>

#include <sys/stat.h>

#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/SameFile.h"
#include "storage/AddFiles.h"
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

// One add's state: what was told, what was written, and the worst result of a Write.
class Adding {
public:
  Adding(const Request &request, Player &player)
      : request_(request), player_(player), label_(labelOf(request, player)),
        newPlayer_(!hasPlaylist(player)), progress_(request) {}

  // A file left out, told once however often it was given.
  void leaveOut(const std::string &file, const std::string &reason) {
    if (!named_.insert(file).second) return;
    fail("add", "left out: " + platform::sanitizeUtf8(file) + ": " + reason);
    ++leftOut_;
  }

  // What the expansion of the names told: a folder's other files (covers, notes) once, and no
  // failure; folders that cannot be read or hold no audio, as left out.
  void expanded(const ExpansionReport &expansion) {
    if (const std::size_t n = expansion.notAudio.size(); n == 1)
      note("add", "skipped 1 file in a folder that is not audio: " +
                      platform::sanitizeUtf8(expansion.notAudio.front().entry));
    else if (n > 1)
      note("add", "skipped " + std::to_string(n) + " files in folders that are not audio (first: " +
                      platform::sanitizeUtf8(expansion.notAudio.front().entry) + ")");
    for (const auto &u : expansion.unreadable)
      if (u.entry.empty() && platform::folderExists(u.playlist)) leaveOut(u.playlist, u.reason);
    for (const auto &empty : expansion.noAudio)
      leaveOut(empty.playlist, empty.reason);
  }

  // --direct: the entry just added is written when it fits, and taken out again when not.
  storage::Placement writeOne(TrackList &list) {
    const std::string file = list.at(list.count() - 1).caption;
    const std::vector<std::string> sources = pendingSources(list);
    auto d = player_.session->WriteIfFits(list, label_, progress_.options(), request_.noSpaceCheck);
    if (!d.fits) {
      fail("add", (d.write.capacity.measured ? std::string("does not fit: ")
                                             : unmeasuredText(d.write.capacity.spaceError) +
                                                   " (--no-space-check writes anyway): ") +
                      platform::sanitizeUtf8(file));
      return {storage::Placement::NotFitting, {}};
    }
    written_ += d.write.namesGiven.size();
    tellNewPlayer(d.write);
    const int code = reportWrite("add", list, sources, d.write, player_.root);
    if (code >= 128 || code == kBusy) {
      stopCode_ = code;
      return {storage::Placement::Stop, "the Write was refused"};
    }
    worst_ = std::max(worst_, code);
    if (code != kDone) return {storage::Placement::Failed, "not written"};
    return {};
  }

  // Without --direct: all the Pending entries are written at once, when they fit.
  int writeAll() {
    const CapacityReport r = player_.session->Capacity(player_.list);
    if (!r.measured && !request_.noSpaceCheck) {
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
    const std::vector<std::string> sources = pendingSources(player_.list);
    const storage::WriteResult w =
        player_.session->Write(player_.list, label_, progress_.options());
    tellNewPlayer(w);
    const int code = reportWrite("add", player_.list, sources, w, player_.root);
    if (code != kDone || leftOut_ == 0) return code;
    return w.namesGiven.empty() ? kFailed : kPartial;
  }

  // The exit code once the add has ended.
  int finish(const storage::AddReport &added) {
    if (added.cancelled && written_ == 0) return stopped("add");
    if (added.cancelled) {
      fail("add", "interrupted: the files written so far are on the player");
      return 128 + platform::interruptSignal();
    }
    if (!request_.direct) return writeAll();
    if (stopCode_ != kDone) return stopCode_;
    leftOut_ += added.notFitting.size() + added.failed.size();
    if (leftOut_ == 0) return worst_;
    return written_ > 0 ? kPartial : kFailed;
  }

private:
  void tellNewPlayer(const storage::WriteResult &w) {
    if (newPlayer_ && w.playlistWritten && !newPlayerTold_) {
      note("add", platform::sanitizeUtf8(player_.root) +
                      ": there was no player here (no R2.OR); a new one was made");
      newPlayerTold_ = true;
    }
  }

  const Request &request_;
  Player &player_;
  const LabelSettings label_;
  const bool newPlayer_;
  bool newPlayerTold_ = false;
  Progress progress_;
  std::set<std::string> named_; // files already reported as left out
  std::size_t leftOut_ = 0;
  std::size_t written_ = 0;
  int worst_ = kDone;
  int stopCode_ = kDone;
};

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
  Adding adding(request, player);
  if (auto r = player.session->Refresh(player.list); !r.outcome.ok())
    return report("add", r.outcome, player.root, false);
  // A name given that is no file (a playlist among them) with the system's reason.
  for (const auto &name : request.names)
    if (!platform::fileExists(name) && !platform::folderExists(name))
      adding.leaveOut(name, notAFileReason(name));
  storage::AddOptions options;
  options.bitRateKbps = request.bitRate ? request.bitRate : ReadConvertBitRate(player.ini);
  if (!request.allowDuplicates && !ReadAllowDuplicates(player.ini))
    options.duplicatesOf = player.session.get();
  options.cancel = &platform::interruptRequested();
  storage::AddCallbacks callbacks;
  callbacks.expanded = [&](const ExpansionReport &e, std::size_t) { adding.expanded(e); };
  callbacks.leftOut = [&](const LeftOut &l) { adding.leaveOut(l.path, l.reason); };
  callbacks.duplicate = [](const storage::SkippedDuplicate &d) { noteDuplicate("add", d); };
  if (request.direct) callbacks.write = [&](TrackList &list) { return adding.writeOne(list); };
  return adding.finish(
      storage::AddFiles(player.list, request.names, player.drives(), options, callbacks));
}

} // namespace cli
