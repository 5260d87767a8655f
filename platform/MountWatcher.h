#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace platform {

// Tells when the mounts of this process's mount namespace change. The kernel marks
// /proc/self/mountinfo with POLLPRI and POLLERR after every mount and unmount; the watcher waits
// for that in the Qt event loop and calls `changed` once a burst of changes has settled.
class MountWatcher {
public:
  explicit MountWatcher(std::function<void()> changed, int settleMilliseconds = 150);
  ~MountWatcher();
  MountWatcher(const MountWatcher &) = delete;
  MountWatcher &operator=(const MountWatcher &) = delete;

  // False when the mount table could not be opened; `error` says why.
  bool watching() const { return fd_ >= 0; }
  const std::string &error() const { return error_; }

private:
  std::function<void()> changed_;
  int fd_ = -1;
  std::string error_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> settle_;
};

} // namespace platform
