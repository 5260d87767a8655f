#include "MountWatcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

MountWatcher::MountWatcher(std::function<void()> changed, int settleMilliseconds)
    : changed_(std::move(changed)) {
  fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("/proc/self/mountinfo: ") + std::strerror(errno);
    return;
  }
  settle_ = std::make_unique<QTimer>();
  settle_->setSingleShot(true);
  settle_->setInterval(settleMilliseconds);
  QObject::connect(settle_.get(), &QTimer::timeout, [this] {
    if (changed_) changed_();
  });
  // The poll that reports a change also takes note of it, so the next one waits again.
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { settle_->start(); });
}

MountWatcher::~MountWatcher() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

} // namespace platform
