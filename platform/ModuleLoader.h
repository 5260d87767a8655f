#pragma once

#include <string>
#include <vector>

// The program's own modules (r2or_label.so, r2or_convert.so), opened on first use. They are
// looked for only inside the program's own tree, found from the running executable: beside it
// (the build tree), then in the module folder of the install tree relative to it
// (bin/../lib/<multiarch>/r2or). An install or build tree can be moved; no absolute path from
// the build is ever opened.
namespace platform {

// The paths `fileName` is looked for at, in order.
std::vector<std::string> moduleCandidates(const std::string &fileName);

struct OpenedModule {
  void *handle = nullptr; // from dlopen, never closed: its libraries stay loaded as if linked
  std::string error;      // when handle is null: the path and the loader's reason
};

// Opens the first candidate that exists and has every symbol in `symbols`. A candidate that
// exists but cannot be loaded, or lacks a symbol, is not skipped silently: its reason is kept
// for the error, which otherwise names the folders searched.
OpenedModule openModule(const std::string &fileName, const std::vector<const char *> &symbols);

} // namespace platform
