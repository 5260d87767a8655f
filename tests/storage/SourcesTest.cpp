#include "storage/Sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/Id3v2.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/AddTracks.h"
#include "storage/PlayerSession.h"
#include "storage/Settings.h"
#include "support/AudioFixtures.h"
#include "support/AudioTones.h"
#include "support/TempDir.h"

using namespace storage;

using namespace Attribute;
using platform::AudioTags;

using fixtures::kJapanese;
using fixtures::tone;

namespace {

std::string cp932(const std::string &utf8) {
  return platform::utf8ToCp932(utf8);
}

// Runs ConvertEntry into a new file at `path`.
platform::ConvertResult convertEntry(const TrackEntry &entry, const std::string &path,
                                     platform::ConvertOptions options = {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  platform::ConvertResult r = ConvertEntry(entry, fd, std::move(options));
  ::close(fd);
  return r;
}

} // namespace

TEST(ClassifySource, CopiesLayerIiiConvertsOtherAudioRefusesTheRest) {
  TempDir dir;
  const std::string mp3 = std::string(R2OR_TEST_DATA) + "/lame-cbr128.mp3";
  tone(dir, "a.flac", {"flac", "flac", 44100, 2, 2.0}, &kJapanese);
  tone(dir, "a.ogg", {"ogg", "libvorbis", 44100, 2, 2.0}, &kJapanese);
  tone(dir, "a.mp2", {"mp2", "mp2", 44100, 2, 2.0, 192000});
  // MP3 frames inside a RIFF file: our MPEG scan finds them, but the player wants a bare stream.
  tone(dir, "mp3inside.wav", {"wav", "libmp3lame", 44100, 2, 2.0, 128000});
  // An MP3 shorter than the analysis' scan blocks (no Xing header): a real stream, copied.
  tone(dir, "short.mp3", {"mp3", "libmp3lame", 44100, 2, 0.1, 128000});
  writeBytes(dir / "notes.txt", "Shopping list\nmilk\neggs\n");
  writeBytes(dir / "bad.flac", "fLaC" + std::string(4000, '\x5A'));

  struct Row {
    std::string path;
    SourceKind kind;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {mp3, SourceKind::Mpeg, ""},
      {dir / "a.flac", SourceKind::Convert, ""},
      {dir / "a.ogg", SourceKind::Convert, ""},
      {dir / "a.mp2", SourceKind::Convert, ""},
      {dir / "mp3inside.wav", SourceKind::Convert, ""},
      {dir / "short.mp3", SourceKind::Mpeg, ""},
      {dir / "notes.txt", SourceKind::Refused, "not an audio file"},
      {dir / "bad.flac", SourceKind::Refused, "Invalid data found when processing input"},
      {dir / "missing.flac", SourceKind::Refused, "No such file or directory"},
      {dir.root(), SourceKind::Refused, "not a plain file"},
  };
  for (const Row &row : rows) {
    const SourceClass source = ClassifySource(row.path);
    EXPECT_EQ(static_cast<int>(source.kind), static_cast<int>(row.kind)) << row.path;
    EXPECT_EQ(source.reason, row.reason) << row.path;
    EXPECT_EQ(source.attributes[Status], "") << row.path;
  }

  // Every real MP3 among the fixtures (CBR, VBR, MPEG 2 and 2.5, mono, ID3v2.3 and 2.4) is copied.
  for (const auto &file : std::filesystem::directory_iterator(R2OR_TEST_DATA)) {
    if (file.path().extension() != ".mp3") continue;
    EXPECT_EQ(static_cast<int>(ClassifySource(file.path().string()).kind),
              static_cast<int>(SourceKind::Mpeg))
        << file.path();
  }

  // An MP3 gets exactly what the MPEG reader gives it.
  TrackAttributes read;
  ReadTrackAttributes(read, mp3);
  EXPECT_EQ(ClassifySource(mp3).attributes, read);
}

TEST(ClassifySource, GivesAConvertedSourceTheFiguresOfItsMp3) {
  TempDir dir;
  struct Row {
    const char *name;
    fixtures::Tone sound;
    int bitRate;
    const char *sampleRate;
  };
  const std::vector<Row> rows = {
      {"a.flac", {"flac", "flac", 44100, 2, 5.5}, 192, "44100"},
      {"b.ogg", {"ogg", "libvorbis", 48000, 2, 5.5}, 128, "48000"},
      {"c.wav", {"wav", "pcm_s16le", 22050, 1, 5.5}, 320, "44100"},
  };
  for (const Row &row : rows) {
    const std::string path = tone(dir, row.name, row.sound, &kJapanese);
    const SourceClass source = ClassifySource(path, row.bitRate);
    ASSERT_EQ(static_cast<int>(source.kind), static_cast<int>(SourceKind::Convert)) << row.name;
    const TrackAttributes &a = source.attributes;
    EXPECT_EQ(a[Title], cp932(kJapanese.title)) << row.name;
    EXPECT_EQ(a[Artist], cp932(kJapanese.artist)) << row.name;
    EXPECT_EQ(a[Album], cp932(kJapanese.album)) << row.name;
    EXPECT_EQ(a[Genre], cp932(kJapanese.genre)) << row.name;
    EXPECT_EQ(a[Comment], cp932(kJapanese.comment)) << row.name;
    EXPECT_EQ(a[Attribute::TrackNumber], "7") << row.name;
    EXPECT_EQ(a[Year], "1969") << row.name;
    EXPECT_EQ(a[Duration], "5") << row.name;
    EXPECT_EQ(a[BitRate], std::to_string(row.bitRate)) << row.name;
    EXPECT_EQ(a[SampleRate], row.sampleRate) << row.name;

    // The estimate the capacity shows is the size of the MP3 that Write makes, within two frames.
    const TrackEntry entry = PendingEntry(path, source);
    EXPECT_TRUE(entry.convert);
    EXPECT_TRUE(entry.isPending());
    const std::string out = dir / (std::string(row.name) + ".mp3");
    const platform::ConvertResult r = convertEntry(entry, out);
    ASSERT_TRUE(r.ok) << row.name << ": " << r.error;
    const int64_t estimate = std::atoll(a[FileSize].c_str());
    EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(r.bytesWritten),
                2 * 144.0 * row.bitRate * 1000 / std::atoi(row.sampleRate) + 2)
        << row.name;

    // The record takes the figures of the MP3 written and keeps the texts.
    TrackAttributes record = a;
    ASSERT_TRUE(TakeStreamFigures(record, out)) << row.name;
    EXPECT_EQ(record[FileSize], std::to_string(r.bytesWritten)) << row.name;
    EXPECT_EQ(record[BitRate], std::to_string(row.bitRate)) << row.name;
    EXPECT_EQ(record[SampleRate], row.sampleRate) << row.name;
    EXPECT_EQ(record[Duration], "5") << row.name;
    EXPECT_EQ(record[Title], cp932(kJapanese.title)) << row.name;
  }
}

TEST(ConvertEntry, WritesTheEntrysTextsSpeltAsTheSourceSpellsThem) {
  TempDir dir;
  // No title in the tag: the list shows the file name. "Café" has no CP932 form of its "é".
  AudioTags tags = kJapanese;
  tags.title.clear();
  tags.artist = "Café Tacvba";
  const std::string path = tone(dir, "朝の歌.flac", {"flac", "flac", 44100, 2, 1.0}, &tags);
  const TrackEntry entry = PendingEntry(path, ClassifySource(path, 128));
  EXPECT_EQ(entry.attributes[Title], cp932("朝の歌"));
  EXPECT_EQ(entry.attributes[Artist], "Caf? Tacvba");

  const std::string out = dir / "out.mp3";
  ASSERT_TRUE(convertEntry(entry, out).ok);
  // The bit rate is the entry's, not the option's default.
  TrackAttributes read;
  ASSERT_EQ(ReadTrackAttributes(read, out), 3u);
  EXPECT_EQ(read[BitRate], "128");
  EXPECT_EQ(read[Title], cp932("朝の歌"));
  EXPECT_EQ(read[Album], cp932(kJapanese.album));
  // Our reader turns the "é" into "?" as any CP932 reader does; FFmpeg reads the UTF-16 frame.
  EXPECT_EQ(read[Artist], "Caf? Tacvba");
  const platform::AudioProbe back = platform::probeAudio(out);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.tags.artist, "Café Tacvba");
  EXPECT_EQ(back.tags.title, "朝の歌");
}

TEST(ConvertEntry, CorruptSourceFailsWithItsReason) {
  TempDir dir;
  const std::string good = tone(dir, "good.flac", {"flac", "flac", 44100, 2, 2.0});
  const TrackEntry entry = PendingEntry(good, ClassifySource(good));
  ASSERT_TRUE(entry.convert);
  // Damaged after it was added: the second half of its frames is garbage.
  std::string bytes = *platform::readFile(good, 1 << 22);
  for (std::size_t i = bytes.size() / 2; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7919 % 251);
  writeBytes(good, bytes);
  const platform::ConvertResult r = convertEntry(entry, dir / "out.mp3");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Invalid data found when processing input (the audio stream ends after "
                     "1.0 of 2.0 seconds)");
}

TEST(ReadConvertBitRate, TakesAnMp3BitRateElse192) {
  TempDir dir;
  struct Row {
    const char *value; // nullptr: no key
    int kbps;
  };
  const std::vector<Row> rows = {
      {nullptr, 192}, {"128", 128}, {"320", 320}, {"32", 32},
      {"100", 192},   {"0", 192},   {"abc", 192}, {"$80", 128},
  };
  for (const Row &row : rows) {
    const std::string path = dir / "r2or.INI";
    writeBytes(path, row.value ? std::string("[Convert]\r\nBitRate=") + row.value + "\r\n" : "");
    EXPECT_EQ(ReadConvertBitRate(platform::ProfileFile(path)), row.kbps)
        << (row.value ? row.value : "(none)");
  }
}

// Write converts FLAC and Ogg entries into MP3s on the player, in list order beside a file
// copied as it is: each MP3 is a valid Layer III stream of the source's length, its record
// carries the source's Japanese title in CP932 and the MP3's figures; a corrupt FLAC stays
// Pending with its reason, and nothing of it is left on the player.
TEST(WriteConverts, FlacAndOggBecomeMp3sOnThePlayer) {
  TempDir dir;
  const std::string player = dir / "player";
  std::filesystem::create_directories(player);
  const std::string flac = tone(dir, "a.flac", {"flac", "flac", 44100, 2, 3.0}, &kJapanese);
  const std::string ogg = tone(dir, "b.ogg", {"ogg", "libvorbis", 22050, 1, 2.0}, &kJapanese);
  const std::string mp3 = std::string(R2OR_TEST_DATA) + "/lame-cbr128.mp3";
  const std::string broken = dir / "broken.flac";
  {
    std::string bytes = platform::readFile(flac, 1 << 24).value_or("");
    for (std::size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i)
      bytes[i] = static_cast<char>(i * 7);
    writeBytes(broken, bytes);
  }
  TrackList list;
  for (const std::string &path : {flac, mp3, ogg, broken}) {
    const SourceClass c = ClassifySource(path);
    ASSERT_NE(c.kind, SourceKind::Refused) << path << ": " << c.reason;
    list.append(PendingEntry(path, c));
  }
  ASSERT_TRUE(list.at(0).convert && !list.at(1).convert && list.at(2).convert);

  const storage::WriteResult r = storage::Write(list, player, LabelSettings{});
  EXPECT_EQ(r.namesGiven,
            (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
  ASSERT_EQ(r.outcome.problems.size(), 1u);
  EXPECT_EQ(r.outcome.problems[0].file, broken);
  EXPECT_NE(r.outcome.problems[0].reason.find("cannot be converted"), std::string::npos);
  EXPECT_TRUE(list.at(3).isPending());

  for (const auto &[name, seconds, sampleRate] :
       {std::tuple{"TRACK001.MP3", 3.0, 44100}, std::tuple{"TRACK003.MP3", 2.0, 44100}}) {
    SCOPED_TRACE(name);
    TrackAttributes a;
    ASSERT_EQ(ReadTrackAttributes(a, player + "/MUSIC/" + name), 3u); // with its ID3v2 tag
    EXPECT_EQ(a[Title], cp932(kJapanese.title));
    EXPECT_EQ(a[SampleRate], std::to_string(sampleRate));
    EXPECT_NEAR(std::stod(a[Duration]), seconds, 0.1);
    const std::string record = platform::readFile(player + "/INFO/" + name, 2048).value_or("");
    ASSERT_EQ(record.size(), kTrackInfoSize);
    EXPECT_NE(record.find(cp932(kJapanese.title)), std::string::npos);
  }
  // The copied MP3 is the fixture byte for byte.
  EXPECT_EQ(platform::readFile(player + "/MUSIC/TRACK002.MP3", 1 << 24),
            platform::readFile(mp3, 1 << 24));
  std::set<std::string> music;
  for (const auto &e : std::filesystem::directory_iterator(player + "/MUSIC"))
    music.insert(e.path().filename().string());
  EXPECT_EQ(music, (std::set<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
}

// More files to convert than cores, each longer than the one before it (the longest start
// first): each MP3 still gets the track name of its place in the list. A cancel midway keeps
// what was committed, leaves the rest Pending, and nothing half done stays on the player.
TEST(WriteConverts, ManyMoreThanCoresKeepListOrderAndACancelLeavesNothingBehind) {
  TempDir dir;
  const std::size_t count = 2 * std::max(1u, std::thread::hardware_concurrency()) + 3;
  TrackList list;
  for (std::size_t k = 0; k < count; ++k) {
    AudioTags tags;
    tags.title = "t" + std::to_string(k);
    const std::string name = "s" + std::to_string(k) + ".flac";
    const std::string path =
        tone(dir, name, {"flac", "flac", 44100, 1, 0.2 + 0.02 * double(k)}, &tags);
    list.append(PendingEntry(path, ClassifySource(path)));
  }
  auto musicNames = [](const std::string &player) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(player + "/MUSIC"))
      names.insert(e.path().filename().string());
    return names;
  };

  TrackList whole = list;
  const std::string player = dir / "player";
  std::filesystem::create_directories(player);
  const WriteResult all = Write(whole, player, LabelSettings{});
  ASSERT_TRUE(all.outcome.ok());
  ASSERT_EQ(all.namesGiven.size(), count);
  for (std::size_t k = 0; k < count; ++k) {
    TrackAttributes a;
    ReadTrackAttributes(a, player + "/MUSIC/" + all.namesGiven[k]);
    EXPECT_EQ(a[Title], "t" + std::to_string(k)) << all.namesGiven[k];
  }
  EXPECT_EQ(musicNames(player).size(), count);

  const std::string second = dir / "second";
  std::filesystem::create_directories(second);
  std::atomic<bool> cancel{false};
  WriteOptions options;
  options.cancel = &cancel;
  options.progress = [&](const WriteProgress &p) {
    if (p.fileIndex == 3) cancel = true;
  };
  const WriteResult part = Write(list, second, LabelSettings{}, options);
  EXPECT_TRUE(part.cancelled);
  ASSERT_LE(part.namesGiven.size(), 3u);
  EXPECT_EQ(part.leftPending.size(), count - part.namesGiven.size());
  const std::set<std::string> given(part.namesGiven.begin(), part.namesGiven.end());
  EXPECT_EQ(musicNames(second), given);
}

// A file to convert that is rewritten after it was read gives no MP3 and no record of other
// sound than its entry shows: it stays Pending, with the reason.
TEST(ConvertEntry, SourceRewrittenAfterItWasReadStaysPending) {
  TempDir dir;
  const std::string source = tone(dir, "a.flac", {"flac", "flac", 44100, 2, 1.0});
  const std::string root = dir / "player";
  std::filesystem::create_directories(root);
  TrackList list;
  ASSERT_TRUE(AddPendingTrack(list, source).added);
  ASSERT_TRUE(list.at(0).convert);
  tone(dir, "a.flac", {"flac", "flac", 22050, 1, 1.0}); // another tone in its place
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  const storage::WriteResult r = storage::Write(list, root, LabelSettings{});
  EXPECT_TRUE(list.at(0).isPending());
  ASSERT_EQ(r.outcome.problems.size(), 1u);
  EXPECT_NE(r.outcome.problems[0].reason.find("changed"), std::string::npos);
  EXPECT_TRUE(entriesOf(root + "/MUSIC").empty());
}
