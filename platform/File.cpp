#include "File.h"

#include "platform/Folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<uint64_t> gOpens{0};
std::atomic<uint64_t> gBytesRead{0};

// Reads as preadAll does, counted for ioCounters.
int64_t countedRead(int fd, void *buffer, size_t count, int64_t offset) {
  const int64_t n = preadAll(fd, buffer, count, offset);
  if (n > 0) gBytesRead += static_cast<uint64_t>(n);
  return n;
}

// Removes a file or link standing at the path so that a new file can be created there.
// A folder stays (and the create that follows fails).
void clearName(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

// Opens a new file at the path, never through a link; -1 on failure.
int createNew(const std::string &path) {
  clearName(path);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void syncFolderOf(const std::string &path) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Finishes a file written through `fd`: flushed, closed, or removed again on failure.
bool finish(int fd, const std::string &path, bool ok) {
  if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok)
    ::unlink(path.c_str());
  else
    syncFolderOf(path); // the new name is on the device too, not only the data
  return ok;
}

} // namespace

IoCounters ioCounters() {
  return {gOpens.load(), gBytesRead.load()};
}

static_assert(FileName::kByPath == AT_FDCWD);

namespace {

// A name in a folder is never reached through a link; a path follows its links.
int lookupFlags(const FileName &file) {
  return file.folder == FileName::kByPath ? 0 : O_NOFOLLOW;
}

} // namespace

bool InputFile::open(const FileName &file) {
  close();
  // Only a plain file is read: a device never ends and a named pipe would block. The open does
  // not wait for a pipe's writer; on a plain file the flag changes nothing, so it stays.
  if (file.name.empty()) return false;
  int fd = ::openat(file.folder, file.name.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | lookupFlags(file));
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ++gOpens;
  fd_ = fd;
  openedSize_ = static_cast<int64_t>(st.st_size);
  position_ = 0;
  return true;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = 0;
  buffer_.clear();
  bufferPos_ = 0;
}

int64_t InputFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool InputFile::seek(int64_t position) {
  if (fd_ < 0 || position < 0) return false;
  position_ = position;
  buffer_.clear();
  bufferPos_ = 0;
  return true;
}

int64_t InputFile::read(void *buffer, size_t count) {
  if (fd_ < 0) return -1;
  if (bufferPos_ < buffer_.size()) seek(position_); // drop read-ahead; position_ is logical
  int64_t n = countedRead(fd_, buffer, count, position_);
  if (n > 0) position_ += n;
  return n;
}

int64_t InputFile::readAt(int64_t offset, void *buffer, size_t count) const {
  if (fd_ < 0 || offset < 0) return -1;
  return countedRead(fd_, buffer, count, offset);
}

bool InputFile::fill() {
  constexpr size_t kChunk = 64 * 1024;
  buffer_.resize(kChunk);
  int64_t n = countedRead(fd_, buffer_.data(), kChunk, position_);
  if (n <= 0) {
    buffer_.clear();
    bufferPos_ = 0;
    return false;
  }
  buffer_.resize(static_cast<size_t>(n));
  bufferPos_ = 0;
  return true;
}

bool InputFile::readLine(std::string &line, size_t maxBytes) {
  line.clear();
  if (fd_ < 0 || maxBytes < 2) return false;
  size_t limit = maxBytes - 1;
  while (line.size() < limit) {
    if (bufferPos_ >= buffer_.size() && !fill()) break;
    size_t take = std::min(limit - line.size(), buffer_.size() - bufferPos_);
    std::string_view chunk(buffer_.data() + bufferPos_, take);
    size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos) take = lf + 1;
    line.append(buffer_, bufferPos_, take);
    bufferPos_ += take;
    position_ += static_cast<int64_t>(take);
    if (lf != std::string_view::npos) break;
  }
  return !line.empty();
}

bool fileExists(const FileName &file) {
  struct stat st {};
  const int flags = file.folder == FileName::kByPath ? 0 : AT_SYMLINK_NOFOLLOW;
  return !file.name.empty() && ::fstatat(file.folder, file.name.c_str(), &st, flags) == 0 &&
         S_ISREG(st.st_mode);
}

std::optional<DirEntry> lookupEntry(const std::string &path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) st = target;
  }
  DirEntry entry;
  entry.isFolder = S_ISDIR(st.st_mode);
  entry.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  return entry;
}

bool createFolders(const std::string &path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

bool writeNewFile(const std::string &path, std::string_view bytes) {
  int fd = createNew(path);
  if (fd < 0) return false;
  return finish(fd, path, writeAll(fd, bytes).ok());
}

bool replaceFile(const std::string &path, std::string_view bytes) {
  const std::string temp = path + ".r2or-new";
  if (!writeNewFile(temp, bytes)) return false;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // On FAT the renamed file's own entry (its size and first cluster) goes with a flush of the
  // file, not of its folder.
  if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  syncFolderOf(path);
  return true;
}

bool onReadOnlyVolume(const std::string &folder) {
  struct statvfs v {};
  return !folder.empty() && ::statvfs(folder.c_str(), &v) == 0 && (v.f_flag & ST_RDONLY) != 0;
}

std::optional<std::string> readFile(const std::string &path, size_t maxBytes) {
  InputFile file;
  if (!file.open(path)) return std::nullopt;
  int64_t size = file.size();
  std::string bytes(std::min<size_t>(maxBytes, size < 0 ? 0 : static_cast<size_t>(size)), '\0');
  int64_t n = file.read(bytes.data(), bytes.size());
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string currentDirectory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

} // namespace platform
