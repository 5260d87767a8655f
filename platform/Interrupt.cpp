/*
 * Two atomics carry a signal from the handler to the code that polls for it: its number and a stop
 * flag.
 */
#include "Interrupt.h"

#include <csignal>

namespace platform {
namespace {

std::atomic<bool> gRequested{false};
std::atomic<int> gSignal{0};

extern "C" void onInterrupt(int signal) {
  // Stored before the flag, so a reader that sees the flag set also finds the signal's number.
  gSignal.store(signal);
  gRequested.store(true);
}

} // namespace

void catchInterrupts() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
  }();
  (void)installed;
}

const std::atomic<bool> &interruptRequested() {
  return gRequested;
}

int interruptSignal() {
  return gSignal.load();
}

} // namespace platform
