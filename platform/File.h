#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Files and folders on this system. Paths are native (UTF-8) paths.
namespace platform {

// Counts of what every InputFile did since the start of the process, for benchmarks.
struct IoCounters {
  uint64_t opens = 0;
  uint64_t bytesRead = 0;
};
IoCounters ioCounters();

// Where a file is looked up: by its name in a folder held open (the folder's descriptor, see
// Folder::descriptor), never through a link; or by a path, links followed (kByPath).
struct FileName {
  static constexpr int kByPath = -100; // the system's "current folder" (AT_FDCWD)
  int folder = kByPath;
  std::string name; // a plain entry name inside `folder`, or a path
  FileName() = default;
  FileName(const std::string &path) : name(path) {} // a path
  FileName(const char *path) : name(path) {}
  FileName(int folderDescriptor, std::string entry)
      : folder(folderDescriptor), name(std::move(entry)) {}
};

// A file opened read-only, closed when the object goes. Reads are byte-exact.
class InputFile {
public:
  InputFile() = default;
  explicit InputFile(const FileName &file) { open(file); }
  ~InputFile() { close(); }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  bool open(const FileName &file); // only a plain file opens: no folder, device or pipe
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int64_t size() const; // -1 when not open
  // The size the file had when it was opened, without asking the system again.
  int64_t sizeAtOpen() const { return fd_ >= 0 ? openedSize_ : -1; }
  // Sets the position; false for a position before the start or a closed file.
  bool seek(int64_t position);
  int64_t position() const { return position_; }
  // Reads up to `count` bytes at the position and moves past them; -1 on a read error.
  int64_t read(void *buffer, size_t count);
  // Reads up to `count` bytes at `offset` without moving the position; -1 on a read error or a
  // closed file.
  int64_t readAt(int64_t offset, void *buffer, size_t count) const;
  // Reads like C's fgets: up to `maxBytes - 1` bytes, ending after the first line feed.
  // Returns false at the end of the file (nothing read) or on an error.
  bool readLine(std::string &line, size_t maxBytes);

private:
  bool fill();
  int fd_ = -1;
  int64_t openedSize_ = -1;
  int64_t position_ = 0; // logical position, after what readLine buffered is consumed
  std::string buffer_;   // read ahead by readLine
  size_t bufferPos_ = 0;
};

// A plain file stands there (by a path: following links); a folder is no file.
bool fileExists(const FileName &file);

// Any entry of that name: file, folder, link (even one that points nowhere), hidden or not.
struct DirEntry {
  bool isFolder = false;
  int64_t size = 0; // of the file a link points to, when it points to one
};
std::optional<DirEntry> lookupEntry(const std::string &path);

// Creates the folder with any missing parents; true when it exists afterwards.
bool createFolders(const std::string &path);

// Writes `bytes` as a new file at the path in one write: whatever file or link stood there is
// removed first, so a link is never followed and the file gets default permissions. The file
// is flushed to the device. On failure nothing is left at the path.
bool writeNewFile(const std::string &path, std::string_view bytes);

// Replaces the file at `path` by one holding `bytes`, through a new file in the same folder that
// is flushed and renamed over it: the old or the new content, never a part of either.
bool replaceFile(const std::string &path, std::string_view bytes);

// True when the folder lies on a volume mounted read-only.
bool onReadOnlyVolume(const std::string &folder);

// Reads at most `maxBytes` of a file; nullopt when it cannot be opened or read.
std::optional<std::string> readFile(const std::string &path, size_t maxBytes);

// The full path of the running executable, empty when unknown.
std::string executablePath();

// The process's current directory, empty when unknown.
std::string currentDirectory();

} // namespace platform
