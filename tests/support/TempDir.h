#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "r2or-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string str() const { return path.string(); }
  std::string operator/(const std::string &name) const { return (path / name).string(); }
};

// A tmpfs of a given size mounted on a fresh folder, for a full or read-only player. Mounting
// needs root (or a user namespace); `mounted` is false where it is not allowed.
struct TmpfsMount {
  TempDir dir;
  bool mounted = false;
  explicit TmpfsMount(const std::string &options) {
    mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
  // Remounts read-only (true) or writable (false), keeping the content.
  bool setReadOnly(bool readOnly) {
    unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir.path.c_str(), "tmpfs", flags, nullptr) == 0;
  }
  std::string str() const { return dir.str(); }
  std::string operator/(const std::string &name) const { return dir / name; }
};

// Writes bytes to a file, replacing it.
inline void writeBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
