/*
 * Turns raw argument bytes into options and names, and lays out the help from the same option
 * specs. CommandLine adds groups of options to an OptionParser, which records what it finds by the
 * option's index: given_ for presence, values_ for values, positional_ for names. Options have to
 * be added before parsing, and queries such as isSet and value make sense only after it. Parsing
 * functions for a command return -1 to go on and an exit code otherwise. The number readers at the
 * end check the text's form before they convert it.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {
namespace {

// The options of one group, as --help shows them. One table of every option's words, kept whole
// so that the help reads in one place.
std::vector<OptionSpec> optionsOf(Option option) {
  // Takes one group at a time: a combination of bits matches no case and yields no options,
  // although CommandLine keeps the groups added as a bit mask.
  switch (option) {
  case kJson:
    return {{{"json"}, "One JSON object per entry."}};
  case kDirect:
    return {{{"direct"},
             "Write each file at once if it fits, as DirectWriteMode does; leave out "
             "those that do not."}};
  case kLabel:
    return {{{"label-format"}, "The label format for this run.", "TEXT"},
            {{"font"}, "The label font's face for this run.", "FAMILY"},
            {{"upside-down"}, "Store the labels upside down for this run."}};
  case kMove:
    return {{{"up"}, "Move the entries one place up."},
            {{"down"}, "Move the entries one place down."}};
  case kWait:
    return {{{"wait"},
             "Wait up to SECONDS for another program to let go of the player (default 5); then "
             "exit with code 4.",
             "SECONDS",
             "5"}};
  case kDryRun:
    return {{{"n", "dry-run"}, "Only print what would be done."}};
  case kAllowDuplicates:
    return {{{"allow-duplicates"},
             "Add files that are in the list or on the player already (the "
             "settings' AllowDuplicates in section Mode does the same)."}};
  case kDelete:
    return {{{"delete"}, "Delete the player's tracks that no SOURCE holds."}};
  // No default value is set, so value("bitrate") is empty unless the option is given, and the
  // caller can tell the two cases apart.
  case kBitRate:
    return {{{"bitrate"},
             "The constant bit rate in kbit/s of the MP3s made from files that are not MP3 "
             "(default: the settings' Convert BitRate, else 192).",
             "KBPS"}};
  case kForce:
    return {{{"force"},
             "Delete the track files even when the playlist names no track (it is "
             "missing, empty or counts 0) while MUSIC holds tracks: that empties the "
             "player."}};
  case kNoSpaceCheck:
    return {{{"no-space-check"},
             "Write even when the player's free space cannot be measured "
             "(the system gives no figures for it); a full player then fails "
             "part way."}};
  case kDrive:
    return {{{"d", "drive"},
             "The player: its folder (mount point), or a drive letter and a colon (e:) as the "
             "window's drive box names it.",
             "D"}};
  case kVerbosity:
    return {{{"q", "quiet"}, "Print only errors on standard error, no notices."},
            {{"v", "verbose"}, "Also tell the player folder used and the waits for its lock."}};
  }
  return {};
}

// The largest std::size_t, which no index into options_ or position in a text reaches.
constexpr std::size_t kNone = std::size_t(-1);
constexpr std::size_t kLineWidth = 79;    // help lines stay within it
constexpr std::size_t kMaxNameWidth = 50; // the names' column is never wider

// The range from '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
// Bytes of a multibyte character fall outside it whether char is signed or not.
bool isBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Characters, not bytes, count for the layout: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view text) {
  // "é" is the bytes C3 A9: C3 is counted, A9 masks to 0x80 and is not, so the result is 1.
  return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A text already as wide as the column comes back unchanged, so long names push the description
// right instead of being cut.
std::string padded(std::string text, std::size_t width) {
  const std::size_t have = columns(text);
  if (have < width) text.append(width - have, ' ');
  return text;
}

// The names' part of an option's help line: "-d, --drive <D>".
std::string namesOf(const OptionSpec &option) {
  std::string text;
  for (const std::string &name : option.names) {
    if (!text.empty()) text += ", ";
    text += (name.size() == 1 ? "-" : "--") + name;
  }
  if (!option.valueName.empty()) text += " <" + option.valueName + ">";
  return text;
}

// One entry of the help: the names in a column of `nameWidth`, the description wrapped beside
// them at blanks; a word longer than a line is cut. The first line stays within kLineWidth, the
// ones below it may take one character more, as the toolkit's parser lays its help out.
std::string wrapped(const std::string &names, std::size_t nameWidth, const std::string &text) {
  // The 2 is the indent and the 1 the gap after the names: a name column of 20 leaves 56. The
  // subtraction is unsigned, so nameWidth has to stay small; helpText caps it at 50, which leaves
  // at least 26.
  const std::size_t room = kLineWidth - (2 + nameWidth + 1);
  std::string out;
  bool first = true;
  auto line = [&](std::string_view part) {
    out += "  " + padded(first ? names : std::string(), nameWidth) + " ";
    out.append(part);
    out += '\n';
    first = false;
  };
  std::size_t start = 0;
  // Each round moves start forward, past a newline, past the blank broken at, or past a full line
  // of characters, so the loop ends for any text.
  while (start < text.size()) {
    std::size_t end = start, taken = 0, lastBlank = kNone;
    // Take characters until the line is full, remembering the last blank to break at.
    while (end < text.size() && text[end] != '\n') {
      if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
        // The test is made only at the first byte of a character, so a cut never splits a UTF-8
        // sequence. With a room of 56, the first line takes 56 characters and later ones 57.
        if (taken == room + (first ? 0 : 1)) break;
        ++taken;
      }
      if (isBlank(text[end])) lastBlank = end;
      ++end;
    }
    // If the line filled up exactly before a blank, next stays on that blank and the skip at the
    // end of the loop drops it.
    std::size_t next = end;
    if (end < text.size() && text[end] == '\n') {
      next = end + 1;
    } else if (end < text.size() && !isBlank(text[end])) {
      // The line is full inside a word: break at the blank before it, or else cut the word.
      if (lastBlank != kNone) {
        end = lastBlank;
        next = lastBlank + 1;
      }
    }
    line(std::string_view(text).substr(start, end - start));
    start = next;
    // Just one blank is dropped; a second one in a row stays and indents the line.
    if (start < text.size() && isBlank(text[start])) ++start; // no line starts with a blank
  }
  // An empty description never enters the loop, so the names are written here, without padding.
  if (first) out += "  " + names + "\n";
  return out;
}

} // namespace

void OptionParser::addOption(OptionSpec option) {
  options_.push_back(std::move(option));
}

void OptionParser::addPositional(std::string name, std::string help, std::string syntax) {
  positionals_.push_back({std::move(name), std::move(help), std::move(syntax)});
}

// The first match wins, so a name used by two options belongs to the one added earlier. All names
// of an option lead to the same index, which makes isSet("n") and isSet("dry-run") equal.
std::size_t OptionParser::indexOf(std::string_view name) const {
  for (std::size_t i = 0; i < options_.size(); ++i)
    for (const std::string &n : options_[i].names)
      if (n == name) return i;
  return kNone;
}

const OptionSpec *OptionParser::find(std::string_view name) const {
  const std::size_t i = indexOf(name);
  return i == kNone ? nullptr : &options_[i];
}

// Goes on after an unknown option, so that errorText can name them all. The results are added to
// the members and not cleared first, so one parser serves one command line.
bool OptionParser::parse(const Arguments &arguments) {
  bool namesOnly = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string &a = arguments[at];
    // An empty argument and a lone "-" are shorter than two bytes and count as names.
    if (namesOnly || a.size() < 2 || a[0] != '-') {
      positional_.push_back(a);
      // With namesEndOptions, "list -q" leaves "-q" among the names for the subcommand to parse. A
      // lone "-" is stored as a name but does not end the options.
      if (namesEndOptions_ && (a.empty() || a[0] != '-')) namesOnly = true;
    } else if (a == "--") {
      // The first "--" is dropped; a later one is kept as a name, because namesOnly is tested
      // first.
      namesOnly = true;
    } else if (a[1] == '-') {
      takeLong(a, arguments, at);
    } else {
      takeShort(a, arguments, at);
    }
  }
  return error_.empty() && unknown_.empty();
}

// "--name", "--name=value", "--name value".
void OptionParser::takeLong(const std::string &argument, const Arguments &arguments,
                            std::size_t &at) {
  // For "--wait=5" the "=" is at 6, so 4 characters from 2 on give "wait". Without an "=", npos -
  // 2 is still larger than any argument and substr takes the rest.
  const std::string name = argument.substr(2, argument.find('=') - 2);
  const std::size_t option = indexOf(name);
  // An unknown option takes no value, so the argument after it is parsed on its own.
  if (option == kNone) {
    unknown_.push_back(name);
    return;
  }
  given_.push_back(option);
  takeValue(option, argument, arguments, at);
}

// Packed letters: each is an option until one that takes a value, which takes the rest of the
// argument (after an "=" if one follows it) or else the next argument.
void OptionParser::takeShort(const std::string &argument, const Arguments &arguments,
                             std::size_t &at) {
  std::size_t last = kNone;
  for (std::size_t pos = 1; pos < argument.size(); ++pos) {
    const std::string name = argument.substr(pos, 1);
    last = indexOf(name);
    if (last == kNone) {
      unknown_.push_back(name);
      // The remaining letters are still read: "-xq" reports x and sets q.
      continue;
    }
    given_.push_back(last);
    // "-de:" and "-d=e:" both store "e:". If the letter is the last one, the loop ends and
    // takeValue fetches the next argument.
    if (!options_[last].valueName.empty()) {
      if (pos + 1 < argument.size()) {
        values_[last].push_back(argument.substr(argument[pos + 1] == '=' ? pos + 2 : pos + 1));
        return;
      }
      break;
    }
    // A flag followed by "=" stops the scan, so that takeValue reports "-q=1" as an unexpected
    // value instead of "=" and "1" as unknown letters.
    if (pos + 1 < argument.size() && argument[pos + 1] == '=') break;
  }
  if (last != kNone) takeValue(last, argument, arguments, at);
}

// The value of an option that takes one, from after "=" or the next argument; an "=" after an
// option that takes none is an error.
bool OptionParser::takeValue(std::size_t option, const std::string &argument,
                             const Arguments &arguments, std::size_t &at) {
  const std::size_t assign = argument.find('=');
  if (!options_[option].valueName.empty()) {
    if (assign != std::string::npos) {
      values_[option].push_back(argument.substr(assign + 1));
    } else if (at + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, even with a leading "-". Moving at,
      // which is parse's own loop counter, keeps it from being read again as an option or a name.
      values_[option].push_back(arguments[++at]);
    } else {
      error_ = "Missing value after '" + argument + "'.";
      at = arguments.size();
      return false;
    }
  } else if (assign != std::string::npos) {
    error_ = "Unexpected value after '" + argument.substr(0, assign) + "'.";
    return false;
  }
  return true;
}

std::string OptionParser::errorText() const {
  // A wrong value hides the unknown options; they are listed only when error_ is empty.
  if (!error_.empty()) return error_;
  if (unknown_.size() == 1) return "Unknown option '" + unknown_.front() + "'.";
  std::string text;
  for (const std::string &name : unknown_)
    text += (text.empty() ? "" : ", ") + name;
  return unknown_.empty() ? std::string() : "Unknown options: " + text + ".";
}

bool OptionParser::isSet(std::string_view name) const {
  const std::size_t option = indexOf(name);
  return option != kNone && std::find(given_.begin(), given_.end(), option) != given_.end();
}

std::optional<std::string> OptionParser::value(std::string_view name) const {
  const std::size_t option = indexOf(name);
  if (option == kNone) return std::nullopt;
  const auto found = values_.find(option);
  // The last value wins: "--wait 3 --wait 7" gives "7". The default is used only when no value was
  // stored.
  if (found != values_.end() && !found->second.empty()) return found->second.back();
  if (!options_[option].defaultValue.empty()) return options_[option].defaultValue;
  return std::nullopt;
}

std::string OptionParser::helpText(const std::string &program) const {
  std::size_t width = 0;
  for (const OptionSpec &o : options_)
    width = std::max(width, columns(namesOf(o)));
  for (const Positional &p : positionals_)
    width = std::max(width, columns(p.name));
  // Options and arguments share one column, one wider than the longest names: "-d, --drive <D>"
  // has 15 characters and makes it 16. The cap keeps room for the description in wrapped.
  width = std::min(kMaxNameWidth, width + 1);

  std::string text = "Usage: " + program;
  if (!options_.empty()) text += " [options]";
  for (const Positional &p : positionals_)
    text += " " + p.syntax;
  text += "\n";
  if (!description_.empty()) text += description_ + "\n";
  text += "\n";
  if (!options_.empty()) text += "Options:\n";
  for (const OptionSpec &o : options_)
    text += wrapped(namesOf(o), width, o.description);
  if (!positionals_.empty()) {
    if (!options_.empty()) text += "\n";
    text += "Arguments:\n";
    for (const Positional &p : positionals_)
      text += wrapped(p.name, width, p.help);
  }
  return text;
}

CommandLine::CommandLine(const char *command, const char *description)
    : command_(command), parser_(description) {
  // Added in the constructor so that it comes first in each command's help.
  parser_.addOption({{"h", "help"}, "Displays help on this command."});
}

// Add each group once: a second time would repeat its lines in the help, while lookups would still
// find the first copy.
void CommandLine::add(Option option) {
  added_ |= option;
  for (OptionSpec &o : optionsOf(option))
    parser_.addOption(std::move(o));
}

void CommandLine::addPositional(const std::string &name, const std::string &help,
                                const std::string &syntax) {
  parser_.addPositional(name, help, syntax);
}

// Errors come before help, so "--help" beside an unknown option is a usage error. Printing the
// help returns 0, which also stops the caller.
int CommandLine::parse(const Arguments &arguments) {
  if (!parser_.parse(arguments)) {
    fail(command_, parser_.errorText());
    return kUsageError;
  }
  if (parser_.isSet("help")) {
    std::fputs(help().c_str(), stdout);
    return 0;
  }
  return -1;
}

// The isSet test keeps a default from passing as given: "wait" has the default "5", yet
// raw("wait") is empty until the user writes it. A flag that was given yields an empty string.
std::optional<std::string> CommandLine::raw(const char *name) const {
  if (!parser_.isSet(name)) return std::nullopt;
  return parser_.value(name).value_or("");
}

std::string CommandLine::help() const {
  return parser_.helpText(std::string("r2or-cli ") + command_);
}

// Sets ms to the default before anything can fail, so it holds 5000 also on a false return or when
// the command has no --wait.
bool CommandLine::waitMs(long long &ms) const {
  ms = 5000;
  if (!has(kWait) || !isSet("wait")) return true;
  const std::optional<long long> given = waitMilliseconds(value("wait").value_or(""));
  if (!given) {
    fail(command_, "--wait takes a number of seconds from 0 to 86400");
    return false;
  }
  ms = *given;
  return true;
}

namespace {

// The text without the blanks around it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Sign, digits with at most one point, and an exponent: the plain decimal notation only, which
// strtod alone would widen with hexadecimal, "inf" and "nan".
bool isDecimalNumber(std::string_view t) {
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" do not.
  std::size_t i = 0, digits = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      ++digits;
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
      ++i;
    // An exponent needs a digit: "1e" is refused, where strtod would read the 1 and stop.
    if (i == from) return false;
  }
  // Anything left over, as in "5s", makes the text no number.
  return i == t.size();
}

} // namespace

std::optional<long long> waitMilliseconds(const std::string &seconds) {
  const std::string text(trimmed(seconds));
  if (!isDecimalNumber(text)) return std::nullopt;
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  // The form check still lets through numbers too large for a double, such as "1e999", so the
  // range is tested after the conversion.
  if (errno == ERANGE || !std::isfinite(value) || value < 0 || value > 86400) return std::nullopt;
  // The fraction of a millisecond is cut off: "2.5" gives 2500 and "0.0015" gives 1. The limit of
  // 86400 gives 86400000.
  return static_cast<long long>(value * 1000);
}

std::optional<int> decimalInt(const std::string &text) {
  const std::string t(trimmed(text));
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // Catches an empty text and a sign alone, which the digit loop would accept.
  if (i == t.size()) return std::nullopt;
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return std::nullopt;
  errno = 0;
  const long long value = std::strtoll(t.c_str(), nullptr, 10);
  // Conversion goes through long long so that "3000000000" is seen to exceed INT32_MAX before the
  // cast to int; ERANGE catches what even long long cannot hold.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

int parseSimple(const Usage &usage, const Arguments &arguments, Arguments &positional) {
  CommandLine line(usage.name, usage.description);
  const std::string name = usage.positionalName;
  line.addPositional(name, usage.positionalHelp, "[" + name + "...]");
  // Help and errors return before positional is written, so the caller's vector changes only when
  // parsing succeeds.
  if (int code = line.parse(arguments); code >= 0) return code;
  positional = line.takePositional();
  // An empty list is refused only if the usage asks for it, and the help then goes to standard
  // error, not to standard output as with --help.
  if (usage.positionalRequired && positional.empty()) {
    std::fprintf(stderr, "r2or-cli %s: missing %s\n%s", usage.name, usage.positionalName,
                 line.help().c_str());
    return kUsageError;
  }
  return -1;
}

} // namespace cli
