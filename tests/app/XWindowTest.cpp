// The window on a real X server (run-on-xvfb.sh starts Xvfb and, where installed, openbox), fed
// by a separate X client: files dragged in through XDND, buttons clicked through XTEST.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/Player.h"

using namespace storage;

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

namespace {

void key(const QString &keys) {
  ASSERT_EQ(runClient({"key", keys}).exitCode, 0) << keys.toStdString();
}

// Answers the next message box with a real key once it is shown; `asked` gets its text.
struct BoxAnswer {
  QString asked;
  QString defaultButton;
  QTimer timer;
  explicit BoxAnswer(const QString &keys) {
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [this, keys] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box || !QTest::qWaitForWindowExposed(box) || !box->isActiveWindow()) return;
      timer.stop();
      asked = box->text();
      if (box->defaultButton()) defaultButton = box->defaultButton()->text();
      key(keys);
    });
    timer.start();
  }
};

// A player holding `n` tracks made from the test's MP3, and a window over it.
struct PlayerWindow {
  FormFixture f;
  std::unique_ptr<TForm1> form;
  explicit PlayerWindow(int n, bool realQuestions = true) {
    std::filesystem::create_directories(f.player + "/MUSIC");
    std::string playlist = std::to_string(n) + "\n";
    for (int i = 1; i <= n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "TRACK%03d.MP3", i);
      std::filesystem::copy_file(R2OR_TEST_DATA "/lame-cbr128.mp3", f.player + "/MUSIC/" + name);
      playlist += std::string(name) + "\n";
    }
    writeBytes(f.player + "/R2.OR", playlist);
    writeBytes(f.settings, "[Drive]\nDrive=d\n[Form]\nLeft=20\nTop=20\n");
    FormEnvironment env = f.environment();
    if (realQuestions) {
      env.askKill = {};
      env.ask = {};
    }
    form = std::make_unique<TForm1>(env);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    waitFor([&] { return form->isActiveWindow(); }, 3000);
  }
  QPoint rowCentre(int row) const {
    return form->ListView1->visualRect(form->ListModel->index(row, 1)).center();
  }
  ClientResult dropOn(QWidget *widget, const std::vector<std::string> &files) const {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QStringList args{"drop", QString::number(at.x()), QString::number(at.y())};
    for (const auto &file : files)
      args << QString::fromStdString(file);
    return runClient(args);
  }
};

} // namespace

TEST(XWindow, FolderDroppedOnTheTopPanelAndTheWholeMessageReadable) {
  if (!haveWindowManager()) GTEST_SKIP() << "no window manager";
  PlayerWindow w(0);
  TForm1 &form = *w.form;
  const std::string album = w.f.home / "アルバム";
  std::filesystem::create_directories(album + "/CD2");
  std::filesystem::copy_file(R2OR_TEST_DATA "/lame-cbr128.mp3", album + "/b.mp3");
  std::filesystem::copy_file(R2OR_TEST_DATA "/lame-cbr128.mp3", album + "/a.mp3");
  std::filesystem::copy_file(R2OR_TEST_DATA "/lame-cbr128.mp3", album + "/CD2/c.mp3");
  writeBytes(album + "/cover.jpg", "not audio");
  const std::string note = w.f.home / "とても長い名前のメモファイルです.txt";
  writeBytes(note, "not audio either");

  // On the top panel, not on the list.
  const ClientResult dropped = w.dropOn(form.Panel1, {album, note});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.output.toStdString();
  ASSERT_TRUE(waitFor([&] { return form.Tracks.count() == 3; }));
  EXPECT_EQ(form.Tracks.at(0).caption, album + "/a.mp3");
  EXPECT_EQ(form.Tracks.at(1).caption, album + "/b.mp3");
  EXPECT_EQ(form.Tracks.at(2).caption, album + "/CD2/c.mp3");

  // The line names the file left out and the folder's other file; nothing covers it, and what
  // does not fit its place is in the tooltip and shown whole when it is clicked.
  const QString text = form.Label2->text();
  EXPECT_TRUE(text.contains(QString::fromUtf8("とても長い名前のメモファイルです.txt")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("音声でないファイル 1 個"))) << text.toStdString();
  const QRect line = form.Label2->geometry();
  EXPECT_FALSE(line.intersects(form.Edit1->geometry()));
  EXPECT_FALSE(line.intersects(form.Panel3->geometry()));
  ASSERT_TRUE(form.MessageCut());
  EXPECT_EQ(form.Label2->toolTip(), text);
  click(form.Label2);
  ASSERT_TRUE(waitFor([&] { return QToolTip::isVisible(); }, 3000));
  EXPECT_EQ(QToolTip::text(), text);
}

TEST(XWindow, KeysOfTheListAndDragReordering) {
  if (!haveWindowManager()) GTEST_SKIP() << "no window manager";
  PlayerWindow w(3);
  TForm1 &form = *w.form;
  OpenedFiles opened;
  QWidget *list = form.ListView1->viewport();
  ASSERT_EQ(form.Tracks.count(), 3u);

  // Enter plays the selected track.
  click(list, w.rowCentre(0));
  ASSERT_TRUE(waitFor([&] { return form.Tracks.at(0).selected; }));
  key("Return");
  ASSERT_TRUE(waitFor([&] { return opened.paths.size() == 1; }));
  EXPECT_EQ(opened.paths[0].toStdString(), w.f.player + "/MUSIC/TRACK001.MP3");

  // Delete is Kill, with its question; a plain Enter answers いいえ.
  {
    BoxAnswer answer("Return");
    key("Delete");
    ASSERT_TRUE(waitFor([&] { return !answer.asked.isEmpty(); }));
    EXPECT_TRUE(answer.asked.startsWith(QString::fromUtf8("1 曲をプレイヤーから削除しますか?")));
  }
  QTest::qWait(200);
  EXPECT_EQ(form.Tracks.count(), 3u);
  EXPECT_TRUE(std::filesystem::exists(w.f.player + "/MUSIC/TRACK001.MP3"));

  // The selected row dragged below the third moves there, by the rule of Down.
  const QPoint from = list->mapToGlobal(w.rowCentre(0));
  const QPoint to = list->mapToGlobal(w.rowCentre(2));
  ASSERT_EQ(runClient({"drag", QString::number(from.x()), QString::number(from.y()),
                       QString::number(to.x()), QString::number(to.y())})
                .exitCode,
            0);
  ASSERT_TRUE(waitFor([&] { return form.Tracks.at(2).caption == "TRACK001.MP3"; }));
  EXPECT_EQ(form.Tracks.at(0).caption, "TRACK002.MP3");
  EXPECT_TRUE(form.Tracks.at(2).selected);
  EXPECT_EQ(form.ListView1->currentIndex().row(), 2); // the focus went with it

  // The Menu key opens the context menu at the current row, inside the window.
  key("Menu");
  ASSERT_TRUE(waitFor([&] { return form.PopupMenu1->isVisible(); }));
  const QRect row =
      QRect(list->mapToGlobal(form.ListView1->visualRect(form.ListModel->index(2, 0)).topLeft()),
            form.ListView1->visualRect(form.ListModel->index(2, 0)).size());
  EXPECT_LE(std::abs(form.PopupMenu1->geometry().top() - row.bottom()), 4)
      << form.PopupMenu1->geometry().top() << " vs " << row.bottom();
  EXPECT_TRUE(form.frameGeometry().contains(form.PopupMenu1->geometry().topLeft()));
  key("Escape");
  ASSERT_TRUE(waitFor([&] { return !form.PopupMenu1->isVisible(); }));

  // F5 with an unwritten order asks first; Enter answers いいえ and the order stays.
  {
    BoxAnswer answer("Return");
    key("F5");
    ASSERT_TRUE(waitFor([&] { return !answer.asked.isEmpty(); }));
    EXPECT_TRUE(answer.asked.contains(QString::fromUtf8("曲順の変更")))
        << answer.asked.toStdString();
    EXPECT_EQ(answer.defaultButton, QMessageBox(QMessageBox::Question, "", "", QMessageBox::No)
                                        .button(QMessageBox::No)
                                        ->text());
  }
  QTest::qWait(200);
  EXPECT_EQ(form.Tracks.at(2).caption, "TRACK001.MP3");

  // Ctrl+O adds the files chosen in the dialog.
  const std::string added = w.f.home / "added.mp3";
  std::filesystem::copy_file(R2OR_TEST_DATA "/ffmpeg-cbr-v23.mp3", added);
  form.chooseFiles = [&] { return QStringList{QString::fromStdString(added)}; };
  key("Control_L+o");
  ASSERT_TRUE(waitFor([&] { return form.Tracks.count() == 4; }));
  EXPECT_EQ(form.Tracks.at(3).caption, added);
  EXPECT_EQ(form.ListView1->currentIndex().row() >= 0, true);
}

TEST(XWindow, RightClickThatSlipsChangesNothingAndTheMenuStays) {
  if (!haveWindowManager()) GTEST_SKIP() << "no window manager";
  FormFixture f; // a drive without R2.OR
  writeBytes(f.settings, "[Drive]\nDrive=d\n[Form]\nLeft=20\nTop=20\n");
  TForm1 form(f.environment());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const std::string a = f.home / "a.mp3";
  std::filesystem::copy_file(R2OR_TEST_DATA "/lame-cbr128.mp3", a);
  form.OpenFiles({a});
  ASSERT_EQ(form.Tracks.count(), 1u);
  QWidget *list = form.ListView1->viewport();
  const QPoint row = form.ListView1->visualRect(form.ListModel->index(0, 1)).center();
  click(list, row);
  ASSERT_TRUE(waitFor([&] { return form.Tracks.at(0).selected; }));
  // The right button pressed on the row and let go a little further on, over the menu's first
  // item, Kill.
  const QPoint at = list->mapToGlobal(row);
  ASSERT_EQ(runClient({"press", QString::number(at.x()), QString::number(at.y()), "3"}).exitCode,
            0);
  ASSERT_TRUE(waitFor([&] { return form.PopupMenu1->isVisible(); }, 3000));
  QTest::qWait(300);
  EXPECT_TRUE(form.PopupMenu1->isVisible());
  EXPECT_EQ(form.Tracks.count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.player + "/R2.OR"));
  key("Escape");
  // Kill of a Pending entry only takes it out of the list: still no R2.OR.
  form.Button3Click();
  EXPECT_EQ(form.Tracks.count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(f.player + "/R2.OR"));
}

TEST(XWindow, CloseAndCleanAskWithNoAsTheDefault) {
  if (!haveWindowManager()) GTEST_SKIP() << "no window manager";
  PlayerWindow w(1);
  TForm1 &form = *w.form;
  writeBytes(w.f.player + "/MUSIC/TRACK007.MP3", "left over");
  const std::string a = w.f.home / "a.mp3";
  std::filesystem::copy_file(R2OR_TEST_DATA "/ffmpeg-cbr-v23.mp3", a);
  form.OpenFiles({a});
  ASSERT_EQ(form.Tracks.count(), 2u);

  {
    BoxAnswer answer("Return");
    QTimer::singleShot(0, &form, [&] { form.close(); });
    ASSERT_TRUE(waitFor([&] { return !answer.asked.isEmpty(); }));
    EXPECT_TRUE(answer.asked.contains(QString::fromUtf8("未転送の 1 曲")))
        << answer.asked.toStdString();
  }
  QTest::qWait(200);
  EXPECT_TRUE(form.isVisible());

  {
    BoxAnswer answer("Return");
    QTimer::singleShot(0, &form, [&] { form.Clean1->trigger(); });
    ASSERT_TRUE(waitFor([&] { return !answer.asked.isEmpty(); }));
    EXPECT_TRUE(answer.asked.contains("MUSIC/TRACK007.MP3")) << answer.asked.toStdString();
  }
  QTest::qWait(200);
  EXPECT_TRUE(std::filesystem::exists(w.f.player + "/MUSIC/TRACK007.MP3"));

  // Yes to the close question closes.
  {
    BoxAnswer answer("Alt_L+y");
    QTimer::singleShot(0, &form, [&] { form.close(); });
    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }));
  }
}

TEST(XWindow, RelabelRewritesTheRecordsAndNotTheAudio) {
  if (!haveWindowManager()) GTEST_SKIP() << "no window manager";
  PlayerWindow w(2);
  TForm1 &form = *w.form;
  // Records as a Write with the first format made them.
  form.Edit1->setText(QStringLiteral("%4"));
  form.Tracks.setSelected(0, true);
  form.Tracks.setSelected(1, true);
  form.Relabel1Click();
  const std::string music1 = readAll(w.f.player + "/MUSIC/TRACK001.MP3");
  const std::string before1 = readAll(w.f.player + "/INFO/TRACK001.MP3");
  const std::string before2 = readAll(w.f.player + "/INFO/TRACK002.MP3");
  ASSERT_EQ(before1.size(), 1024u);

  // A new format typed in, only the first track selected, then the menu's item by the keyboard.
  form.Edit1->clear();
  click(form.Edit1);
  for (const char *k : {"Shift_L+percent", "1", "space", "x"})
    key(k);
  ASSERT_TRUE(waitFor([&] { return form.Edit1->text() == QStringLiteral("%1 x"); }));
  QWidget *list = form.ListView1->viewport();
  click(list, w.rowCentre(0));
  ASSERT_TRUE(
      waitFor([&] { return form.Tracks.selectedCount() == 1 && form.Tracks.at(0).selected; }));
  key("Menu");
  ASSERT_TRUE(waitFor([&] { return form.PopupMenu1->isVisible(); }));
  for (int i = 0; i < 4; ++i) // from the bottom: help, the Kill question, add files, re-label
    key("Up");
  ASSERT_EQ(form.PopupMenu1->activeAction(), form.Relabel1);
  key("Return");
  ASSERT_TRUE(waitFor([&] { return readAll(w.f.player + "/INFO/TRACK001.MP3") != before1; }));
  EXPECT_EQ(readAll(w.f.player + "/INFO/TRACK001.MP3").size(), 1024u);
  EXPECT_EQ(readAll(w.f.player + "/INFO/TRACK002.MP3"), before2); // not selected
  EXPECT_EQ(readAll(w.f.player + "/MUSIC/TRACK001.MP3"), music1);
  EXPECT_EQ(readAll(w.f.player + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  for (const auto &e : std::filesystem::directory_iterator(w.f.player + "/INFO"))
    EXPECT_EQ(e.path().filename().string().rfind(".r2or-", 0), std::string::npos);
}
