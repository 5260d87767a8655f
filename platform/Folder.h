#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A folder held open by its descriptor, so that every create, rename and delete below it lands
// in the file system that was opened, even when the path has since come to name another one
// (an unmounted player leaves its mount point over the disk below).
namespace platform {

// The system's text for an error number (strerror).
std::string errorText(int code);

// Which file system object a path or descriptor is: the device and inode pair.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity &) const = default;
};
// The identity of what the path names now (following links); nullopt when nothing does.
std::optional<FileIdentity> identityOf(const std::string &path);

// What a call on the file system did: ok, or the error number and the system's text.
struct IoResult {
  int error = 0;
  bool ok() const { return error == 0; }
  std::string text() const { return error ? errorText(error) : std::string(); }
  static IoResult fromErrno();
};

// The bytes of a file read whole (up to a bound).
struct ReadResult {
  bool exists = false;    // false only when nothing stands at the name (ENOENT)
  std::string bytes;      // up to the bound
  bool truncated = false; // the file holds more than the bound
  IoResult io;            // why it could not be read, when it exists
};

// Free space as the volume reports it, and the unit every file takes room in.
struct VolumeSpace {
  int64_t freeBytes = -1;
  int64_t totalBytes = -1;
  int64_t allocationUnit = 0; // bytes of one cluster / fragment; 0 when unknown
  // The file system's type as statfs names it (its magic number), 0 when unknown.
  int64_t fileSystem = 0;
  // Why the volume could not be measured (errno of fstatfs); 0 when it was, or when it reports
  // no blocks at all.
  int error = 0;
};
// The statfs types whose folders grow by 32-byte entries, long names taking more of them.
inline constexpr int64_t kFatFileSystem = 0x4d44;
inline constexpr int64_t kExfatFileSystem = 0x2011BAB0;

class Folder {
public:
  Folder() = default;
  ~Folder();
  Folder(Folder &&other) noexcept;
  Folder &operator=(Folder &&other) noexcept;
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;

  // Opens the folder at `path` (a link to a folder is followed).
  IoResult open(const std::string &path);
  // Opens the folder `name` inside this one, never through a link.
  IoResult openChild(const Folder &parent, std::string_view name);
  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  void close();

  std::optional<FileIdentity> identity() const;
  VolumeSpace space() const;

  // An exclusive lock on the folder, held until the descriptor is closed or unlock() is
  // called. It leaves no file behind. EWOULDBLOCK when another holder has it.
  IoResult tryLock();
  void unlock();

  // Makes the folder `name` here; ok when a folder stands there already.
  IoResult makeFolder(std::string_view name);

  // Reads the plain file `name` (never through a link), at most `maxBytes`. A folder, device
  // or pipe at the name is an error, not an empty file.
  ReadResult readFile(std::string_view name, std::size_t maxBytes) const;

  // The name of a temporary file: `prefix`, `digits` random hexadecimal digits (upper case when
  // `upperCase`), `suffix`.
  struct TemporaryName {
    std::string_view prefix;
    std::string_view suffix = ".tmp";
    int digits = 12;
    bool upperCase = false;
  };

  // Creates a new file of ours under a fresh name of that form (exclusive create: nothing that
  // stands here is ever replaced or removed). Returns the descriptor and the name.
  struct Created {
    int fd = -1;
    std::string name;
    IoResult io;
  };
  Created createTemporary(const TemporaryName &form) const;
  Created createTemporary(std::string_view prefix) const {
    return createTemporary(TemporaryName{prefix});
  }

  // Renames `from` to `to` in this folder. With `replace` false the rename fails with EEXIST
  // when anything stands at `to`; a file system that cannot say so atomically is checked
  // first (the caller holds the player lock).
  IoResult rename(std::string_view from, std::string_view to, bool replace) const;

  // Swaps the files `a` and `b` of this folder in one step: each name then holds what the other
  // held, and neither file is freed. EINVAL or ENOSYS where the file system cannot.
  IoResult exchange(std::string_view a, std::string_view b) const;

  // Deletes the file or link `name` (never a folder).
  IoResult remove(std::string_view name) const;

  // Deletes the file `name` so that a pull at any moment leaves no entry over freed clusters:
  // a plain file with one link is first emptied and flushed (on FAT its entry, now empty, is
  // written before the table that frees its clusters), then deleted.
  IoResult discard(std::string_view name) const;

  // Flushes the file `name` (its data and its own entry: on FAT the size and first cluster of a
  // renamed file live in its entry, which a flush of the folder does not write).
  IoResult syncFile(std::string_view name) const;

  // Flushes the folder's entries (new, renamed and removed names) to the device.
  IoResult sync() const;
  // Flushes every file of the volume holding this folder (data of closed files too), and
  // reports a write-back error of any of them.
  IoResult syncVolume() const;

  // True when the files `a` and `b` are known to share a block on the device (two entries of a
  // damaged FAT pointing at the same clusters); false when not, or where it cannot be told.
  bool sharesClusters(std::string_view a, std::string_view b) const;

  // The size of the file `name`, 0 when it is none.
  int64_t sizeOf(std::string_view name) const;
  // True when `name` is a plain file here (a link is none).
  bool holdsFile(std::string_view name) const;
  // A path that reaches the entry `name` through this folder's descriptor, so that a reader
  // opening it lands in the folder that was opened, whatever the folder's own path names now;
  // empty when the system offers no such path.
  std::string pathThrough(std::string_view name) const;

  // The names in the folder, "." and ".." left out; nullopt with the reason when it cannot be
  // listed. `inodes`, when given, receives each name's inode number.
  std::optional<std::vector<std::string>> list(IoResult *io = nullptr,
                                               std::vector<uint64_t> *inodes = nullptr) const;

private:
  int fd_ = -1;
};

// Reads up to `count` bytes at `offset`, going on after short and interrupted reads up to the end
// of the file: how many bytes were read, or -1 with errno set.
int64_t preadAll(int fd, void *buffer, size_t count, int64_t offset);
// Writes all of `bytes` at the descriptor's position, going on after short and interrupted
// writes.
IoResult writeAll(int fd, std::string_view bytes);
// Flushes a file's data to the device, then closes it; the first failure is reported.
IoResult syncAndClose(int fd);
// Closes a new file whose flush comes later (Folder::syncVolume), reporting a failed close.
IoResult closeAfterWrite(int fd);
// Starts writing a file's data back to the device without waiting for it, so that copying the
// next file overlaps the write-back. Worth it for large files only: a small file's write-back is
// one small request, where the volume's flush writes many small files in few large ones.
void startWriteBack(int fd);
// The size from which a copied file has its write-back started at once.
inline constexpr int64_t kWriteBackFrom = 1 << 20;

// Written files whose write-back starts together once they hold kWriteBackFrom bytes, for volumes
// that give clusters as the bytes come (FAT, exFAT): files written one after the other lie side
// by side there, so the device gets them in a few large requests, and writes them while the next
// ones are written. Each file is held by a descriptor of the group's own.
class WriteBackGroup {
public:
  WriteBackGroup() = default;
  ~WriteBackGroup();
  WriteBackGroup(const WriteBackGroup &) = delete;
  WriteBackGroup &operator=(const WriteBackGroup &) = delete;
  // Takes the file written through `fd` (which stays the caller's); true once the group holds
  // enough to be started.
  bool add(int fd, int64_t bytes);
  // Starts the write-back of every file taken and lets them go.
  void start();

private:
  std::vector<int> files_;
  int64_t bytes_ = 0;
};
// Closes a descriptor without flushing (a file about to be discarded).
void closeDescriptor(int fd);

// When a file was last changed, to the nanosecond, and which file it is: equal stamps say the
// bytes are those that were read.
struct FileStamp {
  FileIdentity identity;
  int64_t size = 0;
  int64_t modified = 0; // st_mtim in nanoseconds
  int64_t changed = 0;  // st_ctim in nanoseconds
  bool operator==(const FileStamp &) const = default;
};
// The stamp of the plain file at `path` (following links); nullopt when it is none.
std::optional<FileStamp> stampOf(const std::string &path);

// How a source file was copied into a new file.
struct CopyResult {
  IoResult io;        // the failure's error number, when one is known
  std::string reason; // what failed, in words, with the system's text
  int64_t bytes = 0;  // bytes copied
  FileIdentity sourceIdentity;
  bool ok() const { return reason.empty(); }
};

// Copies the plain file at `source` into the open descriptor `out` (at its start). The copy
// fails when the source cannot be read to its end, or it changes while it is copied (its size,
// modification or change time), or, with `expected`, it is no longer the file of that stamp.
// `progress` is told the bytes copied so far.
CopyResult copyInto(const std::string &source, int out,
                    const std::function<void(int64_t)> &progress = {},
                    const std::optional<FileStamp> &expected = std::nullopt);

// The identity and size of the plain file at `path`; nullopt when it is no plain file.
struct SourceInfo {
  FileIdentity identity;
  int64_t size = 0;
};
std::optional<SourceInfo> sourceInfo(const std::string &path);

} // namespace platform
