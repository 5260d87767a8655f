#include "TrackNames.h"

#include <algorithm>

namespace storage {

std::string PlayerNameKey(std::string_view name) {
  if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
  std::string key(name);
  for (char &c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return key;
}

int TrackNumber(std::string_view name) {
  const std::string key = PlayerNameKey(name);
  if (key.size() != 12 || key.substr(0, 5) != "TRACK" || key.substr(8) != ".MP3") return 0;
  int n = 0;
  for (char c : key.substr(5, 3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

FolderNames::FolderNames(const platform::Folder &folder) {
  if (!folder.isOpen()) return;
  auto names = folder.list();
  if (!names) return;
  std::sort(names->begin(), names->end());
  for (std::string &name : *names) {
    byKey_.emplace(PlayerNameKey(name), name);
    names_.insert(std::move(name));
  }
}

std::optional<std::string> FolderNames::find(std::string_view name) const {
  if (auto it = names_.find(std::string(name)); it != names_.end()) return *it;
  if (auto it = byKey_.find(PlayerNameKey(name)); it != byKey_.end()) return it->second;
  return std::nullopt;
}

void FreeTrackNames::take(std::string_view name) {
  if (int n = TrackNumber(name)) taken_[static_cast<std::size_t>(n)] = true;
}

std::optional<std::string> FreeTrackNames::next() {
  while (next_ <= kMaxTrackNumber && taken_[static_cast<std::size_t>(next_)])
    ++next_;
  if (next_ > kMaxTrackNumber) return std::nullopt;
  taken_[static_cast<std::size_t>(next_)] = true;
  return TrackName(next_);
}

void FreeTrackNames::release(std::string_view name) {
  if (int n = TrackNumber(name)) {
    taken_[static_cast<std::size_t>(n)] = false;
    next_ = std::min(next_, n);
  }
}

std::optional<std::string> NextFreeTrackName(const std::string &playerRoot,
                                             const std::set<std::string> &taken) {
  FreeTrackNames free;
  for (const auto &name : taken)
    free.take(name);
  platform::Folder root, music;
  if (root.open(playerRoot).ok() && music.openChild(root, kMusicFolder).ok())
    if (auto names = music.list())
      for (const auto &name : *names)
        free.take(name);
  return free.next();
}

} // namespace storage
