#include "Drives.h"

#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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

// Undoes the kernel's octal escapes ("\040" for a space) in a mountinfo field.
std::string unescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto isOctal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) &&
        isOctal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The names in /dev/disk/by-label or by-uuid, keyed by the device each link points to. udev
// writes bytes that would not fit a file name as "\xHH".
std::map<std::string, std::string> diskLinks(const char *folder) {
  std::map<std::string, std::string> byDevice;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
          std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
          std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
        decoded += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        decoded += name[i];
      }
    }
    std::error_code linkError;
    const auto device = std::filesystem::canonical(entry.path(), linkError);
    if (!linkError) byDevice[device.string()] = decoded;
  }
  return byDevice;
}

std::optional<std::string> readProcFile(const char *path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

} // namespace

std::vector<Volume> parseMountInfo(std::string_view text) {
  std::vector<Volume> volumes;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // id parent major:minor root mount-point options [optional fields...] - type source options
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t space = std::min(line.find(' ', at), line.size());
      if (space > at) fields.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3)
      continue;
    Volume v;
    v.mountPoint = unescapeMountField(fields[4]);
    v.fsType = unescapeMountField(dash[1]);
    v.device = unescapeMountField(dash[2]);
    volumes.push_back(std::move(v));
  }
  return volumes;
}

std::vector<Volume> mountedVolumes() {
  const std::optional<std::string> text = readProcFile("/proc/self/mountinfo");
  if (!text) return {};
  std::vector<Volume> listed = parseMountInfo(*text);
  const auto labels = diskLinks("/dev/disk/by-label");
  const auto uuids = diskLinks("/dev/disk/by-uuid");
  std::vector<Volume> volumes;
  for (Volume &v : listed) {
    // A file bind-mounted over a file (a container's /etc/hosts) is no drive.
    std::error_code ec;
    if (isUserVolume(v) && !std::filesystem::is_directory(v.mountPoint, ec)) continue;
    if (v.device.starts_with("/dev/")) {
      std::error_code deviceError;
      const std::string device = std::filesystem::canonical(v.device, deviceError).string();
      if (!deviceError) {
        if (auto l = labels.find(device); l != labels.end()) v.label = l->second;
        if (auto u = uuids.find(device); u != uuids.end()) v.uuid = u->second;
      }
    }
    // Mounted over: the later mount hides the earlier one at the same place.
    std::erase_if(volumes, [&](const Volume &x) { return x.mountPoint == v.mountPoint; });
    volumes.push_back(std::move(v));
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

DriveTable::DriveTable(const std::vector<Volume> &volumes,
                       const std::map<char, std::string> &bound) {
  for (const auto &[letter, folder] : bound) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (l < 'a' || l > 'z' || folder.empty() || find(l)) continue;
    // Named anew for the lambda: clang before 16 cannot capture a structured binding.
    const std::string &path = folder;
    const bool mountPoint = std::any_of(volumes.begin(), volumes.end(),
                                        [&](const Volume &v) { return v.mountPoint == path; });
    std::error_code ec;
    Identity identity;
    // A folder that is no mount point is a folder the user picked; one that does not exist is
    // the mount point of a volume that is away.
    identity.pickedFolder = !mountPoint && std::filesystem::is_directory(folder, ec);
    add({l, folder, {}, identity.pickedFolder}, identity);
  }
  update(volumes);
}

DriveTable DriveTable::fromSystem(const std::map<char, std::string> &bound) {
  return DriveTable(mountedVolumes(), bound);
}

// One update of the table, in its stages: each volume matched to the drive that held it (by its
// file system's UUID, else by its mount point and label), the drives left unmatched marked, then
// the new user volumes given free letters.
struct DriveTable::Update {
  explicit Update(DriveTable &table) : table(table), taken(table.volumes_.size(), false) {}

  void matchByUuid();
  void matchByMountPoint();
  void markUnmatched();
  void addFresh();

private:
  bool isMatched(char l) const {
    return std::find(matched.begin(), matched.end(), l) != matched.end();
  }
  void take(std::size_t i, Drive &d);

  DriveTable &table;
  std::vector<bool> taken; // per volume: a drive holds it
  std::vector<char> matched;
};

void DriveTable::Update::take(std::size_t i, Drive &d) {
  const Volume &v = table.volumes_[i];
  Identity &identity = table.identityOf(d.letter);
  taken[i] = true;
  matched.push_back(d.letter);
  d.folder = v.mountPoint;
  d.label = v.label;
  d.mounted = true;
  if (!v.uuid.empty()) identity.uuid = v.uuid;
  identity.pickedFolder = false;
  identity.seen = true;
}

// The same file system, wherever it is mounted now.
void DriveTable::Update::matchByUuid() {
  for (std::size_t i = 0; i < table.volumes_.size(); ++i) {
    if (table.volumes_[i].uuid.empty()) continue;
    for (Drive &d : table.drives_) {
      if (!isMatched(d.letter) && table.identityOf(d.letter).uuid == table.volumes_[i].uuid) {
        take(i, d);
        break;
      }
    }
  }
}

// Without a UUID to tell them apart: the same mount point and label. A bound folder not seen
// mounted yet, and a picked folder that a volume is mounted on, match by the mount point.
void DriveTable::Update::matchByMountPoint() {
  for (std::size_t i = 0; i < table.volumes_.size(); ++i) {
    if (taken[i]) continue;
    const Volume &v = table.volumes_[i];
    for (Drive &d : table.drives_) {
      const Identity &identity = table.identityOf(d.letter);
      if (isMatched(d.letter) || d.folder != v.mountPoint) continue;
      if (!identity.uuid.empty() && !v.uuid.empty()) continue; // another file system
      if (identity.seen && !identity.pickedFolder && d.label != v.label) continue;
      take(i, d);
      break;
    }
  }
}

void DriveTable::Update::markUnmatched() {
  for (Drive &d : table.drives_) {
    if (isMatched(d.letter)) continue;
    std::error_code ec;
    d.mounted =
        table.identityOf(d.letter).pickedFolder && std::filesystem::is_directory(d.folder, ec);
  }
}

// New user volumes: "/" is c when that is free, the rest take free letters from d, removable
// media first, each group by mount point.
void DriveTable::Update::addFresh() {
  const std::vector<Volume> &volumes = table.volumes_;
  std::vector<std::size_t> fresh;
  for (std::size_t i = 0; i < volumes.size(); ++i)
    if (!taken[i] && isUserVolume(volumes[i])) fresh.push_back(i);
  std::stable_sort(fresh.begin(), fresh.end(), [&](std::size_t a, std::size_t b) {
    const Volume &x = volumes[a], &y = volumes[b];
    if ((x.mountPoint == "/") != (y.mountPoint == "/")) return x.mountPoint == "/";
    const bool rx = isRemovableVolume(x), ry = isRemovableVolume(y);
    return rx != ry ? rx : x.mountPoint < y.mountPoint;
  });
  for (std::size_t i : fresh) {
    const Volume &v = volumes[i];
    if (std::any_of(table.drives_.begin(), table.drives_.end(),
                    [&](const Drive &d) { return d.mounted && d.folder == v.mountPoint; }))
      continue; // listed twice
    char l = v.mountPoint == "/" && !table.find('c') ? 'c' : table.lowestFreeLetter('d');
    if (!l) break;
    Identity identity;
    identity.uuid = v.uuid;
    identity.seen = true;
    table.add({l, v.mountPoint, v.label, true}, identity);
  }
}

void DriveTable::update(const std::vector<Volume> &volumes) {
  volumes_ = volumes;
  Update run(*this);
  run.matchByUuid();
  run.matchByMountPoint();
  run.markUnmatched();
  run.addFresh();
}

void DriveTable::add(Drive drive, Identity identity) {
  identities_[drive.letter] = std::move(identity);
  auto at = std::lower_bound(drives_.begin(), drives_.end(), drive.letter,
                             [](const Drive &x, char l) { return x.letter < l; });
  drives_.insert(at, std::move(drive));
}

const Drive *DriveTable::find(char letter) const {
  const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  for (const auto &d : drives_)
    if (d.letter == l) return &d;
  return nullptr;
}

DriveTable::Identity &DriveTable::identityOf(char letter) {
  return identities_[letter];
}

std::string DriveTable::folderOf(char letter) const {
  const Drive *d = find(letter);
  return d ? d->folder : std::string();
}

std::string DriveTable::mountedFolderOf(char letter) const {
  const Drive *d = find(letter);
  return d && d->mounted ? d->folder : std::string();
}

char DriveTable::lowestFreeLetter(char from) const {
  for (char l = from; l <= 'z'; ++l)
    if (!find(l)) return l;
  return 0;
}

char DriveTable::letterOf(const std::string &path) {
  if (path.empty()) return 0;
  const std::string full = canonical(path);
  // The file system that contains the path: the longest mount point above it.
  const Volume *root = nullptr;
  for (const auto &v : volumes_)
    if (under(full, v.mountPoint) && (!root || v.mountPoint.size() > root->mountPoint.size()))
      root = &v;
  const std::string folder = root ? root->mountPoint : "/";
  // A path on a volume that is away still belongs to that volume's letter, not to the file
  // system that holds the empty mount point now.
  const Drive *away = nullptr;
  for (const auto &d : drives_)
    if (!d.mounted && !identityOf(d.letter).pickedFolder && under(full, d.folder) &&
        d.folder.size() > folder.size() && (!away || d.folder.size() > away->folder.size()))
      away = &d;
  if (away) return away->letter;
  for (const auto &d : drives_)
    if (d.folder == folder && d.mounted) return d.letter;
  const char l = lowestFreeLetter();
  if (!l) return 0;
  Identity identity;
  identity.seen = true;
  if (root) identity.uuid = root->uuid;
  add({l, folder, root ? root->label : std::string(), true}, identity);
  return l;
}

char DriveTable::bindFolder(const std::string &folder) {
  if (folder.empty()) return 0;
  const std::string full = canonical(folder);
  for (const auto &d : drives_)
    if (d.folder == full) return d.letter;
  const char l = lowestFreeLetter();
  if (!l) return 0;
  Identity identity;
  identity.pickedFolder = true;
  identity.seen = true;
  std::error_code ec;
  add({l, full, {}, std::filesystem::is_directory(full, ec)}, identity);
  return l;
}

namespace {

// Bytes that stand for themselves in the path of a file URI: the unreserved ones, the
// sub-delimiters, ":", "@", "/", "[" and "]"; every other byte is percent-encoded.
bool keptInUriPath(unsigned char c) {
  return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/[]", c) != nullptr;
}

} // namespace

std::string fileUri(const std::string &path) {
  if (path.empty()) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.front() == '/' ? "file://" : "file:";
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80 && c != 0 && keptInUriPath(c)) {
      uri += byte;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string pathFromFileUri(const std::string &uri) {
  return pathOfFileUri(uri).value_or(std::string());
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
