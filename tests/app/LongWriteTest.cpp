#include <QProgressDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"

using namespace storage;

// While Write copies, a modal progress dialog is up, the window takes no command and ignores a
// close; afterwards the window works as before.
TEST(LongWrite, ProgressDialogAndNoCloseMeanwhile) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  const std::string source = f.home / "big.mp3";
  writeBytes(source, std::string(12 * 1024 * 1024, '\0'));
  TrackEntry entry;
  entry.caption = source;
  entry.attributes[Attribute::Status] = std::string(kPendingWord);
  form->Tracks.append(entry);

  bool closed = true, dialogShown = false, modal = false;
  QString text;
  QTimer::singleShot(0, form.get(), [&] {
    // Runs inside the Write, from the progress dialog's event processing.
    auto *dialog = form->findChild<QProgressDialog *>();
    dialogShown = dialog && dialog->isVisible();
    modal = dialog && dialog->windowModality() == Qt::ApplicationModal;
    if (dialog) text = dialog->labelText();
    closed = form->close();
    form->Button1Click(); // a Refresh asked for meanwhile does nothing
  });
  form->Button2Click();
  EXPECT_TRUE(dialogShown);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("1 / 1 曲目を転送中"))) << text.toStdString();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(form->Tracks.count(), 1u);
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK001.MP3");
  EXPECT_EQ(form->findChild<QProgressDialog *>(), nullptr);
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->close());
}

// Cancel in the progress dialog stops after the file in flight: that file is written and
// listed, the others stay Pending.
TEST(LongWrite, CancelStopsAfterTheFileInFlight) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  for (int i = 0; i < 3; ++i) {
    const std::string source = f.home / ("song" + std::to_string(i) + ".mp3");
    writeBytes(source, std::string(9 * 1024 * 1024, static_cast<char>('a' + i)));
    TrackEntry entry;
    entry.caption = source;
    entry.attributes[Attribute::Status] = std::string(kPendingWord);
    form->Tracks.append(entry);
  }
  bool pressed = false;
  QTimer::singleShot(0, form.get(), [&] {
    auto *dialog = form->findChild<QProgressDialog *>();
    if (!dialog) return;
    pressed = true;
    dialog->cancel();
  });
  form->Button2Click();
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(form->Tracks.at(0).isPending());
  EXPECT_TRUE(form->Tracks.at(1).isPending());
  EXPECT_TRUE(form->Tracks.at(2).isPending());
  EXPECT_EQ(platform::readFile(f.player + "/R2.OR", 100).value_or(""), "1\nTRACK001.MP3\n");
  EXPECT_TRUE(f.messages.isEmpty()); // a cancel is no failure
  EXPECT_EQ(form->Label2->text(),
            QString::fromUtf8("中止しました。1 曲を書き込み、2 曲は未転送のままです"));
}
