#pragma once

#include <map>
#include <optional>
#include <string>

#include <QCommandLineParser>

#include "cli/Commands.h"

// The command line of a subcommand: the options the commands share, each written once, parsed
// by Qt for the checks and the help, and read again as raw bytes where a value or a name is a
// file name (which need not be UTF-8).
namespace cli {

// The options a command can take, as groups; the groups a command adds show in its --help in
// the order it adds them.
enum Option : unsigned {
  kJson = 1,
  kDirect = 2,
  kLabel = 4, // --label-format, --font, --upside-down
  kMove = 8,  // --up, --down
  kWait = 16,
  kDryRun = 32,
  kAllowDuplicates = 64,
  kDelete = 128,
  kBitRate = 256,
  kForce = 512,
  kNoSpaceCheck = 1024,
  kDrive = 2048,
  kVerbosity = 4096, // -q, -v
};

class CommandLine {
public:
  // A parser for `r2or-cli COMMAND` with -h/--help.
  CommandLine(const char *command, const char *description);

  void add(Option option);
  void addPositional(const QString &name, const QString &help, const QString &syntax);

  // Parses the raw arguments; prints the parser's error or the help itself. Returns -1 to go
  // on, else the exit code.
  int parse(const Arguments &arguments);

  bool has(Option option) const { return (added_ & option) != 0; }
  // Whether the option of that long name (of a group added) was given, and its value as text.
  bool isSet(const char *name) const;
  QString value(const char *name) const;
  // The raw bytes of the option's last value; nothing when it was not given.
  std::optional<std::string> raw(const char *name) const;
  // The positional arguments as raw bytes, in order.
  const Arguments &positional() const { return positional_; }
  std::string help() const;
  const char *command() const { return command_; }

  // --wait in milliseconds (5000 when not given); false, with the error printed, for a value
  // that is no number of seconds from 0 to 86400.
  bool waitMs(long long &ms) const;

private:
  void splitRaw(const Arguments &arguments);

  const char *command_;
  unsigned added_ = 0;
  QCommandLineParser parser_;
  std::map<std::string, std::string> spellings_; // "-d", "--drive": "drive", for valued options
  std::map<std::string, std::string> raw_;       // long name: raw value
  Arguments positional_;
};

// A parser's help text with the program named "r2or-cli" (and `command` after it) in its usage
// line, instead of the executable's path.
std::string helpText(const QCommandLineParser &parser, const char *command = nullptr);

// The milliseconds of a --wait value: a finite number of seconds from 0 to 86400; nothing for
// any other text (nan, inf, a negative number, garbage).
std::optional<long long> waitMilliseconds(const QString &seconds);

} // namespace cli
