// A drop on the window leaves out what is in the list or on the player already, says so once in
// the message line, and takes names that are not UTF-8 by their bytes.

#include <QDropEvent>
#include <QMimeData>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "storage/Playlist.h"

using namespace storage;

namespace fs = std::filesystem;

namespace {

void dropUrls(TForm1 &form, const QList<QUrl> &urls) {
  QMimeData data;
  data.setUrls(urls);
  QWidget *target = form.ListView1->viewport();
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

QUrl urlOf(const std::string &path) {
  return QUrl::fromLocalFile(QString::fromStdString(path));
}

std::string fixture(const char *name) {
  return std::string(R2OR_TEST_DATA) + "/" + name;
}

} // namespace

TEST(DuplicateDrop, DuplicatesAreLeftOutAndNamedOnceRawNamesAreFound) {
  FormFixture f;
  fs::create_directories(f.player + "/MUSIC");
  fs::copy_file(fixture("lame-cbr128.mp3"), f.player + "/MUSIC/TRACK001.MP3");
  writeBytes(f.player + "/R2.OR", PlaylistBytes({"TRACK001.MP3"}));
  const std::string copy = f.home / "copy.mp3", b = f.home / "b.mp3";
  fs::copy_file(fixture("lame-cbr128.mp3"), copy);
  fs::copy_file(fixture("lame-vbr.mp3"), b);
  fs::create_symlink(b, f.home / "link.mp3");
  // A Shift-JIS name, "あ.mp3", as another system left it.
  const std::string raw = f.home / "\x82\xA0.mp3";
  fs::copy_file(fixture("lame-vbr-mpeg2.mp3"), raw);
  const QUrl rawUrl = QUrl::fromEncoded(
      "file://" + QUrl::toPercentEncoding(QString::fromStdString(f.home.root()), "/") +
      "/%82%A0.mp3");

  auto form = f.open();
  form->show();
  form->DriveComboBox1->SetDrive('d');
  form->Button1Click();
  ASSERT_EQ(form->Tracks.count(), 1u);

  dropUrls(*form, {urlOf(copy), urlOf(b), urlOf(f.home / "link.mp3"), rawUrl});
  ASSERT_EQ(form->Tracks.count(), 3u);
  EXPECT_EQ(form->Tracks.at(1).caption, b);
  EXPECT_EQ(form->Tracks.at(2).caption, raw);
  EXPECT_EQ(form->Label2->text(),
            QString::fromUtf8("既にあるため追加しなかったファイル: 2 個 (copy.mp3)"));
  EXPECT_TRUE(f.messages.isEmpty());

  // The settings' AllowDuplicates lets them in.
  writeBytes(f.settings, "[Mode]\r\nAllowDuplicates=1\r\n");
  dropUrls(*form, {urlOf(copy), urlOf(b)});
  EXPECT_EQ(form->Tracks.count(), 5u);
}
