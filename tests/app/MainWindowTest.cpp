/*
 * Drives the main window through its controls and handlers, over the fixture's home and player
 * folders, and checks the resulting texts, entries, selection and messages. Tests that need a
 * player choose a drive letter first, then fill Tracks by hand or read the playlist with
 * Button1Click, and then give the command. Tracks, ListModel and the view's selection model have
 * to agree after each step. Messages are collected in f.messages, so a test can count them as well
 * as read them.
 */
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "storage/Player.h"

using namespace storage;

namespace {

TrackEntry entry(const std::string &caption, std::string_view status) {
  TrackEntry e;
  e.caption = caption;
  e.attributes[Attribute::Status] = std::string(status);
  return e;
}

} // namespace

// No drive is chosen here, so the status panels and Label2 still hold their initial texts;
// CapacityOfAMissingDrive shows the panels with figures instead.
TEST(MainWindow, DesignTextsAndLayout) {
  FormFixture f;
  auto form = f.open();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("It may be software to manage \"r2.or\""));
  EXPECT_EQ(form->minimumWidth(), 652);
  EXPECT_EQ(form->size(), QSize(652, 478));
  QStringList headers;
  for (int c = 0; c < 5; ++c)
    headers << form->ListModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(headers, (QStringList{"ファイル名", "曲名", "アーティスト", "アルバム", "ファイル長"}));
  // The widths add up to 760, more than the window's 652, so a header that squeezed its columns
  // into the view would fail here.
  const int widths[] = {150, 200, 80, 180, 150};
  for (int c = 0; c < 5; ++c)
    EXPECT_EQ(form->ListView1->columnWidth(c), widths[c]);
  EXPECT_EQ(form->StatusPanel0->text(), QString::fromUtf8("空き容量とか"));
  EXPECT_EQ(form->StatusPanel1->text(), QString::fromUtf8("転送する容量"));
  EXPECT_EQ(form->Label2->text(), QString::fromUtf8("書き込めそうな…"));
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("%1 - %4")); // restored default format
  EXPECT_EQ(form->ProgressBar1->value(), 100);
  EXPECT_EQ(form->ListView1->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(form->ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The executable is placed in a folder below the player before the form is built, so Current Drive
// Mode has to find the drive from a deeper path than the player's root.
TEST(MainWindow, TargetDriveLetterInBothModes) {
  FormFixture f;
  auto env = f.environment();
  env.executablePath = f.player + "/tools/r2or";
  TForm1 form(env);
  // Before any choice: no drive, wherever the program happens to run.
  std::filesystem::current_path(f.player);
  // The working directory is on the player at this point, which shows that it plays no part in
  // choosing a drive.
  EXPECT_EQ(form.TargetDriveLetter(), 0);
  EXPECT_EQ(form.DriveComboBox1->Drive(), 0);
  EXPECT_EQ(form.PlayerRoot(), "");
  // An upper-case letter comes back in lower case. In the fixture 'c' stands for "/" and 'd' for
  // the player's folder.
  form.DriveComboBox1->SetDrive('C');
  EXPECT_EQ(form.TargetDriveLetter(), 'c');
  EXPECT_EQ(form.PlayerRoot(), "/");
  // Current Drive Mode: the executable's drive, whatever the box shows; the box is hidden.
  form.show();
  // The form was shown first because isVisible() is false for any child of a hidden window, which
  // would make the check on the box meaningless.
  form.CheckBox1->setChecked(true);
  EXPECT_FALSE(form.DriveComboBox1->isVisible());
  EXPECT_EQ(form.TargetDriveLetter(), 'd');
  EXPECT_EQ(form.PlayerRoot(), f.player);
  // Leaving the mode brings back 'c', so the mode overrides the box's choice without replacing it.
  form.CheckBox1->setChecked(false);
  EXPECT_TRUE(form.DriveComboBox1->isVisible());
  EXPECT_EQ(form.TargetDriveLetter(), 'c');
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // after this one.
  std::filesystem::current_path("/");
}

// Current Drive Mode on a program that runs from the system's disk names no player.
TEST(MainWindow, CurrentDriveModeOffThePlayerGivesNoDrive) {
  FormFixture f;
  TForm1 form(f.environment()); // the executable lies on "/"
  form.show();
  // The mode is switched on with no drive chosen in the box; the message must explain why there is
  // still none.
  form.CheckBox1->setChecked(true);
  EXPECT_EQ(form.TargetDriveLetter(), 0);
  EXPECT_EQ(form.PlayerRoot(), "");
  EXPECT_EQ(form.Label2->text(), QString::fromUtf8("このプログラムはプレイヤーの上にありません"));
}

TEST(MainWindow, CapacityOfAMissingDrive) {
  FormFixture f;
  auto form = f.open();
  form->DriveComboBox1->SetDrive('q'); // no folder has that letter
  // This source is never created, so it adds nothing to the amount to transfer: the panel below
  // shows 0 KB although an entry is pending.
  form->Tracks.append(entry(f.home / "vanished.mp3", kPendingWord));
  EXPECT_EQ(form->UpdateCapacity(), 0);
  // -1 stands for a size that could not be found out, as distinct from a full drive with 0 bytes
  // free. The panel prints it as 0, so code that needs the difference has to look at the fields.
  EXPECT_EQ(form->FreeBytes, -1);
  EXPECT_EQ(form->TotalBytes, -1);
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("0.00 MB Free/Total 0 MB"));
  EXPECT_EQ(form->StatusPanel1->text(), QString::fromUtf8("転送予定 0 KB"));
  EXPECT_FALSE(form->Button2->isEnabled());
  // Refresh on a drive that cannot be found empties the list, the pending entry included.
  form->Button1Click();
  EXPECT_EQ(form->Label2->text(), QString::fromUtf8("プレイヤーが見つかりません"));
  EXPECT_EQ(form->Tracks.count(), 0u);
}

TEST(MainWindow, PlayOpensSelectedFilesInListOrder) {
  FormFixture f;
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  OpenedFiles opened;
  // A pending entry opens from its own path, while an entry on the player is a file name looked up
  // in the player's MUSIC folder.
  form->Tracks.append(entry(f.home / "a.mp3", kPendingWord));
  form->Tracks.append(entry("TRACK002.MP3", kOnPlayerWord));
  form->Tracks.append(entry("TRACK003.MP3", kOnPlayerWord));
  form->Tracks.append(entry("../escape.mp3", kOnPlayerWord)); // never becomes a path
  form->Button7Click();
  EXPECT_TRUE(opened.paths.isEmpty()); // nothing selected
  // Entry 1 is left out and entry 3 is refused, so three selected entries give two paths.
  for (std::size_t i : {0u, 2u, 3u})
    form->Tracks.setSelected(i, true);
  form->Button7Click();
  EXPECT_EQ(opened.paths, (QStringList{QString::fromStdString(f.home / "a.mp3"),
                                       QString::fromStdString(f.player + "/MUSIC/TRACK003.MP3")}));
}

TEST(MainWindow, SelectionOfViewAndEntriesIsOneState) {
  FormFixture f;
  // The playlist is a count on the first line, then one file name per line in list order.
  writeBytes(f.player + "/R2.OR", "3\nTRACK001.MP3\nTRACK002.MP3\nTRACK003.MP3\n");
  auto form = f.open();
  form->DriveComboBox1->SetDrive('d');
  form->Button1Click();
  auto *selection = form->ListView1->selectionModel();
  // Selects through the view, so the flag in Tracks can only be set if the view's change is
  // carried over to the entries.
  selection->select(form->ListModel->index(1, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(form->Tracks.at(1).selected);
  form->Button4Click(); // Up: the flag moves with the entry, and the view follows
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK002.MP3");
  EXPECT_TRUE(form->Tracks.at(0).selected);
  EXPECT_FALSE(form->Tracks.at(1).selected);
  EXPECT_TRUE(selection->isRowSelected(0, {}));
  EXPECT_FALSE(selection->isRowSelected(1, {}));

  // Kill with a deletion that fails: the kept entry stays selected, in the view too, and the
  // failure is shown.
  std::filesystem::create_directories(f.player + "/MUSIC/TRACK002.MP3"); // cannot be deleted
  // This track is an ordinary file and can be deleted, unlike the folder standing in
  // TRACK002.MP3's place. With both selected, Kill must remove the one and keep the other, going
  // from three entries to two.
  writeBytes(f.player + "/MUSIC/TRACK003.MP3", "x");
  form->Tracks.setSelected(2, true);
  form->Button3Click();
  ASSERT_EQ(form->Tracks.count(), 2u);
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK002.MP3");
  EXPECT_TRUE(form->Tracks.at(0).selected);
  EXPECT_TRUE(selection->isRowSelected(0, {}));
  EXPECT_FALSE(selection->isRowSelected(1, {}));
  // One message, for the failed deletion only; the successful one is silent.
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_TRUE(f.messages[0].contains("TRACK002.MP3")) << f.messages[0].toStdString();
}

// The commands on entries need a selection; the commands on the player are always there.
TEST(MainWindow, ContextMenuEntryCommandsNeedASelection) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->Tracks.append(entry("TRACK001.MP3", kOnPlayerWord));
  form->ListView1ContextPopup({});
  EXPECT_TRUE(form->PopupMenu1->isVisible());
  EXPECT_FALSE(form->Delete1->isEnabled());
  EXPECT_TRUE(form->Clean1->isEnabled());
  // The menu is closed and opened again because the test expects Delete1 to be brought up to date
  // when the menu opens.
  form->PopupMenu1->hide();
  form->Tracks.setSelected(0, true);
  form->ListView1ContextPopup({});
  EXPECT_TRUE(form->Delete1->isEnabled());
  form->PopupMenu1->hide();
  // The texts are compared in menu order with separators left out, so adding, renaming or moving a
  // command means changing this list too.
  QStringList items;
  for (QAction *a : form->PopupMenu1->actions())
    if (!a->isSeparator()) items << a->text();
  EXPECT_EQ(
      items,
      (QStringList{"Kill", "Play", "Up", "Down", QString::fromUtf8("ここに新しいプレイヤーを作る"),
                   QString::fromUtf8("プレイリストにないファイルを削除…"),
                   QString::fromUtf8("取り外し"), QString::fromUtf8("ラベルの見本"),
                   QString::fromUtf8("ラベルを書き直す"), QString::fromUtf8("ファイルを追加…"),
                   QString::fromUtf8("Kill の前に確認する"), QString::fromUtf8("ヘルプ…")}));
}

TEST(MainWindow, FontDialogOffersEightToFourteenWithoutEffects) {
  FormFixture f;
  auto form = f.open();
  // The effects option is on beforehand, so the dialog must hide the effects even then.
  form->FontDialog1->options = TFontDialog::Options(TFontDialog::fdEffects);
  const QFont before = form->FontDialog1->Font;
  QStringList sizes;
  // Starts as true so that the test fails if the handler below never runs.
  bool effectsShown = true;
  // Button6Click does not return until the dialog is closed, so the checks run from the shown
  // signal. The connection must be made before the click, and the handler must close the dialog or
  // the test would hang.
  QObject::connect(form->FontDialog1, &TFontDialog::shown, [&](QDialog *dialog) {
    auto *size = dialog->findChild<QComboBox *>("size");
    for (int i = 0; i < size->count(); ++i)
      sizes << size->itemText(i);
    effectsShown = dialog->findChild<QWidget *>("effects")->isVisible();
    auto *family = dialog->findChild<QFontComboBox *>("family");
    // Changes the family before cancelling, so there is a choice for the cancel to throw away.
    family->setCurrentFont(QFont("DejaVu Sans"));
    dialog->reject();
  });
  form->Button6Click();
  EXPECT_EQ(sizes, (QStringList{"8", "9", "10", "11", "12", "13", "14"}));
  EXPECT_FALSE(effectsShown);
  EXPECT_EQ(form->FontDialog1->Font, before); // cancel keeps the font
}

TEST(MainWindow, ExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
  FormFixture f;
  auto form = f.open();
  form->show();
  auto *button = new QPushButton(QStringLiteral("throws"), form->Panel1);
  button->setGeometry(600, 2, 30, 15);
  // A child added to a window that is already visible stays hidden until it is shown itself.
  // Panel1 owns the button and deletes it.
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] {
    ++clicks;
    // The exception leaves the slot during event handling, so it has to be caught above the
    // handler and its text passed on unchanged.
    throw std::runtime_error("ハンドラの例外");
  });
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_EQ(f.messages[0], QString::fromUtf8("ハンドラの例外"));
  QTest::mouseClick(button, Qt::LeftButton); // and the next event is handled as before
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(f.messages.size(), 2);
  EXPECT_TRUE(form->isVisible());
}

TEST(MainWindow, FontDialogOffersTheStylesTheSettingsKeepAndKeepsTheChoice) {
  const QString sans = QStringLiteral("DejaVu Sans"), serif = QStringLiteral("DejaVu Serif");
  const QString plain = QStringLiteral("IPAPGothic"); // one style only
  // The expected style names and families depend on these fonts, so the test is skipped where one
  // is missing.
  for (const QString &face : {sans, serif, plain})
    if (!QFontDatabase::hasFamily(face)) GTEST_SKIP() << face.toStdString() << " not installed";
  FormFixture f;
  auto form = f.open();
  form->FontDialog1->Font = QFont(sans, 9);
  QStringList offered, seen;
  QObject::connect(form->FontDialog1, &TFontDialog::shown, [&](QDialog *dialog) {
    auto *family = dialog->findChild<QFontComboBox *>("family");
    auto *style = dialog->findChild<QComboBox *>("style");
    for (int i = 0; i < style->count(); ++i)
      offered << style->itemText(i);
    // If the style were not offered, findText would give -1 and clear the box, and the comparison
    // of seen would fail.
    style->setCurrentIndex(style->findText(QString::fromUtf8("太字 斜体"))); // the user's choice
    // Arrowing through the families, as typing or the arrow keys do.
    for (const QString &face : {plain, serif, sans, serif}) {
      family->setCurrentFont(QFont(face));
      // The family with a single style comes first, so the choice of bold italic must survive a
      // face that lacks it. Four families visited give four equal entries in seen.
      seen << style->currentText();
    }
    dialog->accept();
  });
  form->Button6Click();
  EXPECT_EQ(offered, (QStringList{QString::fromUtf8("標準"), QString::fromUtf8("斜体"),
                                  QString::fromUtf8("太字"), QString::fromUtf8("太字 斜体")}));
  EXPECT_EQ(seen, QStringList(4, QString::fromUtf8("太字 斜体")));
  EXPECT_EQ(form->FontDialog1->Font.family(), serif);
  EXPECT_TRUE(form->FontDialog1->Font.bold());
  EXPECT_TRUE(form->FontDialog1->Font.italic());
  // What the dialog set is what the next start reads back.
  form->FormClose();
  // Opened on the same fixture after FormClose, so the font can only have come through the saved
  // settings.
  auto again = f.open();
  EXPECT_TRUE(again->FontDialog1->Font.bold());
  EXPECT_TRUE(again->FontDialog1->Font.italic());
  EXPECT_EQ(again->FontDialog1->Font.family(), serif);
}

// Without a program that opens it (the offscreen platform has none), Play says so once for all
// the files of the command.
TEST(MainWindow, PlaySaysWhenNoProgramOpensTheFiles) {
  // No OpenedFiles is set up here, unlike in PlayOpensSelectedFilesInListOrder, so the request to
  // open goes to the platform and fails.
  FormFixture f;
  auto form = f.open();
  form->Tracks.append(entry(f.home / "a.mp3", kPendingWord));
  form->Tracks.append(entry(f.home / "b.mp3", kPendingWord));
  form->Tracks.setSelected(0, true);
  form->Tracks.setSelected(1, true);
  form->Button7Click();
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_TRUE(f.messages[0].contains("a.mp3") && f.messages[0].contains("b.mp3"))
      << f.messages[0].toStdString();
}
