// The player commands' shared layer: their options, finding and opening the player, and the
// reports of what a command did.

#include "cli/PlayerCommand.h"

#include "platform/label/LabelRaster.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "cli/Json.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/Paths.h"
#include "storage/Player.h"
#include "storage/Playlist.h"
#include "storage/Settings.h"
#include "storage/Sources.h"

using namespace storage;

namespace cli {
namespace {

// The option groups of the player commands, in the order --help lists them.
constexpr Option kHelpOrder[] = {kForce,           kNoSpaceCheck, kWait,  kDryRun,    kDelete,
                                 kAllowDuplicates, kBitRate,      kDrive, kVerbosity, kJson,
                                 kDirect,          kMove,         kLabel};

// The flags given, of the groups the command has.
void readFlags(const CommandLine &line, Request &request) {
  auto flag = [&](Option group, const char *name) { return line.has(group) && line.isSet(name); };
  request.json = flag(kJson, "json");
  request.direct = flag(kDirect, "direct");
  request.up = flag(kMove, "up");
  request.down = flag(kMove, "down");
  request.upsideDown = flag(kLabel, "upside-down");
  request.dryRun = flag(kDryRun, "dry-run");
  request.quiet = flag(kVerbosity, "quiet");
  request.verbose = flag(kVerbosity, "verbose");
  request.allowDuplicates = flag(kAllowDuplicates, "allow-duplicates");
  request.deleteOthers = flag(kDelete, "delete");
  request.force = flag(kForce, "force");
  request.noSpaceCheck = flag(kNoSpaceCheck, "no-space-check");
}

// --bitrate, when given: one of the rates MPEG allows; false, with the error printed, else.
bool readBitRate(const CommandLine &line, Request &request) {
  if (!line.has(kBitRate) || !line.isSet("bitrate")) return true;
  const std::optional<int> rate = decimalInt(line.value("bitrate").value_or(""));
  request.bitRate = rate.value_or(0);
  if (rate && isMp3BitRate(request.bitRate)) return true;
  fail(line.command(), "--bitrate takes an MP3 bit rate: 32, 40, 48, 56, 64, 80, 96, 112, 128, "
                       "160, 192, 224, 256 or 320");
  return false;
}

// The values that are texts or file names; those that are file names as raw bytes.
void readValues(const CommandLine &line, Request &request) {
  request.drive = line.raw("drive").value_or("");
  if (line.has(kLabel)) {
    request.labelFormat = line.raw("label-format");
    if (line.isSet("font")) request.font = line.value("font").value_or("");
  }
  request.names = line.positional();
}

} // namespace

int parse(const char *command, const char *description, const char *positional, unsigned extras,
          const Arguments &arguments, Request &request) {
  CommandLine line(command, description);
  for (Option group : kHelpOrder)
    if (group == kDrive || group == kVerbosity || (extras & group)) line.add(group);
  if (positional) line.addPositional(positional, "", std::string(positional) + "...");
  if (int code = line.parse(arguments); code >= 0) return code;
  if (!line.isSet("drive")) {
    fail(command, "--drive is required");
    return kUsageError;
  }
  readFlags(line, request);
  setVerbosity(request.quiet, request.verbose);
  if (!readBitRate(line, request) || !line.waitMs(request.waitMs)) return kUsageError;
  if (line.has(kMove) && request.up == request.down) {
    fail(command, "give exactly one of --up and --down");
    return kUsageError;
  }
  readValues(line, request);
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
namespace {
bool isDriveLetter(const std::string &drive) {
  return drive.size() == 2 && drive[1] == ':' && std::isalpha(static_cast<unsigned char>(drive[0]));
}
} // namespace

std::string playerRoot(const std::string &drive, platform::DriveTable &drives, std::string &error) {
  if (isDriveLetter(drive)) {
    const platform::Drive *d = drives.find(drive[0]);
    if (!d)
      error = "no drive " + drive + " (see the window's drive box)";
    else if (!d->mounted)
      error = "drive " + drive + " is not mounted (" + platform::sanitizeUtf8(d->folder) + ")";
    return d && d->mounted ? d->folder : std::string();
  }
  std::error_code ec;
  if (drive.empty()) return {};
  if (!std::filesystem::is_directory(drive, ec))
    error = "no player folder " + platform::sanitizeUtf8(drive);
  return std::filesystem::absolute(drive, ec).lexically_normal().string();
}

// The words for a refusal, for a line on standard error.
std::string refusalText(const storage::Outcome &o, const std::string &root) {
  using storage::Refusal;
  const std::string detail = o.detail.empty() ? std::string() : " (" + o.detail + ")";
  switch (o.refusal) {
  case Refusal::None:
    return {};
  case Refusal::NoPlayer:
    return "no player at " + platform::sanitizeUtf8(root) + detail;
  case Refusal::PlayerGone:
    return "the player at " + platform::sanitizeUtf8(root) + " went away (unmounted)";
  case Refusal::Busy:
    return "the player is in use by another program";
  case Refusal::PlaylistUnreadable:
    return "the playlist R2.OR cannot be read" + detail + "; nothing was changed";
  case Refusal::PlaylistTooLong:
    return "the playlist R2.OR is longer than any player holds; it is not written back";
  case Refusal::Stale:
    return "the player's playlist changed meanwhile; nothing was written, try again";
  case Refusal::NoPlaylist:
    return "the drive has no R2.OR; nothing was written";
  case Refusal::CannotWrite:
    return "the player cannot be written" + detail;
  }
  return {};
}

// Prints every problem and the refusal of a command; the exit code it gives.
int report(const char *command, const storage::Outcome &o, const std::string &root,
           bool anythingDone) {
  for (const auto &p : o.problems)
    fail(command, platform::sanitizeUtf8(p.file) + ": " + p.reason);
  if (o.refusal != storage::Refusal::None) fail(command, refusalText(o, root));
  if (o.refusal == storage::Refusal::Busy) return kBusy;
  if (o.ok()) return kDone;
  return anythingDone ? kPartial : kFailed;
}

platform::DriveTable &Player::drives() {
  if (!driveTable) driveTable = platform::DriveTable::fromSystem(ReadDriveBinding(ini));
  return *driveTable;
}

Player::~Player() {
  // The process ends with the command, and its memory goes back to the system at once: freeing
  // a large list entry by entry (most were made on worker threads, in their own arenas) takes
  // longer than printing it. The lists stay reachable, for the leak checkers.
  if (list.count() == 0) return;
  static auto *kept = new std::vector<storage::TrackList>;
  kept->push_back(std::move(list));
}

// Finds the player and opens its session; with `lock`, also takes the player lock, waiting up to
// --wait seconds. Returns -1 to go on, else the exit code (the reason printed).
int open(const char *command, const Request &request, Player &player, bool lock, bool measureOnly) {
  std::string error;
  platform::DriveTable none; // a folder given by its path needs no drive table
  player.root =
      playerRoot(request.drive, isDriveLetter(request.drive) ? player.drives() : none, error);
  if (!error.empty() && !(measureOnly && !player.root.empty())) {
    fail(command, error.empty() ? "no player given" : error);
    return kFailed;
  }
  player.session = std::make_unique<storage::PlayerSession>(player.root);
  if (!lock) {
    detail(command, "player " + platform::sanitizeUtf8(player.root));
    return -1;
  }
  if (!player.session->isOpen()) return noPlayer(command, player);
  detail(command, "player " + platform::sanitizeUtf8(player.root));
  bool told = false;
  const auto interrupted = [&] {
    if (!told) detail(command, "waiting for another program to let go of the player");
    told = true;
    return !platform::interruptRequested().load();
  };
  if (!player.session->lock(std::chrono::milliseconds(request.waitMs), interrupted)) {
    if (platform::interruptRequested()) return 128 + platform::interruptSignal();
    const platform::IoResult &why = player.session->lockError();
    if (why.error != EWOULDBLOCK && why.error != EAGAIN) {
      fail(command, "the player " + platform::sanitizeUtf8(player.root) +
                        " cannot be locked: " + why.text());
      return kFailed;
    }
    fail(command, "the player is in use by another program (waited " +
                      std::to_string(request.waitMs / 1000) + " s)");
    return kBusy;
  }
  return -1;
}

namespace {
std::shared_ptr<void> &labelToolkit() {
  static std::shared_ptr<void> application;
  return application;
}
} // namespace

void endLabelToolkit() {
  labelToolkit().reset();
}

LabelSettings labelOf(const Request &request, const Player &player) {
  LabelSettings label = ReadLabelSettings(player.ini);
  if (request.labelFormat) label.format = platform::utf8ToCp932(*request.labelFormat);
  if (request.font) label.font.family = *request.font;
  if (request.upsideDown) label.upsideDown = true;
  // Without the label renderer a Write of pending files refuses, naming it and the reason.
  if (!label.format.empty() && !labelToolkit()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    labelToolkit() = platform::makeGuiApplication("r2or-cli");
  }
  return label;
}

std::vector<std::string> pendingSources(const TrackList &list) {
  std::vector<std::string> sources(list.count());
  for (std::size_t i = 0; i < list.count(); ++i)
    if (list.at(i).isPending()) sources[i] = list.at(i).caption;
  return sources;
}

// Prints "SOURCE<TAB>NAME" for each file a Write put on the player and what it left undone;
// the exit code.
int reportWrite(const char *command, const TrackList &list, const std::vector<std::string> &sources,
                const storage::WriteResult &result, const std::string &root) {
  std::string out;
  for (std::size_t i = 0; i < sources.size() && i < list.count(); ++i)
    if (!sources[i].empty() && !list.at(i).isPending())
      out += escapeField(platform::sanitizeUtf8(sources[i])) + '\t' +
             escapeField(platform::cp932ToUtf8(list.at(i).caption)) + '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  int code = report(command, result.outcome, root, !result.namesGiven.empty());
  // Entries left Pending without a reason of their own (a Write stopped early) are named too.
  std::size_t unnamed = 0;
  for (std::size_t i : result.leftPending) {
    const std::string &caption = list.at(i).caption;
    bool named = false;
    for (const auto &p : result.outcome.problems)
      named = named || p.file == caption;
    if (!named) ++unnamed;
  }
  if (unnamed > 0) {
    fail(command, std::to_string(unnamed) + " file(s) were not written");
    if (code == kDone) code = result.namesGiven.empty() ? kFailed : kPartial;
  }
  if (result.cancelled) {
    fail(command, "interrupted: the files written so far are on the player");
    return 128 + platform::interruptSignal();
  }
  return code;
}

int stopped(const char *command) {
  fail(command, "interrupted: nothing was written");
  return 128 + platform::interruptSignal();
}

// Selects every entry whose caption equals one of the names, byte for byte; a name no caption
// equals selects those that differ from it only in the case of ASCII letters, as the player
// matches names.
bool selectNames(const char *command, TrackList &list, const Arguments &names) {
  bool all = true;
  for (const auto &name : names) {
    bool found = false;
    for (std::size_t i = 0; i < list.count(); ++i) {
      if (list.at(i).caption != name) continue;
      list.setSelected(i, true);
      found = true;
    }
    const std::string key = storage::PlayerNameKey(name);
    if (!found)
      for (std::size_t i = 0; i < list.count(); ++i)
        if (!list.at(i).isPending() && storage::PlayerNameKey(list.at(i).caption) == key) {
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

// Finds the player, takes its lock, reads its list and selects the entries the NAMEs give.
// Returns -1 to go on, else the exit code (the reason printed).
int openAndSelect(const char *command, const Request &request, Player &player) {
  if (int code = open(command, request, player, true); code >= 0) return code;
  const storage::RefreshResult r = player.session->Refresh(player.list);
  if (!r.outcome.ok()) return report(command, r.outcome, player.root, false);
  return selectNames(command, player.list, request.names) ? -1 : kFailed;
}

int noPlayer(const char *command, const Player &player) {
  storage::Outcome o;
  o.refusal = storage::Refusal::NoPlayer;
  o.detail = player.session->openError().text();
  return report(command, o, player.root, false);
}

int parseAndOpen(const PlayerUsage &usage, const Arguments &arguments, Request &request,
                 Player &player) {
  if (int code =
          parse(usage.name, usage.description, usage.positional, usage.extras, arguments, request);
      code >= 0)
    return code;
  if (usage.interruptible) platform::catchInterrupts();
  switch (usage.opening) {
  case Opening::Look:
    return open(usage.name, request, player, false);
  case Opening::Measure:
    return open(usage.name, request, player, false, true);
  case Opening::LockUnlessDryRun:
    return open(usage.name, request, player, !request.dryRun);
  case Opening::Select:
    return openAndSelect(usage.name, request, player);
  }
  return kFailed;
}

// Whether the player folder holds a playlist R2.OR.
bool hasPlaylist(const Player &player) {
  return platform::lookupEntry(platform::playerPath(player.root, kPlaylistName)).has_value();
}

} // namespace cli

std::string cli::unmeasuredText(int error) {
  return "the player's free space cannot be measured" +
         (error ? ": " + platform::errorText(error)
                : std::string(" (the volume gives no figures)"));
}
