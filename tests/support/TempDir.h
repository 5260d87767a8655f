#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <sys/mount.h>

// A fresh folder under the system's temporary folder, removed with everything in it. Tests that
// take permissions away inside it get them back first, so that the removal reaches every part.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "r2or-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    if (path.empty()) return;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::end(it); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The folder itself, as the string the code under test takes.
  std::string root() const { return path.string(); }
  // A name inside the folder.
  std::string operator/(const std::string &name) const { return (path / name).string(); }
  // Writes `bytes` to a new file of that name in the folder and returns its path.
  std::string write(const std::string &name, std::string_view bytes) const {
    std::string file = *this / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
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
  TmpfsMount(const TmpfsMount &) = delete;
  TmpfsMount &operator=(const TmpfsMount &) = delete;
  // Remounts read-only (true) or writable (false), keeping the content.
  bool setReadOnly(bool readOnly) {
    unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir.path.c_str(), "tmpfs", flags, nullptr) == 0;
  }
  std::string root() const { return dir.root(); }
  std::string operator/(const std::string &name) const { return dir / name; }
};

// Writes bytes to a file, replacing it.
inline void writeBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a folder ("." and ".." left out); empty when it cannot be listed.
inline std::set<std::string> entriesOf(const std::string &folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}
