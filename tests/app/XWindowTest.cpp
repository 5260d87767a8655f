// The window on a real X server (run-on-xvfb.sh starts Xvfb and, where installed, openbox), fed
// by a separate X client: files dragged in through XDND, buttons clicked through XTEST.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/Player.h"

namespace {

struct ClientResult {
  int exitCode = -1;
  QString output;
};

// Runs the X client while this program goes on handling its own events.
ClientResult runClient(const QStringList &arguments) {
  QProcess client;
  client.start(QStringLiteral(R2OR_X_CLIENT), arguments);
  QElapsedTimer clock;
  clock.start();
  client.waitForStarted();
  while (client.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
    client.waitForFinished(10);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (client.state() != QProcess::NotRunning) client.kill();
  return {client.exitCode(), QString::fromUtf8(client.readAllStandardOutput())};
}

// A real click at `local` in `widget`.
void click(QWidget *widget, QPoint local, int button = 1) {
  const QPoint at = widget->mapToGlobal(local);
  ASSERT_EQ(runClient({"click", QString::number(at.x()), QString::number(at.y()),
                       QString::number(button)})
                .exitCode,
            0);
}

void click(QWidget *widget) {
  click(widget, widget->rect().center());
}

bool waitFor(const std::function<bool()> &done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

std::string readAll(const std::string &path) {
  return platform::readFile(path, 1 << 24).value_or("");
}

// The outer rectangle and the client rectangle of a window, as the X server has them.
std::pair<QRect, QRect> serverRects(const QString &title) {
  const ClientResult r = runClient({"frame", title});
  const QStringList lines = r.output.split('\n', Qt::SkipEmptyParts);
  if (r.exitCode != 0 || lines.size() != 2) return {};
  auto rect = [](const QString &line) {
    const QStringList n = line.split(' ');
    return QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
  };
  return {rect(lines[0]), rect(lines[1])};
}

bool haveWindowManager() {
  return runClient({"wm-ready"}).exitCode == 0;
}

} // namespace

TEST(XWindow, DropTwoFilesWriteThemAndKillOneAfterTheQuestion) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  FormFixture f;
  const std::string a = f.home / "曲 A.mp3";
  const std::string b = f.home / "b&c.mp3";
  std::filesystem::copy_file(R2OR_TEST_DATA "/lame-cbr128.mp3", a);
  std::filesystem::copy_file(R2OR_TEST_DATA "/ffmpeg-cbr-v23.mp3", b);
  writeBytes(f.settings, "[Drive]\nDrive=d\n[Form]\nLeft=20\nTop=20\n");
  FormEnvironment env = f.environment();
  env.askKill = {}; // the real question box
  TForm1 form(env);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  EXPECT_EQ(form.Label2->text(), utf8(kMessageWritable));

  // The drag from another program.
  QWidget *list = form.ListView1->viewport();
  const QPoint at = list->mapToGlobal(list->rect().center());
  const ClientResult dropped = runClient({"drop", QString::number(at.x()), QString::number(at.y()),
                                          QString::fromStdString(a), QString::fromStdString(b)});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.output.toStdString();
  ASSERT_TRUE(waitFor([&] { return form.Tracks.count() == 2; }));
  EXPECT_EQ(form.Tracks.at(0).caption, a);
  EXPECT_EQ(form.Tracks.at(1).caption, b);
  EXPECT_EQ(form.PendingPanel->text(), QString::fromUtf8("未転送 2 曲"));

  click(form.Button2); // Write
  ASSERT_TRUE(waitFor([&] { return !form.Tracks.at(1).isPending(); }));
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(readAll(f.player + "/MUSIC/TRACK001.MP3"), readAll(a));
  EXPECT_EQ(readAll(f.player + "/MUSIC/TRACK002.MP3"), readAll(b));
  EXPECT_TRUE(std::filesystem::exists(f.player + "/INFO/TRACK002.MP3"));
  EXPECT_EQ(form.PendingPanel->text(), QString::fromUtf8("未転送 0 曲"));
  EXPECT_EQ(form.Label2->text(), utf8(kMessageWritable));

  // Select the first track, Kill it, and say yes to the question.
  const QRect row = form.ListView1->visualRect(form.ListModel->index(0, 1));
  click(list, row.center());
  ASSERT_TRUE(waitFor([&] { return form.Tracks.selectedCount() == 1; }));
  QString asked;
  QTimer answer;
  answer.setInterval(50);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !QTest::qWaitForWindowExposed(box)) return;
    answer.stop();
    asked = box->text();
    click(box->button(QMessageBox::Yes));
  });
  answer.start();
  click(form.Button3);
  ASSERT_TRUE(waitFor([&] { return form.Tracks.count() == 1; }));
  EXPECT_TRUE(asked.startsWith(QString::fromUtf8("1 曲をプレイヤーから削除しますか?")))
      << asked.toStdString();
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "1\nTRACK002.MP3\n");
  EXPECT_FALSE(std::filesystem::exists(f.player + "/MUSIC/TRACK001.MP3"));
  EXPECT_FALSE(std::filesystem::exists(f.player + "/INFO/TRACK001.MP3"));
  EXPECT_TRUE(std::filesystem::exists(f.player + "/MUSIC/TRACK002.MP3"));
  EXPECT_EQ(form.Label2->text(), utf8(kMessageWritable));
}

TEST(XWindow, OuterSizeIsTheDesignSizeUnderAWindowManager) {
  if (!haveWindowManager()) GTEST_SKIP() << "no window manager";
  FormFixture f;
  writeBytes(f.settings, "[Form]\nLeft=40\nTop=30\n");
  TForm1 form(f.environment());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(waitFor([&] { return form.frameGeometry() != form.geometry(); }))
      << "the window manager gave no frame";
  ASSERT_TRUE(waitFor([&] { return form.frameGeometry().size() == QSize(652, 478); }))
      << form.frameGeometry().width() << "x" << form.frameGeometry().height();
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(40, 30));

  // The X server agrees: the frame window is the design size at the stored place, and the
  // client area is smaller by the frame.
  const auto [outer, inner] = serverRects(form.windowTitle());
  EXPECT_EQ(outer, QRect(40, 30, 652, 478));
  EXPECT_EQ(inner, form.geometry());
  EXPECT_LT(inner.width(), 652);
  EXPECT_LT(inner.height(), 478);

  // The controls at their design places in the client area.
  auto placeIn = [&](QWidget *w) { return QRect(w->mapTo(&form, QPoint(0, 0)), w->size()); };
  EXPECT_EQ(placeIn(form.Panel1), QRect(0, 0, inner.width(), 49));
  EXPECT_EQ(form.DriveComboBox1->geometry(), QRect(8, 32, 145, 18));
  EXPECT_EQ(form.Button2->geometry(), QRect(488, 22, 73, 25));
  EXPECT_EQ(placeIn(form.ListView1).topLeft(), QPoint(0, 49));
  EXPECT_EQ(placeIn(form.StatusBar1), QRect(0, inner.height() - 20, inner.width(), 20));
  EXPECT_EQ(placeIn(form.Panel2), QRect(0, inner.height() - 43, inner.width(), 23));
  EXPECT_EQ(form.Edit1->geometry(), QRect(176, 0, 121, 20));
  EXPECT_EQ(form.Panel3->geometry(), QRect(inner.width() - 340, 0, 340, 23));

  // No narrower than the design width, frame included.
  form.resize(300, 200);
  waitFor([&] { return form.frameGeometry().height() != 478; }, 2000);
  EXPECT_EQ(form.frameGeometry().width(), 652);
  EXPECT_LT(form.frameGeometry().height(), 478);
  EXPECT_EQ(serverRects(form.windowTitle()).first.width(), 652);

  // The place stored at close is the outer one it was restored to.
  ASSERT_TRUE(form.close());
  platform::ProfileFile ini(f.settings);
  EXPECT_EQ(ini.ReadString("Form", "Left", ""), "40");
  EXPECT_EQ(ini.ReadString("Form", "Top", ""), "30");
}
