// Habits of desktop tools: the keyboard focus follows a moved block, a stored place off every
// screen is brought back, long drive names differ at their ends, the capacity bar tells no
// player from a full one, and the core's reasons are shown in the window's words.
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "app/OutcomeText.h"
#include "support/Mp3Frames.h"

using namespace storage;

namespace {

TrackEntry onPlayer(const std::string &name) {
  TrackEntry e;
  e.caption = name;
  e.attributes[Attribute::Status] = std::string(kOnPlayerWord);
  return e;
}

} // namespace

TEST(Habits, FocusMovesWithTheBlockUpAndDown) {
  FormFixture f;
  auto form = f.open();
  form->show();
  for (const char *name : {"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3", "TRACK004.MP3"})
    form->Tracks.append(onPlayer(name));
  form->Tracks.setSelected(2, true);
  form->Tracks.setSelected(3, true);
  form->ListView1->selectionModel()->setCurrentIndex(form->ListModel->index(3, 0),
                                                     QItemSelectionModel::NoUpdate);
  form->Button4Click(); // Up: the block 2-3 goes to 1-2, the focus with it
  EXPECT_EQ(form->Tracks.at(1).caption, "TRACK003.MP3");
  EXPECT_EQ(form->ListView1->currentIndex().row(), 2);
  form->Button5Click(); // Down: back, and the focus too
  EXPECT_EQ(form->ListView1->currentIndex().row(), 3);
  form->Button5Click(); // at the bottom already: nothing moves, the focus stays
  EXPECT_EQ(form->Tracks.at(3).caption, "TRACK004.MP3");
  EXPECT_EQ(form->ListView1->currentIndex().row(), 3);
}

TEST(Habits, StoredPlaceOffEveryScreenIsBroughtBack) {
  FormFixture f;
  writeBytes(f.settings, "[Form]\nLeft=9000\nTop=-4000\n");
  auto form = f.open();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(room.contains(form->pos())) << form->pos().x() << "," << form->pos().y();
  // A place on the screen stays as it is.
  writeBytes(f.settings, "[Form]\nLeft=30\nTop=40\n");
  EXPECT_EQ(f.open()->pos(), QPoint(30, 40));
}

TEST(Habits, LongDriveNamesDifferAtTheirEnds) {
  FormFixture f;
  const std::string a = f.home / "a-very-long-folder-name-for-players/first";
  const std::string b = f.home / "a-very-long-folder-name-for-players/second";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  FormEnvironment env = f.environment();
  env.volumes = std::vector<platform::Volume>{{"/", "", "ext4"}, {a, "", "vfat"}, {b, "", "vfat"}};
  TForm1 form(env);
  form.show();
  form.DriveComboBox1->SetDrive('d');
  const QString first = form.DriveComboBox1->shownText();
  form.DriveComboBox1->SetDrive('e');
  const QString second = form.DriveComboBox1->shownText();
  EXPECT_TRUE(first.contains(QChar(0x2026))) << first.toStdString(); // cut, in the middle
  EXPECT_TRUE(first.endsWith("first")) << first.toStdString();
  EXPECT_TRUE(second.endsWith("second")) << second.toStdString();
}

TEST(Habits, CapacityBarTellsNoPlayerFromAFullOne) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->UpdateCapacity(); // no drive chosen: no player
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_TRUE(form->ProgressBar1->toolTip().contains(QString::fromUtf8("見つからない")));
  form->DriveComboBox1->SetDrive('d');
  form->UpdateCapacity();
  EXPECT_FALSE(form->ProgressBar1->toolTip().contains(QString::fromUtf8("容量オーヴァ")));
  EXPECT_TRUE(form->ProgressBar1->toolTip().startsWith(QString::fromUtf8("空き ")));
}

TEST(Habits, CoreReasonsInTheWindowsWords) {
  const std::pair<const char *, const char *> cases[] = {
      {"cannot be created: Read-only file system", "作れません: Read-only file system"},
      {"its record cannot be written: No space left on device",
       "情報ファイルを書き込めません: No space left on device"},
      {"not audio", "音声ファイルではありません"},
      {"something else", "something else"},
  };
  for (const auto &[core, shown] : cases)
    EXPECT_EQ(ReasonText(core), QString::fromUtf8(shown)) << core;
}
