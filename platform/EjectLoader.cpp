// platform::ejectVolume for programs that do not link QtDBus: it opens the eject module
// (r2or_udisks.so, found as ModuleLoader.h says) when a player is ejected, and calls it.

#include "platform/Eject.h"

#include "platform/ModuleLoader.h"

#include <dlfcn.h>

namespace platform {

EjectResult ejectVolume(const std::string &mountPoint, const std::string &busAddress) {
  using Eject = void (*)(const std::string *, const std::string *, EjectResult *);
  static const OpenedModule opened = openModule("r2or_udisks.so", {"r2or_ejectVolume"});
  EjectResult result;
  result.mountPoint = mountPoint;
  if (!opened.handle) {
    result.status = EjectStatus::Failed;
    result.message = "the eject module r2or_udisks.so cannot be opened: " + opened.error;
    return result;
  }
  const auto eject = reinterpret_cast<Eject>(::dlsym(opened.handle, "r2or_ejectVolume"));
  eject(&mountPoint, &busAddress, &result);
  return result;
}

} // namespace platform
