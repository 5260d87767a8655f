/*
 * Runs the delete command, Button3Click, on selected list entries and checks when it asks first,
 * what the question says and what each answer leaves in the list and on disk. A helper writes a
 * player folder and a settings file that chooses drive d, then opens the window, so the tracks are
 * listed from the start. Most cases answer through the fixture's askKill hook; one clears the hook
 * to reach the real message box. The last test looks only at the texts of Qt's standard buttons.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/Player.h"

using namespace storage;

namespace {

// A player holding TRACK001.MP3 to TRACK00n.MP3 titled "Song 1" to "Song n", all listed.
void fillPlayer(const FormFixture &f, int n) {
  std::filesystem::create_directories(f.player + "/MUSIC");
  std::string playlist = std::to_string(n) + "\n";
  for (int i = 1; i <= n; ++i) {
    // The fixed "00" prefix keeps the three-digit names right only for n up to 9.
    const std::string name = "TRACK00" + std::to_string(i) + ".MP3";
    writeBytes(f.player + "/MUSIC/" + name, "not audio");
    playlist += name + "\n";
  }
  writeBytes(f.player + "/R2.OR", playlist);
}

std::unique_ptr<TForm1> openOnPlayer(FormFixture &f, int tracks) {
  fillPlayer(f, tracks);
  writeBytes(f.settings, "[Drive]\nDrive=d\n");
  auto form = f.open();
  // The files hold no tags, so the titles the question will quote are set on the entries here.
  for (std::size_t i = 0; i < form->Tracks.count(); ++i)
    form->Tracks.setAttribute(i, Attribute::Title, "Song " + std::to_string(i + 1));
  return form;
}

TrackEntry pending(const std::string &path) {
  TrackEntry e;
  e.caption = path;
  e.attributes[Attribute::Status] = std::string(kPendingWord);
  return e;
}

} // namespace

TEST(KillQuestion, AsksWithTheCountAndTheFirstTitlesAndNoKeepsEverything) {
  FormFixture f;
  auto form = openOnPlayer(f, 7);
  form->Tracks.append(pending(f.home / "waiting.mp3"));
  for (std::size_t i = 0; i < form->Tracks.count(); ++i)
    form->Tracks.setSelected(i, true);
  // The hook reads killAnswer when the question is asked, so it can change while the window is
  // open.
  f.killAnswer = false;
  form->Button3Click();
  ASSERT_EQ(f.killQuestions.size(), 1);
  // Eight entries are selected but the Pending one is not counted: 7 on the player, five titles
  // named, 7 - 5 = 2 left for the last line.
  EXPECT_EQ(f.killQuestions[0],
            QString::fromUtf8("7 曲をプレイヤーから削除しますか?\n\nSong 1\nSong "
                              "2\nSong 3\nSong 4\nSong 5\nほか 2 曲"));
  EXPECT_EQ(form->Tracks.count(), 8u); // not even the Pending entry went
  EXPECT_TRUE(std::filesystem::exists(f.player + "/MUSIC/TRACK001.MP3"));

  f.killAnswer = true;
  form->Button3Click();
  EXPECT_EQ(f.killQuestions.size(), 2);
  EXPECT_EQ(form->Tracks.count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(f.player + "/MUSIC/TRACK007.MP3"));
}

TEST(KillQuestion, PendingEntriesGoWithoutAQuestion) {
  FormFixture f;
  auto form = openOnPlayer(f, 1);
  form->Tracks.append(pending(f.home / "a.mp3"));
  form->Tracks.append(pending(f.home / "b.mp3"));
  // Row 0 is the track on the player; rows 1 and 2 are the Pending ones.
  form->Tracks.setSelected(1, true);
  form->Tracks.setSelected(2, true);
  form->Button3Click();
  EXPECT_TRUE(f.killQuestions.isEmpty());
  ASSERT_EQ(form->Tracks.count(), 1u);
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK001.MP3");
}

TEST(KillQuestion, TheSettingTurnsItOffAndTheBoxTurnsTheSettingOff) {
  // Stored off: no question, and it stays off at close.
  {
    FormFixture f;
    auto form = openOnPlayer(f, 2);
    // Written after openOnPlayer, which stores its own settings and would overwrite these; the
    // window opened next reads them.
    writeBytes(f.settings, "[Drive]\nDrive=d\n[Mode]\nConfirmKill=0\n");
    form = f.open();
    form->Tracks.setSelected(0, true);
    form->Button3Click();
    EXPECT_TRUE(f.killQuestions.isEmpty());
    EXPECT_EQ(form->Tracks.count(), 1u);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(platform::ProfileFile(f.settings).ReadString("Mode", "ConfirmKill", ""), "0");
  }
  // The real box, answered yes with "do not ask again" ticked: its buttons speak Japanese, the
  // next Kill does not ask, and the close stores the setting off.
  FormFixture f;
  auto form = openOnPlayer(f, 3);
  auto env = f.environment();
  // With no hook the window shows its own message box.
  env.askKill = {};
  form = std::make_unique<TForm1>(env);
  form->show();
  QStringList buttons;
  int boxes = 0;
  QTimer answer;
  answer.setInterval(20);
  // Button3Click does not return while the box is open, so the timer answers it from inside the
  // box's event loop.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box) return;
    ++boxes;
    for (QAbstractButton *b : box->buttons())
      buttons << b->text();
    box->checkBox()->setChecked(true);
    box->button(QMessageBox::Yes)->click();
  });
  answer.start();
  form->Tracks.setSelected(0, true);
  form->Button3Click();
  EXPECT_EQ(boxes, 1);
  // Button order varies with the desktop style, so the texts are sorted before comparing.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QString::fromUtf8("いいえ(&N)"), QString::fromUtf8("はい(&Y)")}));
  ASSERT_EQ(form->Tracks.count(), 2u);
  form->Tracks.setSelected(0, true);
  form->Button3Click();
  // The timer still runs, so a second box would have raised the count to 2.
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(form->Tracks.count(), 1u);
  ASSERT_TRUE(form->close());
  EXPECT_EQ(platform::ProfileFile(f.settings).ReadString("Mode", "ConfirmKill", ""), "0");
}

TEST(JapaneseQt, StandardButtonsSpeakJapanese) {
  QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("キャンセル"));
  EXPECT_EQ(box.button(QDialogButtonBox::Save)->text(), QString::fromUtf8("保存"));
}
