#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TrackList.h"
#include "platform/Folder.h"

namespace storage {

// A conversion done ahead: the temporary file in MUSIC that holds the MP3, or why it failed.
struct Converted {
  std::string temporary;
  std::string reason;
  bool cancelled = false;
};

// Runs the conversions of a Write's `convert` entries ahead of the loop that commits them, at
// most one per core at once: a new one starts as soon as one ends, whichever, so that a long
// file waiting to be taken leaves no core idle. Of the next entries not yet started (two per
// core), the longest starts first, so that no long file is left to run alone at the end while
// the other cores have nothing to do. They are handed out in list order. What was converted
// ahead and never taken (a cancel, a stopped Write) is removed again.
class ConversionsAhead {
public:
  // Each MP3 goes straight into a new file of `music` whose name starts with `temporaryPrefix`.
  ConversionsAhead(const platform::Folder &music, const TrackList &list,
                   const std::atomic<bool> *cancel, std::string_view temporaryPrefix);
  ~ConversionsAhead() { discardTheRest(); }

  // The conversion of entry `index`, waited for; one not yet begun starts on the next core free.
  Converted take(std::size_t index);
  // Starts nothing more and removes what was converted and never taken.
  void discardTheRest();

private:
  struct Job {
    std::size_t index;
    TrackEntry entry;
    int64_t work; // the MP3's estimated size: the length of the audio
    std::future<Converted> result;
  };

  void launch();
  void start(Job &job);
  Converted convert(const TrackEntry &entry);

  const platform::Folder &music_;
  const std::atomic<bool> *cancel_;
  std::string prefix_; // of the temporary files in MUSIC
  std::mutex mutex_;   // guards the jobs' futures and the counts below
  std::vector<Job> order_;
  std::size_t launched_ = 0, running_ = 0, limit_ = 1;
  bool stopping_ = false;
  bool takenNext_ = false;          // the job at `launched_` is being taken: it starts next
  std::condition_variable started_; // a job started, or nothing more will
};

} // namespace storage
