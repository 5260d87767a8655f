/*
 * Keeps the track entries in order and tells the observer, if one is set, about each change.
 * Structural changes are bracketed by a call before and a call after the vector is altered, so the
 * observer sees the old entries in the first and the new ones in the second; edits in place are
 * reported once, afterwards. None of these operations touches the baseline, which only setBaseline
 * replaces.
 */
#include "TrackList.h"

#include <algorithm>
#include <utility>

namespace storage {

std::size_t TrackList::append(TrackEntry entry) {
  const std::size_t index = entries_.size();
  if (observer_) observer_->aboutToInsert(index, index);
  entries_.push_back(std::move(entry));
  if (observer_) observer_->inserted(index, index);
  return index;
}

void TrackList::append(std::vector<TrackEntry> entries) {
  // Needed before the range is worked out: with an empty list and nothing to add, last would wrap
  // below zero. With 3 entries present and 2 coming in, the range is 3 to 4.
  if (entries.empty()) return;
  const std::size_t first = entries_.size(), last = first + entries.size() - 1;
  if (observer_) observer_->aboutToInsert(first, last);
  if (entries_.empty())
    entries_ = std::move(entries);
  else
    entries_.insert(entries_.end(), std::make_move_iterator(entries.begin()),
                    std::make_move_iterator(entries.end()));
  if (observer_) observer_->inserted(first, last);
}

void TrackList::removeAt(std::size_t index) {
  if (index >= entries_.size()) return;
  if (observer_) observer_->aboutToRemove(index, index);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  if (observer_) observer_->removed(index, index);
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

// Entries beyond the end of `marks` count as unmarked, and marks beyond the last entry are
// ignored. Without an observer the single pass is used however few the runs are.
void TrackList::removeMarked(const std::vector<bool> &marks) {
  const std::size_t n = std::min(marks.size(), entries_.size());
  std::size_t runs = 0;
  for (std::size_t i = 0; i < n; ++i)
    runs += marks[i] && (i == 0 || !marks[i - 1]);
  if (runs == 0) return;
  // A few runs go one by one from the end, so that a view keeps its place and its current row;
  // many go in one pass, and a view starts again.
  constexpr std::size_t kRunsOneByOne = 64;
  if (observer_ && runs <= kRunsOneByOne) {
    // Working from the end leaves the indexes of earlier entries in step with `marks`. With marks
    // 0 1 1 0 1, entry 4 goes first, then 1 to 2.
    for (std::size_t end = n; end > 0;) {
      if (!marks[end - 1]) {
        --end;
        continue;
      }
      std::size_t first = end - 1;
      while (first > 0 && marks[first - 1])
        --first;
      observer_->aboutToRemove(first, end - 1);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                     entries_.begin() + static_cast<std::ptrdiff_t>(end));
      observer_->removed(first, end - 1);
      end = first;
    }
    return;
  }
  if (observer_) observer_->aboutToReset();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i < n && marks[i]) continue;
    // Shifts kept entries down over the gaps, so each moves at most once. The test avoids moving
    // an entry onto itself before the first gap.
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  if (observer_) observer_->reset();
}

// The index is not checked here, nor in setAttribute and setSelected: it must be below count().
void TrackList::setCaption(std::size_t index, std::string caption) {
  entries_[index].caption = std::move(caption);
  if (observer_) observer_->changed(index, index);
}

// Writing the status attribute also decides what isPending returns for the entry.
void TrackList::setAttribute(std::size_t index, std::size_t attribute, std::string text) {
  entries_[index].attributes[attribute] = std::move(text);
  if (observer_) observer_->changed(index, index);
}

void TrackList::setSelected(std::size_t index, bool selected) {
  // An unchanged flag sends no notification.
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

// Exchanges whole entries, so the convert flag and the source stamp travel with the caption. Equal
// or out-of-range indexes do nothing.
void TrackList::swap(std::size_t a, std::size_t b) {
  if (a == b || a >= entries_.size() || b >= entries_.size()) return;
  const bool selectionMoves = entries_[a].selected != entries_[b].selected;
  std::swap(entries_[a], entries_[b]);
  if (observer_) {
    // One range covers both rows and those between them: swapping 7 and 2 reports 2 to 7.
    observer_->changed(std::min(a, b), std::max(a, b));
    if (selectionMoves) {
      observer_->selectionChanged(a);
      observer_->selectionChanged(b);
    }
  }
}

} // namespace storage
