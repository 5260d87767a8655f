/*
 * Compares files by content, lists folders and tests what can be read. Both the comparison and the
 * readability check open their files through openPlain, which admits only regular files and leaves
 * its reason in errno for an IoResult; Descriptor then closes them on each way out. The comparison
 * settles what it can from fstat before it reads any contents.
 */
#include "SameFile.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A read-only descriptor of a plain file; -1 with errno set otherwise.
int openPlain(int dirFd, const char *path, int extraFlags) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the type is checked
  // afterwards.
  int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
  if (fd < 0) return -1;
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL; // a device or pipe is no file to compare
  if (e == 0) return fd;
  ::close(fd);
  // Set after close, which may change errno itself.
  errno = e;
  return -1;
}

// Owns one descriptor; it must not be copied, since both copies would close it.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

std::optional<bool> sameBytes(const Folder &folder, std::string_view name, const std::string &path,
                              IoResult *io) {
  auto failed = [&]() -> std::optional<bool> {
    if (io) *io = IoResult::fromErrno();
    return std::nullopt;
  };
  const std::string entry(name);
  // O_NOFOLLOW covers only the last part of a path, so a name with a "/" is refused.
  if (!folder.isOpen() || entry.empty() || entry.find('/') != std::string::npos) {
    errno = EINVAL;
    return failed();
  }
  Descriptor a{openPlain(folder.descriptor(), entry.c_str(), O_NOFOLLOW)};
  if (a.fd < 0) return failed();
  Descriptor b{openPlain(AT_FDCWD, path.c_str(), 0)};
  if (b.fd < 0) return failed();
  struct stat sa {
  }, sb{};
  if (::fstat(a.fd, &sa) != 0 || ::fstat(b.fd, &sb) != 0) return failed();
  if (sa.st_size != sb.st_size) return false;
  // The same device and inode mean one file, perhaps reached by a hard link, so nothing need be
  // read.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  std::array<char, 65536> x{}, y{};
  for (int64_t offset = 0;;) {
    const int64_t n = preadAll(a.fd, x.data(), x.size(), offset);
    const int64_t m = preadAll(b.fd, y.data(), y.size(), offset);
    if (n < 0 || m < 0) return failed();
    offset += n;
    // The counts can differ despite equal sizes if a file changes meanwhile; an equal count of 0
    // means both have ended.
    if (n != m || !std::equal(x.begin(), x.begin() + n, y.begin())) return false;
    if (n == 0) return true;
  }
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string &path, IoResult *io) {
  Folder folder;
  if (IoResult opened = folder.open(path); !opened.ok()) {
    if (io) *io = opened;
    return std::nullopt;
  }
  auto names = folder.list(io);
  if (!names) return std::nullopt;
  std::vector<FolderEntry> out;
  out.reserve(names->size());
  for (std::string &name : *names) {
    // A link to a folder counts as a folder.
    struct stat st {};
    const bool isFolder =
        ::fstatat(folder.descriptor(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    // The name is moved only after fstatat has used it.
    out.push_back({std::move(name), isFolder});
  }
  std::sort(out.begin(), out.end(),
            [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
  return out;
}

bool folderExists(const std::string &path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult checkReadable(const std::string &path) {
  Descriptor d{openPlain(AT_FDCWD, path.c_str(), 0)};
  if (d.fd < 0) return IoResult::fromErrno();
  char byte;
  // An empty file reads 0 bytes and still counts as readable; only an error fails.
  if (::read(d.fd, &byte, 1) < 0) return IoResult::fromErrno();
  return {};
}

} // namespace platform
