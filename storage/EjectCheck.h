#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Folder.h"

namespace storage {

// What the check before an eject found on the player at a folder.
enum class EjectLock {
  Free,       // no other program holds the player: it may be ejected
  NoPlayer,   // no player there to lock: the eject says what it finds
  Busy,       // another program holds the lock beyond the wait
  CannotLock, // the lock itself cannot be taken (no locks on this file system, say)
};

struct EjectCheck {
  EjectLock state = EjectLock::Free;
  platform::IoResult why; // for CannotLock, the system's reason
};

// No Write of another program may be running: the lock is taken, then let go again, since
// the unmount would find the player busy while this program holds anything open on it.
// `idle` runs between the tries, as for PlayerSession::lock.
EjectCheck CheckBeforeEject(const std::string &root, std::chrono::milliseconds wait,
                            const std::function<bool()> &idle = {});

} // namespace storage
