#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "app/LabelPreview.h"
#include "platform/File.h"
#include "storage/Player.h"

using namespace storage;

// The window with every part in use (a list read from the player and Pending entries, a
// selection, the preview, the menu), then closed and destroyed. The controls go before the
// list, the drive table and the model they use; the AddressSanitizer build of this test (see
// CMakeLists.txt) finds any control that touches them afterwards.
TEST(Lifetime, CloseAndDestroyWithEveryPartInUse) {
  for (bool closeFirst : {true, false}) {
    FormFixture f;
    std::filesystem::create_directories(f.player + "/MUSIC");
    writeBytes(f.player + "/MUSIC/TRACK001.MP3", "not audio");
    writeBytes(f.player + "/R2.OR", "1\nTRACK001.MP3\n");
    writeBytes(f.settings, "[Drive]\nDrive=d\n");
    auto form = f.open();
    form->show();
    TrackEntry waiting;
    waiting.caption = f.home / "a.mp3";
    waiting.attributes[Attribute::Status] = std::string(kPendingWord);
    form->Tracks.append(waiting);
    form->Tracks.setSelected(0, true);
    form->Tracks.setSelected(1, true);
    form->LabelPreview1Click();
    form->ListView1ContextPopup({});
    ASSERT_EQ(form->Tracks.count(), 2u);
    // Every control hangs below the one client widget, which the window's members outlive.
    const auto direct = form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(direct.size(), 1);
    EXPECT_TRUE(direct[0]->isAncestorOf(form->ListView1));
    EXPECT_TRUE(direct[0]->isAncestorOf(form->DriveComboBox1));

    QPointer<QWidget> view = form->ListView1, drives = form->DriveComboBox1;
    QPointer<QWidget> preview = form->LabelPreviewWindow, menu = form->PopupMenu1;
    if (closeFirst) {
      EXPECT_TRUE(form->close());
    }
    form.reset();
    EXPECT_TRUE(view.isNull() && drives.isNull() && preview.isNull() && menu.isNull());
    EXPECT_TRUE(f.messages.isEmpty());
  }
}
