/*
 * Checks that reading a file in blocks gives back its exact bytes with one open and no byte
 * fetched twice, and that the MPEG reader still finds tag frames and audio frames lying far into a
 * file. Each test writes a synthetic file and compares the results with figures known from how it
 * was built.
 */
#include "analysis/FileBlocks.h"

#include "Builders.h"
#include "analysis/TrackAttributes.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <random>

using namespace fixture;

namespace {

const Hdr kCbr128{}; // 417-byte frames

TEST(FileBlocks, ReadsGiveTheFileBytesAndEachPartIsReadOnce) {
  TempDir dir;
  std::string content;
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so bytes served from a
  // wrong offset show up.
  for (int i = 0; i < 20000; ++i)
    content += static_cast<char>(i * 7 + i / 251);
  const std::string path = dir.write("a.bin", content);

  const auto before = platform::ioCounters();
  FileBlocks file(path);
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), 20000);
  std::mt19937 random(5);
  for (int i = 0; i < 500; ++i) {
    // Offsets run up to 20999, past the end, where 0 bytes are expected; offset 19000 with count
    // 2500 must give 1000.
    const int64_t offset = random() % 21000;
    const std::size_t count = random() % 3000;
    std::string got(count, '\0');
    const int64_t n = file.read(offset, got.data(), count, random() % 2 ? 0 : 700);
    const int64_t expected = std::clamp<int64_t>(20000 - offset, 0, int64_t(count));
    ASSERT_EQ(n, expected) << offset << " " << count;
    // substr throws when its start lies beyond the string's size, hence the min.
    EXPECT_EQ(got.substr(0, n), content.substr(std::min<int64_t>(offset, 20000), n));
  }
  const auto after = platform::ioCounters();
  EXPECT_EQ(after.opens - before.opens, 1u);
  EXPECT_LE(after.bytesRead - before.bytesRead, 20000u); // no byte twice
  EXPECT_EQ(file.read(-1, content.data(), 1), -1);
  EXPECT_FALSE(FileBlocks(dir.root()).isOpen()); // a folder is no file
}

// Layouts whose parts lie beyond the first read: the shared reads must find what separate reads
// of each part found.
TEST(FileBlocks, FramesBehindALargeFrameAndABlockBehindPaddingAreFound) {
  TempDir dir;
  const std::string body = frame3("TIT2", latin("Cover first")) + frame3("APIC", fill(5000, 'j')) +
                           frame3("TPE1", latin("After")) + zeros(4096);
  const std::string tag = id3v2Tag(3, body);
  V1Fields v1;
  v1.title = "v1 title";
  const std::string file = tag + cbrStream(kCbr128, 40) + id3v1Tag(v1);
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  EXPECT_EQ(a.Id3v2Reader().Size(), int32_t(tag.size()));
  EXPECT_EQ(a.Id3v2Reader().Artist(), "After");
  ASSERT_TRUE(a.FirstFrame().Located);
  // Counted from the end of the ID3v2 tag, not from the start of the file.
  EXPECT_EQ(a.FirstFrame().Offset, 0);
  // The ID3v1 tag's 128 bytes count as audio: (40 * 417 + 128) * 8 / 128 / 1000 = 1.0505 seconds.
  EXPECT_DOUBLE_EQ(a.Duration(), (file.size() - tag.size()) * 8.0 / 128 / 1000);

  TrackAttributes attributes;
  EXPECT_EQ(ReadTrackAttributes(attributes, dir / "a.mp3"), 3u);
  EXPECT_EQ(attributes[Attribute::Title], "Cover first");
  EXPECT_EQ(attributes[Attribute::Artist], "After");
  EXPECT_EQ(attributes[Attribute::FileSize], std::to_string(file.size()));
}

TEST(FileBlocks, FrameWhoseSuccessorLiesInTheBlocksSecondHalfIsAccepted) {
  TempDir dir;
  // Zero bytes, then the stream at 1700: the successor's header stands at 2117.
  const std::string file = zeros(1700) + cbrStream(kCbr128, 40);
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  ASSERT_TRUE(a.FirstFrame().Located);
  EXPECT_EQ(a.FirstFrame().Offset, 1700);
  // The leading zeros are not counted: 18380 bytes in all would make 44 frames of 417, the stream
  // alone makes 40.
  EXPECT_EQ(a.Frames(), 40);
}

} // namespace
