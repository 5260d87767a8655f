#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

// The command line of r2or-cli and of its subcommands: the options the commands share, each
// written once, parsed on the raw bytes (file names need not be UTF-8), with the errors and the
// help laid out as the toolkit's parser lays them out, so that scripts and users see the same
// texts as ever.
namespace cli {

// One option: its names (one letter for "-x", longer for "--name"), its help, and for an option
// that takes a value, the value's name in the help and its value when not given.
struct OptionSpec {
  std::vector<std::string> names;
  std::string description;
  std::string valueName{};
  std::string defaultValue{};
};

// Options, then names. Short options can be packed ("-qv"; "-dVALUE" for one that takes a
// value), a long one takes its value after "=" or as the next argument, "--" ends the options,
// and "-" alone is a name.
class OptionParser {
public:
  explicit OptionParser(std::string description) : description_(std::move(description)) {}

  void addOption(OptionSpec option);
  void addPositional(std::string name, std::string help, std::string syntax);
  // Everything after the first name is a name too (a command and its own arguments).
  void namesEndOptions() { namesEndOptions_ = true; }

  // False on a wrong command line; errorText() then says what is wrong.
  bool parse(const Arguments &arguments);
  std::string errorText() const;

  // Whether the option with that name (any of its names) was given.
  bool isSet(std::string_view name) const;
  // The option's last value, else its default; nothing for an option given no value.
  std::optional<std::string> value(std::string_view name) const;
  const Arguments &positional() const { return positional_; }
  Arguments takePositional() { return std::move(positional_); }

  // "Usage: PROGRAM [options] ..." with the description, the options and the arguments.
  std::string helpText(const std::string &program) const;

private:
  struct Positional {
    std::string name, help, syntax;
  };
  const OptionSpec *find(std::string_view name) const;
  std::size_t indexOf(std::string_view name) const;
  void takeLong(const std::string &argument, const Arguments &arguments, std::size_t &at);
  void takeShort(const std::string &argument, const Arguments &arguments, std::size_t &at);
  bool takeValue(std::size_t option, const std::string &argument, const Arguments &arguments,
                 std::size_t &at);

  std::string description_;
  std::vector<OptionSpec> options_;
  std::vector<Positional> positionals_;
  bool namesEndOptions_ = false;

  std::vector<std::size_t> given_;                         // options found, by index
  std::map<std::size_t, std::vector<std::string>> values_; // values found, by option index
  std::vector<std::string> unknown_;
  std::string error_; // a wrong value: the last one found
  Arguments positional_;
};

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
  void addPositional(const std::string &name, const std::string &help, const std::string &syntax);

  // Parses the arguments; prints the parser's error or the help itself. Returns -1 to go on,
  // else the exit code.
  int parse(const Arguments &arguments);

  bool has(Option option) const { return (added_ & option) != 0; }
  // Whether the option of that long name (of a group added) was given.
  bool isSet(const char *name) const { return parser_.isSet(name); }
  // The option's last value as given (raw bytes), else its default; nothing when neither.
  std::optional<std::string> value(const char *name) const { return parser_.value(name); }
  // The bytes of the option's last value; nothing when it was not given.
  std::optional<std::string> raw(const char *name) const;
  // The positional arguments, in order.
  const Arguments &positional() const { return parser_.positional(); }
  Arguments takePositional() { return parser_.takePositional(); }
  std::string help() const;
  const char *command() const { return command_; }

  // --wait in milliseconds (5000 when not given); false, with the error printed, for a value
  // that is no number of seconds from 0 to 86400.
  bool waitMs(long long &ms) const;

private:
  const char *command_;
  unsigned added_ = 0;
  OptionParser parser_;
};

// The milliseconds of a --wait value: a finite decimal number of seconds from 0 to 86400;
// nothing for any other text (nan, inf, hexadecimal, a negative number, garbage).
std::optional<long long> waitMilliseconds(const std::string &seconds);

// A decimal integer with an optional sign and blanks around it; nothing for any other text.
std::optional<int> decimalInt(const std::string &text);

} // namespace cli
