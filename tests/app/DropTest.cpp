#include <atomic>
#include <chrono>
#include <thread>

#include <QMimeData>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "support/Mp3Frames.h"
#include "platform/File.h"
#include "platform/Folder.h"

using namespace storage;

namespace {

// Drops the files on the list's viewport as a file manager does: enter, move, drop.
void dropFiles(TForm1 &form, const std::vector<std::string> &paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const auto &p : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(p));
  urls << QUrl("https://example.invalid/remote.mp3"); // not a local file: skipped
  data.setUrls(urls);
  QWidget *target = form.ListView1->viewport();
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

std::string fileOf(const std::string &path, std::size_t size) {
  writeBytes(path, fixture::mp3Bytes(size));
  return path;
}

} // namespace

TEST(Drop, DroppedFilesAppearWithTheirTitles) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  const std::string a = fileOf(f.home / "first song.mp3", 4170);
  const std::string b = fileOf(f.home / "second.mp3", 4170);
  writeBytes(f.home / "list.m3u", "second.mp3\n");
  dropFiles(*form, {a, f.home / "list.m3u", f.home / "missing.mp3"});
  ASSERT_EQ(form->Tracks.count(), 2u);
  EXPECT_EQ(form->Tracks.at(0).caption, a);
  EXPECT_EQ(form->Tracks.at(1).caption, b);
  EXPECT_EQ(form->ListModel->data(form->ListModel->index(0, 1), Qt::DisplayRole).toString(),
            QStringLiteral("first song"));
  EXPECT_EQ(form->ListModel->data(form->ListModel->index(1, 4), Qt::DisplayRole).toString(),
            QStringLiteral("4170"));
  // Two files of 4170 bytes and their records, each in whole 4 KB blocks.
  EXPECT_EQ(form->StatusPanel1->text(), QString::fromUtf8("転送予定 24 KB"));
  // It fits, so the capacity says nothing; the message line names the file left out and why.
  EXPECT_TRUE(
      form->Label2->text().startsWith(QString::fromUtf8("追加できなかったファイル: missing.mp3 (")))
      << form->Label2->text().toStdString();
}

TEST(Drop, OverCapacityWarningAfterADropThatDoesNotFit) {
  TmpfsMount player("size=64k");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  FormFixture f;
  TForm1 form(f.environment(player.root()));
  form.show();
  form.DriveComboBox1->SetDrive('d');
  dropFiles(form, {fileOf(f.home / "big.mp3", 100000)});
  EXPECT_EQ(form.Tracks.count(), 1u);
  // The warning says by how much, and names the biggest waiting file.
  EXPECT_TRUE(form.Label2->text().startsWith(QString::fromUtf8("容量オーヴァ (あと ")))
      << form.Label2->text().toStdString();
  EXPECT_TRUE(form.Label2->text().contains("big.mp3"));
  EXPECT_FALSE(form.Button2->isEnabled());
}

TEST(Drop, DirectWriteModeWritesWhatFitsAndTakesOutWhatDoesNot) {
  TmpfsMount player("size=10000000");
  if (!player.mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  FormFixture f;
  TForm1 form(f.environment(player.root()));
  form.show();
  form.DriveComboBox1->SetDrive('d');
  // The mode's own Write makes no player of a drive without R2.OR; the user does.
  form.CheckBox2->setChecked(true);
  EXPECT_TRUE(form.Button2->isHidden());
  EXPECT_FALSE(std::filesystem::exists(player / "R2.OR"));
  EXPECT_TRUE(form.Label2->text().contains("R2.OR")) << form.Label2->text().toStdString();
  form.NewPlayerHereClick();
  EXPECT_EQ(*platform::readFile(player / "R2.OR", 100), "0\n");
  EXPECT_EQ(form.Label2->text(), utf8(kMessageWritable)); // the missing R2.OR is no longer said

  dropFiles(form, {fileOf(f.home / "fits.mp3", 4000000)});
  ASSERT_EQ(form.Tracks.count(), 1u);
  EXPECT_EQ(form.Tracks.at(0).caption, "TRACK001.MP3");
  EXPECT_FALSE(form.Tracks.at(0).isPending());
  EXPECT_EQ(std::filesystem::file_size(player / "MUSIC/TRACK001.MP3"), 4000000u);
  EXPECT_EQ(std::filesystem::file_size(player / "INFO/TRACK001.MP3"), 1024u);
  EXPECT_EQ(*platform::readFile(player / "R2.OR", 100), "1\nTRACK001.MP3\n");

  // Free space now is less than this file: it is taken out again and nothing is written.
  platform::Folder root;
  ASSERT_TRUE(root.open(player.root()).ok());
  const int64_t freeNow = root.space().freeBytes;
  dropFiles(form, {fileOf(f.home / "too big.mp3", static_cast<std::size_t>(freeNow))});
  EXPECT_EQ(form.Tracks.count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(player / "MUSIC/TRACK002.MP3"));
  EXPECT_EQ(*platform::readFile(player / "R2.OR", 100), "1\nTRACK001.MP3\n");
  // Once per drop, the files that did not fit are named.
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_TRUE(f.messages[0].contains("too big.mp3")) << f.messages[0].toStdString();
  EXPECT_TRUE(form.Label2->text().startsWith(
      QString::fromUtf8("容量が足りないため書き込めなかったファイル: too big.mp3")))
      << form.Label2->text().toStdString();

  form.CheckBox2->setChecked(false); // writes once more and shows the button again
  EXPECT_FALSE(form.Button2->isHidden());
}

TEST(Drop, WindowHandlesEventsDuringALongDropAndRunsNoCommand) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(fileOf(f.home / ("slow " + std::to_string(i) + ".mp3"), 4170));
  const std::string plain = fileOf(f.home / "plain.mp3", 4170);

  // The analysis of the first file ends only once the window has handled three timer events,
  // each of which tries a Refresh (which would empty the list) and another drop.
  std::atomic<int> fired{0};
  form->classify = [&](const std::string &path, int bitRate) {
    if (path == files[0]) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (fired < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ClassifySource(path, bitRate);
  };
  QTimer timer;
  timer.setInterval(2);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++fired;
    form->Button1Click();
    dropFiles(*form, {plain});
  });
  timer.start();
  dropFiles(*form, files);
  timer.stop();

  EXPECT_GE(fired, 3);
  ASSERT_EQ(form->Tracks.count(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(form->Tracks.at(i).caption, files[i]);
}

TEST(Drop, CancelStopsALongDropAndKeepsWhatWasRead) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(fileOf(f.home / ("song " + std::to_string(i) + ".mp3"), 4170 + i));
  // The second file's analysis lasts until the user has pressed the dialog's Cancel.
  std::atomic<bool> pressed{false};
  form->classify = [&](const std::string &path, int bitRate) {
    if (path == files[1]) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!pressed && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ClassifySource(path, bitRate);
  };
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto *dialog = form->findChild<QProgressDialog *>();
    if (!dialog || pressed) return;
    dialog->cancel();
    pressed = true;
  });
  timer.start();
  dropFiles(*form, files);
  timer.stop();
  ASSERT_TRUE(pressed);
  ASSERT_GE(form->Tracks.count(), 1u);
  EXPECT_LT(form->Tracks.count(), files.size());
  for (std::size_t i = 0; i < form->Tracks.count(); ++i)
    EXPECT_EQ(form->Tracks.at(i).caption, files[i]);
  EXPECT_TRUE(form->Label2->text().startsWith(QString::fromUtf8("中止しました。4 個のうち ")))
      << form->Label2->text().toStdString();
}
