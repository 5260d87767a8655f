// The window in a program whose label renderer cannot be opened (this test program is built in
// a folder without the modules): a Write would put records with empty labels on the player, so
// it refuses, names the renderer and the reason, and the entry stays Pending.

#include <filesystem>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/label/LabelRaster.h"
#include "support/Mp3Frames.h"

namespace fs = std::filesystem;

TEST(NoLabelRenderer, WriteRefusesAndSaysWhy) {
  ASSERT_NE(platform::labelRendererError(), "") << "this program must not find r2or_label.so";
  FormFixture f;
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  form->Button1Click();
  writeBytes(f.home / "new.mp3", fixture::mp3Bytes(4170, 'n'));
  form->AddTrackFile(f.home / "new.mp3");
  ASSERT_EQ(form->Tracks.count(), 1u);

  form->Button2Click();
  EXPECT_TRUE(form->Tracks.at(0).isPending());
  for (const char *written : {"R2.OR", "MUSIC/TRACK001.MP3", "INFO/TRACK001.MP3"})
    EXPECT_FALSE(fs::exists(f.player + "/" + written)) << written;
  const std::string why = "the label renderer r2or_label.so cannot be opened: not found in ";
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_TRUE(f.messages[0].contains(QString::fromStdString(why))) << f.messages[0].toStdString();
  EXPECT_TRUE(form->Label2->text().contains(QString::fromStdString(why)))
      << form->Label2->text().toStdString();
}
