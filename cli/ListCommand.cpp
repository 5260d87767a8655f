// r2or-cli list: the player's entries, as text lines or JSON objects.

#include <cstdio>

#include "cli/Json.h"
#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"

using namespace storage;

namespace cli {
namespace {

// A tab and the text (CP932 bytes, else bytes to show as UTF-8) in UTF-8, escaped. Plain ASCII,
// which most fields are, reads the same either way and goes in as it stands.
void appendText(std::string &out, const std::string &text, bool cp932) {
  out += '\t';
  if (platform::isAscii(text))
    appendField(out, text);
  else
    appendField(out, cp932 ? platform::cp932ToUtf8(text) : platform::sanitizeUtf8(text));
}

// Entry i as one line: a JSON object, or the tab-separated fields with control characters
// escaped.
void appendEntry(std::string &out, std::size_t i, const TrackEntry &e, bool json) {
  if (json) {
    out += "{\"index\": " + std::to_string(i) + ", ";
    if (e.isPending()) {
      appendNameAndHex(out, "caption", e.caption);
    } else {
      out += "\"caption\": ";
      appendJsonString(out, platform::cp932ToUtf8(e.caption));
    }
    out += std::string(", \"pending\": ") + (e.isPending() ? "true" : "false") + ", ";
    appendAttributes(out, e.attributes);
    out += "}\n";
    return;
  }
  out += std::to_string(i);
  appendText(out, e.caption, !e.isPending());
  for (std::size_t a : {Attribute::Title, Attribute::Artist, Attribute::Album, Attribute::FileSize})
    appendText(out, e.attributes[a], true);
  out += '\n';
}

} // namespace

int runList(const Arguments &arguments) {
  Request request;
  if (int code = parse("list",
                       "Reads the player's playlist and prints its entries: index, "
                       "caption, title, artist, album and size, tab-separated, control "
                       "characters escaped (\\t, \\n, \\r, \\\\, \\xHH).",
                       nullptr, kJson, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (int code = open("list", request, player, false); code >= 0) return code;
  // Each line is made on the worker thread that read its entry, as soon as it is read. The
  // lines are left to the end of the process, which takes their memory back at once.
  auto &lines = *new std::vector<std::string>;
  const storage::PlayerSession::EntryHook hook{[&](std::size_t count) { lines.resize(count); },
                                               [&](std::size_t i, const TrackEntry &e) {
                                                 lines[i].clear();
                                                 appendEntry(lines[i], i, e, request.json);
                                               }};
  const storage::RefreshResult r = player.session->Refresh(player.list, &hook);
  if (r.outcome.refusal != storage::Refusal::None &&
      r.outcome.refusal != storage::Refusal::PlaylistTooLong)
    return report("list", r.outcome, player.root, false);
  if (player.list.count() == 0 && r.unlisted == 0 && !hasPlaylist(player)) {
    fail("list", platform::sanitizeUtf8(player.root) + ": no player here");
    return kFailed;
  }
  // Refresh told of every entry the list holds.
  std::size_t size = 0;
  for (const std::string &line : lines)
    size += line.size();
  std::string out;
  out.reserve(size);
  for (const std::string &line : lines)
    out += line;
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (r.otherWriting)
    note("list", "another program is writing to the player: the files it has not yet listed "
                 "are not counted");
  if (r.unlisted > 0)
    note("list", std::to_string(r.unlisted) +
                     " track file(s) on the player are named by no playlist entry "
                     "(see r2or-cli clean)");
  return report("list", r.outcome, player.root, true);
}

} // namespace cli
