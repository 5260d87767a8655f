#include "Capacity.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "TrackInfo.h"
#include "TrackList.h"
#include "platform/File.h"
#include "platform/WorkerPool.h"

namespace storage {

namespace {

constexpr std::string_view kPendingPrefix = "\x93\x5D\x91\x97\x97\x5C\x92\xE8 "; // 転送予定

int64_t roundUp(int64_t bytes, int64_t unit) {
  return unit > 1 ? (bytes + unit - 1) / unit * unit : bytes;
}

// A memory file system whose folders take none of its room.
constexpr int64_t kTmpfs = 0x01021994;

// The bytes one name takes in its folder.
int64_t entryBytes(std::size_t length, bool shortName, int64_t fileSystem) {
  const int64_t n = static_cast<int64_t>(length);
  if (fileSystem == platform::kFatFileSystem) return 32 * (1 + (shortName ? 0 : (n + 12) / 13));
  if (fileSystem == platform::kExfatFileSystem) return 32 * (2 + (n + 14) / 15);
  return (8 + n + 3) / 4 * 4; // a header and the name, aligned, as ext4 keeps them
}

// Our temporary names (".r2or-" and 12 hex digits, ".tmp") and the track names.
constexpr std::size_t kTemporaryNameLength = 22;
constexpr std::size_t kTrackNameLength = 12;

} // namespace

int64_t WriteOverhead(std::size_t pendingFiles, int64_t playlistBytes,
                      const platform::VolumeSpace &space) {
  const int64_t unit = space.allocationUnit;
  int64_t total = roundUp(playlistBytes, unit);
  if (space.fileSystem == kTmpfs) return total;
  const int64_t fs = space.fileSystem;
  const int64_t perFile =
      entryBytes(kTemporaryNameLength, false, fs) + entryBytes(kTrackNameLength, true, fs);
  const int64_t folder = roundUp(static_cast<int64_t>(pendingFiles) * perFile, unit);
  // The playlist's temporary name and one more file of ours beside it.
  const int64_t root = roundUp(2 * entryBytes(kTemporaryNameLength, false, fs), unit);
  return total + 2 * folder + root;
}

int64_t PendingSize(const TrackEntry &entry) {
  if (entry.convert) {
    const std::string &text = entry.attributes[Attribute::FileSize];
    int64_t size = 0;
    std::from_chars(text.data(), text.data() + text.size(), size);
    return size;
  }
  auto found = platform::lookupEntry(entry.caption);
  return found && !found->isFolder ? found->size : 0;
}

int64_t PendingTotal(const TrackList &list, int64_t unit) {
  // The room of one entry: a source that is gone takes none; a file to be converted takes its
  // estimate.
  auto room = [&](const TrackEntry &entry) -> int64_t {
    if (!entry.isPending()) return 0;
    int64_t size = 0;
    if (entry.convert) {
      size = PendingSize(entry);
    } else {
      const auto found = platform::lookupEntry(entry.caption);
      if (!found || found->isFolder) return 0;
      size = found->size;
    }
    return roundUp(size, unit) + roundUp(int64_t(kTrackInfoSize), unit);
  };
  int64_t total = 0;
  // Only Pending entries take room: a player's own tracks start no thread.
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (list.at(i).isPending()) pending.push_back(i);
  // The sources' sizes are looked up on the worker threads, a few dozen at a time.
  platform::OrderedRunOptions options;
  options.jobsPerThread = 2;
  constexpr std::size_t kSlice = 32;
  const std::size_t slices = (pending.size() + kSlice - 1) / kSlice;
  platform::RunInOrder<int64_t>(
      slices,
      [&](std::size_t s) {
        int64_t sum = 0;
        for (std::size_t k = s * kSlice; k < std::min(pending.size(), (s + 1) * kSlice); ++k)
          sum += room(list.at(pending[k]));
        return sum;
      },
      [&](std::size_t, int64_t sum) {
        total += sum;
        return true;
      },
      options);
  return total;
}

CapacityReport UpdateCapacity(const TrackList &list, const std::string &playerRoot) {
  platform::Folder folder;
  folder.open(playerRoot);
  CapacityReport r = UpdateCapacity(list, folder.space());
  r.unmeasurable = folder.isOpen() && !r.measured;
  return r;
}

CapacityReport UpdateCapacity(const TrackList &list, const platform::VolumeSpace &space) {
  CapacityReport r;
  r.freeBytes = space.freeBytes;
  r.totalBytes = space.totalBytes;
  r.spaceError = space.error;
  r.allocationUnit = space.allocationUnit;

  // Megabytes of 1,000,000 bytes and hundredths of one, every division truncating.
  char text[96];
  std::snprintf(text, sizeof text, "%lld.%02lld MB Free/Total %lld MB",
                static_cast<long long>(r.freeBytes / 1000000),
                static_cast<long long>((r.freeBytes % 1000000) / 10000),
                static_cast<long long>(r.totalBytes / 1000000));
  r.freeText = text;

  r.pendingTotal = PendingTotal(list, space.allocationUnit);
  r.measured = space.totalBytes > 0 && space.freeBytes >= 0;
  std::size_t pendingFiles = 0;
  int64_t playlistBytes = 0; // the count line aside
  for (std::size_t i = 0; i < list.count(); ++i) {
    const TrackEntry &entry = list.at(i);
    pendingFiles += entry.isPending();
    playlistBytes +=
        static_cast<int64_t>(entry.isPending() ? kTrackNameLength + 1 : entry.caption.size() + 1);
  }
  playlistBytes += static_cast<int64_t>(std::to_string(list.count()).size() + 1);
  if (r.pendingTotal > 0)
    r.needed = r.pendingTotal + WriteOverhead(pendingFiles, playlistBytes, space);
  r.pendingText = std::string(kPendingPrefix) + std::to_string(r.pendingTotal / 1000) + " KB";

  r.fits = r.needed < r.freeBytes;
  // One step of the bar is 100,000 bytes; the maximum keeps the low 32 bits of the quotient.
  r.progressMaximum = static_cast<int32_t>(static_cast<uint32_t>(r.freeBytes / 100000));
  r.progressPosition = static_cast<int32_t>(static_cast<uint32_t>(r.pendingTotal / 100000));
  return r;
}

std::optional<std::string_view> CapacityMessage(CapacityCaller caller, const CapacityReport &r) {
  const bool over = r.pendingTotal > r.freeBytes;
  switch (caller) {
  case CapacityCaller::Refresh:
    return over ? kMessageOver : kMessageWritable;
  case CapacityCaller::Drop:
    return over ? std::optional<std::string_view>(kMessageOver) : std::nullopt;
  case CapacityCaller::Kill:
    return over ? kMessageStillOver : kMessageWritable;
  }
  return std::nullopt;
}

} // namespace storage
