// Finding and opening the program's modules relative to the running executable.

#include "platform/ModuleLoader.h"

#include "platform/File.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace platform {

std::vector<std::string> moduleCandidates(const std::string &fileName) {
  const std::filesystem::path executable = executablePath();
  if (executable.empty() || !executable.has_parent_path()) return {};
  const std::filesystem::path folder = executable.parent_path();
  // The order is the preference: openModule takes the first usable one, so a module beside the
  // executable wins over one in R2OR_MODULE_FOLDER.
  return {(folder / fileName).string(),
          (folder / R2OR_MODULE_FOLDER / fileName).lexically_normal().string()};
}

OpenedModule openModule(const std::string &fileName, const std::vector<const char *> &symbols) {
  OpenedModule opened;
  const std::vector<std::string> candidates = moduleCandidates(fileName);
  if (candidates.empty()) {
    opened.error = fileName + " cannot be looked for: the program's own path is unknown";
    return opened;
  }
  std::string reason;
  for (const std::string &path : candidates) {
    // A file that is not there leaves no reason behind, which keeps the "not found in" text for
    // the case where every candidate is absent.
    if (::access(path.c_str(), F_OK) != 0) continue;
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Only the first failure is kept, so a later candidate's error does not hide that of the
      // preferred one.
      if (reason.empty()) reason = ::dlerror();
      continue;
    }
    std::string missing;
    // Collects every absent symbol, not just the first: lacking a and b gives "a, b".
    for (const char *symbol : symbols)
      if (!::dlsym(handle, symbol)) missing += std::string(missing.empty() ? "" : ", ") + symbol;
    if (missing.empty()) {
      // The handle stays open and goes to the caller; a module lacking symbols is closed before
      // the next candidate is tried.
      opened.handle = handle;
      return opened;
    }
    ::dlclose(handle);
    if (reason.empty()) reason = path + " lacks " + missing;
  }
  if (reason.empty()) {
    reason = "not found in";
    for (std::size_t i = 0; i < candidates.size(); ++i)
      reason +=
          (i == 0 ? " " : " or ") + std::filesystem::path(candidates[i]).parent_path().string();
  }
  opened.error = reason;
  return opened;
}

} // namespace platform
