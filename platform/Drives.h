#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Drive letters on a system without them. The player is addressed by a letter a to z, as the
// player's own software does; on Linux each letter names a folder: a mounted file system that
// holds user data, or a folder the user picked.
namespace platform {

// A mounted file system.
struct Volume {
  std::string mountPoint; // native path
  std::string label;      // volume label, UTF-8, may be empty
  std::string fsType;     // e.g. "vfat", "ext4", "proc"
};

// Every mounted file system, as the system lists them.
std::vector<Volume> mountedVolumes();

// True for file systems that hold user data: not the pseudo and system ones, nothing under
// /proc, /sys, /dev or /run except removable media under /run/media.
bool isUserVolume(const Volume &volume);

// True for removable media, mounted under /media or /run/media.
bool isRemovableVolume(const Volume &volume);

// One letter and the folder it names.
struct Drive {
  char letter = 0; // 'a' to 'z'
  std::string folder;
  std::string label; // UTF-8, empty when none
  // What the drive box shows, e.g. "e: [PLAYER] /media/user/PLAYER".
  std::string displayText() const;
};

// The letters and the folders they name. Letters stay put: a letter bound by the settings keeps
// its folder; "c" is the file system holding "/"; the other user file systems take the free
// letters from "d" upward, removable media first, each group in order of mount point.
class DriveTable {
public:
  DriveTable() = default;
  // `volumes` is every mounted file system; `bound` the letters the settings bind to folders.
  explicit DriveTable(const std::vector<Volume> &volumes,
                      const std::map<char, std::string> &bound = {});

  // The table of this system's mounted volumes.
  static DriveTable fromSystem(const std::map<char, std::string> &bound = {});

  // The drives in letter order.
  const std::vector<Drive> &drives() const { return drives_; }

  // The folder a letter names (either case), or empty when it names none.
  std::string folderOf(char letter) const;

  // The letter of the file system that contains `path`; a file system the filter left out gets
  // the lowest free letter all the same. 0 when no letter is free or the path is unknown.
  char letterOf(const std::string &path);

  // Binds the lowest free letter to `folder` (or returns the letter that names it already).
  // 0 when all letters are taken.
  char bindFolder(const std::string &folder);

private:
  char lowestFreeLetter() const;
  void add(char letter, std::string folder, std::string label);

  std::vector<Volume> volumes_;
  std::vector<Drive> drives_;
};

// A folder as a file:// URI (ASCII, percent-encoded), as the settings store a drive's folder,
// and back; an empty path for anything that is not a local file URI.
std::string fileUri(const std::string &path);
std::string pathFromFileUri(const std::string &uri);

// A path on the player: its root folder, then "MUSIC" or "INFO" (or nothing for a file in the
// root), then the file name. Empty when there is no root, or when `name` is not a plain file
// name (so that a name read from the player can never point outside its folder).
std::string playerPath(std::string_view root, std::string_view folder, std::string_view name = {});

} // namespace platform
