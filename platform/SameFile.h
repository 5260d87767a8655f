#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Folder.h"

namespace platform {

// Compares the plain file `name` in `folder` (opened relative to it, never through a link) with
// the plain file at `path`, byte for byte. nullopt, with the reason in `io`, when either cannot
// be opened or read.
std::optional<bool> sameBytes(const Folder &folder, std::string_view name, const std::string &path,
                              IoResult *io = nullptr);

// What stands in a folder, for a walk over it.
struct FolderEntry {
  std::string name;
  bool isFolder = false; // a folder, or a link to one
};

// The entries of the folder at `path` ("." and ".." left out), in byte order of their names;
// nullopt, with the reason in `io`, when it cannot be listed. Links are followed to tell a
// folder from a file; an entry whose link points nowhere counts as a file.
std::optional<std::vector<FolderEntry>> listFolder(const std::string &path, IoResult *io = nullptr);

// True when a folder (or a link to one) stands at `path`.
bool folderExists(const std::string &path);

// Opens the plain file at `path` for reading and closes it again: ok when it can be read.
IoResult checkReadable(const std::string &path);

} // namespace platform
