#include "TrackList.h"

#include <algorithm>
#include <utility>

namespace storage {

std::size_t TrackList::append(TrackEntry entry) {
  const std::size_t index = entries_.size();
  if (observer_) observer_->aboutToInsert(index);
  entries_.push_back(std::move(entry));
  if (observer_) observer_->inserted(index);
  return index;
}

void TrackList::removeAt(std::size_t index) {
  if (index >= entries_.size()) return;
  if (observer_) observer_->aboutToRemove(index);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  if (observer_) observer_->removed(index);
}

void TrackList::clear() {
  if (observer_) observer_->aboutToReset();
  entries_.clear();
  if (observer_) observer_->reset();
}

void TrackList::assign(std::vector<TrackEntry> entries) {
  if (observer_) observer_->aboutToReset();
  entries_ = std::move(entries);
  if (observer_) observer_->reset();
}

void TrackList::removeMarked(const std::vector<bool> &marks) {
  if (std::find(marks.begin(), marks.end(), true) == marks.end()) return;
  if (observer_) observer_->aboutToReset();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i < marks.size() && marks[i]) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  if (observer_) observer_->reset();
}

void TrackList::setCaption(std::size_t index, std::string caption) {
  entries_[index].caption = std::move(caption);
  if (observer_) observer_->changed(index, index);
}

void TrackList::setAttribute(std::size_t index, std::size_t attribute, std::string text) {
  entries_[index].attributes[attribute] = std::move(text);
  if (observer_) observer_->changed(index, index);
}

void TrackList::setSelected(std::size_t index, bool selected) {
  if (entries_[index].selected == selected) return;
  entries_[index].selected = selected;
  if (observer_) observer_->selectionChanged(index);
}

std::size_t TrackList::selectedCount() const {
  std::size_t n = 0;
  for (const auto &e : entries_)
    n += e.selected ? 1 : 0;
  return n;
}

void TrackList::swap(std::size_t a, std::size_t b) {
  if (a == b || a >= entries_.size() || b >= entries_.size()) return;
  const bool selectionMoves = entries_[a].selected != entries_[b].selected;
  std::swap(entries_[a], entries_[b]);
  if (observer_) {
    observer_->changed(std::min(a, b), std::max(a, b));
    if (selectionMoves) {
      observer_->selectionChanged(a);
      observer_->selectionChanged(b);
    }
  }
}

} // namespace storage
