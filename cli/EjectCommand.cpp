// r2or-cli eject: unmounts the player and powers its drive off through udisks2, as the window's
// 取り外し does.

#include <cerrno>
#include <cstdio>
#include <optional>

#include <QCommandLineParser>

#include "cli/Commands.h"
#include "storage/PlayerSession.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/Eject.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "storage/Settings.h"

namespace cli {
namespace {

void fail(const std::string &message) {
  std::fprintf(stderr, "r2or-cli eject: %s\n", message.c_str());
}

} // namespace

int runEject(const Arguments &arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Unmounts the player's file system and powers its drive off through udisks2, so that it "
      "can be unplugged. Fails, changing nothing, while files on it are in use.");
  const QCommandLineOption help({"h", "help"}, "Displays help on this command.");
  const QCommandLineOption drive({"d", "drive"},
                                 "The player: its folder (mount point), or a drive letter and a "
                                 "colon (e:) as the window's drive box names it.",
                                 "D");
  const QCommandLineOption wait("wait",
                                "Wait up to SECONDS for another program to let go of the "
                                "player (default 5); then exit with code 4.",
                                "SECONDS", "5");
  parser.addOption(help);
  parser.addOption(drive);
  parser.addOption(wait);
  QStringList list{QStringLiteral("r2or-cli eject")};
  for (const auto &a : arguments)
    list << QString::fromLocal8Bit(a.data(), qsizetype(a.size()));
  if (!parser.parse(list)) {
    fail(parser.errorText().toStdString());
    return kUsageError;
  }
  if (parser.isSet(help)) {
    std::fputs(helpText(parser, "eject").c_str(), stdout);
    return 0;
  }
  if (!parser.isSet(drive)) {
    fail("--drive is required");
    return kUsageError;
  }
  long long waitMs = 5000;
  if (parser.isSet(wait)) {
    const std::optional<long long> ms = waitMilliseconds(parser.value(wait));
    if (!ms) {
      fail("--wait takes a number of seconds from 0 to 86400");
      return kUsageError;
    }
    waitMs = *ms;
  }
  if (!parser.positionalArguments().isEmpty()) {
    fail("unexpected argument " + parser.positionalArguments().first().toStdString());
    return kUsageError;
  }
  // The value as raw bytes: a folder name need not be UTF-8.
  std::string value;
  for (std::size_t i = 0; i < arguments.size() && arguments[i] != "--"; ++i) {
    const std::string &a = arguments[i];
    const std::size_t eq = a.find('=');
    const std::string option = a.substr(0, eq);
    if (option != "-d" && option != "--drive") continue;
    value = eq != std::string::npos    ? a.substr(eq + 1)
            : i + 1 < arguments.size() ? arguments[++i]
                                       : std::string();
  }

  platform::DriveTable drives = platform::DriveTable::fromSystem(ReadDriveBinding(settingsFile()));
  std::string error;
  const std::string folder = playerFolder(value, drives, error);
  if (!error.empty() || folder.empty()) {
    fail(error.empty() ? "no player given" : error);
    return kFailed;
  }

  // No Write of another program may be running: the lock is taken, then let go again, since
  // the unmount would find the player busy while this program holds anything open on it.
  {
    storage::PlayerSession session(folder);
    if (session.isOpen() && !session.lock(std::chrono::milliseconds(waitMs))) {
      const platform::IoResult &why = session.lockError();
      if (why.error != EWOULDBLOCK && why.error != EAGAIN) {
        fail("the player " + platform::sanitizeUtf8(folder) + " cannot be locked: " + why.text());
        return kFailed;
      }
      fail("the player is in use by another program");
      return kBusy;
    }
  }
  const platform::EjectResult r = platform::ejectVolume(folder);
  const std::string where =
      platform::sanitizeUtf8(folder) + (r.device.empty() ? "" : " (" + r.device + ")");
  switch (r.status) {
  case platform::EjectStatus::Done:
    std::printf("%s: %s\n", where.c_str(),
                r.poweredOff ? "unmounted and powered off; it can be unplugged"
                             : "unmounted; it can be unplugged");
    if (!r.poweredOff && !r.message.empty()) fail("the drive was not powered off: " + r.message);
    return 0;
  case platform::EjectStatus::Busy:
    fail(where + " is busy: " + r.message + "; close what uses it and try again");
    break;
  case platform::EjectStatus::NotUdisks:
    fail(where + " is not a udisks2 device: " + r.message);
    break;
  case platform::EjectStatus::NoService:
    fail("no udisks2 service: " + r.message);
    break;
  case platform::EjectStatus::Failed:
    fail(where + " could not be ejected: " + r.message);
    break;
  }
  return kFailed;
}

} // namespace cli
