/*
 * Tests the MPEG audio analyser TMPEGaudio against MP3 files built byte by byte, so that expected
 * offsets, lengths and rates can be worked out by hand. Two table-driven suites call the mpeg::
 * header functions directly; the other tests have ReadFromFile analyse a file on disk and then
 * query the object. Many of them read several files with one analyser, which also shows that a
 * read starts from the reset state. The figures rest on a 3458-byte search block whose candidate
 * headers start at positions 0 to 1729, and on a file end that may hold a 128-byte ID3v1 tag.
 * Tests share constant headers and builder functions but no mutable state.
 */
#include "analysis/Mpegaudio.h"

#include "Builders.h"
#include "analysis/FileBlocks.h"
#include "analysis/TrackAttributes.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

using namespace fixture;

namespace {

// Parameter rows print as their names (in test listings and CTest's test names).
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  // The decltype in the signature names row.name, so the template drops out of overload resolution
  // for types without that member and leaves their own output operators alone.
  return os << row.name;
}

const Hdr kCbr128{}; // MPEG 1 Layer III, 128 kbit/s, 44100 Hz, joint stereo: 417-byte frames

// What one ReadFromFile cost.
struct Cost {
  uint64_t opens, bytes;
};
// Subtracting the counter values before and after leaves out what earlier reads cost. Callers
// write their file first, so that only the analyser's work falls between the two samples. An
// ASSERT inside the passed lambda leaves just the lambda; the calling test goes on to its next
// line.
template <typename F> Cost measure(F &&f) {
  auto before = platform::ioCounters();
  f();
  auto after = platform::ioCounters();
  return {after.opens - before.opens, after.bytesRead - before.bytesRead};
}

// Expected both for a new object and after a read that found no stream. The file length and the
// tag readers are part of it, so a file with tags but no frame looks the same as one that was
// never opened.
void expectResetState(const TMPEGaudio &a) {
  EXPECT_EQ(a.FileLength(), 0);
  EXPECT_EQ(a.Version(), "MPEG ?");
  EXPECT_EQ(a.Layer(), "Layer ?");
  EXPECT_EQ(a.ChannelMode(), "Unknown");
  EXPECT_EQ(a.Emphasis(), "Unknown");
  EXPECT_EQ(a.SampleRate(), 0);
  EXPECT_EQ(a.BitRate(), 0);
  EXPECT_EQ(a.Duration(), 0);
  EXPECT_EQ(a.EncoderID(), 0);
  EXPECT_EQ(a.Encoder(), "Unknown");
  EXPECT_FALSE(a.Valid());
  EXPECT_FALSE(a.FirstFrame().Located);
  EXPECT_FALSE(a.VbrHeader().Present);
  EXPECT_EQ(a.TailTag(), "");
  EXPECT_FALSE(a.Id3v1Reader().Exists());
  EXPECT_FALSE(a.Id3v2Reader().Exists());
}

TEST(Mpegaudio, NewAnalyserIsInTheResetState) {
  TMPEGaudio a;
  expectResetState(a);
}

struct HeaderCase {
  // Becomes part of the GoogleTest name, so it has to be unique within its suite and made of
  // letters, digits and underscores.
  const char *name;
  std::string bytes;
  bool plausible;
};
class LooksLikeHeader : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(LooksLikeHeader, TestsSyncAndReservedFields) {
  EXPECT_EQ(mpeg::LooksLikeHeader(reinterpret_cast<const uint8_t *>(GetParam().bytes.data())),
            GetParam().plausible);
}
// Most rejected rows change one field of FF FB 90 44. For example, FB is 111 11 01 1: sync bits,
// version 3, layer 1, no CRC; EB turns the version into the reserved 1 and F9 the layer into the
// reserved 0. In the third byte the high four bits are the bit-rate index, of which 0 and 15 are
// refused, and the next two the sample rate, of which 3 is refused. Emphasis 2 is refused while 3
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LooksLikeHeader,
    ::testing::Values(HeaderCase{"Mpeg1Layer3", bytes({0xFF, 0xFB, 0x90, 0x44}), true},
                      HeaderCase{"Mpeg25WithCrc", bytes({0xFF, 0xE2, 0x10, 0xC0}), true},
                      HeaderCase{"EmphasisCcitt", bytes({0xFF, 0xFB, 0x90, 0x47}), true},
                      HeaderCase{"FirstByteNotFF", bytes({0xFE, 0xFB, 0x90, 0x44}), false},
                      HeaderCase{"SyncBitMissing", bytes({0xFF, 0xDB, 0x90, 0x44}), false},
                      HeaderCase{"ReservedVersion", bytes({0xFF, 0xEB, 0x90, 0x44}), false},
                      HeaderCase{"ReservedLayer", bytes({0xFF, 0xF9, 0x90, 0x44}), false},
                      HeaderCase{"FreeFormat", bytes({0xFF, 0xFB, 0x00, 0x44}), false},
                      HeaderCase{"ForbiddenBitRate", bytes({0xFF, 0xFB, 0xF0, 0x44}), false},
                      HeaderCase{"ReservedSampleRate", bytes({0xFF, 0xFB, 0x9C, 0x44}), false},
                      HeaderCase{"ReservedEmphasis", bytes({0xFF, 0xFB, 0x90, 0x46}), false}),
    [](const auto &info) { return info.param.name; });

struct LengthCase {
  const char *name;
  Hdr h;
  // The bit rate is in kbit/s and the sample rate in Hz; vbrOffset counts from the first byte of
  // the frame header.
  int frameLength, factor, bitRate, sampleRate, vbrOffset;
};
class FrameFigures : public ::testing::TestWithParam<LengthCase> {};
TEST_P(FrameFigures, FollowTheTables) {
  const LengthCase &c = GetParam();
  FrameData f = decoded(c.h);
  EXPECT_EQ(mpeg::FrameByteLength(f), c.frameLength);
  EXPECT_EQ(mpeg::LengthFactor(f), c.factor);
  EXPECT_EQ(mpeg::TableBitRate(f), c.bitRate);
  EXPECT_EQ(mpeg::TableSampleRate(f), c.sampleRate);
  EXPECT_EQ(mpeg::VbrHeaderOffset(f), c.vbrOffset);
}
// Takes the raw codes of the header fields, not their meanings: version 3 is MPEG 1, 2 is MPEG 2
// and 0 is MPEG 2.5; layer 1 is Layer III, 2 is Layer II and 3 is Layer I; mode 3 is mono. bitRate
// and sampleRate are table indexes, whose values depend on version and layer.
Hdr hdr(int version, int layer, int bitRate, int sampleRate, bool padding = false, int mode = 1) {
  Hdr h;
  h.version = version;
  h.layer = layer;
  h.bitRate = bitRate;
  h.sampleRate = sampleRate;
  h.padding = padding;
  h.mode = mode;
  return h;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFigures,
    ::testing::Values(LengthCase{"V1L3_128_44100", hdr(3, 1, 9, 0), 417, 144, 128, 44100, 36},
                      LengthCase{"V1L3_Padded", hdr(3, 1, 9, 0, true), 418, 144, 128, 44100, 36},
                      LengthCase{"V1L3_Mono", hdr(3, 1, 14, 1, false, 3), 960, 144, 320, 48000, 21},
                      LengthCase{"V1L2_384_32000", hdr(3, 2, 14, 2), 1728, 144, 384, 32000, 36},
                      LengthCase{"V1L1_PaddedBy4", hdr(3, 3, 1, 0, true), 38, 48, 32, 44100, 36},
                      LengthCase{"V1L1_448", hdr(3, 3, 14, 2), 672, 48, 448, 32000, 36},
                      LengthCase{"V2L3_64_22050", hdr(2, 1, 8, 0), 208, 72, 64, 22050, 21},
                      LengthCase{"V2L3_Mono", hdr(2, 1, 8, 0, false, 3), 208, 72, 64, 22050, 13},
                      LengthCase{"V2L2_160_16000", hdr(2, 2, 14, 2), 1440, 144, 160, 16000, 21},
                      LengthCase{"V2L1_256_24000", hdr(2, 3, 14, 1), 512, 48, 256, 24000, 21},
                      LengthCase{"V25L3_8_8000", hdr(0, 1, 1, 2), 72, 72, 8, 8000, 21},
                      LengthCase{"V25L2_160_8000", hdr(0, 2, 14, 2, true), 2881, 144, 160, 8000,
                                 21}),
    [](const auto &info) { return info.param.name; });

TEST(Mpegaudio, ConstantBitRateCountsFromTheFirstFrameBehindTheTag) {
  TempDir dir;
  // 10 bytes of tag header, 10 of frame header, 2 of text (encoding byte and letter) and 28 of
  // padding make 50.
  std::string tag = id3v2Tag(3, frame3("TIT2", latin("t")) + zeros(28)); // S = 50
  std::string junk = "junk!";                                            // p = 5
  std::string file = tag + junk + cbrStream(kCbr128, 20) + id3v1Tag({});
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  EXPECT_EQ(a.FileLength(), static_cast<int32_t>(file.size()));
  // Counted from the end of the ID3v2 tag, not from the start of the file.
  EXPECT_EQ(a.FirstFrame().Offset, 5);
  EXPECT_EQ(a.FirstFrame().ByteLength, 417);
  const int64_t audio = static_cast<int64_t>(file.size()) - 50 - 5; // ID3v1's 128 bytes included
  // 20 * 417 + 128 = 8468 bytes, which gives 20 whole frames and a duration of 0.52925 s.
  EXPECT_EQ(a.Frames(), audio / 417);
  EXPECT_DOUBLE_EQ(a.Duration(), audio * 8.0 / 128 / 1000);
  EXPECT_EQ(a.BitRate(), 128);
  EXPECT_EQ(a.SampleRate(), 44100);
  EXPECT_EQ(a.Version(), "MPEG 1");
  EXPECT_EQ(a.Layer(), "Layer III");
  EXPECT_EQ(a.ChannelMode(), "Joint Stereo");
  EXPECT_EQ(a.Emphasis(), "None");
  EXPECT_EQ(a.Encoder(), "FhG");
  EXPECT_TRUE(a.Valid());
  EXPECT_TRUE(a.Id3v1Reader().Exists());
  EXPECT_EQ(a.Id3v2Reader().Size(), 50);
}

TEST(Mpegaudio, XingHeaderGivesCountsAndNoTailBlockIsRead) {
  TempDir dir;
  std::string file = xingFrame(kCbr128, 1000, 500000, "LAME3.99") + cbrStream(kCbr128, 20);
  std::string path = dir.write("a.mp3", file);
  TMPEGaudio a;
  Cost cost = measure([&] { ASSERT_TRUE(a.ReadFromFile(path)); });
  // One open: the first read holds the first frame and its Xing header; then only the ID3v1
  // block at the end.
  EXPECT_EQ(cost.opens, 1u);
  EXPECT_EQ(cost.bytes, FileBlocks::kReadAhead + 128u);
  ASSERT_TRUE(a.VbrHeader().Present);
  EXPECT_EQ(a.VbrHeader().Tag, "Xing");
  EXPECT_EQ(a.VbrHeader().Quality, 57);
  EXPECT_EQ(a.Frames(), 1000);
  // 144 * 8 = 1152 samples a frame, so 1000 frames last about 26.12 s. The duration follows from
  // the frame count alone; the byte count goes into the bit rate.
  EXPECT_DOUBLE_EQ(a.Duration(), 144.0 * 1000 * 8 / 44100);
  EXPECT_EQ(a.BitRate(), 153); // 500 bytes a frame: 500 * 44100 / 144 / 1000 = 153.125
  EXPECT_EQ(a.EncoderID(), 3);
  EXPECT_EQ(a.Encoder(), "LAME 3.99");
  // With a VBR header present the encoder comes from that header's text, and the end of the file
  // is not searched for one.
  EXPECT_EQ(a.TailTag(), "");
  EXPECT_TRUE(a.Valid());
}

TEST(Mpegaudio, XingCountsAreTakenWhateverTheFlagsSay) {
  TempDir dir;
  std::string file = xingFrame(kCbr128, 77, 77 * 417) + cbrStream(kCbr128, 10);
  // The Xing header starts at 36 in a stereo MPEG 1 frame: four bytes of tag, then the four bytes
  // of flags cleared here. The frame and byte counts behind them stay as they were.
  file.replace(36 + 4, 4, be32(0)); // no field announced
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  EXPECT_EQ(a.VbrHeader().FrameCount, 77);
  EXPECT_EQ(a.VbrHeader().ByteCount, 77 * 417);
}

// In a mono MPEG 1 frame the analyser looks for a VBR header at 4 + 17 = 21. The second file puts
// 32 zeros behind the 4-byte frame header, so its VBRI tag lands at 36 and the frame counts as a
// plain one.
TEST(Mpegaudio, VbriHeaderIsFoundOnlyAtTheVbrOffset) {
  TempDir dir;
  Hdr mono = kCbr128;
  mono.mode = 3;
  TMPEGaudio a;
  ASSERT_TRUE(
      a.ReadFromFile(dir.write("at21.mp3", vbriFrame(mono, 500, 500 * 417) + cbrStream(mono, 10))));
  ASSERT_TRUE(a.VbrHeader().Present);
  EXPECT_EQ(a.VbrHeader().Tag, "VBRI");
  EXPECT_EQ(a.VbrHeader().Quality, 75);
  EXPECT_EQ(a.VbrHeader().FrameCount, 500);
  EXPECT_EQ(a.VbrHeader().ByteCount, 500 * 417);
  EXPECT_EQ(a.Encoder(), "FhG");
  EXPECT_EQ(a.VbrHeader().EncoderText, "");
  // The same header at 36, where a stereo frame would carry it, is not looked at in mono.
  std::string at36 = mpegFrame(mono, zeros(32) + "VBRI" + zeros(20)) + cbrStream(mono, 10);
  ASSERT_TRUE(a.ReadFromFile(dir.write("at36.mp3", at36)));
  EXPECT_FALSE(a.VbrHeader().Present);
}

// A candidate is accepted only if a plausible header stands one frame length further on. The false
// successor carries bit-rate index 15, which is refused, and 417 + 4 + 179 = 600 puts the real
// stream at the expected offset.
TEST(Mpegaudio, CandidateWithoutPlausibleSuccessorIsPassedOver) {
  TempDir dir;
  // A genuine header at 0 whose successor at 417 is broken, then a stream from 600.
  std::string file = mpegFrame(kCbr128) + bytes({0xFF, 0xFB, 0xF0, 0x44}) + fill(179, 'x') +
                     cbrStream(kCbr128, 12);
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  ASSERT_TRUE(a.FirstFrame().Located);
  EXPECT_EQ(a.FirstFrame().Offset, 600);
  // The successor need not agree with the candidate: any plausible header will do.
  Hdr other = hdr(2, 3, 3, 1);
  // The second frame differs from the first in version, layer, bit rate and sample rate, yet still
  // confirms it.
  std::string mixed = mpegFrame(kCbr128) + mpegFrame(other) + fill(4000, 'y');
  ASSERT_TRUE(a.ReadFromFile(dir.write("b.mp3", mixed)));
  EXPECT_TRUE(a.FirstFrame().Located);
  EXPECT_EQ(a.FirstFrame().Offset, 0);
}

// The block is 3458 bytes and a header takes four. From 1726 the successor fills bytes 3454 to
// 3457, the last ones in the block; from 1727 it would need byte 3458. The second file's middle
// block, which is searched next, begins inside the last frame and then runs into zeros, so it
// yields nothing either.
TEST(Mpegaudio, SuccessorMustLieWhollyInsideTheBlock) {
  TempDir dir;
  Hdr big = hdr(3, 2, 14, 2); // 1728-byte frames
  TMPEGaudio a;
  // Candidate at 1726: the successor at 3454 ends exactly with the block.
  std::string fits = fill(1726, 'a') + cbrStream(big, 3) + fill(3458, 0);
  ASSERT_TRUE(a.ReadFromFile(dir.write("fits.mp3", fits)));
  EXPECT_TRUE(a.FirstFrame().Located);
  EXPECT_EQ(a.FirstFrame().Offset, 1726);
  // Candidate at 1727: the successor's last byte would be the file's byte 3458.
  std::string beyond = fill(1727, 'a') + cbrStream(big, 2) + fill(4000, 0);
  ASSERT_TRUE(a.ReadFromFile(dir.write("beyond.mp3", beyond)));
  EXPECT_FALSE(a.Valid());
  expectResetState(a);
}

// Short frames keep the successor well inside the block (1729 + 34 = 1763), so the limit met here
// is that of the scan position and not of the block's end. In the second file the middle block
// starts at 5832 / 2 = 2916, among the zeros behind the three frames.
TEST(Mpegaudio, LastScanPositionIs1729) {
  TempDir dir;
  Hdr small = hdr(3, 3, 1, 0); // 34-byte Layer I frames
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", fill(1729, 'a') + cbrStream(small, 200))));
  EXPECT_EQ(a.FirstFrame().Offset, 1729);
  ASSERT_TRUE(
      a.ReadFromFile(dir.write("b.mp3", fill(1730, 'a') + cbrStream(small, 3) + fill(4000, 0))));
  EXPECT_FALSE(a.FirstFrame().Located); // found neither at the start nor in the middle block
}

TEST(Mpegaudio, FrameOnlyInTheMiddleBlockKeepsItsBlockOffset) {
  TempDir dir;
  std::string tag = id3v2Tag(3, zeros(100)); // S = 110
  std::string file = tag + zeros(13000) + cbrStream(kCbr128, 30);
  const int64_t length = static_cast<int64_t>(file.size());
  // The file has 110 + 13000 + 30 * 417 = 25620 bytes, so the middle block starts at 12755 and the
  // first frame, at 13110, lies 355 bytes into it.
  const int64_t middle = (length - 110) / 2; // absolute, not counted from the tag's end
  const int64_t offset = 110 + 13000 - middle;
  TMPEGaudio a;
  std::string path = dir.write("a.mp3", file);
  Cost cost = measure([&] { ASSERT_TRUE(a.ReadFromFile(path)); });
  // The first read (the tag and the first block), the first half of the middle block (enough
  // for a frame at 355 and its successor), the ID3v1 block with the tail block's last
  // 2 * 417 + 8 bytes, which the encoder tag scan looks at.
  EXPECT_EQ(cost.opens, 1u);
  // 1733 is 1729 + 4: enough to test a header at the last scan position. 2 * 417 + 8 = 842 bytes
  // hold the 835 eight-byte windows of the encoder tag scan.
  EXPECT_EQ(cost.bytes, FileBlocks::kReadAhead + 1733u + 128u + 2 * 417u + 8u);
  ASSERT_TRUE(a.FirstFrame().Located);
  EXPECT_EQ(a.FirstFrame().Offset, offset);
  // The offset stays relative to the middle block, and these figures subtract it as it stands:
  // (25510 - 355) / 417 = 60 frames.
  EXPECT_EQ(a.Frames(), (length - 110 - offset) / 417);
  EXPECT_DOUBLE_EQ(a.Duration(), (length - 110 - offset) * 8.0 / 128 / 1000);
}

TEST(Mpegaudio, ShortFirstReadWithoutFrameReadsNoMiddleBlock) {
  TempDir dir;
  TMPEGaudio a;
  std::string path = dir.write("a.mp3", fill(3000, 'q'));
  Cost cost = measure([&] { ASSERT_TRUE(a.ReadFromFile(path)); });
  // The first read takes the whole short file; nothing of it is read again.
  static_assert(FileBlocks::kReadAhead >= 3000);
  EXPECT_EQ(cost.bytes, 3000u);
  EXPECT_EQ(cost.opens, 1u);
  expectResetState(a);
}

// A file shorter than the tail block is read all the same: the block ends where the audio
// ends, and what would lie before the file's start reads as zero. An encoder tag near the end
// is still found.
struct SizeCase {
  const char *name;
  // Size of the whole file, with the ID3v1 tag counted in when there is one. The rows lie on both
  // sides of 3458, the block size, and of 3458 + 128 = 3586.
  size_t length;
  bool xing;
  bool id3v1;
  std::string tailTag; // put just before the end of the audio
};
class FileSizes : public ::testing::TestWithParam<SizeCase> {};
TEST_P(FileSizes, ShortFilesAreReadLikeLongOnes) {
  const SizeCase &c = GetParam();
  TempDir dir;
  std::string file =
      (c.xing ? xingFrame(kCbr128, 100, 41700) : mpegFrame(kCbr128)) + cbrStream(kCbr128, 20);
  // The 21 frames make 8757 bytes, more than any row asks for, so this cuts the stream, mostly in
  // the middle of a frame. The ID3v1 tag is added after the cut, to bring the file to the row's
  // length.
  file.resize(c.length - (c.id3v1 ? 128 : 0), 0x55);
  if (!c.tailTag.empty()) file.replace(file.size() - 20, c.tailTag.size(), c.tailTag);
  if (c.id3v1) file += id3v1Tag({});
  TMPEGaudio a;
  const std::string path = dir.write("a.mp3", file);
  // Sampled after the file is written, so that the comparison covers ReadFromFile alone.
  const size_t descriptors = openDescriptors();
  EXPECT_TRUE(a.ReadFromFile(path));
  EXPECT_EQ(openDescriptors(), descriptors); // closed again
  EXPECT_TRUE(a.FirstFrame().Located);
  EXPECT_TRUE(a.Valid());
  EXPECT_EQ(a.FileLength(), static_cast<int32_t>(c.length));
  // A Xing header rules out the search for an encoder tag; otherwise the tag comes back whole,
  // version included.
  EXPECT_EQ(a.TailTag(), c.xing ? "" : c.tailTag);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizes,
    ::testing::Values(SizeCase{"Cbr2919", 2919, false, false, ""},
                      SizeCase{"Cbr3000", 3000, false, false, ""},
                      SizeCase{"Xing3000", 3000, true, false, ""},
                      SizeCase{"Cbr3457", 3457, false, false, ""},
                      SizeCase{"Cbr3458", 3458, false, false, ""},
                      SizeCase{"Cbr3585WithId3v1", 3585, false, true, ""},
                      SizeCase{"Cbr3586WithId3v1", 3586, false, true, ""},
                      SizeCase{"Cbr2000WithLameTag", 2000, false, false, "LAME3.99"},
                      SizeCase{"Cbr2000WithLameTagAndId3v1", 2000, false, true, "LAME3.99"}),
    [](const auto &info) { return info.param.name; });

// The result of ReadFromFile tells whether there was a file of at least 128 bytes to read, not
// whether it held a stream: 127 bytes fail, while 128 bytes without a frame succeed and leave the
// reset state.
TEST(Mpegaudio, TinyFiles) {
  TempDir dir;
  TMPEGaudio a;
  for (size_t n : {0, 9, 10, 127}) {
    EXPECT_FALSE(a.ReadFromFile(dir.write("a.mp3", fill(n, 0x55)))) << n;
    expectResetState(a);
  }
  EXPECT_TRUE(a.ReadFromFile(dir.write("b.mp3", fill(128, 0x55))));
  expectResetState(a);
  EXPECT_FALSE(a.ReadFromFile(dir / "missing.mp3"));
  expectResetState(a);
  // Tags alone are no stream: the readers' results go with the reset.
  EXPECT_TRUE(a.ReadFromFile(
      dir.write("tags.mp3", id3v2Tag(3, frame3("TIT2", latin("t"))) + id3v1Tag({}))));
  expectResetState(a);
}

struct RateCase {
  const char *name;
  Hdr h;
  // The counts stored in the Xing header; they need not match the frames actually written.
  int32_t frames, bytes;
  int bitRate;
};
class VbrBitRate : public ::testing::TestWithParam<RateCase> {};
TEST_P(VbrBitRate, RoundsHalvesToEven) {
  const RateCase &c = GetParam();
  TempDir dir;
  TMPEGaudio a;
  ASSERT_TRUE(
      a.ReadFromFile(dir.write("a.mp3", xingFrame(c.h, c.frames, c.bytes) + cbrStream(c.h, 10))));
  EXPECT_EQ(a.BitRate(), c.bitRate);
}
const Hdr k48000 = hdr(3, 1, 9, 1); // 1 kbit/s = 3 bytes a frame
// At 48000 Hz the rate is bytes per frame, less padding, divided by 3. 771 / 2 / 3 = 128.5 goes
// down to the even 128, and 777 / 2 / 3 = 129.5 goes up to the even 130. With padding, (385 - 1) /
// 3 = 128. A frame count of zero or less cannot be divided by, so the bit rate of the frame header
// is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, VbrBitRate,
    ::testing::Values(RateCase{"Half128Down", k48000, 2, 771, 128},
                      RateCase{"Half129Up", k48000, 2, 777, 130},
                      RateCase{"Below", k48000, 10, 3841, 128},
                      RateCase{"PaddingSubtracted", hdr(3, 1, 9, 1, true), 1, 385, 128},
                      RateCase{"ZeroFramesTakesTable", k48000, 0, 999, 128},
                      RateCase{"NegativeFramesTakesTable", k48000, -5, 999, 128}),
    [](const auto &info) { return info.param.name; });

TEST(Mpegaudio, ZeroXingFrameCountFallsBackToTheFileLength) {
  TempDir dir;
  TMPEGaudio a;
  std::string file = xingFrame(kCbr128, 0, 0) + cbrStream(kCbr128, 9); // 4170 bytes
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  EXPECT_EQ(a.Frames(), 0); // as stored
  // Without a usable count the length is taken from all 4170 bytes at 128 kbit/s: 0.260625 s.
  EXPECT_DOUBLE_EQ(a.Duration(), 4170 * 8.0 / 128 / 1000);
}

struct ValidCase {
  const char *name;
  int32_t frames, bytes;
  bool valid;
};
class ValidBitRate : public ::testing::TestWithParam<ValidCase> {};
TEST_P(ValidBitRate, Between8And448) {
  TempDir dir;
  TMPEGaudio a;
  const ValidCase &c = GetParam();
  ASSERT_TRUE(a.ReadFromFile(
      dir.write("a.mp3", xingFrame(k48000, c.frames, c.bytes) + cbrStream(k48000, 10))));
  EXPECT_EQ(a.Valid(), c.valid) << a.BitRate();
}
// 2100 bytes in 100 frames are 21 a frame and so 7 kbit/s, one below the range; 134700 bytes give
// 449, one above it. The last two rows have an ordinary rate near 133 kbit/s and differ in
// duration: 4 * 1152 / 48000 = 0.096 s is too short, five frames are enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidBitRate,
    ::testing::Values(ValidCase{"Rate7", 100, 2100, false}, ValidCase{"Rate8", 100, 2400, true},
                      ValidCase{"Rate448", 100, 134400, true},
                      ValidCase{"Rate449", 100, 134700, false},
                      ValidCase{"FourFramesTooShort", 4, 1600, false}, // 0.096 s
                      ValidCase{"FiveFrames", 5, 2000, true}),         // 0.12 s
    [](const auto &info) { return info.param.name; });

TEST(Mpegaudio, ValidFromATenthOfASecond) {
  TempDir dir;
  TMPEGaudio a;
  // 1600 bytes at 128 kbit/s are exactly 0.1 s; the ID3v2 tag makes the file long enough for
  // the tail block.
  for (auto [audio, valid] : {std::pair{1600, true}, std::pair{1599, false}}) {
    std::string stream = cbrStream(kCbr128, 4).substr(0, audio);
    // The tag takes up whatever the audio leaves, so both files have exactly 3458 bytes and only
    // the share of audio changes: 1599 bytes last 0.0999375 s.
    std::string file = id3v2Tag(3, zeros(3458 - 10 - audio)) + stream;
    ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
    EXPECT_EQ(a.Valid(), valid) << audio;
  }
}

TEST(Mpegaudio, ZeroRunAfterTheHeader) {
  TempDir dir;
  TMPEGaudio a;
  Hdr h = kCbr128;
  h.original = true;
  // Six zeros follow the four header bytes, at positions 4 to 9, and 407 filler bytes complete the
  // 417-byte frame.
  std::string file = header(h) + zeros(6) + fill(417 - 10, 0x55) + cbrStream(h, 10);
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  EXPECT_TRUE(a.FirstFrame().ZeroRun);
  EXPECT_EQ(a.EncoderID(), 1); // a zero run with the original bit: Xing
  // Breaks the run at its last byte, which shows that all six have to be zero. The original bit is
  // still set, but without the run the guess falls to FhG (2).
  file[9] = 1;
  ASSERT_TRUE(a.ReadFromFile(dir.write("b.mp3", file)));
  EXPECT_FALSE(a.FirstFrame().ZeroRun);
  EXPECT_EQ(a.EncoderID(), 2);
}

struct CbrCase {
  const char *name;
  Hdr h;
  // Overwrites stream bytes and does not lengthen the file. An empty text leaves the guess to the
  // header flags.
  std::string tail; // written 100 bytes before the end
  int id;
  std::string encoder;
};
class CbrEncoder : public ::testing::TestWithParam<CbrCase> {};
TEST_P(CbrEncoder, GuessedFromFlagsAndTail) {
  const CbrCase &c = GetParam();
  TempDir dir;
  std::string file = cbrStream(c.h, 20);
  file.replace(file.size() - 100, c.tail.size(), c.tail);
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  EXPECT_EQ(a.EncoderID(), c.id);
  EXPECT_EQ(a.Encoder(), c.encoder);
}
// Leaves version, layer and sample rate at their defaults, MPEG 1 Layer III at 44100 Hz, where
// bit-rate index 9 is 128 kbit/s, 10 is 160 and 11 is 192.
Hdr flags(int mode, bool crc, bool original, bool copyright, int bitRate = 9) {
  Hdr h;
  h.mode = mode;
  h.crc = crc;
  h.original = original;
  h.copyright = copyright;
  h.bitRate = bitRate;
  return h;
}
// A recognised tail text outweighs the flags: the flags that alone give Shine give LAME once
// LAME3.97 stands near the end. The version is shown only if the characters after LAME look like
// one, so LAMEabcd gives plain LAME, and the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, CbrEncoder,
    ::testing::Values(
        CbrCase{"PlainIsFhG", flags(1, false, false, false), "", 2, "FhG"},
        CbrCase{"OriginalAndCrcIsLame", flags(1, true, true, false), "", 3, "LAME"},
        CbrCase{"StereoUpTo160IsBlade", flags(0, false, false, false, 10), "", 4, "Blade"},
        CbrCase{"Stereo192IsFhG", flags(0, false, false, false, 11), "", 2, "FhG"},
        CbrCase{"CopyrightOriginalNoCrcIsXing", flags(0, false, true, true), "", 1, "Xing"},
        CbrCase{"DualChannelCrcIsShine", flags(2, true, true, false), "", 6, "Shine"},
        CbrCase{"TailGogo", flags(1, false, false, false), "GOGO", 5, "GoGo"},
        CbrCase{"TailLameVersion", flags(1, false, false, false), "LAME3.98", 3, "LAME 3.98"},
        CbrCase{"TailLameNoVersion", flags(1, false, false, false), "LAMEabcd", 3, "LAME"},
        CbrCase{"TailLameOverShine", flags(2, true, true, false), "LAME3.97", 3, "LAME 3.97"},
        CbrCase{"TailLowerCaseIsNothing", flags(1, false, false, false), "lame3.98", 2, "FhG"}),
    [](const auto &info) { return info.param.name; });

// Places a tag at the edges of the scanned range. 842 bytes before the end is block offset 3458 -
// 842 = 2616, the last window tried; one byte earlier is 2615 and is missed. With an ID3v1 tag the
// same distances hold, counted from where that tag starts.
TEST(Mpegaudio, TailScanCovers2FrameLengthsPlusOneWindows) {
  TempDir dir;
  TMPEGaudio a;
  // Windows start at block offsets 3450 down to 3450 - 2 * 417 = 2616; the block ends with the
  // file, or where an ID3v1 tag begins.
  for (auto [fromEnd, found, withV1] :
       {std::tuple{8 + 834, true, false}, std::tuple{8 + 835, false, false},
        std::tuple{8, true, false}, std::tuple{8 + 834, true, true},
        std::tuple{8 + 835, false, true}}) {
    std::string file = cbrStream(kCbr128, 20);
    file.replace(file.size() - fromEnd, 8, "GOGOGOGO");
    file.replace(file.size() - fromEnd, 4, "GOGO");
    // A second GOGO must not follow the first: for the row at 843 it would start 839 bytes before
    // the end, inside the scanned range, and be found although the first one is not.
    file.replace(file.size() - fromEnd + 4, 4, "xxxx");
    if (withV1) file += id3v1Tag({});
    ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
    EXPECT_EQ(a.TailTag(), found ? "GOGO" : "") << fromEnd << " " << withV1;
  }
}

struct VbrEncoderCase {
  const char *name;
  std::string text;
  int id;
  std::string encoder;
};
class XingEncoder : public ::testing::TestWithParam<VbrEncoderCase> {};
TEST_P(XingEncoder, FollowsTheEncoderText) {
  TempDir dir;
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", xingFrame(kCbr128, 100, 41700, GetParam().text) +
                                                    cbrStream(kCbr128, 10))));
  EXPECT_EQ(a.EncoderID(), GetParam().id);
  EXPECT_EQ(a.Encoder(), GetParam().encoder);
}
// The version is the four characters behind LAME, so LAME3.100 is shown as 3.10. In LAME 3.9 those
// characters begin with a space, which does not pass as a version, and the name stands alone.
// Texts that are neither LAME, GOGO nor MPGE, the empty one included, count as Xing.
INSTANTIATE_TEST_SUITE_P(Cases, XingEncoder,
                         ::testing::Values(VbrEncoderCase{"Lame", "LAME3.100", 3, "LAME 3.10"},
                                           VbrEncoderCase{"LameBadVersion", "LAME 3.9", 3, "LAME"},
                                           VbrEncoderCase{"Gogo", "GOGO2.39", 5, "GoGo"},
                                           VbrEncoderCase{"Mpge", "MPGE1.00", 5, "GoGo"},
                                           VbrEncoderCase{"Other", "Lavc58.9", 1, "Xing"},
                                           VbrEncoderCase{"Zeros", "", 1, "Xing"}),
                         [](const auto &info) { return info.param.name; });

// One analyser reads a VBR file twice, then a CBR file, then one without frames. Counts that added
// up, or a VBR header or tail tag left from the file before, would show in the later checks.
TEST(Mpegaudio, ReadingAgainGivesTheSameAndAnotherFileLeavesNothingBehind) {
  TempDir dir;
  TMPEGaudio a;
  std::string vbr = dir.write("vbr.mp3", xingFrame(kCbr128, 100, 41700) + cbrStream(kCbr128, 10));
  ASSERT_TRUE(a.ReadFromFile(vbr));
  ASSERT_TRUE(a.ReadFromFile(vbr));
  EXPECT_EQ(a.Frames(), 100);
  std::string cbr = cbrStream(kCbr128, 10);
  cbr.replace(cbr.size() - 20, 4, "GOGO");
  ASSERT_TRUE(a.ReadFromFile(dir.write("cbr.mp3", cbr)));
  EXPECT_FALSE(a.VbrHeader().Present);
  EXPECT_EQ(a.VbrHeader().EncoderText, "");
  EXPECT_EQ(a.Frames(), 10);
  EXPECT_EQ(a.TailTag(), "GOGO");
  ASSERT_TRUE(a.ReadFromFile(dir.write("none.mp3", fill(5000, 1))));
  expectResetState(a);
}

TEST(Mpegaudio, EmphasisAndModeNames) {
  TempDir dir;
  TMPEGaudio a;
  Hdr h = kCbr128;
  h.mode = 2;
  h.emphasis = 3;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", cbrStream(h, 10))));
  EXPECT_EQ(a.ChannelMode(), "Dual Channel");
  EXPECT_EQ(a.Emphasis(), "CCIT J.17");
  // Assigning a fresh header also puts the flags and the emphasis back to their defaults. Its
  // codes mean MPEG 2.5 Layer II at 8 kbit/s and 12000 Hz, or 96-byte frames, so 60 of them are
  // needed for a file of 5760 bytes.
  h = hdr(0, 2, 1, 1);
  h.emphasis = 1;
  h.mode = 3;
  ASSERT_TRUE(a.ReadFromFile(dir.write("b.mp3", cbrStream(h, 60))));
  EXPECT_EQ(a.Version(), "MPEG 2.5");
  EXPECT_EQ(a.Layer(), "Layer II");
  EXPECT_EQ(a.ChannelMode(), "Mono");
  EXPECT_EQ(a.Emphasis(), "50/15 ms");
  EXPECT_EQ(a.SampleRate(), 12000);
}

// Streams without a Xing or VBRI header. Frames of MPEG 1 Layer III at 44100 Hz: bit-rate index
// 5 is 64 kbit/s (208 bytes), 9 is 128 (417), 13 is 256 (835), 14 is 320 (1044).
std::string framesAt(int bitRateIndex, int count) {
  Hdr h;
  h.bitRate = bitRateIndex;
  // The frames carry no padding, so each is exactly as long as the rounded-down length for its
  // rate.
  return cbrStream(h, count);
}

struct HeaderlessCase {
  const char *name;
  std::string stream;
  int frames; // the true count
};

class HeaderlessVbr : public ::testing::TestWithParam<HeaderlessCase> {};

TEST_P(HeaderlessVbr, DurationIsEstimatedWithin3PercentAndBitRateIsTheMean) {
  const HeaderlessCase &c = GetParam();
  TempDir dir;
  const std::string tag = id3v2Tag(3, frame3("TIT2", latin("vbr")));
  const std::string file = tag + c.stream + id3v1Tag({});
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  ASSERT_TRUE(a.Valid());
  EXPECT_FALSE(a.VbrHeader().Present);
  // 1152 samples a frame at 44100 Hz whatever the bit rate, so the true duration follows from the
  // count: 3000 frames last about 78.4 s. Going by the first frame's 64 kbit/s would give about
  // 195.6 s for the 1564500 bytes of the first row.
  const double seconds = c.frames * 1152.0 / 44100;
  EXPECT_NEAR(a.Duration(), seconds, 0.03 * seconds);
  EXPECT_NEAR(a.Frames(), c.frames, 0.03 * c.frames);
  EXPECT_EQ(a.Frames(), std::llround(a.EstimatedFrames()));
  // The mean over the audio bytes, the tags left out.
  const double mean = c.stream.size() * 8.0 / a.Duration() / 1000;
  // BitRate is a whole number, so rounding alone can put it up to 0.5 away from the mean.
  EXPECT_NEAR(a.BitRate(), mean, 0.51);
  EXPECT_NEAR(a.BitRate(), c.stream.size() * 8.0 / seconds / 1000, 0.03 * mean);

  TrackAttributes attributes;
  ReadTrackAttributes(attributes, dir / "a.mp3");
  // The attribute holds whole seconds with the fraction cut off, not rounded.
  EXPECT_EQ(attributes[Attribute::Duration], std::to_string(int(a.Duration())));
  EXPECT_EQ(attributes[Attribute::BitRate], std::to_string(a.BitRate()));
}

// Rates that drift up and down by a step now and then, as an encoder's choice follows the
// music.
std::string driftingRates(int count, unsigned seed) {
  std::string s;
  int index = 9;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245 + 12345;
    // Uses the upper bits, since the low bits of such a generator repeat in short cycles. Of the
    // 16 values 0 steps down, 1 steps up and the rest keep the rate; the index stays within 5 to
    // 14, that is 64 to 320 kbit/s.
    const int draw = int(seed >> 16) % 16;
    if (draw == 0) index = std::max(5, index - 1);
    if (draw == 1) index = std::min(14, index + 1);
    s += framesAt(index, 1);
  }
  return s;
}

// The mixes are unequal in time or in bytes, so that an estimate sampling by one measure and
// counting by the other would miss the 3 percent. In bytes, 2000 * 208 = 416000 and 500 * 835 =
// 417500 are nearly equal, while the playing times stand at four to one.
INSTANTIATE_TEST_SUITE_P(
    Streams, HeaderlessVbr,
    ::testing::Values(
        // Halves of the playing time at 64 and 256 kbit/s: the second half holds 80 % of the bytes.
        HeaderlessCase{"LowThenHighByTime", framesAt(5, 1500) + framesAt(13, 1500), 3000},
        HeaderlessCase{"HighThenLowByTime", framesAt(13, 1500) + framesAt(5, 1500), 3000},
        // Halves of the bytes: four times as many low-rate frames.
        HeaderlessCase{"LowThenHighByBytes", framesAt(5, 2000) + framesAt(13, 500), 2500},
        HeaderlessCase{"HighThenLowByBytes", framesAt(13, 500) + framesAt(5, 2000), 2500},
        HeaderlessCase{"DriftingRates", driftingRates(5000, 7), 5000}),
    [](const auto &info) { return info.param.name; });

// A real VBR file whose first frame, the one with the Xing header, is taken off: the estimate
// comes near the count that header gave.
TEST(Mpegaudio, RealVbrFileWithoutItsXingFrameIsEstimated) {
  TMPEGaudio a;
  const std::string original = std::string(R2OR_TEST_DATA) + "/lame-vbr.mp3";
  ASSERT_TRUE(a.ReadFromFile(original));
  ASSERT_TRUE(a.VbrHeader().Present);
  // Kept in locals because the analyser is used again for the cut file, which replaces its
  // figures.
  const int frames = a.Frames();
  const uint16_t firstLength = a.FirstFrame().ByteLength;
  const auto bytes = platform::readFile(original, 1 << 20);
  ASSERT_TRUE(bytes);
  TempDir dir;
  // The argument is evaluated before the call, so FirstFrame still describes the original file
  // here. Its offset counts from the end of an ID3v2 tag, so the cut lies right behind the Xing
  // frame as long as the test file starts without such a tag.
  ASSERT_TRUE(
      a.ReadFromFile(dir.write("a.mp3", bytes->substr(a.FirstFrame().Offset + firstLength))));
  EXPECT_FALSE(a.VbrHeader().Present);
  EXPECT_GT(a.EstimatedFrames(), 0);
  EXPECT_NEAR(a.Frames(), frames, 0.03 * frames); // the count leaves out the Xing frame
}

// A headerless stream whose middle and last frames have the first frame's bit rate is constant:
// today's figures from the file length, the ID3v1 tag included.
TEST(Mpegaudio, HeaderlessConstantBitRateKeepsFiguresFromTheFileLength) {
  TempDir dir;
  const std::string tag = id3v2Tag(3, frame3("TIT2", latin("cbr")));
  const std::string file = tag + framesAt(9, 3000) + id3v1Tag({});
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(dir.write("a.mp3", file)));
  const int64_t audio = int64_t(file.size() - tag.size());
  // Zero means that no estimate was made and the figures come from the file length.
  EXPECT_EQ(a.EstimatedFrames(), 0);
  EXPECT_EQ(a.BitRate(), 128);
  // The audio is 3000 * 417 + 128 = 1251128 bytes; the ID3v1 tag is less than a frame, so the
  // division still gives 3000.
  EXPECT_EQ(a.Frames(), audio / 417);
  EXPECT_DOUBLE_EQ(a.Duration(), audio * 8.0 / 128 / 1000);

  // A different rate only in the first frame's own neighbourhood is not looked at: still constant.
  const std::string early = tag + framesAt(9, 2) + framesAt(13, 3) + framesAt(9, 3000);
  ASSERT_TRUE(a.ReadFromFile(dir.write("b.mp3", early)));
  EXPECT_EQ(a.EstimatedFrames(), 0);
  EXPECT_DOUBLE_EQ(a.Duration(), (early.size() - tag.size()) * 8.0 / 128 / 1000);
}

} // namespace
