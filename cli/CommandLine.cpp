#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <vector>

namespace cli {
namespace {

// The options of one group, as --help shows them.
std::vector<QCommandLineOption> optionsOf(Option option) {
  switch (option) {
  case kJson:
    return {{"json", "One JSON object per entry."}};
  case kDirect:
    return {{"direct", "Write each file at once if it fits, as DirectWriteMode does; leave out "
                       "those that do not."}};
  case kLabel:
    return {{"label-format", "The label format for this run.", "TEXT"},
            {"font", "The label font's face for this run.", "FAMILY"},
            {"upside-down", "Store the labels upside down for this run."}};
  case kMove:
    return {{"up", "Move the entries one place up."}, {"down", "Move the entries one place down."}};
  case kWait:
    return {{"wait",
             "Wait up to SECONDS for another program to let go of the player (default 5); then "
             "exit with code 4.",
             "SECONDS", "5"}};
  case kDryRun:
    return {{{"n", "dry-run"}, "Only print what would be done."}};
  case kAllowDuplicates:
    return {{"allow-duplicates", "Add files that are in the list or on the player already (the "
                                 "settings' AllowDuplicates in section Mode does the same)."}};
  case kDelete:
    return {{"delete", "Delete the player's tracks that no SOURCE holds."}};
  case kBitRate:
    return {{"bitrate",
             "The constant bit rate in kbit/s of the MP3s made from files that are not MP3 "
             "(default: the settings' Convert BitRate, else 192).",
             "KBPS"}};
  case kForce:
    return {{"force", "Delete the track files even when the playlist names no track (it is "
                      "missing, empty or counts 0) while MUSIC holds tracks: that empties the "
                      "player."}};
  case kNoSpaceCheck:
    return {{"no-space-check", "Write even when the player's free space cannot be measured "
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

} // namespace

CommandLine::CommandLine(const char *command, const char *description) : command_(command) {
  parser_.setApplicationDescription(QString::fromUtf8(description));
  parser_.addOption({{"h", "help"}, "Displays help on this command."});
}

void CommandLine::add(Option option) {
  added_ |= option;
  for (const QCommandLineOption &o : optionsOf(option)) {
    parser_.addOption(o);
    if (o.valueName().isEmpty()) continue;
    const std::string name = o.names().last().toStdString();
    for (const QString &spelling : o.names())
      spellings_[(spelling.size() == 1 ? "-" : "--") + spelling.toStdString()] = name;
  }
}

void CommandLine::addPositional(const QString &name, const QString &help, const QString &syntax) {
  parser_.addPositionalArgument(name, help, syntax);
}

int CommandLine::parse(const Arguments &arguments) {
  QStringList list{QStringLiteral("r2or-cli %1").arg(command_)};
  for (const auto &a : arguments)
    list << QString::fromLocal8Bit(a.data(), qsizetype(a.size()));
  if (!parser_.parse(list)) {
    fail(command_, parser_.errorText().toStdString());
    return kUsageError;
  }
  if (parser_.isSet(QStringLiteral("help"))) {
    std::fputs(help().c_str(), stdout);
    return 0;
  }
  splitRaw(arguments);
  return -1;
}

// The same split as the parser's, on the raw bytes: "--" ends the options, "-" alone is a name,
// anything else beginning with "-" is an option, followed by its value unless it holds one
// after "=".
void CommandLine::splitRaw(const Arguments &arguments) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &a = arguments[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || a.size() <= 1 || a[0] != '-') {
      positional_.push_back(a);
      continue;
    }
    const std::size_t eq = a.find('=');
    const auto name = spellings_.find(a.substr(0, eq));
    if (name == spellings_.end()) continue;
    raw_[name->second] = eq != std::string::npos    ? a.substr(eq + 1)
                         : i + 1 < arguments.size() ? arguments[++i]
                                                    : std::string();
  }
}

bool CommandLine::isSet(const char *name) const {
  return parser_.isSet(QString::fromUtf8(name));
}

QString CommandLine::value(const char *name) const {
  return parser_.value(QString::fromUtf8(name));
}

std::optional<std::string> CommandLine::raw(const char *name) const {
  const auto found = raw_.find(name);
  if (found == raw_.end()) return std::nullopt;
  return found->second;
}

std::string CommandLine::help() const {
  return helpText(parser_, command_);
}

bool CommandLine::waitMs(long long &ms) const {
  ms = 5000;
  if (!has(kWait) || !isSet("wait")) return true;
  const std::optional<long long> given = waitMilliseconds(value("wait"));
  if (!given) {
    fail(command_, "--wait takes a number of seconds from 0 to 86400");
    return false;
  }
  ms = *given;
  return true;
}

std::string helpText(const QCommandLineParser &parser, const char *command) {
  QString text = parser.helpText();
  const QStringList arguments = QCoreApplication::arguments();
  QString name = QStringLiteral("r2or-cli");
  if (command) name += QStringLiteral(" ") + QString::fromUtf8(command);
  if (!arguments.isEmpty()) {
    const QString usage = QStringLiteral("Usage: ") + arguments.first();
    if (text.startsWith(usage)) text.replace(0, usage.size(), QStringLiteral("Usage: ") + name);
  }
  return text.toStdString();
}

std::optional<long long> waitMilliseconds(const QString &seconds) {
  bool number = false;
  const double value = seconds.toDouble(&number);
  if (!number || !std::isfinite(value) || value < 0 || value > 86400) return std::nullopt;
  return static_cast<long long>(value * 1000);
}

int parseSimple(const Usage &usage, const Arguments &arguments, Arguments &positional) {
  CommandLine line(usage.name, usage.description);
  const QString name = QString::fromUtf8(usage.positionalName);
  line.addPositional(name, QString::fromUtf8(usage.positionalHelp),
                     QStringLiteral("[%1...]").arg(name));
  if (int code = line.parse(arguments); code >= 0) return code;
  positional = line.positional();
  if (usage.positionalRequired && positional.empty()) {
    std::fprintf(stderr, "r2or-cli %s: missing %s\n%s", usage.name, usage.positionalName,
                 line.help().c_str());
    return kUsageError;
  }
  return -1;
}

} // namespace cli
