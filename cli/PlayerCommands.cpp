// r2or-cli list, capacity, add, kill and move: the window's commands on a player given by its
// folder or drive letter, over the same storage code as the window.

#include <cstdio>
#include <filesystem>
#include <optional>

#include <unistd.h>

#include <QCommandLineParser>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "storage/AddTracks.h"
#include "storage/Player.h"
#include "storage/Settings.h"
#include "storage/TrackList.h"

namespace cli {
namespace {

constexpr int kFailed = 1;

// What a player command was given.
struct Request {
  std::string drive;
  std::optional<std::string> labelFormat; // UTF-8 as typed
  std::optional<std::string> font;
  bool upsideDown = false;
  bool json = false;
  bool direct = false;
  bool up = false;
  bool down = false;
  Arguments names; // raw bytes
};

enum Extra { kJson = 1, kDirect = 2, kLabel = 4, kMove = 8 };

void fail(const char *command, const std::string &message) {
  std::fprintf(stderr, "r2or-cli %s: %s\n", command, message.c_str());
}

// Parses the options of a player command; -1 to go on, else the exit code.
int parse(const char *command, const char *description, const char *positional, int extras,
          const Arguments &arguments, Request &request) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(description));
  const QCommandLineOption help({"h", "help"}, "Displays help on this command.");
  const QCommandLineOption drive({"d", "drive"},
                                 "The player: its folder (mount point), or a drive letter and a "
                                 "colon (e:) as the window's drive box names it.",
                                 "D");
  const QCommandLineOption json("json", "One JSON object per entry.");
  const QCommandLineOption direct("direct", "Write each file at once if it fits, as "
                                            "DirectWriteMode does; leave out those that do not.");
  const QCommandLineOption format("label-format", "The label format for this run.", "TEXT");
  const QCommandLineOption font("font", "The label font's face for this run.", "FAMILY");
  const QCommandLineOption upside("upside-down", "Store the labels upside down for this run.");
  const QCommandLineOption up("up", "Move the entries one place up.");
  const QCommandLineOption down("down", "Move the entries one place down.");
  parser.addOption(help);
  parser.addOption(drive);
  if (extras & kJson) parser.addOption(json);
  if (extras & kDirect) parser.addOption(direct);
  if (extras & kMove) {
    parser.addOption(up);
    parser.addOption(down);
  }
  if (extras & kLabel) {
    parser.addOption(format);
    parser.addOption(font);
    parser.addOption(upside);
  }
  if (positional)
    parser.addPositionalArgument(positional, "", QStringLiteral("%1...").arg(positional));

  QStringList list{QStringLiteral("r2or-cli %1").arg(command)};
  for (const auto &a : arguments)
    list << QString::fromLocal8Bit(a.data(), qsizetype(a.size()));
  if (!parser.parse(list)) {
    fail(command, parser.errorText().toStdString());
    return kUsageError;
  }
  if (parser.isSet(help)) {
    std::fputs(helpText(parser, command).c_str(), stdout);
    return 0;
  }
  if (!parser.isSet(drive)) {
    fail(command, "--drive is required");
    return kUsageError;
  }
  request.json = (extras & kJson) && parser.isSet(json);
  request.direct = (extras & kDirect) && parser.isSet(direct);
  request.up = (extras & kMove) && parser.isSet(up);
  request.down = (extras & kMove) && parser.isSet(down);
  request.upsideDown = (extras & kLabel) && parser.isSet(upside);
  if ((extras & kLabel) && parser.isSet(font)) request.font = parser.value(font).toStdString();
  if ((extras & kMove) && request.up == request.down) {
    fail(command, "give exactly one of --up and --down");
    return kUsageError;
  }

  // Values and names as raw bytes: file names need not be UTF-8.
  const QStringList withValue{"-d", "--drive", "--label-format", "--font"};
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &a = arguments[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      const std::size_t eq = a.find('=');
      const std::string option = a.substr(0, eq);
      if (!withValue.contains(QString::fromStdString(option))) continue;
      std::string value = eq != std::string::npos    ? a.substr(eq + 1)
                          : i + 1 < arguments.size() ? arguments[++i]
                                                     : std::string();
      if (option == "-d" || option == "--drive") request.drive = value;
      if (option == "--label-format") request.labelFormat = value;
      continue;
    }
    request.names.push_back(a);
  }
  if (positional && request.names.empty()) {
    fail(command, std::string("missing ") + positional);
    return kUsageError;
  }
  return -1;
}

// The settings file the window uses: beside "r2or" in this executable's folder, else the
// user's configuration folder.
platform::ProfileFile settings() {
  const std::string self = platform::executablePath();
  return platform::ProfileFile(
      platform::SettingsFilePath(platform::native::join(platform::native::fileDir(self), "r2or")));
}

// The player's root folder for --drive; empty, with the reason in `error`, when there is none.
std::string playerRoot(const std::string &drive, platform::DriveTable &drives, std::string &error) {
  if (drive.size() == 2 && drive[1] == ':' && std::isalpha(static_cast<unsigned char>(drive[0]))) {
    std::string folder = drives.folderOf(drive[0]);
    if (folder.empty()) error = "no drive " + drive + " (see the window's drive box)";
    return folder;
  }
  std::error_code ec;
  if (drive.empty()) return {};
  if (!std::filesystem::is_directory(drive, ec))
    error = "no player folder " + platform::sanitizeUtf8(drive);
  return std::filesystem::absolute(drive, ec).lexically_normal().string();
}

// The settings, the drive table and the player's root of one command.
struct Player {
  platform::ProfileFile ini = settings();
  platform::DriveTable drives;
  std::string root;
  TrackList list;
};

// Finds the player; false, with the reason printed, when --drive names none. `measureOnly`
// keeps a folder that is missing, whose figures are then those of an unmeasurable drive.
bool open(const char *command, const Request &request, Player &player, bool measureOnly = false) {
  player.drives = platform::DriveTable::fromSystem(ReadDriveBinding(player.ini));
  std::string error;
  player.root = playerRoot(request.drive, player.drives, error);
  if (error.empty() || (measureOnly && !player.root.empty())) return true;
  fail(command, error.empty() ? "no player given" : error);
  return false;
}

LabelSettings labelOf(const Request &request, const Player &player) {
  LabelSettings label = ReadLabelSettings(player.ini);
  if (request.labelFormat) label.format = platform::utf8ToCp932(*request.labelFormat);
  if (request.font) label.font.family = *request.font;
  if (request.upsideDown) label.upsideDown = true;
  return label;
}

std::string displayCaption(const TrackEntry &entry) {
  return entry.isPending() ? platform::sanitizeUtf8(entry.caption)
                           : platform::cp932ToUtf8(entry.caption);
}

// A Write with a progress line on standard error when that is a terminal.
WriteResult writeWithProgress(TrackList &list, const std::string &root,
                              const LabelSettings &label) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool shown = false;
  auto progress = [&](const WriteProgress &p) {
    if (!terminal) return;
    std::fprintf(stderr, "\rwriting %zu/%zu  %.1f/%.1f MB ", p.fileIndex, p.fileCount,
                 double(p.bytesCopied) / 1e6, double(p.bytesTotal) / 1e6);
    shown = true;
  };
  WriteResult result = Write(list, root, label, progress);
  if (shown) std::fputc('\n', stderr);
  return result;
}

// Reports what a Write left undone; false when anything was.
bool reportWrite(const char *command, const TrackList &list, const WriteResult &result) {
  for (const auto &name : result.namesGiven)
    std::printf("%s\n", name.c_str());
  bool ok = result.playlistWritten;
  if (!ok) fail(command, "the playlist could not be written");
  for (std::size_t i : result.leftPending) {
    fail(command, "could not be copied: " + platform::sanitizeUtf8(list.at(i).caption));
    ok = false;
  }
  return ok;
}

// Selects every entry whose caption equals one of the names, byte for byte.
bool selectNames(const char *command, TrackList &list, const Arguments &names) {
  bool all = true;
  for (const auto &name : names) {
    bool found = false;
    for (std::size_t i = 0; i < list.count(); ++i) {
      if (list.at(i).caption != name) continue;
      list.setSelected(i, true);
      found = true;
    }
    if (!found) {
      fail(command, "no entry " + platform::sanitizeUtf8(name));
      all = false;
    }
  }
  return all;
}

// Finds the player, reads its list and selects the entries the NAMEs give; false, with the
// reason printed, when there is no player or a NAME matches nothing.
bool openAndSelect(const char *command, const Request &request, Player &player) {
  if (!open(command, request, player)) return false;
  Refresh(player.list, player.root);
  return selectNames(command, player.list, request.names);
}

} // namespace

int runList(const Arguments &arguments) {
  Request request;
  if (int code = parse("list",
                       "Reads the player's playlist and prints its entries: index, "
                       "caption, title, artist, album and size, tab-separated.",
                       nullptr, kJson, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (!open("list", request, player)) return kFailed;
  Refresh(player.list, player.root);
  std::string out;
  for (std::size_t i = 0; i < player.list.count(); ++i) {
    const TrackEntry &e = player.list.at(i);
    if (request.json) {
      out += "{\"index\": " + std::to_string(i) + ", \"caption\": ";
      appendJsonString(out, displayCaption(e));
      out += std::string(", \"pending\": ") + (e.isPending() ? "true" : "false") +
             ", \"attributes\": ";
      appendAttributes(out, e.attributes);
      out += "}\n";
    } else {
      out += std::to_string(i) + '\t' + displayCaption(e);
      for (std::size_t a :
           {Attribute::Title, Attribute::Artist, Attribute::Album, Attribute::FileSize})
        out += '\t' + platform::cp932ToUtf8(e.attributes[a]);
      out += '\n';
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int runCapacity(const Arguments &arguments) {
  Request request;
  if (int code = parse("capacity",
                       "Prints the free and total space of the player and the "
                       "pending size, as the window's status bar shows them.",
                       nullptr, 0, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (!open("capacity", request, player, true)) return kFailed;
  Refresh(player.list, player.root);
  const CapacityReport r = UpdateCapacity(player.list, player.root);
  std::printf("%s\n%s\nFreeBytes\t%lld\nTotalBytes\t%lld\nPendingBytes\t%lld\n", r.freeText.c_str(),
              platform::cp932ToUtf8(r.pendingText).c_str(), static_cast<long long>(r.freeBytes),
              static_cast<long long>(r.totalBytes), static_cast<long long>(r.pendingTotal));
  if (r.freeBytes < 0) {
    fail("capacity", "the player cannot be measured: " + platform::sanitizeUtf8(player.root));
    return kFailed;
  }
  return 0;
}

int runAdd(const Arguments &arguments) {
  Request request;
  if (int code = parse("add",
                       "Adds audio files and playlists (.m3u, .m3u8, .pls) to the "
                       "player as a drop on the window does, then writes them. Prints the "
                       "track names given.",
                       "FILE", kDirect | kLabel, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (!open("add", request, player)) return kFailed;
  const LabelSettings label = labelOf(request, player);
  Refresh(player.list, player.root);

  bool ok = true;
  for (const auto &name : request.names) {
    if (!platform::fileExists(name)) {
      fail("add", "not a file: " + platform::sanitizeUtf8(name));
      ok = false;
    }
  }
  const std::vector<std::string> files = ExpandDroppedFiles(request.names, player.drives);
  if (request.direct) {
    // Each file that fits is written at once; one that does not is taken out again.
    for (const auto &file : files) {
      if (!AddPendingTrack(player.list, file)) continue;
      const CapacityReport r = UpdateCapacity(player.list, player.root);
      if (r.pendingTotal < r.freeBytes) {
        ok = reportWrite("add", player.list, writeWithProgress(player.list, player.root, label)) &&
             ok;
      } else {
        player.list.removeAt(player.list.count() - 1);
        fail("add", "does not fit: " + platform::sanitizeUtf8(file));
        ok = false;
      }
    }
    return ok ? 0 : kFailed;
  }

  AddPendingTracks(player.list, files);
  const CapacityReport r = UpdateCapacity(player.list, player.root);
  if (!r.writeEnabled) {
    fail("add", "the pending files (" + std::to_string(r.pendingTotal) +
                    " bytes) do not fit in the free space (" + std::to_string(r.freeBytes) +
                    " bytes); nothing was written");
    return kFailed;
  }
  ok = reportWrite("add", player.list, writeWithProgress(player.list, player.root, label)) && ok;
  return ok ? 0 : kFailed;
}

int runKill(const Arguments &arguments) {
  Request request;
  if (int code = parse("kill",
                       "Deletes the entries whose captions are the NAMEs (TRACK001.MP3) "
                       "from the player and rewrites its playlist.",
                       "NAME", 0, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (!openAndSelect("kill", request, player)) return kFailed;
  Kill(player.list, player.root);
  bool ok = true;
  for (std::size_t i = 0; i < player.list.count(); ++i) {
    if (!player.list.at(i).selected) continue;
    fail("kill", "could not be deleted: " + displayCaption(player.list.at(i)));
    ok = false;
  }
  return ok ? 0 : kFailed;
}

int runMove(const Arguments &arguments) {
  Request request;
  if (int code = parse("move",
                       "Moves the entries whose captions are the NAMEs one place up or "
                       "down and rewrites the player's playlist.",
                       "NAME", kMove | kLabel, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (!openAndSelect("move", request, player)) return kFailed;
  if (request.up)
    Up(player.list);
  else
    Down(player.list);
  return reportWrite("move", player.list,
                     writeWithProgress(player.list, player.root, labelOf(request, player)))
             ? 0
             : kFailed;
}

} // namespace cli
