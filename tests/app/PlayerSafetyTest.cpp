// The window over a player that changes, is held by another program, is read-only or full:
// nothing is written from a stale list, every failure is shown, and the entries stay Pending.

#include <cstdlib>
#include <filesystem>

#include <QTimer>

#include <gtest/gtest.h>

#include "support/Mp3Frames.h"
#include "FormFixture.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/ProfileFile.h"
#include "platform/ScopeGuard.h"
#include "storage/TrackList.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string &path) {
  return platform::readFile(path, 1 << 20).value_or("<missing>");
}

void makeTracks(const std::string &root, const std::vector<std::string> &names) {
  fs::create_directories(root + "/MUSIC");
  fs::create_directories(root + "/INFO");
  std::string playlist = std::to_string(names.size()) + "\n";
  for (const auto &n : names) {
    writeBytes(root + "/MUSIC/" + n, "audio " + n);
    writeBytes(root + "/INFO/" + n, std::string(1024, 'i'));
    playlist += n + "\n";
  }
  writeBytes(root + "/R2.OR", playlist);
}

// The window over the test player holding TRACK001.MP3, its list read.
std::unique_ptr<TForm1> openOnOneTrack(const FormFixture &f) {
  makeTracks(f.player, {"TRACK001.MP3"});
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  form->Button1Click();
  return form;
}

} // namespace

TEST(PlayerSafety, StaleListIsNotWrittenAndPendingEntriesStay) {
  FormFixture f;
  auto form = openOnOneTrack(f);
  writeBytes(f.home / "new.mp3", fixture::mp3Bytes(4170, 'n'));
  form->AddTrackFile(f.home / "new.mp3");

  makeTracks(f.player, {"TRACK001.MP3", "TRACK002.MP3"}); // another program wrote meanwhile
  form->Button2Click();
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  ASSERT_EQ(form->Tracks.count(), 3u);
  EXPECT_EQ(form->Tracks.at(1).caption, "TRACK002.MP3");
  EXPECT_TRUE(form->Tracks.at(2).isPending());
  EXPECT_TRUE(form->Label2->text().contains(QString::fromUtf8("変わっていました")))
      << form->Label2->text().toStdString();
  EXPECT_TRUE(f.messages.isEmpty()); // the message line says it; no box

  form->Button2Click(); // pressed again: now it goes
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
}

TEST(PlayerSafety, PlayerHeldElsewhereIsWaitedForThenLeftAlone) {
  FormFixture f;
  auto form = openOnOneTrack(f);
  form->Tracks.setSelected(0, true);
  platform::Folder other;
  ASSERT_TRUE(other.open(f.player).ok());
  ASSERT_TRUE(other.tryLock().ok());

  form->lockWait = std::chrono::milliseconds(300);
  int ticks = 0;
  QString shownWhileWaiting;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    shownWhileWaiting = form->Label2->text();
  });
  timer.start(20);
  form->Button3Click();
  timer.stop();
  EXPECT_GT(ticks, 3) << "the window handles its events while it waits";
  EXPECT_EQ(shownWhileWaiting, QString::fromUtf8("プレイヤーを待っています…"));
  EXPECT_EQ(form->Label2->text(), QString::fromUtf8("プレイヤーは他のプログラムが使用中です"));
  EXPECT_EQ(form->Tracks.count(), 1u);
  EXPECT_TRUE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
  EXPECT_EQ(f.messages.size(), 1);
}

TEST(PlayerSafety, ReadOnlyAndFullPlayersShowTheFailureAndKeepEntriesPending) {
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "full");
    TmpfsMount player("size=256k");
    if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    FormFixture f;
    makeTracks(player.root(), {"TRACK001.MP3"});
    TForm1 form(f.environment(player.root()));
    form.DriveComboBox1->SetDrive('d');
    form.Button1Click();
    const std::string big = f.home / "big.mp3";
    writeBytes(big, fixture::mp3Bytes(readOnly ? 5000 : 200000, 'b'));
    form.AddTrackFile(big);
    // Another program takes the room after the fit check.
    writeBytes(player / "filler", std::string(readOnly ? 0 : 80000, 'f'));
    if (readOnly) {
      ASSERT_TRUE(player.setReadOnly(true));
    }
    form.Button2Click();
    if (readOnly) player.setReadOnly(false);
    EXPECT_TRUE(form.Tracks.at(1).isPending());
    EXPECT_EQ(readAll(player / "R2.OR"), "1\nTRACK001.MP3\n");
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].contains("big.mp3")) << f.messages[0].toStdString();
    EXPECT_NE(form.Label2->text(), QString::fromUtf8("書き込めるような…"));
    EXPECT_NE(form.Label2->text(), QString::fromUtf8("書き込めそうな…"));
  }
}

// A read-only player is told at Refresh, with Write disabled, not only when a Write fails.
TEST(PlayerSafety, ReadOnlyPlayerIsToldAtRefresh) {
  TmpfsMount player("size=256k");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  FormFixture f;
  makeTracks(player.root(), {"TRACK001.MP3"});
  ASSERT_TRUE(player.setReadOnly(true));
  TForm1 form(f.environment(player.root()));
  form.DriveComboBox1->SetDrive('d');
  form.Button1Click();
  EXPECT_EQ(form.Label2->text(), QString::fromUtf8("プレイヤーは読み込み専用のため書き込めません"));
  EXPECT_FALSE(form.Button2->isEnabled());
  player.setReadOnly(false);
}

TEST(PlayerSafety, CleanAsksWithTheCountAndTheSize) {
  FormFixture f;
  makeTracks(f.player, {"TRACK001.MP3"});
  writeBytes(f.player + "/MUSIC/TRACK002.MP3", std::string(2500000, 'x'));
  writeBytes(f.player + "/INFO/TRACK002.MP3", std::string(1024, 'i'));
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  form->Button1Click();
  EXPECT_TRUE(form->Label2->text().contains(QString::fromUtf8("プレイリストにないファイルが 2 個")))
      << form->Label2->text().toStdString();

  QStringList &asked = f.questions;
  asked.clear();
  f.answer = false;
  form->CleanClick();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("2 ")) && asked[0].contains("2.5 MB"))
      << asked[0].toStdString();
  EXPECT_TRUE(fs::exists(f.player + "/MUSIC/TRACK002.MP3")); // answered no

  f.answer = true;
  form->CleanClick();
  EXPECT_FALSE(fs::exists(f.player + "/MUSIC/TRACK002.MP3"));
  EXPECT_FALSE(fs::exists(f.player + "/INFO/TRACK002.MP3"));
  EXPECT_TRUE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
}

TEST(PlayerSafety, NoStoredDriveChoosesNoneAndSavesNone) {
  FormFixture f;
  fs::current_path(f.player); // where the program happens to run
  {
    auto form = f.open();
    EXPECT_EQ(form->PlayerRoot(), "");
    writeBytes(f.home / "a.mp3", "a");
    form->AddTrackFile(f.home / "a.mp3");
    form->CheckBox2->setChecked(true); // DirectWriteMode's Write has no drive to go to
    EXPECT_FALSE(fs::exists(f.player + "/R2.OR"));
    form->show();
    ASSERT_TRUE(form->close());
  }
  fs::current_path("/");
  platform::ProfileFile ini(f.settings);
  EXPECT_EQ(ini.ReadString("Drive", "Drive", "<none>"), "<none>");
}

// A playlist that names no track while MUSIC holds some: Clean would empty the player, and the
// question says so before anything goes.
TEST(PlayerSafety, CleanOfAPlayerWhosePlaylistNamesNothingAsksFirst) {
  FormFixture f;
  makeTracks(f.player, {"TRACK001.MP3"});
  writeBytes(f.player + "/R2.OR", "0\n");
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  QStringList &asked = f.questions;
  asked.clear();
  f.answer = false;
  form->CleanClick();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].contains(QString::fromUtf8("プレイリストに曲がありません")))
      << asked[0].toStdString();
  EXPECT_TRUE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
  f.answer = true;
  form->CleanClick();
  EXPECT_FALSE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
}

// A player whose space cannot be measured (a volume of no blocks) can still be written: Write
// is enabled and asks first.
TEST(PlayerSafety, UnmeasurablePlayerIsWrittenAfterAQuestion) {
  FormFixture f;
  if (::mount("tmpfs", f.player.c_str(), "tmpfs", 0, "size=0") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  platform::ScopeGuard unmount([&] { ::umount2(f.player.c_str(), MNT_DETACH); });
  makeTracks(f.player, {});
  writeBytes(f.home / "a.mp3", fixture::mp3Bytes(4170, 'a'));
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  form->Button1Click();
  form->AddTrackFile(f.home / "a.mp3");
  EXPECT_TRUE(form->Button2->isEnabled());
  QStringList &asked = f.questions;
  asked.clear();
  f.answer = false;
  form->Button2Click();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(form->Tracks.at(0).isPending());
  EXPECT_FALSE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
  f.answer = true;
  form->Button2Click();
  EXPECT_FALSE(form->Tracks.at(0).isPending());
  EXPECT_TRUE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
}

// Run under strace with every flock failing (ctest's app_lock_failure): a lock that cannot be
// had for another reason than another program is shown with its reason, never as "in use".
TEST(LockFailure, ReasonIsShownNotAnotherProgram) {
  if (!std::getenv("R2OR_FLOCK_FAILS")) GTEST_SKIP() << "run by app_lock_failure under strace";
  FormFixture f;
  auto form = openOnOneTrack(f);
  form->Tracks.setSelected(0, true);
  form->lockWait = std::chrono::milliseconds(300);
  form->Button3Click();
  const QString shown = form->Label2->text();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("ロックできません"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QString::fromUtf8("使用中"))) << shown.toStdString();
  EXPECT_TRUE(fs::exists(f.player + "/MUSIC/TRACK001.MP3"));
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "1\nTRACK001.MP3\n");
}
