// A user's session with the real window against a player folder, from a first start without a
// settings file to a second start from the file the first one wrote.
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "storage/TrackInfo.h"

using namespace storage;

namespace {

std::string bytesOf(const std::string &path) {
  return platform::readFile(path, 64 << 20).value_or("<missing>");
}

void dropFiles(TForm1 &form, const std::vector<std::string> &paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const auto &p : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  QWidget *target = form.ListView1->viewport();
  QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

// Chooses the drive with that letter in the drive box, as a user picks an item.
void chooseDrive(TForm1 &form, char letter) {
  auto *box = form.DriveComboBox1;
  const int at = box->findData(QVariant(int(letter)));
  ASSERT_GE(at, 0);
  box->setCurrentIndex(at);
  emit box->activated(at);
}

// Selects exactly these rows with the mouse, Ctrl held for the second and later ones.
void selectRows(TForm1 &form, std::initializer_list<int> rows) {
  form.ListView1->clearSelection();
  bool first = true;
  for (int row : rows) {
    const QRect r = form.ListView1->visualRect(form.ListModel->index(row, 1));
    QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton,
                      first ? Qt::NoModifier : Qt::ControlModifier, r.center());
    first = false;
  }
}

std::vector<std::string> captions(const TForm1 &form) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < form.Tracks.count(); ++i)
    out.push_back(form.Tracks.at(i).caption);
  return out;
}

} // namespace

TEST(Scenario, FillThePlayerReorderKillAndStartAgain) {
  FormFixture f;
  const std::string data = R2OR_TEST_DATA;
  const std::string cbr = data + "/lame-cbr128.mp3", vbr = data + "/lame-vbr.mp3",
                    mono = data + "/lame-vbr-mono32k.mp3";
  writeBytes(f.home / "list.m3u", "#EXTM3U\r\n" + vbr + "\r\n" + mono + "\r\n");

  auto form = f.open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  chooseDrive(*form, 'd');
  EXPECT_EQ(form->PlayerRoot(), f.player);
  QTest::mouseClick(form->Button1, Qt::LeftButton); // Refresh an empty player
  EXPECT_EQ(form->Label2->text(), utf8(kMessageWritable));

  dropFiles(*form, {cbr, f.home / "list.m3u"});
  ASSERT_EQ(captions(*form), (std::vector<std::string>{cbr, vbr, mono}));
  EXPECT_TRUE(form->Tracks.at(0).isPending());

  // Move the mono file to the top: two clicks on Up.
  selectRows(*form, {2});
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  ASSERT_EQ(captions(*form), (std::vector<std::string>{mono, cbr, vbr}));
  EXPECT_TRUE(form->Tracks.at(0).selected);
  // Nothing was written: DirectWriteMode is off.
  EXPECT_FALSE(std::filesystem::exists(f.player + "/R2.OR"));

  const TrackAttributes first = form->Tracks.at(0).attributes;
  const LabelSettings label = form->CurrentLabelSettings();
  QTest::mouseClick(form->Button2, Qt::LeftButton); // Write
  ASSERT_EQ(captions(*form),
            (std::vector<std::string>{"TRACK001.MP3", "TRACK002.MP3", "TRACK003.MP3"}));
  EXPECT_EQ(bytesOf(f.player + "/R2.OR"), "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
  EXPECT_EQ(bytesOf(f.player + "/MUSIC/TRACK001.MP3"), bytesOf(mono));
  EXPECT_EQ(bytesOf(f.player + "/MUSIC/TRACK002.MP3"), bytesOf(cbr));
  EXPECT_EQ(bytesOf(f.player + "/MUSIC/TRACK003.MP3"), bytesOf(vbr));
  EXPECT_EQ(bytesOf(f.player + "/INFO/TRACK001.MP3"), BuildTrackInfo(first, label));
  for (int i = 0; i < 3; ++i) {
    TrackAttributes a = form->Tracks.at(i).attributes;
    EXPECT_EQ(bytesOf(f.player + "/INFO/" + form->Tracks.at(i).caption), BuildTrackInfo(a, label))
        << i;
  }
  EXPECT_FALSE(form->Tracks.at(0).attributes[Attribute::Duration].empty());

  // Kill the middle track.
  selectRows(*form, {1});
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  EXPECT_EQ(captions(*form), (std::vector<std::string>{"TRACK001.MP3", "TRACK003.MP3"}));
  EXPECT_EQ(bytesOf(f.player + "/R2.OR"), "2\nTRACK001.MP3\nTRACK003.MP3\n");
  EXPECT_FALSE(std::filesystem::exists(f.player + "/MUSIC/TRACK002.MP3"));
  EXPECT_FALSE(std::filesystem::exists(f.player + "/INFO/TRACK002.MP3"));

  // Refresh reads back what was written, with the attributes read from the copies.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(captions(*form), (std::vector<std::string>{"TRACK001.MP3", "TRACK003.MP3"}));
  EXPECT_EQ(form->Tracks.at(0).attributes[Attribute::Duration], first[Attribute::Duration]);
  EXPECT_EQ(form->Tracks.at(0).attributes[Attribute::Title], "TRACK001"); // the fixture has no tags

  // DirectWriteMode: on writes at once, a reorder reaches the player, off writes once more.
  form->CheckBox2->click();
  EXPECT_TRUE(form->Button2->isHidden());
  selectRows(*form, {1});
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  EXPECT_EQ(bytesOf(f.player + "/R2.OR"), "2\nTRACK003.MP3\nTRACK001.MP3\n");
  form->CheckBox2->click();
  EXPECT_FALSE(form->Button2->isHidden());

  form->move(140, 120);
  ASSERT_TRUE(form->close());
  form.reset();

  // The second start restores the drive and refreshes the list before the window shows.
  auto again = f.open();
  EXPECT_EQ(again->TargetDriveLetter(), 'd');
  EXPECT_EQ(captions(*again), (std::vector<std::string>{"TRACK003.MP3", "TRACK001.MP3"}));
  EXPECT_FALSE(again->CheckBox2->isChecked());
  EXPECT_EQ(again->pos(), QPoint(140, 120));
}
