// r2or-cli capacity: the player's free and total space and the size of what is pending, as the
// window's status bar tells them.

#include <cstdio>

#include "cli/Json.h"
#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"

using namespace storage;

namespace cli {

// The steps run in a fixed order: parse and open, refresh, measure, print, then judge. The figures
// are printed before the failure test, so a reader of standard output gets its lines even when the
// exit code is 1.
int runCapacity(const Arguments &arguments) {
  Request request;
  Player player;
  // A code of 0 or more is the process's exit code and ends the command here; a negative one means
  // go on.
  if (int code =
          parseAndOpen({"capacity",
                        "Prints the free and total space of the player and the pending size, "
                        "one key and its value a line, tab-separated: free_bytes, total_bytes, "
                        "pending_bytes (-1 when not measured), free_text and pending_text (as "
                        "the window's status bar shows them).",
                        nullptr, kJson, Opening::Measure},
                       arguments, request, player);
      code >= 0)
    return code;
  player.session->Refresh(player.list);
  const CapacityReport r = player.session->Capacity(player.list);
  // The two texts come in different encodings: the free text is only sanitized as UTF-8, while the
  // pending text is CP932 and has to be converted. Swapping the two calls would garble the output.
  const std::string freeText = platform::sanitizeUtf8(r.freeText);
  const std::string pendingText = platform::cp932ToUtf8(r.pendingText);
  const std::string numbers[] = {std::to_string(r.freeBytes), std::to_string(r.totalBytes),
                                 std::to_string(r.pendingTotal)};
  std::string out;
  if (request.json) {
    out = "{\"free_bytes\": " + numbers[0] + ", \"total_bytes\": " + numbers[1] +
          ", \"pending_bytes\": " + numbers[2] + ", \"free_text\": ";
    appendJsonString(out, freeText);
    out += ", \"pending_text\": ";
    appendJsonString(out, pendingText);
    out += "}\n";
  } else {
    out = "free_bytes\t" + numbers[0] + "\ntotal_bytes\t" + numbers[1] + "\npending_bytes\t" +
          numbers[2] + "\nfree_text\t" + escapeField(freeText) + "\npending_text\t" +
          escapeField(pendingText) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // A negative free size marks a player that could not be measured. With -1, for example,
  // "free_bytes" and -1 are printed first, then the error, and the exit code is kFailed.
  if (r.freeBytes < 0) {
    fail("capacity", "the player cannot be measured: " + platform::sanitizeUtf8(player.root));
    return kFailed;
  }
  return kDone;
}

} // namespace cli
