#pragma once

// What the player commands of r2or-cli share: their options, the player and its session, the
// reports on standard error and the exit codes they give.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "platform/Drives.h"
#include "platform/Interrupt.h"
#include "platform/ProfileFile.h"
#include "storage/PlayerSession.h"
#include "storage/TrackList.h"

namespace cli {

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
  bool dryRun = false;
  bool allowDuplicates = false; // --allow-duplicates
  bool deleteOthers = false;    // sync --delete
  bool force = false;           // clean --force
  bool noSpaceCheck = false;    // --no-space-check
  bool quiet = false;           // -q: errors only, no notices
  bool verbose = false;         // -v: also the player used and the waits for its lock
  long long waitMs = 5000;      // --wait: how long to wait for the player lock
  int bitRate = 0; // --bitrate of the MP3s made from other audio; 0: the settings' value
  Arguments names; // raw bytes
};

// Parses the options of a player command: --drive, -q and -v, and the groups of `extras`
// (Option bits); `positional` names the required names, if the command takes any. Returns -1 to
// go on, else the exit code.
int parse(const char *command, const char *description, const char *positional, unsigned extras,
          const Arguments &arguments, Request &request);

// The settings file the window uses: beside "r2or" in this executable's folder, else the
// user's configuration folder.
platform::ProfileFile settings();

// The player's root folder for --drive D (a folder, or a letter and a colon whose volume is
// mounted); empty, with the reason in `error`, when there is none.
std::string playerRoot(const std::string &drive, platform::DriveTable &drives, std::string &error);

// The settings, the drive table and the player session of one command.
struct Player {
  Player() = default;
  Player(const Player &) = delete;
  Player &operator=(const Player &) = delete;
  ~Player();
  platform::ProfileFile ini = settings();
  // The mounted volumes and the window's drive letters, read at the first use: only a player
  // or a source named by a drive letter needs them.
  platform::DriveTable &drives();
  std::optional<platform::DriveTable> driveTable;
  std::string root;
  std::unique_ptr<storage::PlayerSession> session;
  storage::TrackList list;
};

// Prints every problem and the refusal of a command; the exit code it gives.
int report(const char *command, const storage::Outcome &o, const std::string &root,
           bool anythingDone);

// Finds the player and opens its session; with `lock`, also takes the player lock, waiting up to
// --wait seconds. Returns -1 to go on, else the exit code (the reason printed).
int open(const char *command, const Request &request, Player &player, bool lock,
         bool measureOnly = false);

// Finds the player, takes its lock, reads its list and selects the entries the names give.
// Returns -1 to go on, else the exit code (the reason printed).
int openAndSelect(const char *command, const Request &request, Player &player);

// Prints that there is no player at the root, with the system's reason; the exit code.
int noPlayer(const char *command, const Player &player);

// How a player command opens its player once its options are read.
enum class Opening {
  Look,             // the session only
  Measure,          // the session, also of a folder that holds no drive's volume
  LockUnlessDryRun, // the session, and the lock unless --dry-run
  Select,           // the session and the lock, the list read and the NAMEs selected
};

// A player command: its name, its --help text, the name of its positional arguments (nullptr
// for none), its option groups (Option bits) and how it opens the player. `interruptible`: from
// the opening on, Ctrl-C and SIGTERM are asked of it (platform::interruptRequested) rather than
// ending the process.
struct PlayerUsage {
  const char *name;
  const char *description;
  const char *positional;
  unsigned extras;
  Opening opening;
  bool interruptible = false;
};

// Parses the options of a player command, then opens its player as `usage.opening` says.
// Returns -1 to go on, else the exit code (the reason printed).
int parseAndOpen(const PlayerUsage &usage, const Arguments &arguments, Request &request,
                 Player &player);

// Whether the player folder holds a playlist R2.OR.
bool hasPlaylist(const Player &player);

// The label settings of the settings file with the command's options over them. Labels with
// text are drawn with the GUI toolkit, without a display: it is started here for them, once;
// an empty format draws nothing and loads none of it.
storage::LabelSettings labelOf(const Request &request, const Player &player);

// Lets the label toolkit go, if it was started: at the end of the command.
void endLabelToolkit();

// Write options with a progress line on standard error when that is a terminal, stopping
// after the file in flight on Ctrl-C or SIGTERM.
struct Progress {
  explicit Progress(const Request &request)
      : terminal(!request.quiet && ::isatty(STDERR_FILENO) == 1) {}
  bool terminal;
  bool shown = false;
  storage::WriteOptions options() {
    storage::WriteOptions o;
    o.cancel = &platform::interruptRequested();
    o.progress = [this](const storage::WriteProgress &p) {
      if (!terminal) return;
      std::fprintf(stderr, "\rwriting %zu/%zu  %.1f/%.1f MB ", p.fileIndex, p.fileCount,
                   double(p.bytesCopied) / 1e6, double(p.bytesTotal) / 1e6);
      shown = true;
    };
    return o;
  }
  ~Progress() {
    if (shown) std::fputc('\n', stderr);
  }
};

// For Ctrl-C or SIGTERM before anything was written: says so; the exit code.
int stopped(const char *command);

// "the player's free space cannot be measured", with the system's reason (`error`) when it gave
// one: a drive pulled out answers with an I/O error, which must not read as a volume without
// figures.
std::string unmeasuredText(int error);

// The captions (source paths) of the list's Pending entries, by index; empty for the others.
std::vector<std::string> pendingSources(const storage::TrackList &list);

// Prints "SOURCE<TAB>NAME" (escaped as list's fields) for each of the `sources` (as
// pendingSources gave them before the Write) that the Write put on the player, and what it left
// undone; the exit code.
int reportWrite(const char *command, const storage::TrackList &list,
                const std::vector<std::string> &sources, const storage::WriteResult &result,
                const std::string &root);

} // namespace cli
