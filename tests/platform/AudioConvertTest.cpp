/*
 * Checks the audio probe, the ID3v2.3 tag writer and the MP3 converter against real files. Each
 * test builds its sources in a temporary folder, as encoded tones, hand-made WAV bytes or damaged
 * copies, and passes them to the platform functions. Converted files go through a descriptor that
 * the test opens and closes, and are then read back by the analysis readers, by the probe, or byte
 * for byte. Texts go in as UTF-8, and the analysis readers return them as CP932, so expected
 * values are converted before they are compared.
 */
#include "platform/convert/AudioConvert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "analysis/Id3v2.h"
#include "analysis/Mpegaudio.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "support/AudioFixtures.h"
#include "support/AudioTones.h"
#include "support/TempDir.h"

using platform::AudioFailure;
using platform::AudioTags;

using fixtures::kJapanese;
using fixtures::tone;

namespace {

// Converts into a new file; the result and the file's path.
struct Converted {
  platform::ConvertResult result;
  std::string path;
};
// The MP3's name is the full source name plus ".mp3", so a.flac and a.ogg give a.flac.mp3 and
// a.ogg.mp3 and do not overwrite each other, while a second conversion of the same source
// truncates the first one's output. The descriptor stays owned by this helper, which closes it
// after the conversion whatever the result. The open is checked with EXPECT because ASSERT can
// only be used in functions that return void.
Converted convert(const TempDir &dir, const std::string &source, const AudioTags &tags,
                  platform::ConvertOptions options = {}) {
  Converted c;
  c.path = dir / (platform::native::fileName(source) + ".mp3");
  const int fd = ::open(c.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  c.result = platform::convertToMp3(source, fd, tags, options);
  ::close(fd);
  return c;
}

// A WAV file of the 16-bit `samples` (interleaved), stored as `bits`-bit integers (`isFloat`
// false) or floats, each value the same sound: x << 16, x / 32768.
std::string pcmWav(const std::vector<int16_t> &samples, int channels, int bits, bool isFloat) {
  // Appends the low `bytes` bytes of v, least significant first: 44100 is 0xAC44, so it gives 44
  // AC in two bytes and 44 AC 00 00 in four.
  auto le = [](std::string &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string data;
  for (const int16_t x : samples) {
    if (!isFloat) {
      // The sample becomes unsigned before it is widened or shifted, which keeps its bit pattern:
      // -1 is stored as 0xFFFF in 16 bits and as 0xFFFF0000 in 32, the same fraction of full
      // scale.
      le(data, static_cast<uint32_t>(bits == 16 ? uint16_t(x) : uint32_t(x) << 16), bits / 8);
    } else if (bits == 32) {
      // Dividing by a power of two is exact here: a 16-bit value fits the 24-bit significand of a
      // float, so nothing is rounded and -32768 becomes exactly -1.0.
      const float f = x / 32768.0f;
      data.append(reinterpret_cast<const char *>(&f), sizeof f);
    } else {
      const double d = x / 32768.0;
      data.append(reinterpret_cast<const char *>(&d), sizeof d);
    }
  }
  std::string wav = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk with its header
  // and 8 for the data chunk's header make 36, plus the samples.
  le(wav, static_cast<uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  le(wav, 16, 4);
  // Format tag 3 means IEEE floats and 1 means integer PCM. A decoder needs it to tell 32-bit
  // floats from 32-bit integers, since the bit count is the same.
  le(wav, isFloat ? 3 : 1, 2);
  le(wav, static_cast<uint32_t>(channels), 2);
  le(wav, 44100, 4);
  // Bytes per second, followed by bytes per sample frame: 16-bit stereo gives 176400 and 4.
  le(wav, static_cast<uint32_t>(44100 * channels * bits / 8), 4);
  le(wav, static_cast<uint32_t>(channels * bits / 8), 2);
  le(wav, static_cast<uint32_t>(bits), 2);
  wav += "data";
  le(wav, static_cast<uint32_t>(data.size()), 4);
  return wav + data;
}

AudioTags titled(const std::string &title) {
  AudioTags tags;
  tags.title = title;
  return tags;
}

} // namespace

// ---- Probing -------------------------------------------------------------------------------

TEST(ProbeAudio, ReadsStreamFiguresAndJapaneseTextsOfEachFormat) {
  TempDir dir;
  struct Row {
    const char *name;
    fixtures::Tone sound;
    const char *codec;
  };
  const std::vector<Row> rows = {
      {"a.flac", {"flac", "flac", 44100, 2, 2.0}, "flac"},
      {"a.ogg", {"ogg", "libvorbis", 48000, 2, 2.0}, "vorbis"},
      {"a.opus", {"ogg", "libopus", 48000, 2, 2.0, 96000}, "opus"},
      {"a.m4a", {"ipod", "aac", 44100, 2, 2.0, 128000}, "aac"},
      {"a.wav", {"wav", "pcm_s16le", 22050, 1, 2.0}, "pcm_s16le"},
      {"a.aiff", {"aiff", "pcm_s16be", 32000, 2, 2.0}, "pcm_s16be"},
      {"a.wma", {"asf", "wmav2", 44100, 2, 2.0, 128000}, "wmav2"},
      {"a.mp2", {"mp2", "mp2", 44100, 2, 2.0, 192000}, "mp2"},
  };
  for (const Row &row : rows) {
    const bool taggable =
        std::string(row.name) != "a.mp2"; // a bare MP2 stream has no tag of its own
    const std::string path = tone(dir, row.name, row.sound, taggable ? &kJapanese : nullptr);
    const platform::AudioProbe probe = platform::probeAudio(path);
    ASSERT_TRUE(probe.ok) << row.name << ": " << probe.error;
    EXPECT_EQ(probe.codec, row.codec) << row.name;
    EXPECT_EQ(probe.sampleRate, row.sound.sampleRate) << row.name;
    EXPECT_EQ(probe.channels, row.sound.channels) << row.name;
    // The tolerance leaves room for lossy formats, whose streams are made of whole frames and may
    // carry padding.
    EXPECT_NEAR(probe.durationSeconds, 2.0, 0.1) << row.name;
    if (!taggable) continue;
    EXPECT_EQ(probe.tags.title, kJapanese.title) << row.name;
    EXPECT_EQ(probe.tags.artist, kJapanese.artist) << row.name;
    EXPECT_EQ(probe.tags.album, kJapanese.album) << row.name;
    EXPECT_EQ(probe.tags.genre, kJapanese.genre) << row.name;
    EXPECT_EQ(probe.tags.comment, kJapanese.comment) << row.name;
    EXPECT_EQ(probe.tags.track, 7) << row.name;
    EXPECT_EQ(probe.tags.year, 1969) << row.name;
  }
}

// Japanese programs stored CP932 bytes in ID3v2 frames of encoding 0 (ISO-8859-1). TagLib reads
// them as ISO-8859-1, and so does libavformat; the probe takes them as CP932 when they are.
TEST(ProbeAudio, TakesEightBitId3TextsAsCp932WhenTheyAreCp932) {
  TempDir dir;
  struct Row {
    const char *name;
    std::string bytes;
    std::string title;
    bool infoChunk = false;
  };
  // The third and fourth rows mark the border of the guess. A final 0xE9 is a CP932 lead byte with
  // nothing after it, so that text cannot be CP932. 0xC4 0xDD is valid CP932 for two half-width
  // katakana, but such a text is still expected to stay ISO-8859-1.
  const std::vector<Row> rows = {
      {"CP932 bytes", platform::utf8ToCp932("日本語の曲"), "日本語の曲"},
      {"CP932 bytes in a RIFF INFO chunk", platform::utf8ToCp932("日本語の曲"), "日本語の曲", true},
      {"ISO-8859-1 that is no CP932", "Caf\xE9", "Café"},
      {"half-width katakana only stays ISO-8859-1", "\xC4\xDD", "ÄÝ"},
      {"ASCII", "Plain", "Plain"},
  };
  for (const Row &row : rows) {
    const std::string path = tone(dir, "t.wav", {"wav", "pcm_s16le", 44100, 2, 0.5});
    ASSERT_TRUE(fixtures::writeWavTitleBytes(path, row.bytes, row.infoChunk)) << row.name;
    const platform::AudioProbe probe = platform::probeAudio(path);
    ASSERT_TRUE(probe.ok) << row.name << ": " << probe.error;
    EXPECT_EQ(probe.tags.title, row.title) << row.name;
  }
  // libavformat's own reading of the CP932 title, for comparison: ISO-8859-1, so no Japanese.
  const std::string path = tone(dir, "c.wav", {"wav", "pcm_s16le", 44100, 2, 0.5});
  ASSERT_TRUE(fixtures::writeWavTitleBytes(path, platform::utf8ToCp932("日本語の曲")));
  EXPECT_NE(fixtures::formatMetadata(path, "title"), "日本語の曲");
}

TEST(ProbeAudio, FailsWithItsReason) {
  TempDir dir;
  writeBytes(dir / "notes.txt", "Shopping list\nmilk\neggs\n");
  writeBytes(dir / "noext", std::string(4000, 'x'));
  // A FLAC signature over garbage, and a FLAC whose frames after the header are garbage.
  writeBytes(dir / "header.flac", "fLaC" + std::string(4000, '\x5A'));
  const std::string good = tone(dir, "good.flac", {"flac", "flac", 44100, 2, 1.0});
  std::string bytes = *platform::readFile(good, 1 << 22);
  // The first 8192 bytes stay intact, so the file still opens as FLAC and only later data is
  // damaged. The formula is repeatable and gives 0 to 250, so the garbage holds no 0xFF, the byte
  // that starts a FLAC frame's sync code.
  for (std::size_t i = 8192; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7919 % 251);
  writeBytes(dir / "frames.flac", bytes);
  // A folder with an audio extension: the path exists but has no bytes to read, so Unreadable is
  // expected, as for a missing file.
  std::filesystem::create_directories(dir.path / "folder.flac");
  // A WAV whose format tag names a codec FFmpeg does not know.
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i)
      b += static_cast<char>(v >> (8 * i));
    return b;
  };
  // Everything but the format tag 0x7777 is consistent (44100 Hz, 2 channels, 16 bits, 176400
  // bytes per second, 4 bytes per frame, 4000 bytes of data), so the failure can only come from
  // the codec lookup.
  writeBytes(dir / "unknown.wav", "RIFF" + le(36 + 4000, 4) + "WAVEfmt " + le(16, 4) +
                                      le(0x7777, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) +
                                      le(4, 2) + le(16, 2) + "data" + le(4000, 4) +
                                      std::string(4000, '\0'));

  struct Row {
    const char *name;
    AudioFailure failure;
  };
  // The reasons depend on how far the probe gets: NotAudio when no format is recognized, Corrupt
  // when the FLAC signature is there but the content does not decode, NoDecoder when the container
  // is sound but its codec is unknown.
  const std::vector<Row> rows = {
      {"notes.txt", AudioFailure::NotAudio},     {"noext", AudioFailure::NotAudio},
      {"header.flac", AudioFailure::Corrupt},    {"frames.flac", AudioFailure::Corrupt},
      {"folder.flac", AudioFailure::Unreadable}, {"missing.flac", AudioFailure::Unreadable},
      {"unknown.wav", AudioFailure::NoDecoder},
  };
  for (const Row &row : rows) {
    const platform::AudioProbe probe = platform::probeAudio(dir / row.name);
    EXPECT_FALSE(probe.ok) << row.name;
    // Compared as integers so that a mismatch prints readable numbers.
    EXPECT_EQ(static_cast<int>(probe.failure), static_cast<int>(row.failure)) << row.name;
    EXPECT_FALSE(probe.error.empty()) << row.name;
  }
}

// ---- The ID3v2.3 tag -----------------------------------------------------------------------

TEST(Id3v23Tag, UsesEncodingZeroForAsciiElseUtf16WithByteOrderMark) {
  using platform::audio::id3v23Tag;
  // Without any text there is no tag at all, not a header with size 0.
  EXPECT_EQ(id3v23Tag({}), "");
  // The tag size 0x0F is 15: a 10-byte frame header, the encoding byte and four letters. With the
  // 10-byte tag header that makes the 25 given as length, which must be explicit because the bytes
  // contain zeros. "Cafe" is a literal of its own because C, a, f and e are hex digits, which the
  // \x00 escape would otherwise swallow.
  EXPECT_EQ(id3v23Tag(titled("Cafe")), std::string("ID3\x03\x00\x00\x00\x00\x00\x0F"
                                                   "TIT2\x00\x00\x00\x05\x00\x00"
                                                   "\x00"
                                                   "Cafe",
                                                   25));
  // ISO-8859-1 would do for "é", but the player reads encoding 0 as CP932.
  EXPECT_EQ(id3v23Tag(titled("Caf\xC3\xA9")).substr(20), std::string("\x01\xFF\xFE"
                                                                     "C\0a\0f\0\xE9\0",
                                                                     11));
  const std::string wide = id3v23Tag(titled("日本"));
  // Offset 10 skips the tag header and reaches the frame header. Its size 7 is the encoding byte,
  // the two-byte order mark and two characters of two bytes each.
  EXPECT_EQ(wide.substr(10, 10), std::string("TIT2\x00\x00\x00\x07\x00\x00", 10));
  // Offset 20 is the frame's content. The mark FF FE announces little-endian text, so U+65E5 is
  // stored as E5 65 and U+672C as 2C 67.
  EXPECT_EQ(wide.substr(20), std::string("\x01\xFF\xFE\xE5\x65\x2C\x67", 7));
  // A character beyond U+FFFF becomes a surrogate pair.
  EXPECT_EQ(id3v23Tag(titled("\xF0\x9F\x8E\xB5")).substr(20),
            std::string("\x01\xFF\xFE\x3C\xD8\xB5\xDF", 7));
}

// The writer's tag read back by the analysis reader: every text, in a tag and frames longer than
// one sync-safe byte holds.
TEST(Id3v23Tag, TheAnalysisReaderReadsBackEveryText) {
  TempDir dir;
  AudioTags tags;
  // With its encoding byte this frame holds 201 bytes. ID3v2.3 writes frame sizes as plain
  // integers, 00 00 00 C9, but the tag size with 7 bits per byte, where 201 would be 00 00 01 49;
  // mixing up the two shows only above 127.
  tags.title = std::string(200, 't');
  tags.artist = kJapanese.artist;
  tags.album = "Album";
  tags.genre = "Rock";
  tags.comment = "Said " + std::string(150, 'c');
  tags.track = 7;
  tags.year = 2003;
  const std::string tag = platform::audio::id3v23Tag(tags);
  // Guards the test's premise: below 128 bytes both ways of writing a size look the same.
  ASSERT_GT(tag.size(), 400u);
  TID3v2 read;
  // The 0xFF bytes stand for whatever follows a tag. They must not count as part of it, as the
  // size check below confirms.
  ASSERT_TRUE(read.ReadFromFile(dir.write("tag.mp3", tag + std::string(64, '\xFF'))));
  EXPECT_TRUE(read.Exists());
  EXPECT_EQ(read.VersionID(), 3);
  // The reader's size includes the 10-byte header, so it equals the length of the whole tag.
  EXPECT_EQ(read.Size(), static_cast<int32_t>(tag.size()));
  EXPECT_EQ(read.Title(), tags.title);
  EXPECT_EQ(read.Artist(), platform::utf8ToCp932(kJapanese.artist));
  EXPECT_EQ(read.Album(), "Album");
  EXPECT_EQ(read.Genre(), "Rock");
  EXPECT_EQ(read.Comment(), tags.comment);
  EXPECT_EQ(read.Track(), 7);
  EXPECT_EQ(read.Year(), "2003");
}

// ---- Conversion ----------------------------------------------------------------------------

TEST(ConvertToMp3, MakesAConstantBitRateLayerIiiFileOurReadersRead) {
  TempDir dir;
  struct Row {
    const char *name;
    fixtures::Tone sound;
    int bitRate;
    int sampleRate;
    const char *mode;
  };
  // Sources at 44100 and 48000 Hz keep their rate, while 22050, 32000 and 96000 Hz are resampled
  // to 44100. For 22050 Hz this is also what makes 192 kbit/s possible, as MPEG-2 Layer III ends
  // at 160. Six channels are mixed down to two, and mono stays mono.
  const std::vector<Row> rows = {
      {"stereo.flac", {"flac", "flac", 44100, 2, 3.0}, 192, 44100, "Joint Stereo"},
      {"ogg48k.ogg", {"ogg", "libvorbis", 48000, 2, 3.0}, 192, 48000, "Joint Stereo"},
      {"mono22k.wav", {"wav", "pcm_s16le", 22050, 1, 3.0}, 192, 44100, "Mono"},
      {"surround.flac", {"flac", "flac", 44100, 6, 3.0}, 192, 44100, "Joint Stereo"},
      {"low.flac", {"flac", "flac", 96000, 2, 3.0}, 128, 44100, "Joint Stereo"},
      {"a.opus", {"ogg", "libopus", 48000, 2, 3.0, 96000}, 192, 48000, "Joint Stereo"},
      {"a.m4a", {"ipod", "aac", 44100, 2, 3.0, 128000}, 192, 44100, "Joint Stereo"},
      {"a.wma", {"asf", "wmav2", 44100, 2, 3.0, 128000}, 192, 44100, "Joint Stereo"},
      {"a.aiff", {"aiff", "pcm_s16be", 32000, 2, 3.0}, 192, 44100, "Joint Stereo"},
      {"a.mp2", {"mp2", "mp2", 48000, 2, 3.0, 192000}, 192, 48000, "Joint Stereo"},
  };
  for (const Row &row : rows) {
    const std::string source = tone(dir, row.name, row.sound);
    platform::ConvertOptions options;
    options.bitRateKbps = row.bitRate;
    const Converted c = convert(dir, source, kJapanese, options);
    ASSERT_TRUE(c.result.ok) << row.name << ": " << c.result.error;
    EXPECT_EQ(c.result.sampleRate, row.sampleRate) << row.name;
    EXPECT_NEAR(c.result.seconds, 3.0, 0.1) << row.name;
    // The count must equal the size of the whole file, so it covers the tag as well as the audio.
    EXPECT_EQ(c.result.bytesWritten, std::filesystem::file_size(c.path)) << row.name;

    // The analysis reader parses the frames on its own, without FFmpeg, so an error shared by
    // FFmpeg's encoding and decoding sides would not hide here.
    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.ReadFromFile(c.path)) << row.name;
    ASSERT_TRUE(mpeg.Valid()) << row.name;
    EXPECT_EQ(mpeg.Layer(), "Layer III") << row.name;
    EXPECT_EQ(mpeg.BitRate(), row.bitRate) << row.name;
    EXPECT_EQ(mpeg.SampleRate(), row.sampleRate) << row.name;
    EXPECT_EQ(mpeg.ChannelMode(), row.mode) << row.name;
    // LAME's delay and flush add up to two frames of 1152 samples.
    EXPECT_NEAR(mpeg.Duration(), 3.0, 3 * 1152.0 / row.sampleRate) << row.name;

    const TID3v2 &tag = mpeg.Id3v2Reader();
    ASSERT_TRUE(tag.Exists()) << row.name;
    EXPECT_EQ(tag.VersionID(), 3) << row.name;
    // The tag holds UTF-16 for these texts; the reader hands them out as CP932, while the probe
    // below returns UTF-8.
    EXPECT_EQ(tag.Title(), platform::utf8ToCp932(kJapanese.title)) << row.name;
    EXPECT_EQ(tag.Artist(), platform::utf8ToCp932(kJapanese.artist)) << row.name;
    EXPECT_EQ(tag.Album(), platform::utf8ToCp932(kJapanese.album)) << row.name;
    EXPECT_EQ(tag.Genre(), platform::utf8ToCp932(kJapanese.genre)) << row.name;
    EXPECT_EQ(tag.Comment(), platform::utf8ToCp932(kJapanese.comment)) << row.name;
    EXPECT_EQ(tag.Track(), 7) << row.name;
    EXPECT_EQ(tag.Year(), "1969") << row.name;

    // FFmpeg decodes it back, at the length of the source.
    const platform::AudioProbe back = platform::probeAudio(c.path);
    ASSERT_TRUE(back.ok) << row.name << ": " << back.error;
    EXPECT_EQ(back.codec, "mp3") << row.name;
    EXPECT_EQ(back.tags.title, kJapanese.title) << row.name;
  }
}

// The same sound stored as 16- or 32-bit integers, floats or doubles gives the same MP3 to the
// byte: each sample format is scaled to the encoder's floats exactly, with the resampler
// (doubles) or without it.
TEST(ConvertToMp3, TheSameSoundInEverySampleFormatGivesTheSameBytes) {
  TempDir dir;
  for (const int channels : {1, 2}) {
    // A tone and noise, with a few loud samples near full scale at the start of each second.
    std::vector<int16_t> samples;
    for (int i = 0; i < 44100 * 2; ++i)
      for (int c = 0; c < channels; ++c) {
        // The channels get different pitches, 0.06 and 0.09 radians per sample, and different
        // noise, so swapped or merged channels would change the sound.
        const double tone = 12000 * std::sin(i * (0.06 + 0.03 * c));
        // Repeatable noise from -1000 to 1000. The largest product, 88199 * 7919, is about 698
        // million and fits an int.
        const int noise = (i * 7919 + c * 104729) % 2001 - 1000;
        // The first five samples of each second are raised by 16000. The sum stays within 12000 +
        // 1000 + 16000 = 29000, so the cast to int16_t below cannot overflow.
        const int peak = i % 44100 < 5 ? 16000 : 0;
        samples.push_back(static_cast<int16_t>(tone + noise + peak));
      }
    std::string expected;
    for (const auto &[bits, isFloat] :
         {std::pair{16, false}, std::pair{32, false}, std::pair{32, true}, std::pair{64, true}}) {
      // Channels, bits and kind are all in the name, as in 2ch32f.wav, so integer and float files
      // of the same width do not overwrite each other.
      const std::string name =
          std::to_string(channels) + "ch" + std::to_string(bits) + (isFloat ? "f" : "i") + ".wav";
      writeBytes(dir / name, pcmWav(samples, channels, bits, isFloat));
      // Every file gets the same title, because the comparison covers the whole MP3 with its tag.
      const Converted c = convert(dir, dir / name, titled("t"));
      ASSERT_TRUE(c.result.ok) << name << ": " << c.result.error;
      const std::string bytes = *platform::readFile(c.path, 1 << 24);
      // The 16-bit integer file comes first in the list and sets the reference for the other
      // formats; it is set anew for each channel count.
      if (expected.empty()) expected = bytes;
      // Comparing inside EXPECT_TRUE keeps a failure from printing two whole MP3 files, as
      // EXPECT_EQ would.
      EXPECT_TRUE(bytes == expected) << name << " differs from the 16-bit file's MP3";
    }
  }
}

TEST(ConvertToMp3, ReportsTheFailureOfTheSourceAndOfTheOutput) {
  TempDir dir;
  const std::string good = tone(dir, "good.flac", {"flac", "flac", 44100, 2, 2.0});
  std::string bytes = *platform::readFile(good, 1 << 22);
  // Garbage from the middle of the file to its end. The header still promises 2.0 seconds, so the
  // error can name both the point reached and the expected length.
  for (std::size_t i = bytes.size() / 2; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7919 % 251);
  writeBytes(dir / "half.flac", bytes);

  const Converted corrupt = convert(dir, dir / "half.flac", {});
  EXPECT_FALSE(corrupt.result.ok);
  // A broken source must not be reported as a cancelled conversion; callers can tell the two apart
  // by this flag.
  EXPECT_FALSE(corrupt.result.cancelled);
  EXPECT_EQ(corrupt.result.error, "Invalid data found when processing input (the audio stream "
                                  "ends after 1.0 of 2.0 seconds)");

  // Garbage in the middle with good frames after it fails too; a last frame cut short does not.
  bytes = *platform::readFile(good, 1 << 22);
  // Only 3000 bytes are replaced and the rest still decodes, so a converter that merely looked at
  // the end of the stream would miss the gap.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
    bytes[i] = static_cast<char>(i * 7919 % 251);
  writeBytes(dir / "middle.flac", bytes);
  const Converted middle = convert(dir, dir / "middle.flac", {});
  EXPECT_FALSE(middle.result.ok);
  EXPECT_FALSE(middle.result.error.empty());

  bytes = *platform::readFile(good, 1 << 22);
  // Dropping the last 700 bytes damages only the end of the stream. The conversion succeeds, and
  // the wider tolerance below allows for the lost frame.
  writeBytes(dir / "cut.flac", bytes.substr(0, bytes.size() - 700));
  const Converted cut = convert(dir, dir / "cut.flac", {});
  EXPECT_TRUE(cut.result.ok) << cut.result.error;
  EXPECT_NEAR(cut.result.seconds, 2.0, 0.15);

  const Converted missing = convert(dir, dir / "missing.flac", {});
  EXPECT_FALSE(missing.result.ok);
  EXPECT_EQ(missing.result.error, "No such file or directory");

  // On Linux each write to /dev/full fails with ENOSPC, which imitates a full disk. The check is
  // skipped where the device cannot be opened, and the converter is called directly because
  // convert() opens an output file of its own.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    const platform::ConvertResult r = platform::convertToMp3(good, full, kJapanese, {});
    ::close(full);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No space left on device");
  }
}

TEST(ConvertToMp3, CancelStopsBetweenPackets) {
  TempDir dir;
  const std::string source = tone(dir, "long.flac", {"flac", "flac", 44100, 2, 20.0});

  // The flag is already set when the conversion starts, so it must stop before writing a single
  // byte.
  std::atomic<bool> cancel{true};
  platform::ConvertOptions before;
  before.cancel = &cancel;
  const Converted early = convert(dir, source, {}, before);
  EXPECT_FALSE(early.result.ok);
  EXPECT_TRUE(early.result.cancelled);
  EXPECT_EQ(early.result.bytesWritten, 0);

  // The same flag serves the second run and must be cleared first, or that run would end at once
  // too.
  cancel = false;
  double lastProgress = 0;
  int64_t lastBytes = 0;
  platform::ConvertOptions during;
  during.cancel = &cancel;
  // The callback itself raises the flag once 2 seconds are reached. It also checks that neither
  // figure ever goes back. It holds references to the locals above, which outlive the call.
  during.progress = [&](double seconds, int64_t bytes) {
    EXPECT_GE(seconds, lastProgress);
    EXPECT_GE(bytes, lastBytes);
    lastProgress = seconds;
    lastBytes = bytes;
    if (seconds >= 2.0) cancel = true;
  };
  const Converted midway = convert(dir, source, {}, during);
  EXPECT_FALSE(midway.result.ok);
  EXPECT_TRUE(midway.result.cancelled);
  EXPECT_GE(lastProgress, 2.0);
  // Cancelling at 2.0 of 20 seconds must take effect within the next second of sound, not at the
  // end of the file.
  EXPECT_LT(lastProgress, 3.0);
  EXPECT_GT(lastBytes, 0);
  EXPECT_LT(lastBytes, static_cast<int64_t>(std::filesystem::file_size(source)) / 4);
  // 96000 bytes are four seconds at 192 kbit/s, well below the 480000 that the whole 20 seconds
  // would take.
  EXPECT_LT(midway.result.bytesWritten, 192000 / 8 * 4);
}

TEST(ConvertToMp3, ConversionsOnSeveralThreadsGiveTheBytesOfOne) {
  TempDir dir;
  const std::string source = tone(dir, "s.flac", {"flac", "flac", 44100, 2, 4.0}, &kJapanese);
  // One conversion without other threads gives the reference bytes.
  const Converted alone = convert(dir, source, kJapanese);
  ASSERT_TRUE(alone.result.ok) << alone.result.error;
  const std::string expected = *platform::readFile(alone.path, 1 << 24);

  constexpr int kThreads = 6;
  // Sized before the threads start: each thread assigns only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      const std::string path = dir / ("t" + std::to_string(i) + ".mp3");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      AudioTags tags;
      // Each thread reads the tags from the source itself, while the reference used kJapanese
      // directly. Equal bytes therefore also show that reading tags works on several threads at
      // once.
      platform::readAudioTags(source, tags);
      platform::convertToMp3(source, fd, tags, {});
      ::close(fd);
      // A file that cannot be read becomes an empty text, which fails the comparison below instead
      // of dereferencing an empty optional inside a thread.
      outputs[i] = platform::readFile(path, 1 << 24).value_or("");
    });
  }
  // All threads must have ended before their outputs are read.
  for (auto &t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_TRUE(outputs[i] == expected) << "thread " << i;
}
