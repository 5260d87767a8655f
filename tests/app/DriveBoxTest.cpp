// The drive box as mounts come and go: letters that stay, the chosen drive shown as not mounted
// while its volume is away, no rebuild under an open list, the full mount point in tooltips.

#include <QAbstractItemView>
#include <QTest>

#include <gtest/gtest.h>

#include "FormFixture.h"

namespace {

QStringList itemTexts(const QComboBox &box) {
  QStringList texts;
  for (int i = 0; i < box.count(); ++i)
    texts << box.itemText(i);
  return texts;
}

const platform::Volume root{"/", "", "ext4"};

} // namespace

TEST(DriveBox, ChosenDriveWaitsForItsVolume) {
  FormFixture f;
  const platform::Volume player{f.player, "PLAYER", "vfat"};
  const platform::Volume stick{f.home / "STICK", "STICK", "vfat"};
  auto form = f.open();
  auto *box = form->DriveComboBox1;
  box->SetDrive('d');
  const QString shown = QString::fromStdString("d: [PLAYER] " + f.player);
  EXPECT_EQ(box->currentText(), shown);

  // Unplugged: the box still names d, as not mounted, and there is no player folder.
  form->VolumesChanged({root});
  EXPECT_EQ(box->currentText(), QString::fromStdString("d: (未接続) [PLAYER] " + f.player));
  EXPECT_EQ(form->TargetDriveLetter(), 'd');
  EXPECT_EQ(form->PlayerRoot(), "");
  EXPECT_NE(box->toolTip().indexOf(QString::fromUtf8("未接続")), -1);

  // Another volume plugged in meanwhile takes the next letter; the choice stays.
  form->VolumesChanged({root, stick});
  EXPECT_EQ(itemTexts(*box),
            (QStringList{"c: /", QString::fromStdString("d: (未接続) [PLAYER] " + f.player),
                         QString::fromStdString("e: [STICK] " + stick.mountPoint),
                         QString::fromUtf8("フォルダを選択…")}));
  EXPECT_EQ(form->TargetDriveLetter(), 'd');

  // Back: the same letter and folder.
  form->VolumesChanged({root, stick, player});
  EXPECT_EQ(box->currentText(), shown);
  EXPECT_EQ(form->PlayerRoot(), f.player);

  // Choosing another drive while one is away takes the away one off the list.
  form->VolumesChanged({root, stick});
  box->SetDrive('e');
  EXPECT_EQ(itemTexts(*box),
            (QStringList{"c: /", QString::fromStdString("e: [STICK] " + stick.mountPoint),
                         QString::fromUtf8("フォルダを選択…")}));
}

TEST(DriveBox, ItemsAreNotRebuiltWhileTheListIsOpen) {
  FormFixture f;
  auto form = f.open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto *box = form->DriveComboBox1;
  box->SetDrive('d');
  const QStringList before = itemTexts(*box);
  box->showPopup();
  ASSERT_TRUE(box->popupOpen());

  form->VolumesChanged({root, {f.player, "PLAYER", "vfat"}, {f.home / "STICK", "STICK", "vfat"}});
  EXPECT_EQ(itemTexts(*box), before);
  EXPECT_EQ(box->currentText(), before[1]);

  box->hidePopup();
  EXPECT_FALSE(box->popupOpen());
  QTest::qWait(20); // the change is applied once the list has closed
  EXPECT_EQ(box->count(), before.size() + 1);
  EXPECT_EQ(box->itemText(2), QString::fromStdString("e: [STICK] " + f.home / "STICK"));
  EXPECT_EQ(box->currentText(), before[1]); // the chosen drive is still chosen
}

TEST(DriveBox, TooltipsHoldTheFullMountPointAndLabel) {
  FormFixture f;
  const std::string deep = f.home / "a/very/long/path/that/the/narrow/box/cuts/off/PLAYER";
  TForm1 form(f.environment(deep));
  auto *box = form.DriveComboBox1;
  box->SetDrive('d');
  const int at = box->findData(QVariant(int('d')));
  ASSERT_GE(at, 0);
  const QString tip = box->itemData(at, Qt::ToolTipRole).toString();
  EXPECT_EQ(tip, QString::fromStdString(deep) + QString::fromUtf8("\nラベル: PLAYER"));
  EXPECT_EQ(box->toolTip(), tip); // the closed box shows the chosen item's tooltip
  EXPECT_EQ(box->itemData(box->findData(QVariant(int('c'))), Qt::ToolTipRole).toString(), "/");
}

TEST(DriveBox, BoundLetterOfAPlayerPluggedInLater) {
  FormFixture f;
  // An earlier session bound p to the player, which is not plugged in at start-up; its mount
  // point does not exist yet.
  const std::string mountPoint = f.home / "media/PLAYER";
  writeBytes(f.settings, "[Drive]\nDrive=p\nFolder=" + platform::fileUri(mountPoint) + "\n");
  FormEnvironment env = f.environment();
  env.volumes = std::vector<platform::Volume>{root};
  TForm1 form(env);
  EXPECT_EQ(form.DriveComboBox1->currentText(),
            QString::fromStdString("p: (未接続) " + mountPoint));
  EXPECT_EQ(form.PlayerRoot(), "");

  std::filesystem::create_directories(mountPoint);
  form.VolumesChanged({root, {mountPoint, "PLAYER", "vfat"}});
  EXPECT_EQ(form.DriveComboBox1->currentText(),
            QString::fromStdString("p: [PLAYER] " + mountPoint));
  EXPECT_EQ(form.PlayerRoot(), mountPoint);
}
