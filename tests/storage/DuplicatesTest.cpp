// The duplicate rule and sync over real folders: a player with tracks copied from the fixtures,
// and PC files beside it.

#include "storage/Duplicates.h"
#include "storage/Sync.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/Drives.h"
#include "platform/File.h"
#include "storage/AddTracks.h"
#include "storage/Playlist.h"
#include "storage/PlayerSession.h"
#include "support/PlayerWorld.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace storage;

namespace {

std::string fixture(const std::string &name) {
  return std::string(R2OR_TEST_DATA) + "/" + name;
}
std::string slurp(const std::string &path) {
  return platform::readFile(path, 1 << 26).value_or("<missing>");
}

// A player whose playlist names TRACK001.MP3... holding copies of the given fixtures, and a
// "pc" folder for sources.
struct World : PlayerWorld {
  explicit World(const std::vector<std::string> &tracks = {}) : PlayerWorld(bytesOf(tracks)) {}
  // A PC file: a copy of a fixture, at `name` under pc.
  std::string source(const std::string &name, const std::string &from) {
    return file(name, slurp(fixture(from)));
  }
  static std::vector<std::string> bytesOf(const std::vector<std::string> &fixtures) {
    std::vector<std::string> out;
    for (const std::string &f : fixtures)
      out.push_back(slurp(fixture(f)));
    return out;
  }
};

std::vector<std::string> captions(const TrackList &list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count(); ++i)
    out.push_back(list.at(i).caption);
  return out;
}

std::vector<std::string> lines(const SyncPlan &plan) {
  std::vector<std::string> out;
  for (const auto &s : plan.steps) {
    const char *word[] = {"add ", "keep ", "move ", "delete "};
    out.push_back(word[s.action] + (s.action == SyncStep::Add ? s.source : s.name));
  }
  return out;
}

} // namespace

TEST(Duplicates, SameFileByAnyPathAndSameBytesOnThePlayer) {
  World w({"lame-cbr128.mp3", "lame-vbr.mp3"});
  PlayerSession session(w.root);
  TrackList list;
  ASSERT_TRUE(session.Refresh(list).outcome.ok());

  const std::string onPlayer = w.source("copy of track 2.mp3", "lame-vbr.mp3");
  const std::string fresh = w.source("fresh.mp3", "ffmpeg-cbr-v23.mp3");
  // The same size as TRACK001.MP3, one byte different in the middle.
  std::string bytes = slurp(fixture("lame-cbr128.mp3"));
  bytes[bytes.size() / 2] ^= 0x01;
  const std::string nearly = w.pc + "/nearly.mp3";
  writeBytes(nearly, bytes);
  fs::create_hard_link(fresh, w.pc + "/hard.mp3");
  fs::create_symlink(fresh, w.pc + "/soft.mp3");

  const std::size_t first = list.count();
  for (const std::string &p :
       {onPlayer, fresh, nearly, w.pc + "/hard.mp3", w.pc + "/soft.mp3", w.pc + "/../pc/fresh.mp3"})
    ASSERT_TRUE(AddPendingTrack(list, p).added) << p;
  DuplicateFinder finder(session);
  const auto skipped = RemoveDuplicates(list, first, finder);

  EXPECT_EQ(captions(list),
            (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3", fresh, nearly}));
  ASSERT_EQ(skipped.size(), 4u);
  EXPECT_EQ(skipped[0].source, onPlayer);
  EXPECT_EQ(skipped[0].existing, "TRACK002.MP3");
  EXPECT_TRUE(skipped[0].onPlayer);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(skipped[i].existing, fresh);
    EXPECT_FALSE(skipped[i].onPlayer);
  }
}

TEST(Duplicates, ConvertedSourcesMatchByTags) {
  TrackAttributes track;
  track[Attribute::Title] = "\x8B\xC8"; // 曲
  track[Attribute::Artist] = "A";
  track[Attribute::Album] = "B";
  track[Attribute::Duration] = "200";
  struct Case {
    const char *what;
    std::size_t attribute;
    const char *value;
    bool same;
  } cases[] = {
      {"all the same", Attribute::Comment, "other comment", true},
      {"a second longer", Attribute::Duration, "201", true},
      {"a second shorter", Attribute::Duration, "199", true},
      {"two seconds longer", Attribute::Duration, "202", false},
      {"no duration", Attribute::Duration, "", false},
      {"another artist", Attribute::Artist, "a", false},
      {"another album", Attribute::Album, "", false},
      {"another title", Attribute::Title, "\x8B\xC9", false},
  };
  for (const auto &c : cases) {
    TrackAttributes source = track;
    source[c.attribute] = c.value;
    EXPECT_EQ(SameTags(source, track), c.same) << c.what;
  }
  TrackAttributes untitled = track;
  untitled[Attribute::Title].clear();
  EXPECT_FALSE(SameTags(untitled, untitled)); // nothing to tell files apart by

  // A source to be converted is matched by its tags, not by its bytes.
  World w({"lame-cbr128.mp3"});
  PlayerSession session(w.root);
  TrackList list;
  session.Refresh(list);
  TrackEntry converted;
  converted.caption = w.source("song.flac", "lame-vbr.mp3");
  converted.convert = true;
  converted.attributes = list.at(0).attributes;
  converted.attributes[Attribute::Duration] =
      std::to_string(std::stoi(list.at(0).attributes[Attribute::Duration]) + 1);
  DuplicateFinder finder(session);
  EXPECT_TRUE(finder.holds(list.at(0), converted));
  converted.attributes[Attribute::Album] = "Another";
  EXPECT_FALSE(finder.holds(list.at(0), converted));
}

TEST(Sync, SourcesComeFirstInTheirOrderAndTheOthersKeepTheirs) {
  // Player: 1 cbr, 2 vbr, 3 ffmpeg-cbr, 4 mpeg25.
  World w({"lame-cbr128.mp3", "lame-vbr.mp3", "ffmpeg-cbr-v23.mp3", "lame-cbr-mpeg25.mp3"});
  const std::string z = w.source("album/01 z.mp3", "ffmpeg-cbr-v23.mp3");
  const std::string fresh = w.source("album/02 new.mp3", "lame-vbr-mpeg2.mp3");
  const std::string x = w.source("album/sub/x.mp3", "lame-cbr128.mp3");
  writeBytes(w.pc + "/album/notes.txt", "not audio");
  const std::string last = w.source("last.mp3", "lame-vbr-mono32k.mp3");

  SyncSources sources = ReadSyncSources({w.pc + "/album", last, z}, w.drives);
  ASSERT_TRUE(sources.problems.empty());
  std::vector<std::string> files;
  for (const auto &e : sources.entries)
    files.push_back(e.caption);
  // Each folder's entries in name order, subfolders at their place; each file once.
  EXPECT_EQ(files, (std::vector<std::string>{z, fresh, x, last}));

  PlayerSession session(w.root);
  ASSERT_TRUE(session.lock(std::chrono::milliseconds(0)));
  TrackList list;
  session.Refresh(list);
  DuplicateFinder finder(session);
  const SyncPlan plan = PlanSync(list, sources.entries, false, finder);
  // New order: 3, new, 1, last, then 2 and 4. Kept: 1, 2, 4 (the longest run in old order).
  EXPECT_EQ(lines(plan),
            (std::vector<std::string>{"move TRACK003.MP3", "add " + fresh, "keep TRACK001.MP3",
                                      "add " + last, "keep TRACK002.MP3", "keep TRACK004.MP3"}));
  const SyncResult r = RunSync(session, list, plan, LabelSettings{});
  ASSERT_TRUE(r.outcome.ok()) << (r.outcome.problems.empty() ? "" : r.outcome.problems[0].reason);
  EXPECT_EQ(slurp(w.root + "/R2.OR"),
            PlaylistBytes({"TRACK003.MP3", "TRACK005.MP3", "TRACK001.MP3", "TRACK006.MP3",
                           "TRACK002.MP3", "TRACK004.MP3"}));
  EXPECT_EQ(slurp(w.root + "/MUSIC/TRACK005.MP3"), slurp(fresh));
  EXPECT_EQ(r.given[1], "TRACK005.MP3");

  // Once in sync, a second plan keeps everything; with deletion, 2 and 4 go.
  TrackList again;
  session.Refresh(again);
  EXPECT_FALSE(PlanSync(again, sources.entries, false, finder).changes());
  const SyncPlan deleting = PlanSync(again, sources.entries, true, finder);
  EXPECT_EQ(lines(deleting).back(), "delete TRACK004.MP3");
  const SyncResult d = RunSync(session, again, deleting, LabelSettings{});
  ASSERT_TRUE(d.outcome.ok());
  EXPECT_EQ(d.deleted, (std::vector<std::string>{"TRACK002.MP3", "TRACK004.MP3"}));
  EXPECT_EQ(slurp(w.root + "/R2.OR"),
            PlaylistBytes({"TRACK003.MP3", "TRACK005.MP3", "TRACK001.MP3", "TRACK006.MP3"}));
  EXPECT_FALSE(fs::exists(w.root + "/MUSIC/TRACK002.MP3"));
  EXPECT_FALSE(fs::exists(w.root + "/INFO/TRACK004.MP3"));
}

TEST(Sync, WhatASourceLacksStopsItBeforeAnythingChanges) {
  World w;
  const std::string a = w.source("a.mp3", "lame-cbr128.mp3");
  writeBytes(w.pc + "/list.m3u", "#EXTM3U\n#EXTINF:10,a\na.mp3\nhttp://radio/stream\n");
  writeBytes(w.pc + "/gaps.m3u", "a.mp3\nunplugged/b.mp3\n");
  fs::create_directories(w.pc + "/empty/sub");
  writeBytes(w.pc + "/empty/sub/cover.jpg", "");
  struct Case {
    const char *what;
    std::vector<std::string> sources;
    std::string problem; // the file of the first problem; empty for none
  } cases[] = {
      {"a playlist with comments and a stream", {w.pc + "/list.m3u"}, ""},
      {"a missing file", {a, w.pc + "/gone.mp3"}, w.pc + "/gone.mp3"},
      {"a missing folder", {w.pc + "/gone"}, w.pc + "/gone"},
      {"a folder without audio (a mount point with no disk)", {w.pc + "/empty"}, w.pc + "/empty"},
      {"a playlist line naming no file", {w.pc + "/gaps.m3u"}, w.pc + "/unplugged/b.mp3"},
      {"a missing playlist", {w.pc + "/gone.m3u"}, w.pc + "/gone.m3u"},
  };
  for (const auto &c : cases) {
    const SyncSources s = ReadSyncSources(c.sources, w.drives);
    if (c.problem.empty()) {
      EXPECT_TRUE(s.problems.empty()) << c.what;
      ASSERT_EQ(s.entries.size(), 1u) << c.what;
      ASSERT_EQ(s.notices.size(), 1u) << c.what;
      EXPECT_EQ(s.notices[0].file, "http://radio/stream");
    } else {
      ASSERT_FALSE(s.problems.empty()) << c.what;
      EXPECT_EQ(s.problems[0].file, c.problem) << c.what;
      EXPECT_TRUE(s.entries.empty()) << c.what;
    }
  }
}

TEST(Sync, AdditionsThatDoNotFitChangeNothing) {
  TmpfsMount player("size=64k");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  World w;
  fs::create_directories(player / "MUSIC");
  fs::copy_file(fixture("lame-cbr128.mp3"), player / "MUSIC/TRACK001.MP3");
  writeBytes(player / "R2.OR", PlaylistBytes({"TRACK001.MP3"}));
  std::vector<std::string> names;
  for (const char *f : {"lame-vbr.mp3", "ffmpeg-cbr-v23.mp3", "lame-vbr-mono32k.mp3",
                        "lame-vbr-mpeg2.mp3", "ffmpeg-vbr-v24.mp3"})
    names.push_back(w.source(f, f));
  const SyncSources s = ReadSyncSources(names, w.drives);
  PlayerSession session(player.root());
  ASSERT_TRUE(session.lock(std::chrono::milliseconds(0)));
  TrackList list;
  session.Refresh(list);
  DuplicateFinder finder(session);
  const SyncPlan plan = PlanSync(list, s.entries, true, finder);
  const SyncResult r = RunSync(session, list, plan, LabelSettings{});
  EXPECT_FALSE(r.fits);
  EXPECT_GE(r.needed, r.available);
  EXPECT_EQ(slurp(player / "R2.OR"), PlaylistBytes({"TRACK001.MP3"}));
  EXPECT_TRUE(fs::exists(player / "MUSIC/TRACK001.MP3"));
}

namespace {

// The duplicate rule as a plain walk over the list, one entry after the other: the oracle the
// indexed rule must agree with.
std::optional<Duplicate> walkFind(DuplicateFinder &finder, const TrackList &list,
                                  const TrackEntry &candidate, std::size_t before,
                                  const std::vector<bool> *taken) {
  const auto mine = platform::sourceInfo(candidate.caption);
  for (std::size_t i = 0; i < before && i < list.count(); ++i) {
    if (!list.at(i).isPending()) continue;
    const auto theirs = platform::sourceInfo(list.at(i).caption);
    if (mine && theirs && mine->identity == theirs->identity) return Duplicate{false, i};
  }
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (list.at(i).isPending() || (taken && (*taken)[i])) continue;
    if (finder.holds(list.at(i), candidate)) return Duplicate{true, i};
  }
  return std::nullopt;
}

TrackEntry pending(const std::string &path, const TrackAttributes &tags = {},
                   bool convert = false) {
  TrackEntry e;
  e.caption = path;
  e.attributes = tags;
  e.attributes[Attribute::Status] = std::string(kPendingWord);
  e.convert = convert;
  return e;
}

} // namespace

// A few hundred mixed sources (copies of player tracks, same-size files with other bytes, hard
// and symbolic links, repeated and missing paths, converted sources matched by tags) give the
// same removals, in the same order, naming the same entries, as the plain walk; and the sync
// plan's questions with tracks taken one by one get the same answers.
TEST(Duplicates, IndexedRuleAgreesWithAPlainWalkOverMixedSources) {
  const std::vector<std::string> kinds = {"lame-cbr128.mp3", "lame-vbr.mp3", "ffmpeg-cbr-v23.mp3",
                                          "lame-vbr-mpeg2.mp3"};
  // Player: two copies of one file (a second answer once the first is taken), a file of the
  // same size with one byte changed, and two others.
  World w({"lame-cbr128.mp3", "lame-vbr.mp3", "lame-cbr128.mp3", "ffmpeg-cbr-v23.mp3"});
  std::string changed = slurp(fixture("lame-cbr128.mp3"));
  changed[changed.size() / 3] ^= 0x20;
  writeBytes(w.root + "/MUSIC/TRACK005.MP3", changed);
  writeBytes(w.root + "/R2.OR", PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3",
                                               "TRACK004.MP3", "TRACK005.MP3"}));
  PlayerSession session(w.root);
  TrackList list;
  ASSERT_TRUE(session.Refresh(list).outcome.ok());
  ASSERT_EQ(list.count(), 5u);

  // An earlier drop's entries (one file twice, as duplicates allowed then), and a player track
  // moved in among the new ones.
  const std::string earlier = w.source("earlier.mp3", "lame-vbr-mono32k.mp3");
  list.append(pending(earlier));
  fs::create_hard_link(earlier, w.pc + "/earlier link.mp3");
  list.append(pending(w.pc + "/earlier link.mp3"));
  list.append(pending(w.source("earlier copy.mp3", "lame-vbr-mono32k.mp3")));
  const std::size_t first = list.count();
  std::vector<TrackAttributes> playerTags; // of TRACK001 to TRACK004
  for (std::size_t i = 0; i < 4; ++i)
    playerTags.push_back(list.at(i).attributes);

  std::vector<std::string> made;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    std::string path;
    switch (i % 10) {
    case 0:
    case 1:
    case 2: // a copy of one of the kinds: some are on the player
      path = w.source("copy " + n + ".mp3", kinds[i % kinds.size()]);
      break;
    case 3: // the same size as a player track, other bytes
      path = w.pc + "/changed " + n + ".mp3";
      writeBytes(path, std::string(changed).replace(i % 100, 1, "#"));
      break;
    case 4: // a hard link to a file made before
      path = w.pc + "/hard " + n + ".mp3";
      fs::create_hard_link(made[(i * 7) % made.size()], path);
      break;
    case 5: // a symbolic link to a file made before
      path = w.pc + "/soft " + n + ".mp3";
      fs::create_symlink(made[(i * 3) % made.size()], path);
      break;
    case 6: // the same path again, or the earlier drop's file
      path = i % 20 == 6 ? earlier : made[(i * 11) % made.size()];
      break;
    case 7: // missing
      path = w.pc + "/gone " + n + ".mp3";
      break;
    default: // a source to convert, tagged like a player track or not
      path = w.source("song " + n + ".flac", "lame-vbr-mpeg2.mp3");
      break;
    }
    if (i % 10 != 6 && i % 10 != 7) made.push_back(path);
    TrackAttributes tags;
    const bool convert = i % 10 >= 8;
    if (convert) {
      tags = playerTags[std::size_t(i) % 4];
      const int shift[] = {0, 1, -1, 2, 0, 0};
      tags[Attribute::Duration] =
          std::to_string(std::stoi(tags[Attribute::Duration]) + shift[(i / 10) % 6]);
      if ((i / 10) % 6 == 4) tags[Attribute::Album] += "x";
      if ((i / 10) % 6 == 5) tags[Attribute::Title].clear();
    }
    list.append(pending(path, tags, convert));
    if (i == 150) list.swap(2, list.count() - 1); // TRACK003 now among the new entries
  }

  // The plain walk, removing as it goes.
  TrackList walked = list;
  std::vector<SkippedDuplicate> expected;
  {
    DuplicateFinder finder(session);
    for (std::size_t i = first; i < walked.count();) {
      const TrackEntry &e = walked.at(i);
      const auto found = e.isPending() ? walkFind(finder, walked, e, i, nullptr) : std::nullopt;
      if (!found) {
        ++i;
        continue;
      }
      expected.push_back({e.caption, walked.at(found->index).caption, found->onPlayer});
      walked.removeAt(i);
    }
  }
  DuplicateFinder finder(session);
  TrackList indexed = list;
  const auto skipped = RemoveDuplicates(indexed, first, finder);
  EXPECT_EQ(captions(indexed), captions(walked));
  ASSERT_EQ(skipped.size(), expected.size());
  std::size_t onPlayer = 0, inList = 0;
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    SCOPED_TRACE(skipped[i].source);
    EXPECT_EQ(skipped[i].source, expected[i].source);
    EXPECT_EQ(skipped[i].existing, expected[i].existing);
    EXPECT_EQ(skipped[i].onPlayer, expected[i].onPlayer);
    (skipped[i].onPlayer ? onPlayer : inList) += 1;
  }
  // Every kind of answer came up.
  EXPECT_GT(onPlayer, 20u);
  EXPECT_GT(inList, 20u);
  EXPECT_GT(indexed.count(), first + 50);

  // The sync plan's questions: every source against the player, each track taken once found.
  std::vector<bool> walkTaken(list.count(), false), indexTaken(list.count(), false);
  DuplicateFinder walker(session);
  DuplicateIndex index(finder, list, 0);
  for (std::size_t s = first; s < list.count(); ++s) {
    const auto a = walkFind(walker, list, list.at(s), 0, &walkTaken);
    const auto b = index.find(list.at(s), &indexTaken);
    ASSERT_EQ(a.has_value(), b.has_value()) << list.at(s).caption;
    if (!a) continue;
    EXPECT_EQ(a->index, b->index) << list.at(s).caption;
    walkTaken[a->index] = indexTaken[b->index] = true;
  }
  // Every track is taken in the end: TRACK003 once TRACK001 was, TRACK005 (the bytes of neither)
  // by a converted source with their tags once both were.
  std::set<std::string> taken;
  for (std::size_t i = 0; i < list.count(); ++i)
    if (indexTaken[i]) taken.insert(list.at(i).caption);
  EXPECT_EQ(taken.size(), 5u);
}

// Ctrl-C in the long phases of an add or a sync: each stops at once with what it has, and says
// so where its caller cannot tell.
TEST(Duplicates, LongPhasesStopOnceCancelled) {
  World w({"lame-cbr128.mp3"});
  const std::string a = w.source("a.mp3", "lame-vbr.mp3");
  std::string lines;
  for (int i = 0; i < 50; ++i)
    lines += "a.mp3\n";
  writeBytes(w.pc + "/list.m3u", lines);
  std::atomic<bool> cancel{false};

  EXPECT_EQ(ExpandDroppedFiles({w.pc + "/list.m3u"}, w.drives, nullptr, &cancel).size(), 50u);
  const SyncSources read = ReadSyncSources({w.pc}, w.drives, &cancel);
  EXPECT_FALSE(read.cancelled);
  EXPECT_EQ(read.entries.size(), 1u);
  PlayerSession session(w.root);
  TrackList list;
  session.Refresh(list);
  AddPendingTracks(list, std::vector<std::string>(50, a));
  DuplicateFinder finder(session);
  TrackList copy = list;
  EXPECT_EQ(RemoveDuplicates(copy, 1, finder, &cancel).size(), 49u);

  cancel = true;
  EXPECT_TRUE(ExpandDroppedFiles({w.pc + "/list.m3u"}, w.drives, nullptr, &cancel).empty());
  const SyncSources stopped = ReadSyncSources({w.pc}, w.drives, &cancel);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_TRUE(stopped.entries.empty());
  EXPECT_TRUE(RemoveDuplicates(list, 1, finder, &cancel).empty());
  EXPECT_EQ(list.count(), 51u);
}
