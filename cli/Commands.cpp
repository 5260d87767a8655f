#include "cli/Commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace cli {

const std::vector<Command> &commands() {
  static const std::vector<Command> table = {
      {"info", "Print what the analysis finds in audio files, one JSON object per line.", runInfo},
      {"list", "Print the player's entries.", runList},
      {"capacity", "Print the player's free and total space and the pending size.", runCapacity},
      {"add", "Add audio files and playlists to the player and write them.", runAdd, true},
      {"kill", "Delete tracks from the player.", runKill},
      {"move", "Move tracks up or down in the player's playlist.", runMove, true},
      {"clean", "Delete files on the player that its playlist does not name.", runClean},
      {"eject", "Unmount the player and power it off, for safe removal.", runEject},
      {"sync", "Make the player hold the tracks of files, folders and playlists, in order.",
       runSync, true},
  };
  return table;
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
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(usage.description));
  parser.addPositionalArgument(
      QString::fromUtf8(usage.positionalName), QString::fromUtf8(usage.positionalHelp),
      QStringLiteral("[%1...]").arg(QString::fromUtf8(usage.positionalName)));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays help on this command."));
  parser.addOption(help);

  QStringList list{QStringLiteral("r2or-cli %1").arg(QString::fromUtf8(usage.name))};
  for (const auto &a : arguments)
    list << QString::fromLocal8Bit(a.data(), static_cast<qsizetype>(a.size()));
  if (!parser.parse(list)) {
    std::fprintf(stderr, "r2or-cli %s: %s\n", usage.name, qPrintable(parser.errorText()));
    return kUsageError;
  }
  if (parser.isSet(help)) {
    std::fputs(helpText(parser, usage.name).c_str(), stdout);
    return 0;
  }

  // The same split as the parser's, on the raw bytes: "--" ends the options, "-" alone is a
  // name, anything else beginning with "-" was one of the (flag) options.
  positional.clear();
  bool optionsEnded = false;
  for (const auto &a : arguments) {
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && a.size() > 1 && a[0] == '-') continue;
    positional.push_back(a);
  }
  if (usage.positionalRequired && positional.empty()) {
    std::fprintf(stderr, "r2or-cli %s: missing %s\n%s", usage.name, usage.positionalName,
                 helpText(parser, usage.name).c_str());
    return kUsageError;
  }
  return -1;
}

} // namespace cli
