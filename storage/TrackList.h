#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/TrackAttributes.h"
#include "platform/Folder.h"

namespace storage {

// The status words held in attribute 7, CP932 bytes: "未転送" (Pending) and
// "組み込まれていたり" (OnPlayer).
inline constexpr std::string_view kPendingWord = "\x96\xA2\x93\x5D\x91\x97";
inline constexpr std::string_view kOnPlayerWord =
    "\x91\x67\x82\xDD\x8D\x9E\x82\xDC\x82\xEA\x82\xC4\x82\xA2\x82\xBD\x82\xE8";

// One row of the track list. The caption of a Pending entry is its source file's native path;
// that of an OnPlayer entry is its name in the player's MUSIC folder.
struct TrackEntry {
  std::string caption;
  TrackAttributes attributes;
  bool selected = false;
  // A Pending entry whose source is no MPEG Layer III file: Write converts it to MP3 (Sources.h).
  bool convert = false;
  // A Pending entry's source as it was when its attributes were read (none: not known).
  std::optional<platform::FileStamp> sourceStamp;

  // Pending exactly when attribute 7 is the pending word, byte for byte; anything else is on
  // the player.
  bool isPending() const { return attributes[Attribute::Status] == kPendingWord; }
};

// What a list was last read from or committed to: the player's root folder and the playlist's
// bytes then (nullopt: the player had no playlist). Changes are committed only while the player
// still holds those bytes.
struct PlaylistBaseline {
  platform::FileIdentity root;
  std::optional<std::string> playlist;
};

// The one store of track entries, in list order. The window's list view shows it through a
// model that listens here; every change goes through these operations so that the view follows.
class TrackList {
public:
  // Told before and after every change, so that a view can keep in step.
  class Observer {
  public:
    virtual ~Observer() = default;
    virtual void aboutToReset() {}
    virtual void reset() {}
    // Entries `first` to `last` (both included) come in, or go.
    virtual void aboutToInsert(std::size_t /*first*/, std::size_t /*last*/) {}
    virtual void inserted(std::size_t /*first*/, std::size_t /*last*/) {}
    virtual void aboutToRemove(std::size_t /*first*/, std::size_t /*last*/) {}
    virtual void removed(std::size_t /*first*/, std::size_t /*last*/) {}
    virtual void changed(std::size_t /*first*/, std::size_t /*last*/) {}
    virtual void selectionChanged(std::size_t /*index*/) {}
  };

  std::size_t count() const { return entries_.size(); }
  const TrackEntry &at(std::size_t index) const { return entries_[index]; }

  // Appends an entry at the end and returns its index.
  std::size_t append(TrackEntry entry);
  // Appends entries at the end in their order, in one step for a view.
  void append(std::vector<TrackEntry> entries);
  void removeAt(std::size_t index);
  void clear();
  // Replaces every entry at once (one reset for a view, however many entries).
  void assign(std::vector<TrackEntry> entries);
  // Removes every entry whose mark is set, keeping the order of the others; `marks` has one
  // flag per entry. A view is told of each run of marked entries, from the last run on.
  void removeMarked(const std::vector<bool> &marks);

  void setCaption(std::size_t index, std::string caption);
  void setAttribute(std::size_t index, std::size_t attribute, std::string text);
  void setSelected(std::size_t index, bool selected);
  std::size_t selectedCount() const;

  // Exchanges two entries: selected flag, caption and the twelve attributes.
  void swap(std::size_t a, std::size_t b);

  void setObserver(Observer *observer) { observer_ = observer; }

  const std::optional<PlaylistBaseline> &baseline() const { return baseline_; }
  void setBaseline(std::optional<PlaylistBaseline> baseline) { baseline_ = std::move(baseline); }

private:
  std::vector<TrackEntry> entries_;
  std::optional<PlaylistBaseline> baseline_;
  Observer *observer_ = nullptr;
};

} // namespace storage
