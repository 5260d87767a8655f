// The add use case over real folders: a player with its playlist, and PC files beside it.

#include "storage/AddFiles.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Drives.h"
#include "platform/File.h"
#include "storage/PlayerSession.h"
#include "storage/Playlist.h"
#include "storage/TrackList.h"
#include "support/Mp3Frames.h"
#include "support/PlayerWorld.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace storage;

namespace {

using World = PlayerWorld;

std::vector<std::string> captions(const TrackList &list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count(); ++i)
    out.push_back(list.at(i).caption);
  return out;
}

std::vector<std::string> paths(const std::vector<LeftOut> &leftOut) {
  std::vector<std::string> out;
  for (const LeftOut &l : leftOut)
    out.push_back(l.path);
  return out;
}

} // namespace

// One drop of every kind of name: the report and the callbacks say what became of each file,
// in order, and the list holds exactly the files added.
TEST(AddFiles, ReportSaysWhatBecameOfEachFile) {
  const std::string track = fixture::mp3Bytes(5000, 't');
  World w({track});
  const std::string copy = w.file("copy of track.mp3", track);
  const std::string a = w.file("a.mp3", fixture::mp3Bytes(4170, 'a'));
  fs::create_hard_link(a, w.pc + "/link.mp3");
  const std::string notes = w.file("notes.txt", "not audio");
  const std::string b = w.file("b.mp3", fixture::mp3Bytes(6000, 'b'));
  const std::string playlist = w.file("list.m3u", "a.mp3\r\nb.mp3\r\ngone.mp3\r\n");
  const std::string c = w.file("album/c.mp3", fixture::mp3Bytes(4500, 'c'));
  w.file("album/cover.jpg", "jpeg");
  const std::vector<std::string> names = {copy,  a,        w.pc + "/link.mp3",
                                          notes, playlist, w.pc + "/album"};

  PlayerSession session(w.root);
  TrackList list;
  ASSERT_TRUE(session.Refresh(list).outcome.ok());
  AddOptions options;
  options.duplicatesOf = &session;
  std::vector<std::string> told;
  AddCallbacks callbacks;
  callbacks.expanded = [&](const ExpansionReport &e, std::size_t files) {
    told.push_back("expanded " + std::to_string(files) + ", " + std::to_string(e.notAudio.size()));
  };
  callbacks.leftOut = [&](const LeftOut &l) { told.push_back("left out " + l.path); };
  callbacks.duplicate = [&](const SkippedDuplicate &d) { told.push_back("duplicate " + d.source); };
  const AddReport r = AddFiles(list, names, w.drives, options, callbacks);

  EXPECT_EQ(captions(list), (std::vector<std::string>{"TRACK001.MP3", a, b, c}));
  for (std::size_t i = 1; i < list.count(); ++i)
    EXPECT_TRUE(list.at(i).isPending()) << list.at(i).caption;
  EXPECT_EQ(r.added, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(r.files, 8u);
  EXPECT_EQ(r.read, 8u);
  EXPECT_FALSE(r.stopped || r.cancelled);
  EXPECT_EQ(paths(r.leftOut), (std::vector<std::string>{notes, w.pc + "/gone.mp3"}));
  EXPECT_EQ(r.leftOut[0].reason, kNotAudio);
  ASSERT_EQ(r.duplicates.size(), 3u);
  EXPECT_EQ(r.duplicates[0].source, copy);
  EXPECT_EQ(r.duplicates[0].existing, "TRACK001.MP3");
  EXPECT_TRUE(r.duplicates[0].onPlayer);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(r.duplicates[i].existing, a);
    EXPECT_FALSE(r.duplicates[i].onPlayer);
  }
  EXPECT_EQ(r.expansion.notAudio.size(), 1u);
  EXPECT_TRUE(r.notFitting.empty() && r.failed.empty());
  EXPECT_EQ(told, (std::vector<std::string>{"expanded 8, 1", "left out " + notes,
                                            "left out " + w.pc + "/gone.mp3", "duplicate " + copy,
                                            "duplicate " + w.pc + "/link.mp3", "duplicate " + a}));

  // Without the duplicate rule every file that is audio is added, as often as it is given.
  TrackList allowed;
  const AddReport all = AddFiles(allowed, names, w.drives);
  EXPECT_EQ(captions(allowed), (std::vector<std::string>{copy, a, w.pc + "/link.mp3", a, b, c}));
  EXPECT_TRUE(all.duplicates.empty());
}

// DirectWriteMode: each entry goes to the Write as soon as it is added, and the next file is
// compared with the list as that Write left it (a copy of a file written a moment ago is on the
// player now). What the Write says of each file ends up in the report; a Stop ends the add.
TEST(AddFiles, DirectWriteComparesEachFileWithWhatTheWritesBeforeLeft) {
  World w;
  const std::string bytes = fixture::mp3Bytes(4170, 'a');
  const std::string a = w.file("a.mp3", bytes);
  const std::string b = w.file("b.mp3", fixture::mp3Bytes(5000, 'b'));
  const std::string again = w.file("a again.mp3", bytes);
  const std::string big = w.file("big.mp3", fixture::mp3Bytes(9000, 'g'));
  const std::string c = w.file("c.mp3", fixture::mp3Bytes(4500, 'c'));
  const std::string stop = w.file("stop.mp3", fixture::mp3Bytes(4600, 's'));
  const std::string after = w.file("after.mp3", fixture::mp3Bytes(4700, 'z'));

  PlayerSession session(w.root);
  ASSERT_TRUE(session.tryLock());
  TrackList list;
  ASSERT_TRUE(session.Refresh(list).outcome.ok());
  AddOptions options;
  options.duplicatesOf = &session;
  std::vector<std::string> handed;
  AddCallbacks callbacks;
  callbacks.write = [&](TrackList &l) -> Placement {
    const TrackEntry &last = l.at(l.count() - 1);
    EXPECT_TRUE(last.isPending());
    handed.push_back(last.caption);
    if (last.caption == big) {
      l.removeAt(l.count() - 1); // as a Write that finds no room
      return {Placement::NotFitting, {}};
    }
    if (last.caption == stop) return {Placement::Stop, "busy"};
    const auto d = session.WriteIfFits(l, LabelSettings{}, WriteOptions{});
    EXPECT_TRUE(d.fits && d.write.outcome.ok()) << last.caption;
    return {};
  };
  const AddReport r =
      AddFiles(list, {a, b, again, big, c, stop, after}, w.drives, options, callbacks);

  EXPECT_EQ(handed, (std::vector<std::string>{a, b, big, c, stop}));
  EXPECT_EQ(r.added, (std::vector<std::string>{a, b, c}));
  ASSERT_EQ(r.duplicates.size(), 1u);
  EXPECT_EQ(r.duplicates[0].source, again);
  EXPECT_EQ(r.duplicates[0].existing, "TRACK001.MP3");
  EXPECT_TRUE(r.duplicates[0].onPlayer);
  EXPECT_EQ(r.notFitting, std::vector<std::string>{big});
  EXPECT_EQ(paths(r.failed), std::vector<std::string>{stop});
  EXPECT_EQ(captions(list),
            (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", stop}));
  EXPECT_EQ(platform::readFile(w.root + "/R2.OR", 1 << 16).value_or(""),
            PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
}

// A reading stopped by its progress adds what was read; a cancel adds nothing more from where
// it comes, and tells nothing more.
TEST(AddFiles, StoppedReadingAddsWhatWasReadAndCancelAddsNothingMore) {
  World w;
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i)
    files.push_back(w.file("f" + std::to_string(i) + ".mp3", fixture::mp3Bytes(4170, char(i))));

  TrackList stopped;
  AddCallbacks callbacks;
  callbacks.progress = [](std::size_t, std::size_t) { return false; };
  const AddReport s = AddEachFile(stopped, files, {}, callbacks);
  EXPECT_TRUE(s.stopped);
  EXPECT_LT(s.read, files.size());
  EXPECT_EQ(s.added, std::vector<std::string>(files.begin(), files.begin() + long(s.read)));
  EXPECT_EQ(captions(stopped), s.added);

  std::atomic<bool> cancel{true};
  AddOptions options;
  options.cancel = &cancel;
  bool told = false;
  AddCallbacks quiet;
  quiet.expanded = [&](const ExpansionReport &, std::size_t) { told = true; };
  TrackList none;
  const AddReport c = AddFiles(none, files, w.drives, options, quiet);
  EXPECT_TRUE(c.cancelled);
  EXPECT_FALSE(told);
  EXPECT_EQ(none.count(), 0u);

  // Cancelled during the first Write of DirectWriteMode: the files after it are not added.
  cancel = false;
  TrackList direct;
  AddCallbacks writing;
  writing.write = [&](TrackList &) {
    cancel = true;
    return Placement{};
  };
  const AddReport d = AddEachFile(direct, files, options, writing);
  EXPECT_TRUE(d.cancelled);
  EXPECT_EQ(d.added, std::vector<std::string>{files[0]});
  EXPECT_EQ(captions(direct), d.added);
}

// A few hundred mixed files (copies of player tracks, hard and symbolic links, repeated, missing
// and non-audio paths) give the same entries, the same files left out and the same duplicates,
// in the same order, as one thread adding them one by one with the rule asked for each.
TEST(AddFiles, PooledAddEqualsAOneThreadRunFileByFile) {
  const std::string track1 = fixture::mp3Bytes(5000, '1'), track2 = fixture::mp3Bytes(5417, '2');
  World w({track1, track2});
  std::vector<std::string> names, made;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    std::string path = w.pc + "/f" + n + ".mp3";
    switch (i % 8) {
    case 0: // a copy of a player track
      writeBytes(path, i % 16 ? track1 : track2);
      break;
    case 1: // a hard link to a file made before
      fs::create_hard_link(made[std::size_t(i * 7) % made.size()], path);
      break;
    case 2: // a symbolic link to a file made before
      fs::create_symlink(made[std::size_t(i * 3) % made.size()], path);
      break;
    case 3: // a path given again
      path = made[std::size_t(i * 11) % made.size()];
      break;
    case 4: // missing
      path = w.pc + "/gone " + n + ".mp3";
      break;
    case 5: // no audio
      writeBytes(path, "text " + n);
      break;
    default: // a file of its own, some of the same size as a player track
      writeBytes(path, fixture::mp3Bytes(i % 3 ? 4170 + std::size_t(i) : 5000, char(i)));
      break;
    }
    if (i % 8 != 3 && i % 8 != 4) made.push_back(path);
    names.push_back(path);
  }
  PlayerSession session(w.root);
  TrackList pooled;
  ASSERT_TRUE(session.Refresh(pooled).outcome.ok());
  TrackList single = pooled;
  AddOptions options;
  options.duplicatesOf = &session;
  const AddReport r = AddFiles(pooled, names, w.drives, options);

  std::vector<std::string> leftOut;
  std::vector<SkippedDuplicate> duplicates;
  DuplicateFinder finder(session);
  for (const std::string &path : names) {
    if (AddedFile a = AddPendingTrack(single, path); !a.added) {
      leftOut.push_back(path);
      continue;
    }
    DuplicateIndex index(finder, single, single.count() - 1);
    if (auto d = index.takeOutIfDuplicate(single, single.count() - 1))
      duplicates.push_back(std::move(*d));
  }
  ASSERT_EQ(captions(pooled), captions(single));
  for (std::size_t i = 0; i < single.count(); ++i) {
    EXPECT_EQ(pooled.at(i).attributes, single.at(i).attributes) << single.at(i).caption;
    EXPECT_EQ(pooled.at(i).convert, single.at(i).convert);
    EXPECT_EQ(pooled.at(i).sourceStamp, single.at(i).sourceStamp);
  }
  EXPECT_EQ(paths(r.leftOut), leftOut);
  ASSERT_EQ(r.duplicates.size(), duplicates.size());
  std::size_t onPlayer = 0;
  for (std::size_t i = 0; i < duplicates.size(); ++i) {
    EXPECT_EQ(r.duplicates[i].source, duplicates[i].source);
    EXPECT_EQ(r.duplicates[i].existing, duplicates[i].existing);
    EXPECT_EQ(r.duplicates[i].onPlayer, duplicates[i].onPlayer);
    onPlayer += duplicates[i].onPlayer;
  }
  // Every kind of answer came up.
  EXPECT_GT(onPlayer, 20u);
  EXPECT_GT(duplicates.size() - onPlayer, 20u);
  EXPECT_GT(single.count(), 50u);
}
