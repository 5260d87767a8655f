#pragma once

#include <optional>
#include <string>

// Safe removal of a player through udisks2 over D-Bus: the file system mounted at the player's
// folder is unmounted, then its drive is powered off where the drive allows it. Nothing here
// takes a lock or opens a file on the player, so a caller may hold its own lock around it; an
// open file or folder on the player makes the unmount fail as busy.
namespace platform {

enum class EjectStatus {
  Done,      // unmounted (and powered off where the drive allows it)
  Busy,      // udisks2 could not unmount: files on the volume are in use
  NotUdisks, // no udisks2 block device is mounted at that folder
  NoService, // no D-Bus bus or no udisks2 service on it
  Failed,    // any other error; `message` holds its text
};

struct EjectResult {
  EjectStatus status = EjectStatus::Failed;
  std::string device;     // the block device, e.g. "/dev/sdb1", when one was found
  std::string mountPoint; // the folder asked for
  bool poweredOff = false;
  // The error text of udisks2 or the bus; after a Done, why the drive was not powered off
  // (empty when the drive cannot be powered off at all).
  std::string message;
};

// The block device mounted at a folder, as udisks2 knows it.
struct UdisksVolume {
  std::string blockPath; // D-Bus object of the block device
  std::string device;    // "/dev/sdb1"
  std::string drivePath; // D-Bus object of its drive, empty when none
  bool canPowerOff = false;
};

// One connection to udisks2. `busAddress` empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS where
// set); otherwise a D-Bus address such as "unix:path=/tmp/bus".
class Udisks {
public:
  explicit Udisks(const std::string &busAddress = {});
  ~Udisks();
  Udisks(const Udisks &) = delete;
  Udisks &operator=(const Udisks &) = delete;

  // Finds the udisks2 block device whose mount points hold `mountPoint`. Changes nothing; on
  // failure, `failure` says why (NotUdisks, NoService or Failed).
  std::optional<UdisksVolume> find(const std::string &mountPoint, EjectResult &failure);

  // Unmounts the volume, then powers its drive off where it can. A volume that is no longer
  // mounted goes straight to the power-off.
  EjectResult eject(const UdisksVolume &volume, const std::string &mountPoint);

private:
  std::string connectionName_;
  std::string connectError_;
};

// Finds the volume mounted at `mountPoint` and ejects it: find, then eject.
EjectResult ejectVolume(const std::string &mountPoint, const std::string &busAddress = {});

} // namespace platform
