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
  std::string uuid{};     // the file system's UUID, empty where the system gives none
  std::string device{};   // what is mounted, e.g. "/dev/sdb1" or "tmpfs"
};

// Every mounted file system, as the system lists them: the mounts of /proc/self/mountinfo whose
// mount point is a folder, with the labels and UUIDs of /dev/disk. A mount point mounted over
// is listed once, for the file system on top.
std::vector<Volume> mountedVolumes();

// The mounts a mountinfo text lists, in its order, without labels or UUIDs. Mount points keep
// the spaces and other bytes the kernel writes as octal escapes.
std::vector<Volume> parseMountInfo(std::string_view text);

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
  // False while the volume is away: the letter stays reserved for it.
  bool mounted = true;
  // What the drive box shows, e.g. "e: [PLAYER] /media/user/PLAYER".
  std::string displayText() const;
};

// The letters and the folders they name. Letters stay put for the session: a letter bound by
// the settings keeps its folder; "c" is the file system holding "/"; the other user file systems
// take the free letters from "d" upward, removable media first, each group in order of mount
// point. A volume that goes away keeps its letter, marked as not mounted, and gets it back when
// it returns: the same file system UUID, or where none is known the same mount point and label.
class DriveTable {
public:
  DriveTable() = default;
  // `volumes` is every mounted file system; `bound` the letters the settings bind to folders. A
  // bound folder that is no mount point and no folder either waits for a volume mounted there.
  explicit DriveTable(const std::vector<Volume> &volumes,
                      const std::map<char, std::string> &bound = {});

  // The table of this system's mounted volumes.
  static DriveTable fromSystem(const std::map<char, std::string> &bound = {});

  // Takes a new list of mounted volumes: the known ones keep their letters and are marked as
  // mounted or not, new user volumes take free letters. A picked folder counts as mounted while
  // it is a folder.
  void update(const std::vector<Volume> &volumes);

  // The drives in letter order, mounted or not.
  const std::vector<Drive> &drives() const { return drives_; }
  // The drive of a letter (either case); null when the letter names none.
  const Drive *find(char letter) const;

  // The folder a letter names (either case), mounted or not; empty when it names none.
  std::string folderOf(char letter) const;
  // The folder of a letter whose volume is mounted now; empty when it names none or its volume
  // is away, so that nothing is read or written where the volume used to be.
  std::string mountedFolderOf(char letter) const;

  // The letter of the file system that contains `path`; a file system the filter left out gets
  // the lowest free letter all the same. 0 when no letter is free or the path is unknown.
  char letterOf(const std::string &path);

  // Binds the lowest free letter to `folder` (or returns the letter that names it already).
  // 0 when all letters are taken.
  char bindFolder(const std::string &folder);

private:
  // What a letter remembers of its volume beyond what it shows.
  struct Identity {
    std::string uuid;
    bool pickedFolder = false; // a folder, not a mount point: present while it is a folder
    bool seen = false;         // seen mounted; a bound folder not yet seen matches by path alone
  };
  char lowestFreeLetter(char from = 'a') const;
  Identity &identityOf(char letter);
  void add(Drive drive, Identity identity);
  struct Update;

  std::vector<Volume> volumes_;
  std::vector<Drive> drives_;
  std::map<char, Identity> identities_;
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
