#pragma once

#include <string>
#include <vector>

// The subcommands of r2or-cli. Each lives in its own source file and gets the raw bytes of the
// arguments that follow its name (file names are native byte strings, not always UTF-8). It
// returns the process's exit code: 0 on success, 2 for wrong arguments.
namespace cli {

using Arguments = std::vector<std::string>;

struct Command {
  const char *name;
  const char *summary;
  int (*run)(const Arguments &arguments);
};

// Every subcommand, in the order `--help` lists them.
const std::vector<Command> &commands();

// Exit codes: everything asked for was done; nothing was done (or the command failed); the
// arguments are wrong; some of the files were left out; another program holds the player; the
// work was done but standard output could not take its lines (a closed pipe).
// A command stopped by SIGINT or SIGTERM exits with 128 plus the signal's number.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kPartial = 3;
constexpr int kBusy = 4;
constexpr int kOutputLost = 5;

// Prints "r2or-cli COMMAND: MESSAGE" on standard error.
void fail(const char *command, const std::string &message);
// The same for a notice (a file skipped, what a command did beyond its output); not with -q.
void note(const char *command, const std::string &message);
// The same for what only -v tells.
void detail(const char *command, const std::string &message);
// What note and detail print from now on (-q, -v).
void setVerbosity(bool quiet, bool verbose);

// Parses `arguments` (after the subcommand's name) for a subcommand whose options are only
// flags, printing help or errors itself. Returns -1 to go on, else the exit code to return.
// `positional` receives the raw bytes of the positional arguments, in order.
struct Usage {
  const char *name;        // "info"
  const char *description; // one sentence
  const char *positionalName;
  const char *positionalHelp;
  bool positionalRequired;
};
int parseSimple(const Usage &usage, const Arguments &arguments, Arguments &positional);

int runInfo(const Arguments &arguments);
int runList(const Arguments &arguments);
int runCapacity(const Arguments &arguments);
int runAdd(const Arguments &arguments);
int runKill(const Arguments &arguments);
int runMove(const Arguments &arguments);
int runClean(const Arguments &arguments);
int runEject(const Arguments &arguments);
int runSync(const Arguments &arguments);

} // namespace cli
