/*
 * Tries the player's lock through a short-lived PlayerSession and turns the outcome into an
 * EjectLock state.
 */
#include "EjectCheck.h"

#include <cerrno>

#include "PlayerSession.h"

namespace storage {

EjectCheck CheckBeforeEject(const std::string &root, std::chrono::milliseconds wait,
                            const std::function<bool()> &idle) {
  PlayerSession session(root);
  if (!session.isOpen()) return {EjectLock::NoPlayer, {}};
  // Taking the lock can also finish a journal left by an interrupted commit.
  if (session.tryLock() || session.lock(wait, idle)) return {}; // let go when it goes
  const platform::IoResult &why = session.lockError();
  if (why.ok() || why.error == EWOULDBLOCK || why.error == EAGAIN) return {EjectLock::Busy, {}};
  return {EjectLock::CannotLock, why};
}

} // namespace storage
