/*
 * Maps the subcommands' names to the functions that run them, and prints messages on standard
 * error. note and detail test two flags shared by the whole process and then go through fail, so
 * setVerbosity affects only messages printed after it. Until it is called, notices are printed and
 * details are not.
 */
#include "cli/Commands.h"

#include <cstdio>

namespace cli {

const std::vector<Command> &commands() {
  // Built on the first call and kept, so the reference returned stays valid.
  static const std::vector<Command> table = {
      {"info", "Print what the analysis finds in audio files, one JSON object per line.", runInfo},
      {"list", "Print the player's entries.", runList},
      {"capacity", "Print the player's free and total space and the pending size.", runCapacity},
      {"add", "Add audio files and playlists to the player and write them.", runAdd},
      {"kill", "Delete tracks from the player.", runKill},
      {"move", "Move tracks up or down in the player's playlist.", runMove},
      {"clean", "Delete files on the player that its playlist does not name.", runClean},
      {"eject", "Unmount the player and power it off, for safe removal.", runEject},
      {"sync", "Make the player hold the tracks of files, folders and playlists, in order.",
       runSync},
  };
  return table;
}

namespace {
bool quietRun = false;   // -q
bool verboseRun = false; // -v
} // namespace

void fail(const char *command, const std::string &message) {
  std::fprintf(stderr, "r2or-cli %s: %s\n", command, message.c_str());
}

void note(const char *command, const std::string &message) {
  if (!quietRun) fail(command, message);
}

void detail(const char *command, const std::string &message) {
  // Quiet wins over verbose: with both -q and -v nothing is printed here.
  if (verboseRun && !quietRun) fail(command, message);
}

void setVerbosity(bool quiet, bool verbose) {
  quietRun = quiet;
  verboseRun = verbose;
}

} // namespace cli
