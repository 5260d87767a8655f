// The small real MP3s of tests/data, made with Debian's lame and ffmpeg (make-fixtures.sh).
// ffprobe's durations were measured on the committed files with
//   ffprobe -v error -show_entries format=duration -of csv=p=0 FILE

#include "analysis/Mpegaudio.h"
#include "analysis/TrackAttributes.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

namespace {

// Parameter rows print as their names (in test listings and CTest's test names).
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  return os << row.name;
}

std::string data(const std::string &name) {
  return std::string(R2OR_TEST_DATA) + "/" + name;
}

struct RealCase {
  const char *name;
  const char *file;
  const char *version;
  int sampleRate;
  const char *mode;
  bool xing; // a Xing header in the first frame
  int bitRate;
  int frames;
  double ffprobeDuration;
  const char *encoder;
  bool id3v1;
  int id3v2Version; // 0: none
  unsigned result;
  const char *title; // CP932 bytes
};

class RealFile : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealFile, AnalysisFindsTheStream) {
  const RealCase &c = GetParam();
  TMPEGaudio a;
  ASSERT_TRUE(a.ReadFromFile(data(c.file)));
  EXPECT_TRUE(a.Valid());
  EXPECT_EQ(a.Layer(), "Layer III");
  EXPECT_EQ(a.Version(), c.version);
  EXPECT_EQ(a.SampleRate(), c.sampleRate);
  EXPECT_EQ(a.ChannelMode(), c.mode);
  EXPECT_EQ(a.VbrHeader().Present, c.xing);
  EXPECT_EQ(a.BitRate(), c.bitRate);
  EXPECT_EQ(a.Frames(), c.frames);
  EXPECT_EQ(a.Encoder(), c.encoder);
  EXPECT_EQ(a.Id3v1Reader().Exists(), c.id3v1);
  EXPECT_EQ(a.Id3v2Reader().Exists(), c.id3v2Version != 0);
  EXPECT_EQ(a.Id3v2Reader().VersionID(), c.id3v2Version);
  if (c.xing) {
    // With a Xing header the duration is the encoder's frame count: it agrees with ffprobe's.
    EXPECT_NEAR(a.Duration(), c.ffprobeDuration, 0.05);
    EXPECT_EQ(a.VbrHeader().Tag, "Xing");
  } else {
    // Without one it is counted from the file length, tags (but the ID3v2 tag) included, so it
    // comes out a little longer than ffprobe's, never shorter.
    EXPECT_GT(a.Duration(), c.ffprobeDuration);
    EXPECT_LT(a.Duration(), c.ffprobeDuration + 0.15);
  }

  TrackAttributes attributes;
  EXPECT_EQ(ReadTrackAttributes(attributes, data(c.file)), c.result);
  EXPECT_EQ(attributes[Attribute::Title], c.title);
  EXPECT_EQ(attributes[Attribute::SampleRate], std::to_string(c.sampleRate));
  EXPECT_EQ(attributes[Attribute::Duration], std::to_string(static_cast<int>(a.Duration())));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealFile,
    ::testing::Values(
        RealCase{"LameVbr", "lame-vbr.mp3", "MPEG 1", 44100, "Joint Stereo", true, 64, 97, 2.533878,
                 "LAME 3.10", false, 0, 1, "lame-vbr"},
        RealCase{"LameVbrMono32k", "lame-vbr-mono32k.mp3", "MPEG 1", 32000, "Mono", true, 55, 57,
                 2.052000, "LAME 3.10", false, 0, 1, "lame-vbr-mono32k"},
        RealCase{"LameVbrMpeg2Utf16", "lame-vbr-mpeg2.mp3", "MPEG 2", 22050, "Joint Stereo", true,
                 48, 79, 2.063673, "LAME 3.10", false, 3, 3, "Two Point Two"},
        RealCase{"FfmpegVbrId3v24", "ffmpeg-vbr-v24.mp3", "MPEG 1", 44100, "Stereo", true, 59, 59,
                 1.541224, "Xing", false, 4, 3, "\x93\xFA\x96\x7B\x82\xCC\x89\xCC"}, // 日本の歌
        RealCase{"LameCbr128", "lame-cbr128.mp3", "MPEG 1", 44100, "Joint Stereo", false, 128, 41,
                 1.044898, "LAME 3.10", true, 3, 3, "CBR Title"},
        RealCase{"LameCbrMpeg25", "lame-cbr-mpeg25.mp3", "MPEG 2.5", 11025, "Mono", false, 32, 42,
                 2.142041, "LAME 3.10", true, 0, 2, "Two Point Five"},
        RealCase{"FfmpegCbrId3v23Utf16", "ffmpeg-cbr-v23.mp3", "MPEG 2", 22050, "Stereo", false, 64,
                 80, 2.063673, "LAME 3.10", true, 3, 3,
                 "\x95\x5C\x8E\xA6\x83\x65\x83\x58\x83\x67"}), // 表示テスト
    [](const auto &info) { return info.param.name; });

TEST(RealFile, TagsOfTheLameCbrFile) {
  TrackAttributes a;
  ASSERT_EQ(ReadTrackAttributes(a, data("lame-cbr128.mp3")), 3u);
  EXPECT_EQ(a[Attribute::Artist], "Some Artist");
  EXPECT_EQ(a[Attribute::Album], "Album");
  EXPECT_EQ(a[Attribute::TrackNumber], "7");
  EXPECT_EQ(a[Attribute::Year], "2001");
  EXPECT_EQ(a[Attribute::Genre], "Rock");
  EXPECT_EQ(a[Attribute::Comment], "note");
  EXPECT_EQ(a[Attribute::BitRate], "128");
  EXPECT_EQ(a[Attribute::FileSize], "17511");
}

TEST(RealFile, Id3v24TagOfTheFfmpegFile) {
  TrackAttributes a;
  ASSERT_EQ(ReadTrackAttributes(a, data("ffmpeg-vbr-v24.mp3")), 3u);
  EXPECT_EQ(a[Attribute::Artist],
            "\x83\x41\x81\x5B\x83\x65\x83\x42\x83\x58\x83\x67"); // アーティスト
  EXPECT_EQ(a[Attribute::TrackNumber], "3");
  EXPECT_EQ(a[Attribute::Year], "2019");
}

} // namespace
