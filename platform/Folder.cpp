#include "Folder.h"

#include "platform/ScopeGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {
namespace {

std::string zeroEnded(std::string_view name) {
  return std::string(name);
}

// A name that stands for one entry of the folder: no separator, not "." or "..".
bool isEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

IoResult invalidName() {
  return IoResult{EINVAL};
}

// Opens a plain file for reading without waiting for a pipe's writer, and gives its status;
// -1 with errno set.
int openPlainFile(int dirFd, const char *path, int extraFlags, struct stat &st) {
  int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace

std::string errorText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in the buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

IoResult IoResult::fromErrno() {
  return IoResult{errno ? errno : EIO};
}

std::optional<FileIdentity> identityOf(const std::string &path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Folder::~Folder() {
  close();
}

Folder::Folder(Folder &&other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

Folder &Folder::operator=(Folder &&other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IoResult Folder::open(const std::string &path) {
  close();
  if (path.empty()) return IoResult{ENOENT};
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ < 0 ? IoResult::fromErrno() : IoResult{};
}

IoResult Folder::openChild(const Folder &parent, std::string_view name) {
  close();
  if (!isEntryName(name)) return invalidName();
  fd_ = ::openat(parent.fd_, zeroEnded(name).c_str(),
                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd_ < 0 ? IoResult::fromErrno() : IoResult{};
}

std::optional<FileIdentity> Folder::identity() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

VolumeSpace Folder::space() const {
  struct statfs fs {};
  // A volume that reports no blocks at all (some network and memory file systems) cannot be
  // measured either.
  if (fd_ < 0) return {.error = EBADF};
  if (::fstatfs(fd_, &fs) != 0) return {.error = errno};
  if (fs.f_blocks == 0) return {};
  // On FAT the block size is the cluster size.
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  VolumeSpace s;
  s.freeBytes = static_cast<int64_t>(fs.f_bavail * unit);
  s.totalBytes = static_cast<int64_t>(fs.f_blocks * unit);
  s.allocationUnit = static_cast<int64_t>(unit);
  s.fileSystem = static_cast<int64_t>(static_cast<uint32_t>(fs.f_type));
  return s;
}

IoResult Folder::tryLock() {
  if (fd_ < 0) return IoResult{EBADF};
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return IoResult::fromErrno();
  }
  return {};
}

void Folder::unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

IoResult Folder::makeFolder(std::string_view name) {
  if (!isEntryName(name)) return invalidName();
  const std::string n = zeroEnded(name);
  if (::mkdirat(fd_, n.c_str(), 0777) == 0) return {};
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return {};
  return IoResult{e == EEXIST ? ENOTDIR : e};
}

// Kept whole: the bound, a file that grew and a short read are judged on the one descriptor and
// the one stat taken at the open.
ReadResult Folder::readFile(std::string_view name, std::size_t maxBytes) const {
  ReadResult r;
  if (!isEntryName(name)) {
    r.exists = true;
    r.io = invalidName();
    return r;
  }
  struct stat st {};
  int fd = openPlainFile(fd_, zeroEnded(name).c_str(), O_NOFOLLOW, st);
  if (fd < 0) {
    const int e = errno;
    r.exists = e != ENOENT;
    if (r.exists) r.io = IoResult{e == ELOOP ? EINVAL : e};
    return r;
  }
  r.exists = true;
  // One byte past the bound tells whether the file holds more. The buffer is as large as the
  // file (and that byte), not the bound; a file that grew since is read on up to the bound.
  const std::size_t bound = maxBytes + 1;
  const auto size = static_cast<std::size_t>(std::max<int64_t>(st.st_size, 0));
  const std::size_t first = size < bound ? size + 1 : bound;
  r.bytes.resize(first);
  int64_t n = preadAll(fd, r.bytes.data(), first, 0);
  if (n == static_cast<int64_t>(first) && first < bound) {
    r.bytes.resize(bound);
    const int64_t more = preadAll(fd, r.bytes.data() + first, bound - first, n);
    n = more < 0 ? -1 : n + more;
  }
  // A read that ends before the file's size is a device that stopped answering, not a
  // shorter file.
  if (n >= 0 &&
      n < std::min<int64_t>(static_cast<int64_t>(st.st_size), static_cast<int64_t>(bound))) {
    n = -1;
    errno = EIO;
  }
  if (n < 0) {
    r.io = IoResult::fromErrno();
    r.bytes.clear();
  } else {
    r.truncated = static_cast<std::size_t>(n) > maxBytes;
    r.bytes.resize(std::min(static_cast<std::size_t>(n), maxBytes));
  }
  ::close(fd);
  return r;
}

Folder::Created Folder::createTemporary(const TemporaryName &form) const {
  thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  const int digits = std::clamp(form.digits, 1, 16);
  Created c;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char hex[32];
    std::snprintf(hex, sizeof hex, form.upperCase ? "%0*llX" : "%0*llx", digits,
                  static_cast<unsigned long long>(random() >> (64 - 4 * digits)));
    std::string name = std::string(form.prefix) + hex + std::string(form.suffix);
    int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      c.fd = fd;
      c.name = std::move(name);
      return c;
    }
    if (errno != EEXIST) {
      c.io = IoResult::fromErrno();
      return c;
    }
  }
  c.io = IoResult{EEXIST};
  return c;
}

IoResult Folder::rename(std::string_view from, std::string_view to, bool replace) const {
  if (!isEntryName(from) || !isEntryName(to)) return invalidName();
  const std::string f = zeroEnded(from), t = zeroEnded(to);
  if (replace)
    return ::renameat(fd_, f.c_str(), fd_, t.c_str()) == 0 ? IoResult{} : IoResult::fromErrno();
  if (::renameat2(fd_, f.c_str(), fd_, t.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return IoResult::fromErrno();
  // No atomic form on this file system: look, then rename, under the caller's lock.
  struct stat st {};
  if (::fstatat(fd_, t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return IoResult{EEXIST};
  return ::renameat(fd_, f.c_str(), fd_, t.c_str()) == 0 ? IoResult{} : IoResult::fromErrno();
}

IoResult Folder::exchange(std::string_view a, std::string_view b) const {
  if (!isEntryName(a) || !isEntryName(b)) return invalidName();
  return ::renameat2(fd_, zeroEnded(a).c_str(), fd_, zeroEnded(b).c_str(), RENAME_EXCHANGE) == 0
             ? IoResult{}
             : IoResult::fromErrno();
}

IoResult Folder::syncFile(std::string_view name) const {
  if (!isEntryName(name)) return invalidName();
  int fd = ::openat(fd_, zeroEnded(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return IoResult::fromErrno();
  IoResult r;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) r = IoResult::fromErrno();
  ::close(fd);
  return r;
}

IoResult Folder::remove(std::string_view name) const {
  if (!isEntryName(name)) return invalidName();
  return ::unlinkat(fd_, zeroEnded(name).c_str(), 0) == 0 ? IoResult{} : IoResult::fromErrno();
}

IoResult Folder::discard(std::string_view name) const {
  if (!isEntryName(name)) return invalidName();
  const std::string path = zeroEnded(name);
  int fd = ::openat(fd_, path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return IoResult::fromErrno();
  if (fd >= 0) {
    struct stat st {};
    // A file with other links still holds a track under another name: only the name goes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size > 0 &&
        ::ftruncate(fd, 0) == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      IoResult failed = IoResult::fromErrno();
      ::close(fd);
      return failed;
    }
    ::close(fd);
  }
  return remove(name);
}

IoResult Folder::sync() const {
  if (fd_ < 0) return IoResult{EBADF};
  // Some file systems cannot flush a folder on its own; their entries go with the data.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return IoResult::fromErrno();
  return {};
}

IoResult Folder::syncVolume() const {
  if (fd_ < 0) return IoResult{EBADF};
  return ::syncfs(fd_) == 0 ? IoResult{} : IoResult::fromErrno();
}

namespace {

// The physical byte ranges of a file's first extents; empty where the file system cannot say.
std::vector<std::pair<uint64_t, uint64_t>> extentsOf(int dirFd, std::string_view name) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  int fd = ::openat(dirFd, zeroEnded(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  constexpr unsigned kExtents = 32;
  std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto *map = reinterpret_cast<fiemap *>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0)
    for (unsigned k = 0; k < map->fm_mapped_extents; ++k)
      if (!(map->fm_extents[k].fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                           FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED)))
        out.emplace_back(map->fm_extents[k].fe_physical,
                         map->fm_extents[k].fe_physical + map->fm_extents[k].fe_length);
  ::close(fd);
  return out;
}

} // namespace

bool Folder::sharesClusters(std::string_view a, std::string_view b) const {
  if (!isEntryName(a) || !isEntryName(b)) return false;
  for (const auto &x : extentsOf(fd_, a))
    for (const auto &y : extentsOf(fd_, b))
      if (x.first < y.second && y.first < x.second && x.first != x.second) return true;
  return false;
}

int64_t Folder::sizeOf(std::string_view name) const {
  struct stat st {};
  if (!isEntryName(name) || ::fstatat(fd_, zeroEnded(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return 0;
  return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

bool Folder::holdsFile(std::string_view name) const {
  struct stat st {};
  return isEntryName(name) &&
         ::fstatat(fd_, zeroEnded(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

std::string Folder::pathThrough(std::string_view name) const {
  static const bool procThere = ::access("/proc/self/fd", X_OK) == 0;
  if (fd_ < 0 || !isEntryName(name) || !procThere) return {};
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + std::string(name);
}

std::optional<std::vector<std::string>> Folder::list(IoResult *io,
                                                     std::vector<uint64_t> *inodes) const {
  // A second descriptor, so that the listing does not move this one's position.
  int fd = fd_ < 0 ? -1 : ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (io) *io = IoResult::fromErrno();
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent *e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
    if (inodes) inodes->push_back(static_cast<uint64_t>(e->d_ino));
    errno = 0;
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) {
    if (io) *io = IoResult{e};
    return std::nullopt;
  }
  return names;
}

int64_t preadAll(int fd, void *buffer, size_t count, int64_t offset) {
  auto *p = static_cast<char *>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, p + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

IoResult writeAll(int fd, std::string_view bytes) {
  const char *p = bytes.data();
  size_t count = bytes.size();
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoResult::fromErrno();
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return {};
}

IoResult syncAndClose(int fd) {
  IoResult r;
  if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) r = IoResult::fromErrno();
  if (::close(fd) != 0 && r.ok() && errno != EINTR) r = IoResult::fromErrno();
  return r;
}

void startWriteBack(int fd) {
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

WriteBackGroup::~WriteBackGroup() {
  for (int fd : files_)
    ::close(fd);
}

bool WriteBackGroup::add(int fd, int64_t bytes) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    startWriteBack(fd); // no descriptor to spare: this one goes alone
    return false;
  }
  files_.push_back(own);
  bytes_ += bytes;
  return bytes_ >= kWriteBackFrom;
}

void WriteBackGroup::start() {
  for (int fd : files_) {
    startWriteBack(fd);
    ::close(fd);
  }
  files_.clear();
  bytes_ = 0;
}

IoResult closeAfterWrite(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? IoResult{} : IoResult::fromErrno();
}

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {
int64_t nanoseconds(const timespec &t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
FileStamp stampOfStat(const struct stat &st) {
  return FileStamp{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                   static_cast<int64_t>(st.st_size),
                   nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
}
} // namespace

std::optional<FileStamp> stampOf(const std::string &path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stampOfStat(st);
}

std::optional<SourceInfo> sourceInfo(const std::string &path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return SourceInfo{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                    static_cast<int64_t>(st.st_size)};
}

namespace {

// The size of the chunks of a copy: large page-aligned ones reach a removable drive's speed.
constexpr size_t kCopyChunk = 4 * 1024 * 1024;

// Copies from `in` to `out` in the kernel (no trip through our memory) from r.bytes on, up to
// `size`. False where the kernel does not copy between these two files: the plain copy goes on
// from r.bytes. A failure is in `r`.
bool copyInKernel(int in, int out, int64_t size, CopyResult &r,
                  const std::function<void(int64_t)> &progress) {
  while (r.bytes < size) {
    loff_t from = r.bytes;
    ssize_t n = ::copy_file_range(in, &from, out, nullptr, kCopyChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EBADF))
      return false;
    if (n < 0) {
      r.io = IoResult::fromErrno();
      r.reason = "cannot copy: " + r.io.text();
      return true;
    }
    if (n == 0) break; // the source ended early: the size check says so
    r.bytes += n;
    if (progress) progress(r.bytes);
  }
  return true;
}

// Copies from `in` to `out` through a buffer, from r.bytes to the end of the source.
void copyThroughBuffer(int in, int out, CopyResult &r,
                       const std::function<void(int64_t)> &progress) {
  // One buffer per thread for every copy, instead of a mapping made and dropped per file.
  thread_local std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char *>(std::aligned_alloc(4096, kCopyChunk)), &std::free);
  if (!buffer) {
    r.io = IoResult{ENOMEM};
    r.reason = "no memory for the copy: " + r.io.text();
    return;
  }
  while (true) {
    const int64_t n = preadAll(in, buffer.get(), kCopyChunk, r.bytes);
    if (n < 0) {
      r.io = IoResult::fromErrno();
      r.reason = "cannot read the source: " + r.io.text();
      return;
    }
    if (n == 0) return;
    if (IoResult w = writeAll(out, std::string_view(buffer.get(), static_cast<size_t>(n)));
        !w.ok()) {
      r.io = w;
      r.reason = "cannot write the copy: " + w.text();
      return;
    }
    r.bytes += n;
    if (progress) progress(r.bytes);
  }
}

// Whether the source is still the file of `before` and every byte of it was copied; the
// reason in `r` when not.
void checkUnchanged(int in, const FileStamp &before, CopyResult &r) {
  struct stat after {};
  const int64_t size = before.size;
  if (::fstat(in, &after) == 0 && after.st_size == size && r.bytes == size &&
      stampOfStat(after) == before)
    return;
  r.io = IoResult{EIO};
  r.reason = r.bytes == size && after.st_size == size
                 ? std::string("the source changed while it was copied; it is left for the "
                               "next Write")
                 : "the source changed while it was copied (" + std::to_string(size) + " bytes, " +
                       std::to_string(r.bytes) + " read)";
}

} // namespace

CopyResult copyInto(const std::string &source, int out,
                    const std::function<void(int64_t)> &progress,
                    const std::optional<FileStamp> &expected) {
  CopyResult r;
  struct stat st {};
  const int in = openPlainFile(AT_FDCWD, source.c_str(), 0, st);
  if (in < 0) {
    r.io = IoResult::fromErrno();
    r.reason = "cannot open the source: " + r.io.text();
    return r;
  }
  const ScopeGuard closeSource([in] { ::close(in); });
  r.sourceIdentity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  const FileStamp before = stampOfStat(st);
  // Its record was made from the bytes read then: a file changed since would get a record that
  // describes other bytes.
  if (expected && *expected != before) {
    r.io = IoResult{ESTALE};
    r.reason = "the source changed after it was read; it is left for the next Write";
    return r;
  }
  // Read-ahead matters for large files only; a small one is read in one call.
  if (before.size >= kWriteBackFrom) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Across file systems that refuse the kernel's copy, the plain copy goes on.
  if (!copyInKernel(in, out, before.size, r, progress)) copyThroughBuffer(in, out, r, progress);
  if (r.ok()) checkUnchanged(in, before, r);
  return r;
}

} // namespace platform
