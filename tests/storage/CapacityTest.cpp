#include "storage/Capacity.h"

#include <gtest/gtest.h>

#include "platform/Cp932.h"
#include "storage/TrackList.h"
#include "support/TempDir.h"

using namespace storage;

namespace {

TrackEntry pending(const std::string &path) {
  TrackEntry e;
  e.caption = path;
  e.attributes[Attribute::Status] = std::string(kPendingWord);
  return e;
}

std::string utf8(std::string_view cp932) {
  return platform::cp932ToUtf8(cp932);
}

} // namespace

TEST(Capacity, FiguresOfAKnownTmpfs) {
  TmpfsMount player("size=1m");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  TempDir pc;
  writeBytes(pc / "a.mp3", std::string(999, 'a'));
  writeBytes(pc / ".hidden.mp3", std::string(150000, 'h'));
  TrackList list;
  list.append(pending(pc / "a.mp3"));
  list.append(pending(pc / ".hidden.mp3")); // hidden files are copied, so they count
  list.append(pending(pc / "vanished.mp3"));
  TrackEntry onPlayer;
  onPlayer.caption = "TRACK001.MP3";
  onPlayer.attributes[Attribute::Status] = std::string(kOnPlayerWord);
  list.append(onPlayer);

  CapacityReport r = UpdateCapacity(list, player.root());
  EXPECT_EQ(r.totalBytes, 1048576);
  EXPECT_EQ(r.freeBytes, 1048576);
  EXPECT_EQ(r.freeText, "1.04 MB Free/Total 1 MB");
  // Each file and its 1024-byte record take whole 4096-byte pages on a tmpfs.
  EXPECT_EQ(r.pendingTotal, (4096 + 4096) + (151552 + 4096));
  EXPECT_EQ(utf8(r.pendingText), "転送予定 163 KB");
  EXPECT_TRUE(r.fits);
  EXPECT_EQ(r.progressMaximum, 10);
  EXPECT_EQ(r.progressPosition, 1);
}

TEST(Capacity, PendingEqualToFreeDisablesWriteWithoutWarning) {
  TmpfsMount player("size=64k");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  TempDir pc;
  writeBytes(pc / "exact.mp3", std::string(65536 - 4096, 'x')); // its record takes the rest
  TrackList list;
  list.append(pending(pc / "exact.mp3"));
  CapacityReport r = UpdateCapacity(list, player.root());
  ASSERT_EQ(r.pendingTotal, r.freeBytes);
  EXPECT_FALSE(r.fits);
  EXPECT_EQ(CapacityMessage(CapacityCaller::Refresh, r), kMessageWritable);
  EXPECT_EQ(CapacityMessage(CapacityCaller::Kill, r), kMessageWritable);
  EXPECT_FALSE(CapacityMessage(CapacityCaller::Drop, r).has_value());
}

TEST(Capacity, UnmeasurableDrive) {
  TrackList list;
  for (const std::string &root : {std::string(), std::string("/nonexistent/player")}) {
    CapacityReport r = UpdateCapacity(list, root);
    EXPECT_EQ(r.freeBytes, -1);
    EXPECT_EQ(r.totalBytes, -1);
    EXPECT_EQ(r.freeText, "0.00 MB Free/Total 0 MB");
    EXPECT_EQ(utf8(r.pendingText), "転送予定 0 KB");
    EXPECT_FALSE(r.fits); // 0 < -1 is false
    EXPECT_EQ(r.progressMaximum, 0);
    EXPECT_EQ(CapacityMessage(CapacityCaller::Refresh, r), kMessageOver);
    EXPECT_EQ(CapacityMessage(CapacityCaller::Kill, r), kMessageStillOver);
    EXPECT_EQ(CapacityMessage(CapacityCaller::Drop, r), kMessageOver);
  }
}

TEST(Capacity, PendingTotalIsSixtyFourBit) {
  TempDir pc;
  // Sparse files of 1.5 GB each: together past the 32-bit range.
  for (const char *name : {"a.mp3", "b.mp3"}) {
    std::filesystem::path p = pc / name;
    writeBytes(p.string(), "");
    std::filesystem::resize_file(p, 1500000000);
  }
  TrackList list;
  list.append(pending(pc / "a.mp3"));
  list.append(pending(pc / "b.mp3"));
  list.append(pending(pc.root()));                        // a folder counts nothing
  EXPECT_EQ(PendingTotal(list), 3000000000LL + 2 * 1024); // the records count too
}

// On a FAT player every file takes whole clusters: 999 records of 1024 bytes take 32 MB with
// 32 KB clusters, and the fit check must count that.
TEST(Capacity, FilesAndRecordsTakeWholeAllocationUnits) {
  TempDir pc;
  writeBytes(pc / "a.mp3", std::string(40000, 'a'));
  TrackList list;
  list.append(pending(pc / "a.mp3"));
  struct Row {
    const char *name;
    int64_t unit;
    int64_t expected;
  } rows[] = {
      {"unknown unit: plain sizes", 0, 40000 + 1024},
      {"512-byte sectors", 512, 40448 + 1024},
      {"32 KB clusters", 32768, 65536 + 32768},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PendingTotal(list, row.unit), row.expected);
    // Free room for the plain sum but not for the clusters: Write is disabled.
    const platform::VolumeSpace space{41025, 1 << 30, row.unit};
    const CapacityReport r = UpdateCapacity(list, space);
    EXPECT_EQ(r.needed, row.expected + WriteOverhead(1, 15, space)); // "1\n", "TRACK001.MP3\n"
    EXPECT_EQ(r.fits, r.needed < 41025);
  }
}

// Beyond the files and records a Write takes folder entries (FAT: a temporary name is no 8.3
// name and takes long-name entries; exFAT: every name takes several) and the new playlist,
// which stands beside the old one until it replaces it; each rounded to whole clusters.
TEST(Capacity, WriteOverheadCountsTheFoldersAndTheNewPlaylist) {
  struct Row {
    const char *what;
    int64_t fileSystem;
    int64_t unit;
    std::size_t files;
    int64_t playlist;
    int64_t expected;
  } rows[] = {
      // 60 files of 4 entries in MUSIC and INFO: 2 clusters each; the root and the playlist 1.
      {"FAT, 4 KB clusters, 60 files", platform::kFatFileSystem, 4096, 60, 800, 6 * 4096},
      // 7 entries a file: 4 clusters each.
      {"exFAT, 4 KB clusters, 60 files", platform::kExfatFileSystem, 4096, 60, 800, 10 * 4096},
      {"FAT, 32 KB clusters, one file", platform::kFatFileSystem, 32768, 1, 15, 4 * 32768},
      {"a big playlist on FAT", platform::kFatFileSystem, 4096, 1, 9117, 6 * 4096},
      {"tmpfs: folders take no room", 0x01021994, 4096, 60, 9117, 3 * 4096},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    platform::VolumeSpace space{1 << 30, 1 << 30, row.unit};
    space.fileSystem = row.fileSystem;
    EXPECT_EQ(WriteOverhead(row.files, row.playlist, space), row.expected);
  }
}
