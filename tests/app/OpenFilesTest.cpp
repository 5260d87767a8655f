#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/Mp3Frames.h"
#include "FormFixture.h"

// Files given on the command line or by another r2or become pending entries as a drop of them
// does; those given while a Write copies are not lost but added once it has ended.
TEST(OpenFiles, AddedLikeADropAndKeptUntilAWriteEnds) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  const std::string big = f.home / "big.mp3";
  writeBytes(big, fixture::mp3Bytes(4 * 1024 * 1024));
  const std::string late = f.home / "late song.mp3";
  writeBytes(late, fixture::mp3Bytes(4170));
  writeBytes(f.home / "list.m3u", "late song.mp3\n");

  form->OpenFiles({big, f.home / "missing.mp3"});
  ASSERT_EQ(form->Tracks.count(), 1u);
  EXPECT_EQ(form->Tracks.at(0).caption, big);

  bool duringWrite = false;
  QTimer::singleShot(0, form.get(), [&] {
    duringWrite = !form->Button2->isEnabled(); // runs from the Write's event processing
    form->OpenFiles({f.home / "list.m3u"});
  });
  form->Button2Click();
  EXPECT_TRUE(duringWrite);
  for (int i = 0; i < 50 && form->Tracks.count() < 2; ++i)
    QTest::qWait(20);
  ASSERT_EQ(form->Tracks.count(), 2u);
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK001.MP3");
  EXPECT_EQ(form->Tracks.at(1).caption, late);
  EXPECT_TRUE(form->Tracks.at(1).isPending());
}
