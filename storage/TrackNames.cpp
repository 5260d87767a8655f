/*
 * Matches names against the player's folder entries and hands out free track numbers. TrackNumber
 * and PlayerNameKey apply the same loose rule, ignoring ASCII case and one trailing carriage
 * return, while WrittenTrackNumber takes only the exact spelling. FolderNames uses the exact form
 * for a direct table lookup and falls back to sorted lists built on demand. FreeTrackNames uses
 * the loose form, so a name in any letter case blocks its number.
 */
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

// "track012.mp3" builds 0, 1, 12 from its digits. "TRACK000.MP3" also gives 0 and so counts as no
// track name.
int TrackNumber(std::string_view name) {
  // PlayerNameKey's rule, letter by letter: the names of a whole folder go through here.
  if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
  constexpr std::string_view kPattern = "TRACK###.MP3";
  if (name.size() != kPattern.size()) return 0;
  int n = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (kPattern[i] == '#') {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kPattern[i]) return 0;
  }
  return n;
}

int WrittenTrackNumber(std::string_view name) {
  // The length check also rules out a trailing carriage return, and TrackNumber then checks the
  // three digits.
  if (name.size() != 12 || name.substr(0, 5) != "TRACK" || name.substr(8) != ".MP3") return 0;
  return TrackNumber(name);
}

// A folder that is not open or cannot be listed acts as an empty one: every find returns nullopt.
FolderNames::FolderNames(const platform::Folder &folder)
    : FolderNames(folder.isOpen() ? folder.list().value_or(std::vector<std::string>())
                                  : std::vector<std::string>()) {}

// `names_` points into this very object, which is why the class cannot be copied.
FolderNames::FolderNames(std::vector<std::string> names)
    : owned_(std::move(names)), names_(&owned_) {
  indexTrackNames();
}

FolderNames::FolderNames(const std::vector<std::string> *names) : names_(names) {
  indexTrackNames();
}

void FolderNames::indexTrackNames() {
  for (std::size_t i = 0; i < names_->size(); ++i)
    if (const int n = WrittenTrackNumber((*names_)[i]))
      trackNames_[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(i + 1);
}

// Tries the cheapest lookup first: the number table, then the exact name, then the key.
// "track012.mp3" skips the table, and if no entry has that spelling it finds "TRACK012.MP3" by
// key. The result is the folder's own spelling, not the one asked for.
std::optional<std::string> FolderNames::find(std::string_view name) const {
  if (const int n = WrittenTrackNumber(name); n && trackNames_[static_cast<std::size_t>(n)])
    return (*names_)[trackNames_[static_cast<std::size_t>(n)] - 1];
  if (!sorted_) {
    // These are views into the strings of `names_`, so the listing must not change after this
    // point.
    sorted_.emplace(names_->begin(), names_->end());
    std::sort(sorted_->begin(), sorted_->end());
  }
  if (auto it = std::lower_bound(sorted_->begin(), sorted_->end(), name);
      it != sorted_->end() && *it == name)
    return std::string(*it);
  if (!byKey_) {
    auto &keys = byKey_.emplace();
    keys.reserve(sorted_->size());
    // Going through the sorted names settles ties: with "Song.mp3" and "song.mp3" present,
    // "SONG.mp3" finds "Song.mp3", as capitals sort first.
    for (std::string_view n : *sorted_)
      keys.emplace_back(PlayerNameKey(n), n);
    // Stable: of the names of one key, the first in order is the one found.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
  }
  const std::string key = PlayerNameKey(name);
  auto it =
      std::lower_bound(byKey_->begin(), byKey_->end(), key,
                       [](const auto &entry, const std::string &k) { return entry.first < k; });
  if (it != byKey_->end() && it->first == key) return std::string(it->second);
  return std::nullopt;
}

void FreeTrackNames::take(std::string_view name) {
  if (int n = TrackNumber(name)) taken_[static_cast<std::size_t>(n)] = true;
}

// Every number below `next_` is taken, so the search resumes there instead of at 1. With 1, 2 and
// 4 taken, two calls give 3 and then 5.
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
    // Moves the search back so that a lower number given up is found again. Without this, next
    // would pass over it.
    next_ = std::min(next_, n);
  }
}

// If the root or MUSIC cannot be opened or listed, only the names in `taken` count.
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
