// Pending entries and an unwritten order are the user's work: the window asks before a command
// drops them, and DirectWriteMode writes them even when another program changed the player.
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/Playlist.h"
#include "support/Mp3Frames.h"

using namespace storage;

namespace {

std::string song(const std::string &path, std::size_t size) {
  writeBytes(path, fixture::mp3Bytes(size));
  return path;
}

// A player with `n` tracks of different sizes.
void makePlayer(const FormFixture &f, int n) {
  std::filesystem::create_directories(f.player + "/MUSIC");
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) {
    names.push_back(TrackName(i));
    song(f.player + "/MUSIC/" + names.back(), 4000 + std::size_t(i) * 100);
  }
  writeBytes(f.player + "/R2.OR", PlaylistBytes(names));
}

std::string playlist(const FormFixture &f) {
  return platform::readFile(f.player + "/R2.OR", 1000).value_or("");
}

} // namespace

TEST(UnwrittenWork, RefreshCloseAndAnotherDriveAskFirst) {
  struct Case {
    const char *name;
    bool pending, reorder;
    const char *asked; // what the question names; empty: none is asked
  };
  const Case cases[] = {
      {"nothing unwritten", false, false, ""},
      {"a pending entry", true, false, "未転送の 1 曲"},
      {"an order not written", false, true, "曲順の変更"},
      {"both", true, true, "未転送の 1 曲と曲順の変更"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FormFixture f;
    makePlayer(f, 2);
    writeBytes(f.settings, "[Drive]\nDrive=d\n");
    auto form = f.open();
    form->show();
    ASSERT_EQ(form->Tracks.count(), 2u);
    if (c.pending) form->OpenFiles({song(f.home / "new.mp3", 9000)});
    if (c.reorder) {
      form->Tracks.setSelected(1, true);
      form->Button4Click();
    }
    const std::size_t rows = form->Tracks.count();

    // いいえ keeps everything, at Refresh and at close.
    f.answer = false;
    form->Button1Click();
    EXPECT_EQ(form->Tracks.count(), rows);
    EXPECT_FALSE(!form->close() && !*c.asked) << "a close with nothing unwritten is not refused";
    if (*c.asked) {
      EXPECT_TRUE(form->isVisible());
      ASSERT_EQ(f.questions.size(), 2);
      EXPECT_TRUE(f.questions[0].startsWith(QString::fromUtf8(c.asked)))
          << f.questions[0].toStdString();
      EXPECT_TRUE(f.questions[0].endsWith(QString::fromUtf8("読み直しますか?")));
      EXPECT_TRUE(f.questions[1].endsWith(QString::fromUtf8("閉じますか?")));
      // はい reads the player again.
      f.answer = true;
      form->Button1Click();
      EXPECT_EQ(form->Tracks.count(), 2u);
      EXPECT_EQ(form->Tracks.at(0).caption, "TRACK001.MP3");
    } else {
      EXPECT_TRUE(f.questions.isEmpty());
    }
    EXPECT_EQ(playlist(f), PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3"})); // never written
  }
}

TEST(UnwrittenWork, AnotherDriveKeepsThePendingEntriesAndAsksForAnOrder) {
  FormFixture f;
  makePlayer(f, 2);
  const std::string other = f.home / "zother"; // after PLAYER: the letter e
  std::filesystem::create_directories(other);
  writeBytes(other + "/R2.OR", "0\n");
  FormEnvironment env = f.environment();
  env.volumes->push_back({other, "OTHER", "vfat"});
  writeBytes(f.settings, "[Drive]\nDrive=d\n");
  TForm1 form(env);
  form.show();
  ASSERT_EQ(form.Tracks.count(), 2u);
  const std::string added = song(f.home / "new.mp3", 9000);
  form.OpenFiles({added});
  const int otherItem = form.DriveComboBox1->findData(QVariant(int('e')));
  ASSERT_GE(otherItem, 0);

  // Only Pending entries: no question; the list is the other drive's, with them after it.
  form.DriveComboBox1->setCurrentIndex(otherItem);
  emit form.DriveComboBox1->activated(otherItem);
  EXPECT_TRUE(f.questions.isEmpty());
  EXPECT_EQ(form.TargetDriveLetter(), 'e');
  ASSERT_EQ(form.Tracks.count(), 1u);
  EXPECT_EQ(form.Tracks.at(0).caption, added);

  // Back on d with an order not written: いいえ keeps drive d and its order.
  form.DriveComboBox1->SetDrive('d');
  form.Button1Click(); // asks for the Pending entry, and is told yes
  ASSERT_EQ(form.Tracks.count(), 2u);
  form.Tracks.setSelected(1, true);
  form.Button4Click();
  f.answer = false;
  form.DriveComboBox1->setCurrentIndex(otherItem);
  emit form.DriveComboBox1->activated(otherItem);
  ASSERT_EQ(f.questions.size(), 2); // the Refresh's and this one
  EXPECT_TRUE(f.questions[1].contains(QString::fromUtf8("ドライブを変えると失われます")));
  EXPECT_EQ(form.TargetDriveLetter(), 'd');
  EXPECT_EQ(form.Tracks.at(0).caption, "TRACK002.MP3");
}

TEST(UnwrittenWork, DirectWriteModeWritesAgainAfterAnotherProgramChangedThePlayer) {
  FormFixture f;
  makePlayer(f, 1);
  writeBytes(f.settings, "[Drive]\nDrive=d\n[Mode]\nDirectWriteMode=1\n");
  auto form = f.open();
  form->show();
  ASSERT_EQ(form->Tracks.count(), 1u);

  // Another program adds a track meanwhile; the next file dropped is written all the same, after
  // the player's list was read again, and the line says so.
  song(f.player + "/MUSIC/TRACK002.MP3", 5000);
  writeBytes(f.player + "/R2.OR", PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3"}));
  form->OpenFiles({song(f.home / "new.mp3", 9000)});
  EXPECT_EQ(playlist(f), PlaylistBytes({"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
  EXPECT_EQ(form->Tracks.count(), 3u);
  EXPECT_TRUE(form->Label2->text().contains(QString::fromUtf8("読み直してから書き込みました")))
      << form->Label2->text().toStdString();
  EXPECT_FALSE(form->Label2->text().contains("Write"));

  // Three files in one drop, all written: one summary for the three.
  form->OpenFiles(
      {song(f.home / "a.mp3", 9100), song(f.home / "b.mp3", 9200), song(f.home / "c.mp3", 9300)});
  EXPECT_EQ(form->Tracks.count(), 6u);
  EXPECT_EQ(form->StatusBar1->currentMessage(), QString::fromUtf8("3 曲を書き込みました"));
  // A Write that did all it was asked leaves no older warning behind.
  EXPECT_EQ(form->Label2->text(), utf8(kMessageWritable));
}

TEST(UnwrittenWork, SettingsAreSavedWhenTheyChange) {
  FormFixture f;
  auto form = f.open();
  form->show();
  EXPECT_FALSE(std::filesystem::exists(f.settings)); // start-up writes nothing
  form->Edit1->setText(QStringLiteral("%4 / %1"));
  form->CheckBox3->setChecked(true);
  form->ListView1->setColumnWidth(0, 234);
  QTest::qWait(600);
  platform::ProfileFile ini(f.settings);
  EXPECT_EQ(ini.ReadString("Label", "Format", ""), "%4 / %1");
  EXPECT_EQ(ini.ReadString("Mode", "UpSideDownMode", ""), "1");
  EXPECT_EQ(ini.ReadString("Form", "Columns", "").substr(0, 4), "234,");
  // And the next start takes the column width back.
  form.reset();
  auto again = f.open();
  EXPECT_EQ(again->ListView1->columnWidth(0), 234);
}
