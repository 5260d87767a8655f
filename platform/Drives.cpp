#include "Drives.h"

#include <algorithm>
#include <filesystem>

#include <QStorageInfo>
#include <QUrl>

#include "Paths.h"

namespace platform {
namespace {

bool under(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

std::string canonical(const std::string &path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  std::string s = ec ? path : p.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

} // namespace

std::vector<Volume> mountedVolumes() {
  std::vector<Volume> volumes;
  for (const QStorageInfo &info : QStorageInfo::mountedVolumes()) {
    volumes.push_back({info.rootPath().toStdString(), info.name().toStdString(),
                       info.fileSystemType().toStdString()});
  }
  return volumes;
}

bool isUserVolume(const Volume &v) {
  static const std::string_view pseudo[] = {
      "proc",       "sysfs",      "devtmpfs",  "devpts",   "cgroup",      "cgroup2",
      "securityfs", "pstore",     "bpf",       "debugfs",  "tracefs",     "configfs",
      "fusectl",    "mqueue",     "hugetlbfs", "autofs",   "binfmt_misc", "efivarfs",
      "nsfs",       "rpc_pipefs", "ramfs",     "squashfs", "selinuxfs",   "fuse.gvfsd-fuse",
      "fuse.portal"};
  if (std::find(std::begin(pseudo), std::end(pseudo), v.fsType) != std::end(pseudo)) return false;
  if (under(v.mountPoint, "/run/media")) return true;
  for (std::string_view system : {"/proc", "/sys", "/dev", "/run"})
    if (under(v.mountPoint, system)) return false;
  return !v.mountPoint.empty();
}

bool isRemovableVolume(const Volume &v) {
  return under(v.mountPoint, "/media") || under(v.mountPoint, "/run/media");
}

std::string Drive::displayText() const {
  std::string text{letter, ':'};
  if (!label.empty()) text += " [" + label + "]";
  text += " " + folder;
  return text;
}

DriveTable::DriveTable(const std::vector<Volume> &volumes, const std::map<char, std::string> &bound)
    : volumes_(volumes) {
  auto labelOf = [&](const std::string &folder) {
    for (const auto &v : volumes_)
      if (v.mountPoint == folder) return v.label;
    return std::string();
  };
  for (const auto &[letter, folder] : bound) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (l >= 'a' && l <= 'z' && !folder.empty()) add(l, folder, labelOf(folder));
  }
  std::vector<Volume> user;
  for (const auto &v : volumes_)
    if (isUserVolume(v)) user.push_back(v);
  auto taken = [&](const std::string &folder) {
    return std::any_of(drives_.begin(), drives_.end(),
                       [&](const Drive &d) { return d.folder == folder; });
  };
  for (const auto &v : user)
    if (v.mountPoint == "/" && !taken("/") && folderOf('c').empty()) add('c', "/", v.label);
  // Removable media first, then the rest, each group by mount point.
  std::stable_sort(user.begin(), user.end(), [](const Volume &a, const Volume &b) {
    bool ra = isRemovableVolume(a), rb = isRemovableVolume(b);
    return ra != rb ? ra : a.mountPoint < b.mountPoint;
  });
  char next = 'd';
  for (const auto &v : user) {
    if (taken(v.mountPoint)) continue;
    while (next <= 'z' && !folderOf(next).empty())
      ++next;
    if (next > 'z') break;
    add(next, v.mountPoint, v.label);
  }
}

DriveTable DriveTable::fromSystem(const std::map<char, std::string> &bound) {
  return DriveTable(mountedVolumes(), bound);
}

void DriveTable::add(char letter, std::string folder, std::string label) {
  Drive d{letter, std::move(folder), std::move(label)};
  auto at = std::lower_bound(drives_.begin(), drives_.end(), letter,
                             [](const Drive &x, char l) { return x.letter < l; });
  drives_.insert(at, std::move(d));
}

std::string DriveTable::folderOf(char letter) const {
  char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  for (const auto &d : drives_)
    if (d.letter == l) return d.folder;
  return {};
}

char DriveTable::lowestFreeLetter() const {
  for (char l = 'a'; l <= 'z'; ++l)
    if (folderOf(l).empty()) return l;
  return 0;
}

char DriveTable::letterOf(const std::string &path) {
  if (path.empty()) return 0;
  const std::string full = canonical(path);
  // The file system that contains the path: the longest mount point above it.
  std::string root;
  std::string label;
  for (const auto &v : volumes_) {
    if (under(full, v.mountPoint) && v.mountPoint.size() > root.size()) {
      root = v.mountPoint;
      label = v.label;
    }
  }
  if (root.empty()) root = "/";
  for (const auto &d : drives_)
    if (d.folder == root) return d.letter;
  char l = lowestFreeLetter();
  if (l) add(l, root, label);
  return l;
}

char DriveTable::bindFolder(const std::string &folder) {
  if (folder.empty()) return 0;
  const std::string full = canonical(folder);
  for (const auto &d : drives_)
    if (d.folder == full) return d.letter;
  char l = lowestFreeLetter();
  if (l) add(l, full, {});
  return l;
}

std::string fileUri(const std::string &path) {
  if (path.empty()) return {};
  return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
}

std::string pathFromFileUri(const std::string &uri) {
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(uri));
  return url.isLocalFile() ? url.toLocalFile().toStdString() : std::string();
}

std::string playerPath(std::string_view root, std::string_view folder, std::string_view name) {
  if (root.empty()) return {};
  std::string path(root);
  if (!folder.empty()) path = native::join(path, folder);
  if (!name.empty()) {
    if (!isPlainFileName(name)) return {};
    path = native::join(path, name);
  }
  return path;
}

} // namespace platform
