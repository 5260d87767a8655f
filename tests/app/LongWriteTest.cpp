#include <QProgressDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include "FormFixture.h"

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
