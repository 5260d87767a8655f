// r2or-cli clean: the files on the player that its playlist does not name, deleted.

#include <cstdio>

#include "cli/Json.h"
#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"

namespace cli {

int runClean(const Arguments &arguments) {
  Request request;
  Player player;
  if (int code = parseAndOpen({"clean",
                               "Deletes the track files in MUSIC and the records in INFO that the "
                               "playlist does not name, and temporary files left by an interrupted "
                               "write. Prints each file deleted.",
                               nullptr, kWait | kDryRun | kForce, Opening::LockUnlessDryRun},
                              arguments, request, player);
      code >= 0)
    return code;
  // The deletions belong to this call; what follows only reports its result. Both flags must
  // therefore be passed in here, since testing dryRun or force later would be too late to spare a
  // file.
  const storage::CleanResult r = player.session->Clean(request.dryRun, request.force);
  if (r.otherWriting) {
    fail("clean", "another program is writing to the player: its files are no leftovers; "
                  "nothing to show until it is done");
    return kBusy;
  }
  // Only a real run without --force stops here. A dry run passes on to the notice and the list
  // below, so the user can see what --force would delete.
  if (r.namesNothing && !request.force && !request.dryRun) {
    fail("clean", "the playlist names no track while MUSIC holds tracks: cleaning would empty "
                  "the player; nothing was deleted (--force deletes them)");
    return kFailed;
  }
  if (r.namesNothing && request.dryRun)
    note("clean", "the playlist names no track while MUSIC holds tracks: only --force deletes "
                  "them");
  for (const auto &file : r.files)
    std::printf("%s%s\n", request.dryRun ? "would delete " : "",
                escapeField(platform::sanitizeUtf8(file)).c_str());
  // The total is told only after success with at least one file, in units of 1,000,000 bytes: 3
  // files of 12,345,678 bytes give "3 file(s), 12.3 MB deleted". The names above are printed
  // whatever the outcome.
  if (r.outcome.ok() && !r.files.empty()) {
    char summary[96];
    std::snprintf(summary, sizeof summary, "%zu file(s), %.1f MB%s", r.files.size(),
                  double(r.bytes) / 1e6, request.dryRun ? " would be deleted" : " deleted");
    note("clean", summary);
  }
  // The last argument tells report whether files were listed, which the outcome alone does not
  // say.
  return report("clean", r.outcome, player.root, !r.files.empty());
}

} // namespace cli
