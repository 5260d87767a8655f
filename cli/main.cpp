// r2or-cli: the command-line companion of the player tool. `r2or-cli COMMAND [ARGS...]`.

#include "cli/CommandLine.h"
#include "cli/PlayerCommand.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

std::string commandList() {
  std::string text = "\nCommands:\n";
  for (const auto &c : cli::commands()) {
    std::string name = c.name;
    name.resize(std::max<std::size_t>(name.size(), 10), ' ');
    text += "  " + name + "  " + c.summary + "\n";
  }
  return text;
}

// Index of the command's name in the raw arguments: the first one that is not an option
// (options before it can only be --help and --version), or the one after "--"; argc if none.
int commandIndex(int argc, char **argv) {
  int at = 1;
  while (at < argc && argv[at][0] == '-' && argv[at][1] != '\0') {
    if (std::strcmp(argv[at], "--") == 0) return at + 1;
    ++at;
  }
  return at;
}

const cli::Command *findCommand(int argc, char **argv) {
  const int at = commandIndex(argc, argv);
  if (at >= argc) return nullptr;
  for (const auto &command : cli::commands())
    if (std::strcmp(argv[at], command.name) == 0) return &command;
  return nullptr;
}

// The exit code once standard output is flushed: a command's work done but its lines lost (a
// reader that went away) is told, with the reason, and exits kOutputLost.
int outputKept(const char *command, int code) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout)) {
    // The reason is known when this last flush failed; an earlier failure left none behind
    // but the state of the descriptor: a pipe without a reader is a broken pipe.
    int error = errno;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (error == 0 && ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR)) error = EPIPE;
    const std::string why =
        error != 0 ? std::strerror(error) : std::string("not every line could be written");
    std::fprintf(stderr, "r2or-cli %s: standard output: %s\n", command, why.c_str());
    if (code == cli::kDone) code = cli::kOutputLost;
  }
  return code;
}

// The options before the command: --help and --version. Returns -1 when a command follows,
// else the exit code.
int topLevel(int argc, char **argv) {
  cli::OptionParser parser("Command-line companion of the R2 player tool. "
                           "Run 'r2or-cli COMMAND --help' for the options of a command.");
  parser.addOption({{"h", "help"}, "Displays help on commandline options."});
  parser.addOption({{"help-all"}, "Displays help including Qt specific options."});
  parser.addOption({{"v", "version"}, "Displays version information."});
  parser.addPositional("command", "The command to run.", "COMMAND [ARGS...]");
  parser.namesEndOptions();
  // Up to the command: what follows is the command's own.
  const int end = std::min(argc, commandIndex(argc, argv) + 1);
  if (!parser.parse(cli::Arguments(argv + 1, argv + end))) {
    std::fprintf(stderr, "r2or-cli: %s\n", parser.errorText().c_str());
    return cli::kUsageError;
  }
  if (parser.isSet("version")) {
    std::printf("r2or-cli %s\n", R2OR_VERSION);
    return 0;
  }
  if (!parser.positional().empty()) return -1;
  const std::string text = parser.helpText("r2or-cli") + commandList();
  const bool asked = parser.isSet("help") || parser.isSet("help-all");
  std::fputs(text.c_str(), asked ? stdout : stderr);
  return asked ? 0 : cli::kUsageError;
}

} // namespace

int main(int argc, char **argv) {
  // The version alone needs nothing else.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("r2or-cli %s\n", R2OR_VERSION);
    return 0;
  }
  platform::keepAllocatorHeadroom();
  const cli::Command *found = findCommand(argc, argv);
  if (const int code = topLevel(argc, argv); code >= 0) return code;

  const int at = commandIndex(argc, argv);
  if (at >= argc) return cli::kUsageError;
  if (found) {
    // A reader that goes away (`r2or-cli add ... | head -1`) must not kill a Write halfway:
    // the work goes on, and the lost output is told once at the end.
    std::signal(SIGPIPE, SIG_IGN);
    int code = found->run(cli::Arguments(argv + at + 1, argv + argc));
    cli::endLabelToolkit();
    return outputKept(found->name, code);
  }
  std::fprintf(stderr, "r2or-cli: unknown command '%s'\n%s", argv[at], commandList().c_str());
  return cli::kUsageError;
}
