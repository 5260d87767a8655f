#include "ConversionsAhead.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "Capacity.h"
#include "Sources.h"
#include "platform/Drives.h"
#include "platform/File.h"

namespace storage {

ConversionsAhead::ConversionsAhead(const platform::Folder &music, const TrackList &list,
                                   const std::atomic<bool> *cancel,
                                   std::string_view temporaryPrefix)
    : music_(music), cancel_(cancel), prefix_(temporaryPrefix) {
  for (std::size_t i = 0; i < list.count(); ++i)
    if (list.at(i).isPending() && list.at(i).convert)
      order_.push_back({i, list.at(i), PendingSize(list.at(i)), {}});
  limit_ = std::max(1u, std::thread::hardware_concurrency());
  std::lock_guard lock(mutex_);
  launch();
}

Converted ConversionsAhead::take(std::size_t index) {
  std::future<Converted> result;
  {
    std::unique_lock lock(mutex_);
    const auto find = [&] {
      return std::find_if(order_.begin(), order_.end(),
                          [&](const Job &job) { return job.index == index; });
    };
    auto job = find();
    if (job == order_.end()) return {{}, "was not converted"};
    const auto next = order_.begin() + static_cast<std::ptrdiff_t>(launched_);
    if (job >= next && !stopping_) {
      // Not started yet (every core busy with longer files): it starts on the next core free.
      std::rotate(next, job, job + 1);
      takenNext_ = true;
      launch();
      started_.wait(lock, [&] { return stopping_ || find()->result.valid(); });
      job = find();
    }
    result = std::move(job->result);
  }
  if (!result.valid()) return {{}, "was not converted"};
  return result.get();
}

void ConversionsAhead::discardTheRest() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true; // nothing more starts
  }
  started_.notify_all();
  for (Job &job : order_)
    if (job.result.valid()) {
      Converted c = job.result.get();
      if (!c.temporary.empty()) music_.remove(c.temporary);
    }
}

// Starts conversions while cores are free: the one being taken, else the longest of the next
// ones not started (the others keep their order); under the mutex.
void ConversionsAhead::launch() {
  while (!stopping_ && launched_ < order_.size() && running_ < limit_) {
    const auto next = order_.begin() + static_cast<std::ptrdiff_t>(launched_);
    if (std::exchange(takenNext_, false)) {
      start(order_[launched_++]);
      continue;
    }
    const auto end = next + static_cast<std::ptrdiff_t>(
                                std::min<std::size_t>(order_.size() - launched_, 2 * limit_));
    const auto longest =
        std::max_element(next, end, [](const Job &a, const Job &b) { return a.work < b.work; });
    std::rotate(next, longest, longest + 1);
    start(order_[launched_++]);
  }
}

void ConversionsAhead::start(Job &job) {
  ++running_;
  started_.notify_all();
  job.result = std::async(std::launch::async, [this, entry = job.entry] {
    Converted c = convert(entry);
    std::lock_guard lock(mutex_);
    --running_;
    launch();
    return c;
  });
}

Converted ConversionsAhead::convert(const TrackEntry &entry) {
  Converted c;
  auto created = music_.createTemporary(prefix_);
  if (!created.io.ok()) {
    c.reason = "its file on the player (in MUSIC) cannot be created: " + created.io.text();
    return c;
  }
  c.temporary = created.name;
  // The list shows what was read from the source: one changed since, or while it is
  // converted, would give an MP3 and a record of other sound than the entry shows.
  const auto unchanged = [&] {
    return !entry.sourceStamp || platform::stampOf(entry.caption) == entry.sourceStamp;
  };
  if (!unchanged()) {
    platform::closeDescriptor(created.fd);
    c.reason = "the source changed after it was read; it is left for the next Write";
    return c;
  }
  platform::ConvertOptions options;
  options.cancel = cancel_;
  const platform::ConvertResult r = ConvertEntry(entry, created.fd, options);
  platform::startWriteBack(created.fd); // an MP3 of megabytes: its write-back overlaps the rest
  const platform::IoResult closed = platform::closeAfterWrite(created.fd);
  if (r.cancelled) {
    c.cancelled = true;
    c.reason = "cancelled";
  } else if (!r.ok) {
    c.reason = "cannot be converted: " + r.error;
  } else if (!unchanged()) {
    c.reason = "the source changed while it was converted; it is left for the next Write";
  }
  if (c.reason.empty() && !closed.ok()) c.reason = "cannot be written: " + closed.text();
  return c;
}

} // namespace storage
