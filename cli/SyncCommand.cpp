// r2or-cli sync: makes the player hold the tracks of the given files, folders and playlists, in
// that order, ahead of its other tracks.

#include <algorithm>
#include <cstdio>

#include "cli/Json.h"
#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"
#include "storage/Duplicates.h"
#include "storage/Sync.h"

namespace cli {
namespace {

std::string stepLine(const storage::SyncStep &step) {
  switch (step.action) {
  case storage::SyncStep::Add:
    return "add " + escapeField(platform::sanitizeUtf8(step.source));
  case storage::SyncStep::Keep:
    return "keep " + escapeField(platform::cp932ToUtf8(step.name));
  case storage::SyncStep::Move:
    return "move " + escapeField(platform::cp932ToUtf8(step.name));
  case storage::SyncStep::Delete:
    return "delete " + escapeField(platform::cp932ToUtf8(step.name)) + " " +
           escapeField(platform::cp932ToUtf8(step.title));
  }
  return {};
}

void print(const std::vector<std::string> &lines) {
  for (const auto &line : lines)
    std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What was done: an addition that reached the player (with the name it got), every place once
// a playlist in the new order was committed, a deletion whose track is gone. `notWritten`
// counts the additions that did not reach the player.
std::vector<std::string> doneLines(const storage::SyncPlan &plan, const storage::SyncResult &r,
                                   std::size_t &notWritten) {
  std::vector<std::string> done;
  std::size_t slot = 0;
  for (const auto &step : plan.steps) {
    if (step.action == storage::SyncStep::Delete) {
      if (std::find(r.deleted.begin(), r.deleted.end(), step.name) != r.deleted.end())
        done.push_back(stepLine(step));
      continue;
    }
    const std::string &given = r.given[slot++];
    if (step.action == storage::SyncStep::Add) {
      if (!given.empty())
        done.push_back(stepLine(step) + "\t" + escapeField(platform::cp932ToUtf8(given)));
      else
        ++notWritten;
    } else if (r.committed) {
      done.push_back(stepLine(step));
    }
  }
  return done;
}

// Reads the sync's sources, saying the notices; a problem stops the sync. Returns -1 to go on,
// else the exit code.
int readSources(const Request &request, Player &player, storage::SyncSources &sources) {
  sources =
      storage::ReadSyncSources(request.names, player.drives(), &platform::interruptRequested());
  if (sources.cancelled) return stopped("sync");
  for (const auto &n : sources.notices)
    note("sync", platform::sanitizeUtf8(n.file) + ": " + n.reason);
  if (sources.problems.empty()) return -1;
  for (const auto &p : sources.problems)
    fail("sync", platform::sanitizeUtf8(p.file) + ": " + p.reason);
  fail("sync", "nothing was changed");
  return kFailed;
}

// Why a sync whose additions do not fit changed nothing; the exit code.
int notFitting(const storage::SyncPlan &plan, const storage::SyncResult &r) {
  if (!r.measured)
    fail("sync",
         unmeasuredText(r.spaceError) + "; nothing was changed (--no-space-check writes anyway)");
  else
    fail("sync", "the files to add (" + std::to_string(r.needed) +
                     " bytes with their records) do not fit in the free space (" +
                     std::to_string(r.available) + " bytes" +
                     (plan.doomed.empty() ? "" : " with that of the tracks to delete") +
                     "); nothing was changed");
  return kFailed;
}

// Prints what a sync did and says what it left undone; the exit code.
int reportSync(const storage::SyncPlan &plan, const storage::SyncResult &r, const Player &player) {
  std::size_t notWritten = 0;
  print(doneLines(plan, r, notWritten));
  const bool anything = !r.deleted.empty() || r.committed;
  int code = report("sync", r.outcome, player.root, anything);
  if (r.write.cancelled) {
    fail("sync", "interrupted: the files written so far are on the player");
    return 128 + platform::interruptSignal();
  }
  if (notWritten > 0) {
    fail("sync", std::to_string(notWritten) + " file(s) were not written");
    if (code == kDone) code = anything ? kPartial : kFailed;
  }
  return code;
}

} // namespace

int runSync(const Arguments &arguments) {
  Request request;
  Player player;
  if (int code = parseAndOpen(
          {"sync",
           "Makes the player hold the tracks of the SOURCEs, in that order, ahead of its other "
           "tracks (which keep their order after them): adds what is missing and reorders what "
           "is there. A SOURCE is an audio file, a folder (its audio files, searched "
           "recursively, in name order) or a playlist (.m3u, .m3u8, .pls). A SOURCE that is "
           "missing or cannot be read stops the sync before anything changes. Prints one line "
           "per step: add SOURCE, keep NAME, move NAME, delete NAME TITLE.",
           "SOURCE", kWait | kDryRun | kDelete | kLabel | kNoSpaceCheck, Opening::LockUnlessDryRun,
           true},
          arguments, request, player);
      code >= 0)
    return code;
  if (!player.session->isOpen()) return noPlayer("sync", player);
  if (auto r = player.session->Refresh(player.list); !r.outcome.ok())
    return report("sync", r.outcome, player.root, false);
  storage::SyncSources sources;
  if (int code = readSources(request, player, sources); code >= 0) return code;
  storage::DuplicateFinder finder(*player.session);
  const storage::SyncPlan plan =
      storage::PlanSync(player.list, sources.entries, request.deleteOthers, finder);
  if (platform::interruptRequested()) return stopped("sync");
  if (request.dryRun || !plan.changes()) {
    std::vector<std::string> lines;
    for (const auto &step : plan.steps)
      lines.push_back(stepLine(step));
    print(lines);
    return kDone;
  }
  Progress progress(request);
  const storage::SyncResult r =
      storage::RunSync(*player.session, player.list, plan, labelOf(request, player),
                       progress.options(), !request.noSpaceCheck);
  if (!r.fits) return notFitting(plan, r);
  return reportSync(plan, r, player);
}

} // namespace cli
