// r2or-cli move: tracks moved one place up or down in the player's playlist.

#include "cli/PlayerCommand.h"
#include "storage/TrackList.h"

namespace cli {

int runMove(const Arguments &arguments) {
  Request request;
  Player player;
  if (int code = parseAndOpen({"move",
                               "Moves the entries whose captions are the NAMEs one place up or "
                               "down and rewrites the player's playlist.",
                               "NAME", kMove | kLabel | kWait, Opening::Select},
                              arguments, request, player);
      code >= 0)
    return code;
  // parse lets through exactly one of --up and --down, so a missing --up means --down. The list
  // must be reordered before Write receives it.
  if (request.up)
    storage::Up(player.list);
  else
    storage::Down(player.list);
  Progress progress(request);
  // The empty list stands for the sources: reportWrite loops over them, so a move prints no SOURCE
  // and NAME lines.
  return reportWrite(
      "move", player.list, {},
      player.session->Write(player.list, labelOf(request, player), progress.options()),
      player.root);
}

} // namespace cli
