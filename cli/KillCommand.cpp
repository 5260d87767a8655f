// r2or-cli kill: tracks deleted from the player, its playlist rewritten.

#include "cli/PlayerCommand.h"

namespace cli {

int runKill(const Arguments &arguments) {
  Request request;
  Player player;
  if (int code = parseAndOpen({"kill",
                               "Deletes the entries whose captions are the NAMEs (TRACK001.MP3) "
                               "from the player and rewrites its playlist.",
                               "NAME", kWait, Opening::Select},
                              arguments, request, player);
      code >= 0)
    return code;
  // The player is locked and every NAME has matched an entry by now; one unknown name returns
  // above, before anything is deleted.
  const storage::KillResult r = player.session->Kill(player.list);
  // With problems reported, a deleted count above 0 gives kPartial instead of kFailed.
  return report("kill", r.outcome, player.root, r.deleted > 0);
}

} // namespace cli
