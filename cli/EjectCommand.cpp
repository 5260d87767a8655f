// r2or-cli eject: unmounts the player and powers its drive off through udisks2, as the window's
// 取り外し does.

#include <cerrno>
#include <cstdio>

#include "cli/CommandLine.h"
#include "cli/PlayerCommand.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/Eject.h"
#include "storage/EjectCheck.h"
#include "storage/Settings.h"

using namespace storage;

namespace cli {
namespace {

void fail(const std::string &message) {
  // The qualifier is needed: inside this namespace a plain fail finds the one-argument function,
  // which hides the one with two.
  cli::fail("eject", message);
}

// Prints what the eject did; the exit code.
int reportEject(const platform::EjectResult &r, const std::string &folder) {
  // Gives "FOLDER (DEVICE)", or the folder alone when the result names no device.
  const std::string where =
      platform::sanitizeUtf8(folder) + (r.device.empty() ? "" : " (" + r.device + ")");
  // Each status but Done ends in kFailed. A volume that is busy at this point thus exits with 1,
  // while a player locked by another program exits with kBusy from runEject.
  switch (r.status) {
  case platform::EjectStatus::Done:
    std::printf("%s: %s\n", where.c_str(),
                r.poweredOff ? "unmounted and powered off; it can be unplugged"
                             : "unmounted; it can be unplugged");
    // The unmount alone counts as success: the reason for the missing power-off goes to standard
    // error, but the exit code stays 0.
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

// The options of eject: --drive (raw bytes) and --wait. Returns -1 to go on, else the exit code.
int parseEject(const Arguments &arguments, std::string &drive, long long &waitMs) {
  CommandLine line("eject",
                   "Unmounts the player's file system and powers its drive off through udisks2, "
                   "so that it can be unplugged. Fails, changing nothing, while files on it are in "
                   "use.");
  line.add(kDrive);
  line.add(kWait);
  // Comes before the checks below, so --help works without --drive.
  if (int code = line.parse(arguments); code >= 0) return code;
  if (!line.isSet("drive")) {
    fail("--drive is required");
    return kUsageError;
  }
  if (!line.waitMs(waitMs)) return kUsageError;
  if (!line.positional().empty()) {
    fail("unexpected argument " + line.positional().front());
    return kUsageError;
  }
  // Written last, so drive keeps the caller's value on each path that returns an exit code. waitMs
  // may already be set by then.
  drive = line.raw("drive").value_or("");
  return -1;
}

} // namespace

int runEject(const Arguments &arguments) {
  std::string drive;
  long long waitMs = 0;
  if (int code = parseEject(arguments, drive, waitMs); code >= 0) return code;
  platform::DriveTable drives = platform::DriveTable::fromSystem(ReadDriveBinding(settings()));
  std::string error;
  const std::string folder = playerRoot(drive, drives, error);
  // An empty folder is a failure even without an error text; it must not reach the check or the
  // eject below.
  if (!error.empty() || folder.empty()) {
    fail(error.empty() ? "no player given" : error);
    return kFailed;
  }

  // The player's lock is checked first, with the time from --wait, so that a program still using
  // the player stops the command before any unmount is tried.
  switch (const storage::EjectCheck check =
              storage::CheckBeforeEject(folder, std::chrono::milliseconds(waitMs));
          check.state) {
  case storage::EjectLock::CannotLock:
    fail("the player " + platform::sanitizeUtf8(folder) + " cannot be locked: " + check.why.text());
    return kFailed;
  case storage::EjectLock::Busy:
    fail("the player is in use by another program");
    return kBusy;
  case storage::EjectLock::Free:
  // A folder that holds no player is ejected like a free one.
  case storage::EjectLock::NoPlayer:
    break;
  }
  return reportEject(platform::ejectVolume(folder), folder);
}

} // namespace cli
