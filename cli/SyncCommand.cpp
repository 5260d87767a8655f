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

} // namespace

int runSync(const Arguments &arguments) {
  Request request;
  if (int code = parse(
          "sync",
          "Makes the player hold the tracks of the SOURCEs, in that order, ahead of its other "
          "tracks (which keep their order after them): adds what is missing and reorders what "
          "is there. A SOURCE is an audio file, a folder (its audio files, searched "
          "recursively, in name order) or a playlist (.m3u, .m3u8, .pls). A SOURCE that is "
          "missing or cannot be read stops the sync before anything changes. Prints one line "
          "per step: add SOURCE, keep NAME, move NAME, delete NAME TITLE.",
          "SOURCE", kWait | kDryRun | kDelete | kLabel | kNoSpaceCheck, arguments, request);
      code >= 0)
    return code;
  platform::catchInterrupts();
  Player player;
  if (int code = open("sync", request, player, !request.dryRun); code >= 0) return code;
  if (!player.session->isOpen()) {
    storage::Outcome o;
    o.refusal = storage::Refusal::NoPlayer;
    o.detail = player.session->openError().text();
    return report("sync", o, player.root, false);
  }
  if (auto r = player.session->Refresh(player.list); !r.outcome.ok())
    return report("sync", r.outcome, player.root, false);

  const std::atomic<bool> &interrupted = platform::interruptRequested();
  const storage::SyncSources sources =
      storage::ReadSyncSources(request.names, player.drives, &interrupted);
  if (sources.cancelled) return stopped("sync");
  for (const auto &n : sources.notices)
    note("sync", platform::sanitizeUtf8(n.file) + ": " + n.reason);
  if (!sources.problems.empty()) {
    for (const auto &p : sources.problems)
      fail("sync", platform::sanitizeUtf8(p.file) + ": " + p.reason);
    fail("sync", "nothing was changed");
    return kFailed;
  }
  storage::DuplicateFinder finder(*player.session);
  const storage::SyncPlan plan =
      storage::PlanSync(player.list, sources.entries, request.deleteOthers, finder);
  if (interrupted) return stopped("sync");
  std::vector<std::string> lines;
  for (const auto &step : plan.steps)
    lines.push_back(stepLine(step));
  if (request.dryRun || !plan.changes()) {
    print(lines);
    return kDone;
  }

  Progress progress(request);
  const storage::SyncResult r =
      storage::RunSync(*player.session, player.list, plan, labelOf(request, player),
                       progress.options(), !request.noSpaceCheck);
  if (!r.fits && !r.measured) {
    fail("sync",
         unmeasuredText(r.spaceError) + "; nothing was changed (--no-space-check writes anyway)");
    return kFailed;
  }
  if (!r.fits) {
    fail("sync", "the files to add (" + std::to_string(r.needed) +
                     " bytes with their records) do not fit in the free space (" +
                     std::to_string(r.available) + " bytes" +
                     (plan.doomed.empty() ? "" : " with that of the tracks to delete") +
                     "); nothing was changed");
    return kFailed;
  }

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

} // namespace cli
