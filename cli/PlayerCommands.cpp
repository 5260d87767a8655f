// r2or-cli list, capacity, add, kill and move: the window's commands on a player given by its
// folder or drive letter, over the same storage code as the window.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>

#include "cli/PlayerCommand.h"
#include "cli/Json.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/Paths.h"
#include "platform/SameFile.h"
#include "platform/ProfileFile.h"
#include "storage/AddTracks.h"
#include "storage/Duplicates.h"
#include "storage/Player.h"
#include "storage/PlayerSession.h"
#include "storage/Playlist.h"
#include "storage/Settings.h"
#include "storage/Sources.h"
#include "storage/TrackList.h"

namespace cli {

namespace {
// parse() sets both flags from the command line, and note() and detail() read them, so the helpers
// need no Request passed to them. Until parse() has reached that point both are false: notices are
// printed and details are not.
bool quietRun = false;   // -q
bool verboseRun = false; // -v
} // namespace

// Prints whatever the flags say, so errors come out under -q too. It only prints: the caller still
// has to return the exit code that goes with the message. The message is an argument and not the
// format string, so a percent sign in a file name comes out as it is.
void fail(const char *command, const std::string &message) {
  std::fprintf(stderr, "r2or-cli %s: %s\n", command, message.c_str());
}

// For things the user should know that do not change the exit code; -q drops them.
void note(const char *command, const std::string &message) {
  if (!quietRun) fail(command, message);
}

// Needs -v and the absence of -q, so -q wins when both are given.
void detail(const char *command, const std::string &message) {
  if (verboseRun && !quietRun) fail(command, message);
}

// Parses the options of a player command; -1 to go on, else the exit code.
int parse(const char *command, const char *description, const char *positional, int extras,
          const Arguments &arguments, Request &request) {
  // The Qt parser checks the options and makes the help text. Its strings have gone through a
  // decoding to QString, so the drive, the label format and the names are taken a second time from
  // the raw arguments in the loop at the end.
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
  // The default "5" is for the help text: the value is read only when the option is set, and
  // otherwise Request's own waitMs of 5000 stands. The two must be changed together.
  const QCommandLineOption wait("wait",
                                "Wait up to SECONDS for another program to let go of the "
                                "player (default 5); then exit with code 4.",
                                "SECONDS", "5");
  const QCommandLineOption dryRun({"n", "dry-run"}, "Only print what would be done.");
  const QCommandLineOption quiet({"q", "quiet"},
                                 "Print only errors on standard error, no notices.");
  const QCommandLineOption verbose({"v", "verbose"},
                                   "Also tell the player folder used and the waits for its lock.");
  const QCommandLineOption bitRate("bitrate",
                                   "The constant bit rate in kbit/s of the MP3s made from "
                                   "files that are not MP3 (default: the settings' Convert "
                                   "BitRate, else 192).",
                                   "KBPS");
  const QCommandLineOption allowDuplicates(
      "allow-duplicates", "Add files that are in the list or on the player already (the "
                          "settings' AllowDuplicates in section Mode does the same).");
  const QCommandLineOption deleteOthers("delete",
                                        "Delete the player's tracks that no SOURCE holds.");
  const QCommandLineOption force(
      "force", "Delete the track files even when the playlist names no track (it is missing, "
               "empty or counts 0) while MUSIC holds tracks: that empties the player.");
  const QCommandLineOption noSpaceCheck(
      "no-space-check", "Write even when the player's free space cannot be measured (the "
                        "system gives no figures for it); a full player then fails part way.");
  // Every option object exists by now, but only those whose bit is in `extras` are registered. One
  // that is not registered is unknown to the parser, so giving it to a command that lacks it ends
  // in the usage error below.
  parser.addOption(help);
  if (extras & kForce) parser.addOption(force);
  if (extras & kNoSpaceCheck) parser.addOption(noSpaceCheck);
  if (extras & kWait) parser.addOption(wait);
  if (extras & kDryRun) parser.addOption(dryRun);
  if (extras & kDelete) parser.addOption(deleteOthers);
  if (extras & kAllowDuplicates) parser.addOption(allowDuplicates);
  if (extras & kBitRate) parser.addOption(bitRate);
  parser.addOption(drive);
  parser.addOption(quiet);
  parser.addOption(verbose);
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
  // This only describes the names for the help text; Qt does not insist on them being there. The
  // check for missing names comes after the raw loop.
  if (positional)
    parser.addPositionalArgument(positional, "", QStringLiteral("%1...").arg(positional));

  // Qt takes the first element for the program's name and skips it, so `arguments` must start with
  // the first real argument.
  QStringList list{QStringLiteral("r2or-cli %1").arg(command)};
  for (const auto &a : arguments)
    list << QString::fromLocal8Bit(a.data(), qsizetype(a.size()));
  // parse() and not process(): process() would itself print and end the process on an error, while
  // here the exit code has to go back to the caller.
  if (!parser.parse(list)) {
    fail(command, parser.errorText().toStdString());
    return kUsageError;
  }
  // Asked before --drive is demanded, so that --help works alone. It returns 0, which is not -1,
  // so callers stop here as they do on an error.
  if (parser.isSet(help)) {
    std::fputs(helpText(parser, command).c_str(), stdout);
    return 0;
  }
  if (!parser.isSet(drive)) {
    fail(command, "--drive is required");
    return kUsageError;
  }
  // The `extras` bit is tested first in these lines, so the parser is asked only about options
  // that were registered, and a field the command does not offer ends up false.
  request.json = (extras & kJson) && parser.isSet(json);
  request.direct = (extras & kDirect) && parser.isSet(direct);
  request.up = (extras & kMove) && parser.isSet(up);
  request.down = (extras & kMove) && parser.isSet(down);
  request.upsideDown = (extras & kLabel) && parser.isSet(upside);
  request.dryRun = (extras & kDryRun) && parser.isSet(dryRun);
  // Stored twice: in the request for code that gets one, such as Progress, and in the file's flags
  // for note() and detail().
  request.quiet = quietRun = parser.isSet(quiet);
  request.verbose = verboseRun = parser.isSet(verbose);
  // Without the option the field keeps its 0, which runAdd reads as "use the settings' rate". A
  // text that is no number is caught by `number`, one that is no MP3 rate by isMp3BitRate.
  if ((extras & kBitRate) && parser.isSet(bitRate)) {
    bool number = false;
    request.bitRate = parser.value(bitRate).toInt(&number);
    if (!number || !isMp3BitRate(request.bitRate)) {
      fail(command, "--bitrate takes an MP3 bit rate: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, "
                    "192, 224, 256 or 320");
      return kUsageError;
    }
  }
  request.allowDuplicates = (extras & kAllowDuplicates) && parser.isSet(allowDuplicates);
  request.deleteOthers = (extras & kDelete) && parser.isSet(deleteOthers);
  request.force = (extras & kForce) && parser.isSet(force);
  request.noSpaceCheck = (extras & kNoSpaceCheck) && parser.isSet(noSpaceCheck);
  if ((extras & kWait) && parser.isSet(wait)) {
    const std::optional<long long> ms = waitMilliseconds(parser.value(wait));
    if (!ms) {
      fail(command, "--wait takes a number of seconds from 0 to 86400");
      return kUsageError;
    }
    request.waitMs = *ms;
  }
  if ((extras & kLabel) && parser.isSet(font)) request.font = parser.value(font).toStdString();
  // Equal covers both wrong cases at once: neither given (false and false) and both given (true
  // and true).
  if ((extras & kMove) && request.up == request.down) {
    fail(command, "give exactly one of --up and --down");
    return kUsageError;
  }

  // Values and names as raw bytes: file names need not be UTF-8.
  const QStringList withValue{"-d", "--drive", "--label-format", "--font", "--wait", "--bitrate"};
  // After "--" everything is a name, even with a leading dash: "-d e: -- -x.mp3" gives the name
  // "-x.mp3". A second "--" is then a name as well.
  bool optionsEnded = false;
  // This walk reports no bad options, as the parser has already refused those. It only has to tell
  // values from names, so `withValue` must hold each option above that takes a value: for one left
  // out, its separate value would land among the names.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &a = arguments[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is too short to be an option here and is kept as a name.
    if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      const std::size_t eq = a.find('=');
      const std::string option = a.substr(0, eq);
      // An option without a value takes up one argument and was dealt with by the parser, so
      // nothing more is needed for it.
      if (!withValue.contains(QString::fromStdString(option))) continue;
      // With "--drive=e:" the value is what follows the equals sign. With "--drive e:" it is the
      // next argument, and the ++i steps over it so that "e:" does not become a name.
      std::string value = eq != std::string::npos    ? a.substr(eq + 1)
                          : i + 1 < arguments.size() ? arguments[++i]
                                                     : std::string();
      // Only these two are kept as raw bytes; the values of --font, --wait and --bitrate were read
      // from the parser and are merely stepped over here. When an option is repeated, the last one
      // wins.
      if (option == "-d" || option == "--drive") request.drive = value;
      if (option == "--label-format") request.labelFormat = value;
      continue;
    }
    // The bytes stay as they were given, since names are opened as paths or compared with captions
    // byte for byte.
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
  // The path handed over is that of "r2or" in this folder, not of the running program, so that the
  // command line and the window arrive at the same file.
  const std::string self = platform::executablePath();
  return platform::ProfileFile(
      platform::SettingsFilePath(platform::native::join(platform::native::fileDir(self), "r2or")));
}

// The player's root folder for --drive; empty, with the reason in `error`, when there is none.
std::string playerRoot(const std::string &drive, platform::DriveTable &drives, std::string &error) {
  // Exactly a letter and a colon counts as a drive: "e:" is looked up in the table, while "e:/"
  // has three characters and is taken as a folder. The cast is needed because isalpha is undefined
  // for a negative char, which a byte above 127 can be.
  if (drive.size() == 2 && drive[1] == ':' && std::isalpha(static_cast<unsigned char>(drive[0]))) {
    // A null pointer means the table has no such letter; a drive that is known but not mounted
    // gets its own message with the folder it is bound to. Both return an empty root.
    const platform::Drive *d = drives.find(drive[0]);
    if (!d)
      error = "no drive " + drive + " (see the window's drive box)";
    else if (!d->mounted)
      error = "drive " + drive + " is not mounted (" + platform::sanitizeUtf8(d->folder) + ")";
    return d && d->mounted ? d->folder : std::string();
  }
  // The overloads with an error code keep the file system calls below from throwing on a path that
  // cannot be looked at.
  std::error_code ec;
  if (drive.empty()) return {};
  if (!std::filesystem::is_directory(drive, ec))
    error = "no player folder " + platform::sanitizeUtf8(drive);
  // A folder that is not there still comes back as a path, with `error` set as well; open()
  // depends on this for `measureOnly`. The path is made absolute and its dots are folded by text
  // alone, without following links: "/mnt/a/../b" becomes "/mnt/b".
  return std::filesystem::absolute(drive, ec).lexically_normal().string();
}

// The words for a refusal, for a line on standard error.
std::string refusalText(const storage::Outcome &o, const std::string &root) {
  using storage::Refusal;
  // The system's reason in brackets with a space before it, or nothing at all, so that it can be
  // appended to a sentence without a test at each place.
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
  // The problems of single files come first and the refusal of the whole command after them, so
  // the line that explains the exit code is the last.
  for (const auto &p : o.problems)
    fail(command, platform::sanitizeUtf8(p.file) + ": " + p.reason);
  if (o.refusal != storage::Refusal::None) fail(command, refusalText(o, root));
  // Busy has its own exit code and is tested before `anythingDone`, so a script can tell "try
  // again later" from a real failure.
  if (o.refusal == storage::Refusal::Busy) return kBusy;
  if (o.ok()) return kDone;
  // The caller says whether the player was changed or output given before things went wrong; that
  // alone decides between partial and failed.
  return anythingDone ? kPartial : kFailed;
}

// Finds the player and opens its session; with `lock`, also takes the player lock, waiting up to
// --wait seconds. Returns -1 to go on, else the exit code (the reason printed).
int open(const char *command, const Request &request, Player &player, bool lock, bool measureOnly) {
  // The table has to be there before playerRoot() runs, which looks drive letters up in it. The
  // settings file supplies the binding of letters.
  player.drives = platform::DriveTable::fromSystem(ReadDriveBinding(player.ini));
  std::string error;
  player.root = playerRoot(request.drive, player.drives, error);
  // An error ends the command, except when only measuring and a root came back all the same: a
  // path that is no folder is then passed on for its space to be asked. An unmounted drive letter
  // gives an empty root and fails in either case.
  if (!error.empty() && !(measureOnly && !player.root.empty())) {
    fail(command, error.empty() ? "no player given" : error);
    return kFailed;
  }
  player.session = std::make_unique<storage::PlayerSession>(player.root);
  // Without the lock nothing checks here whether the session opened; the caller finds out from
  // what the session's methods report.
  if (!lock) {
    detail(command, "player " + platform::sanitizeUtf8(player.root));
    return -1;
  }
  // Put into an Outcome so that report() gives the wording and the exit code, as for refusals that
  // come from the session.
  if (!player.session->isOpen()) {
    storage::Outcome o;
    o.refusal = storage::Refusal::NoPlayer;
    o.detail = player.session->openError().text();
    return report(command, o, player.root, false);
  }
  detail(command, "player " + platform::sanitizeUtf8(player.root));
  // The callback can run many times during one wait; `told` keeps the message to a single line.
  bool told = false;
  const auto interrupted = [&] {
    if (!told) detail(command, "waiting for another program to let go of the player");
    told = true;
    // True as long as no interrupt has come, false once one has.
    return !platform::interruptRequested().load();
  };
  // A failed lock has three causes, told apart in this order: an interrupt, an error of the
  // system, and another holder. The interrupt must come first, as it says nothing about the
  // player.
  if (!player.session->lock(std::chrono::milliseconds(request.waitMs), interrupted)) {
    // The shell's convention for a process ended by a signal: SIGINT is 2 and gives 130, SIGTERM
    // is 15 and gives 143.
    if (platform::interruptRequested()) return 128 + platform::interruptSignal();
    const platform::IoResult &why = player.session->lockError();
    // These two codes mean that someone else holds the lock. POSIX lets them be different numbers,
    // so both are tested. Anything else is a failure that waiting longer would not cure.
    if (why.error != EWOULDBLOCK && why.error != EAGAIN) {
      fail(command, "the player " + platform::sanitizeUtf8(player.root) +
                        " cannot be locked: " + why.text());
      return kFailed;
    }
    // Whole seconds, rounded down: 5000 ms reads "5 s" and 1500 ms reads "1 s".
    fail(command, "the player is in use by another program (waited " +
                      std::to_string(request.waitMs / 1000) + " s)");
    return kBusy;
  }
  return -1;
}

// The settings are the base and the options go over them. An empty --label-format still counts as
// given and replaces the saved format. --upside-down can only switch the setting on: leaving it
// out keeps what the settings say.
LabelSettings labelOf(const Request &request, const Player &player) {
  LabelSettings label = ReadLabelSettings(player.ini);
  if (request.labelFormat) label.format = platform::utf8ToCp932(*request.labelFormat);
  if (request.font) label.font.family = *request.font;
  if (request.upsideDown) label.upsideDown = true;
  return label;
}

// The caption has two encodings depending on the entry's state: a pending one holds its source
// path in raw bytes, any other a name in CP932. Converting a path from CP932 would garble it,
// hence the test before showing either.
std::string displayCaption(const TrackEntry &entry) {
  return entry.isPending() ? platform::sanitizeUtf8(entry.caption)
                           : platform::cp932ToUtf8(entry.caption);
}

// Has to be called before the Write, because afterwards a written entry's caption is its name on
// the player and the source path is gone. The result goes by index, so the list must not be
// reordered between this call and reportWrite().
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
  // An entry that had a source before and is no longer pending has been written. The index is held
  // under both sizes; runMove passes no sources, so nothing is printed for it here.
  for (std::size_t i = 0; i < sources.size() && i < list.count(); ++i)
    if (!sources[i].empty() && !list.at(i).isPending())
      out += escapeField(platform::sanitizeUtf8(sources[i])) + '\t' +
             escapeField(platform::cp932ToUtf8(list.at(i).caption)) + '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Standard output is buffered when it goes to a pipe or file; the flush puts these lines ahead
  // of the messages that follow on standard error.
  std::fflush(stdout);
  int code = report(command, result.outcome, root, !result.namesGiven.empty());
  // Entries left Pending without a reason of their own (a Write stopped early) are named too.
  std::size_t unnamed = 0;
  // A pending entry's caption is its source path, the same text a problem carries in `file`, so
  // equality shows whether report() has already named it. The others are only counted.
  for (std::size_t i : result.leftPending) {
    const std::string &caption = list.at(i).caption;
    bool named = false;
    for (const auto &p : result.outcome.problems)
      named = named || p.file == caption;
    if (!named) ++unnamed;
  }
  if (unnamed > 0) {
    fail(command, std::to_string(unnamed) + " file(s) were not written");
    // Raises the code only when all seemed done; a more telling one, such as busy, is kept.
    if (code == kDone) code = result.namesGiven.empty() ? kFailed : kPartial;
  }
  // Tested last so that the signal's code replaces whatever was worked out before, after the lines
  // for the written files and their problems are out.
  if (result.cancelled) {
    fail(command, "interrupted: the files written so far are on the player");
    return 128 + platform::interruptSignal();
  }
  return code;
}

// Selects every entry whose caption equals one of the names, byte for byte; a name no caption
// equals selects those that differ from it only in the case of ASCII letters, as the player
// matches names.
bool selectNames(const char *command, TrackList &list, const Arguments &names) {
  // Remembers a miss without stopping, so that one run names all the entries that were not found.
  bool all = true;
  for (const auto &name : names) {
    // The loop goes on after a match: several entries with the same caption are all selected. This
    // exact pass also reaches pending entries, the looser one below does not.
    bool found = false;
    for (std::size_t i = 0; i < list.count(); ++i) {
      if (list.at(i).caption != name) continue;
      list.setSelected(i, true);
      found = true;
    }
    // With TRACK001.MP3 in the list, "track001.mp3" misses the exact pass and is found by this
    // key. Trying it only after a miss keeps an exact name from also picking up entries that
    // differ in case.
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
  // On false the names that were found stay selected in the list. openAndSelect() turns this into
  // a failure, so one wrong name keeps the whole command from touching the player.
  return all;
}

// Finds the player, takes its lock, reads its list and selects the entries the NAMEs give.
// Returns -1 to go on, else the exit code (the reason printed).
int openAndSelect(const char *command, const Request &request, Player &player) {
  // The lock is taken before the list is read and lives on in the caller's Player, so the
  // selection still fits the playlist when the caller changes it.
  if (int code = open(command, request, player, true); code >= 0) return code;
  const storage::RefreshResult r = player.session->Refresh(player.list);
  if (!r.outcome.ok()) return report(command, r.outcome, player.root, false);
  return selectNames(command, player.list, request.names) ? -1 : kFailed;
}

// Why `path` is no file to add: the system's reason it cannot be found, or what stands there.
std::string notAFileReason(const std::string &path) {
  // stat follows links: a link to a folder is called a folder, and a dangling one gives the
  // system's reason. errno has to be read before any other call can change it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return platform::errorText(errno);
  return S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a plain file";
}

// Whether the player folder holds a playlist R2.OR.
bool hasPlaylist(const Player &player) {
  return platform::lookupEntry(platform::playerPath(player.root, kPlaylistName)).has_value();
}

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
  // Opened without the lock, so that listing does not have to wait for a program that holds the
  // player.
  if (int code = open("list", request, player, false); code >= 0) return code;
  const storage::RefreshResult r = player.session->Refresh(player.list);
  // A playlist that is too long is still listed, and its refusal is reported at the end; any other
  // refusal stops here.
  if (r.outcome.refusal != storage::Refusal::None &&
      r.outcome.refusal != storage::Refusal::PlaylistTooLong)
    return report("list", r.outcome, player.root, false);
  // All three signs must be missing before the folder counts as no player. An empty playlist is a
  // valid empty player, and tracks without a playlist still deserve the notice about unlisted
  // files below.
  if (player.list.count() == 0 && r.unlisted == 0 && !hasPlaylist(player)) {
    fail("list", platform::sanitizeUtf8(player.root) + ": no player here");
    return kFailed;
  }
  std::string out;
  for (std::size_t i = 0; i < player.list.count(); ++i) {
    const TrackEntry &e = player.list.at(i);
    if (request.json) {
      out += "{\"index\": " + std::to_string(i) + ", ";
      // A pending caption is a path whose bytes need not be valid UTF-8, so it takes another way
      // into the JSON than a caption that can be converted.
      if (e.isPending()) {
        appendNameAndHex(out, "caption", e.caption);
      } else {
        out += "\"caption\": ";
        appendJsonString(out, displayCaption(e));
      }
      out += std::string(", \"pending\": ") + (e.isPending() ? "true" : "false") + ", ";
      appendAttributes(out, e.attributes);
      out += "}\n";
    } else {
      out += std::to_string(i) + '\t' + escapeField(displayCaption(e));
      // The order of the columns is the one the help text promises. Escaping each field keeps a
      // tab or line break in a title from splitting the row.
      for (std::size_t a :
           {Attribute::Title, Attribute::Artist, Attribute::Album, Attribute::FileSize})
        out += '\t' + escapeField(platform::cp932ToUtf8(e.attributes[a]));
      out += '\n';
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (r.otherWriting)
    note("list", "another program is writing to the player: the files it has not yet listed "
                 "are not counted");
  if (r.unlisted > 0)
    note("list", std::to_string(r.unlisted) +
                     " track file(s) on the player are named by no playlist entry "
                     "(see r2or-cli clean)");
  // Entries may have been printed by now, hence the true: an outcome that is not ok() ends as
  // partial and not as failed.
  return report("list", r.outcome, player.root, true);
}

int runCapacity(const Arguments &arguments) {
  Request request;
  if (int code = parse("capacity",
                       "Prints the free and total space of the player and the pending size, "
                       "one key and its value a line, tab-separated: free_bytes, total_bytes, "
                       "pending_bytes (-1 when not measured), free_text and pending_text (as "
                       "the window's status bar shows them).",
                       nullptr, kJson, arguments, request);
      code >= 0)
    return code;
  Player player;
  // The one command that opens with `measureOnly`, and without the lock, as it changes nothing.
  if (int code = open("capacity", request, player, false, true); code >= 0) return code;
  // The outcome is not looked at: the space can be told even when the playlist cannot be read.
  player.session->Refresh(player.list);
  const CapacityReport r = player.session->Capacity(player.list);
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
  // The figures are printed first even when the measuring failed, so a script still gets all its
  // keys; the negative value and the exit code then tell it that they do not hold.
  if (r.freeBytes < 0) {
    fail("capacity", "the player cannot be measured: " + platform::sanitizeUtf8(player.root));
    return kFailed;
  }
  return kDone;
}

// Takes the entries from `first` on that are in the list or on the player already out of the
// list, with a notice for each; a duplicate left out is no failure.
void skipDuplicates(const char *command, TrackList &list, std::size_t first,
                    storage::DuplicateFinder &finder) {
  // Entries before `first` are left alone, so a caller passes the index of its first new entry.
  // `existing` is a CP932 name when the double is on the player and a source path otherwise, which
  // is why it is converted in two ways.
  for (const auto &d : storage::RemoveDuplicates(list, first, finder))
    note(command,
         platform::sanitizeUtf8(d.source) + ": already " +
             (d.onPlayer ? "on the player as " : "given as ") +
             (d.onPlayer ? platform::cp932ToUtf8(d.existing) : platform::sanitizeUtf8(d.existing)) +
             ", not added again");
}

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
  // Must come before open(): its wait for the lock asks for an interrupt, and the loops and writes
  // below do too, so that the run can stop at a chosen point with its own message and exit code.
  platform::catchInterrupts();
  Player player;
  if (int code = open("add", request, player, true); code >= 0) return code;
  const LabelSettings label = labelOf(request, player);
  if (auto r = player.session->Refresh(player.list); !r.outcome.ok())
    return report("add", r.outcome, player.root, false);

  // Counts the files that make the run partial or failed; duplicates and the non-audio files in
  // folders are not among them.
  std::size_t leftOut = 0;
  std::set<std::string> named; // files already reported as left out
  auto leaveOut = [&](const std::string &file, const std::string &reason) {
    // The same path can turn up from the names, from the expansion and from the adding. The set
    // lets it be reported and counted once.
    if (!named.insert(file).second) return;
    fail("add", "left out: " + platform::sanitizeUtf8(file) + ": " + reason);
    ++leftOut;
  };
  // A name given that is no file (a playlist among them) with the system's reason.
  for (const auto &name : request.names)
    if (!platform::fileExists(name) && !platform::folderExists(name))
      leaveOut(name, notAFileReason(name));
  // Names already reported as missing are expanded along with the rest; should they come back in
  // the report, the set in leaveOut() swallows them.
  ExpansionReport expansion;
  const std::vector<std::string> files =
      ExpandDroppedFiles(request.names, player.drives, &expansion);
  // A folder's other files (covers, notes) are said once, and are no failure.
  if (!expansion.notAudio.empty())
    note("add", "skipped " + std::to_string(expansion.notAudio.size()) +
                    " files in folders that are not audio (first: " +
                    platform::sanitizeUtf8(expansion.notAudio.front().entry) + ")");
  for (const auto &u : expansion.unreadable)
    if (u.entry.empty() && platform::folderExists(u.playlist)) leaveOut(u.playlist, u.reason);
  for (const auto &empty : expansion.noAudio)
    leaveOut(empty.playlist, empty.reason);
  const int bitRate = request.bitRate ? request.bitRate : ReadConvertBitRate(player.ini);
  // Has to be asked before anything is written, since a Write can make the playlist whose absence
  // it looks for.
  const bool newPlayer = !hasPlaylist(player);
  // In direct mode there is a Write for each file; this keeps the notice to one.
  bool hasPlaylistTold = false;
  auto tellNewPlayer = [&](const storage::WriteResult &w) {
    if (newPlayer && w.playlistWritten && !hasPlaylistTold) {
      note("add", platform::sanitizeUtf8(player.root) +
                      ": there was no player here (no R2.OR); a new one was made");
      hasPlaylistTold = true;
    }
  };
  // Either the option or the setting is enough to let duplicates in.
  const bool duplicatesOut = !request.allowDuplicates && !ReadAllowDuplicates(player.ini);
  storage::DuplicateFinder duplicates(*player.session);
  Progress progress(request);
  if (request.direct) {
    // Each file that fits is written at once; one that does not is taken out again.
    std::size_t written = 0;
    // Keeps the highest exit code of the single writes.
    int worst = kDone;
    for (const auto &file : files) {
      // Asked between files as well, so that an interrupt does not start another one. What was
      // written before stays on the player and has already been printed.
      if (platform::interruptRequested()) return 128 + platform::interruptSignal();
      if (AddedFile a = AddPendingTrack(player.list, file, bitRate); !a.added) {
        leaveOut(file, a.reason);
        continue;
      }
      if (duplicatesOut) {
        // The new entry is the last one, at before - 1. If adding it made 12 entries, the check
        // starts at index 11, and a count of 11 afterwards means it was a duplicate and was taken
        // out, so there is nothing to write.
        const std::size_t before = player.list.count();
        skipDuplicates("add", player.list, before - 1, duplicates);
        if (player.list.count() < before) continue;
      }
      const std::vector<std::string> sources = pendingSources(player.list);
      auto d =
          player.session->WriteIfFits(player.list, label, progress.options(), request.noSpaceCheck);
      // Not fitting has two causes with different cures, so the message tells a full player from
      // one that gave no figures. The loop goes on, as a smaller file may still fit.
      if (!d.fits) {
        fail("add", (d.write.capacity.measured ? "does not fit: "
                                               : "the player's free space cannot be measured "
                                                 "(--no-space-check writes anyway): ") +
                        platform::sanitizeUtf8(file));
        ++leftOut;
        continue;
      }
      written += d.write.namesGiven.size();
      tellNewPlayer(d.write);
      const int code = reportWrite("add", player.list, sources, d.write, player.root);
      // An interrupt or a busy player would meet the following files as well, so the run ends at
      // once. Other failures concern this file and the next is tried.
      if (code >= 128 || code == kBusy) return code;
      if (code != kDone) ++leftOut;
      worst = std::max(worst, code);
    }
    if (leftOut == 0) return worst;
    return written > 0 ? kPartial : kFailed;
  }

  // Taken before the batch is added: from this index on the entries are new, and the duplicate
  // check must not remove what the player already lists.
  const std::size_t first = player.list.count();
  for (const LeftOut &l : AddPendingTracks(player.list, files, bitRate))
    leaveOut(l.path, l.reason);
  if (duplicatesOut) skipDuplicates("add", player.list, first, duplicates);
  // Without --direct the batch is written as a whole or not at all, so the room is checked for
  // everything together and after the duplicates are out, which would otherwise count towards the
  // size.
  const CapacityReport r = player.session->Capacity(player.list);
  if (!r.measured && !request.noSpaceCheck) {
    fail("add", "the player's free space cannot be measured; nothing was written "
                "(--no-space-check writes anyway)");
    return kFailed;
  }
  if (r.measured && !r.writeEnabled) {
    fail("add", "the pending files (" + std::to_string(r.needed) +
                    " bytes with their records, the folders' growth and the new playlist) do "
                    "not fit in the free space (" +
                    std::to_string(r.freeBytes) + " bytes); nothing was written");
    return kFailed;
  }
  const std::vector<std::string> sources = pendingSources(player.list);
  const storage::WriteResult w = player.session->Write(player.list, label, progress.options());
  tellNewPlayer(w);
  const int code = reportWrite("add", player.list, sources, w, player.root);
  // A failure of the Write itself keeps its own code. If the Write went well but files were left
  // out before it, the run is partial, or failed when not one file was written.
  if (code != kDone || leftOut == 0) return code;
  return w.namesGiven.empty() ? kFailed : kPartial;
}

int runKill(const Arguments &arguments) {
  Request request;
  if (int code = parse("kill",
                       "Deletes the entries whose captions are the NAMEs (TRACK001.MP3) "
                       "from the player and rewrites its playlist.",
                       "NAME", kWait, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (int code = openAndSelect("kill", request, player); code >= 0) return code;
  // Kill works on the selection openAndSelect() made. The count of deleted entries tells report()
  // whether a failure came before or after the player was changed.
  const storage::KillResult r = player.session->Kill(player.list);
  return report("kill", r.outcome, player.root, r.deleted > 0);
}

int runMove(const Arguments &arguments) {
  Request request;
  if (int code = parse("move",
                       "Moves the entries whose captions are the NAMEs one place up or "
                       "down and rewrites the player's playlist.",
                       "NAME", kMove | kLabel | kWait, arguments, request);
      code >= 0)
    return code;
  Player player;
  if (int code = openAndSelect("move", request, player); code >= 0) return code;
  // parse() has made sure that exactly one of the two is set, so "not up" means down.
  if (request.up)
    storage::Up(player.list);
  else
    storage::Down(player.list);
  Progress progress(request);
  // The empty source list keeps reportWrite() from printing any SOURCE lines, as no file was
  // added; the problems and the exit code still come from it. The Write has finished before
  // reportWrite() reads the list, since arguments are evaluated before the call.
  return reportWrite(
      "move", player.list, {},
      player.session->Write(player.list, labelOf(request, player), progress.options()),
      player.root);
}

int runClean(const Arguments &arguments) {
  Request request;
  if (int code = parse("clean",
                       "Deletes the track files in MUSIC and the records in INFO that the "
                       "playlist does not name, and temporary files left by an interrupted "
                       "write. Prints each file deleted.",
                       nullptr, kWait | kDryRun | kForce, arguments, request);
      code >= 0)
    return code;
  Player player;
  // A dry run takes no lock because it deletes nothing, so it can be tried without waiting for the
  // player.
  if (int code = open("clean", request, player, !request.dryRun); code >= 0) return code;
  const storage::CleanResult r = player.session->Clean(request.dryRun, request.force);
  // A write in progress has files the playlist does not name yet, which look just like leftovers;
  // a dry run without the lock can meet this.
  if (r.otherWriting) {
    fail("clean", "another program is writing to the player: its files are no leftovers; "
                  "nothing to show until it is done");
    return kBusy;
  }
  // Guards against a lost or emptied playlist, with which every track would seem unnamed. A dry
  // run passes, as it only shows what would happen, and gets the notice below.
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
  // The sum goes to standard error through note(), so standard output stays a plain list of files.
  // 3400000 bytes in 2 files read "2 file(s), 3.4 MB deleted".
  if (r.outcome.ok() && !r.files.empty()) {
    char summary[96];
    std::snprintf(summary, sizeof summary, "%zu file(s), %.1f MB%s", r.files.size(),
                  double(r.bytes) / 1e6, request.dryRun ? " would be deleted" : " deleted");
    note("clean", summary);
  }
  return report("clean", r.outcome, player.root, !r.files.empty());
}

std::string playerFolder(const std::string &drive, platform::DriveTable &drives,
                         std::string &error) {
  return playerRoot(drive, drives, error);
}

platform::ProfileFile settingsFile() {
  return settings();
}

} // namespace cli
