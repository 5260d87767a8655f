#pragma once

#include <atomic>

// Ctrl-C and SIGTERM as a request to stop: once installed, either signal sets a flag that long
// work looks at between its steps, instead of ending the process in the middle of a step.
namespace platform {

// Installs the handlers for SIGINT and SIGTERM (once; later calls do nothing).
void catchInterrupts();
// Set once either signal came.
const std::atomic<bool> &interruptRequested();
// The number of the signal that came, 0 when none did.
int interruptSignal();

} // namespace platform
