/*
 * Runs the main form against a temporary settings file and player folder and checks what passes
 * between them at start-up and at close. Each test puts bytes in place first, then builds the
 * form, because the form takes its settings, and the track list of a stored drive, while it is
 * being constructed. The tests then look at the form's public controls, close it where saving
 * matters, and read the file back from disk. The fixture holds the paths and gathers the messages
 * the form shows, so a test can open several forms in turn on the same files.
 */
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/Player.h"

using namespace storage;

namespace {

// A file that cannot be read gives the same empty string as an empty file, so only a comparison
// with non-empty text also proves that the file exists.
std::string readAll(const std::string &path) {
  return platform::readFile(path, 1 << 20).value_or("");
}

// Keys of the file in their order, "Section/Key".
std::vector<std::string> keysInOrder(const std::string &path) {
  // Walks the text line by line, remembering the last section header. "[Form]\r\nTop=5\r\n" first
  // sets section to "Form", then adds "Form/Top". A line with neither a leading bracket nor an
  // equals sign adds nothing.
  std::vector<std::string> keys;
  std::string section;
  std::string text = readAll(path);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a newline must move to the end of the text here: npos + 1 wraps to 0 and
    // would start the loop over for ever.
    at = end == std::string::npos ? text.size() : end + 1;
    // The carriage return has to go before the header test, which cuts one character from each
    // end: "[Form]" has 6, so substr(1, 4) gives "Form".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[')
      section = line.substr(1, line.size() - 2);
    else if (auto eq = line.find('='); eq != std::string::npos)
      keys.push_back(section + "/" + line.substr(0, eq));
  }
  return keys;
}

// Call this before the form is opened; a form already built has taken its start-up values.
void putSettings(const FormFixture &f, const std::string &text) {
  writeBytes(f.settings, text);
}

// A player holding two tracks; its playlist lists only the first.
void fillPlayer(const FormFixture &f) {
  std::filesystem::create_directories(f.player + "/MUSIC");
  writeBytes(f.player + "/MUSIC/TRACK001.MP3", "not audio");
  writeBytes(f.player + "/MUSIC/TRACK002.MP3", "not audio");
  // The count of 1 ends the list before the second name. That surplus line also works as a marker:
  // writing the list back drops it, so a test can tell an untouched playlist from a rewritten one.
  writeBytes(f.player + "/R2.OR", "1\nTRACK001.MP3\nTRACK002.MP3\n");
}

} // namespace

TEST(Settings, FirstRunDefaultsAndTheFileCloseCreates) {
  FormFixture f;
  auto form = f.open();
  EXPECT_EQ(form->pos(), QPoint(100, 100));
  EXPECT_FALSE(form->isMaximized());
  EXPECT_EQ(form->Tracks.count(), 0u);
  EXPECT_FALSE(form->CheckBox1->isChecked() || form->CheckBox2->isChecked() ||
               form->CheckBox3->isChecked());
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("%1 - %4"));
  EXPECT_EQ(form->FontDialog1->Font.family(), QString::fromUtf8("ＭＳ Ｐゴシック"));
  EXPECT_FALSE(form->FontDialog1->Font.bold());
  EXPECT_EQ(form->StatusPanel0->text(), QString::fromUtf8("空き容量とか")); // nothing refreshed
  EXPECT_FALSE(std::filesystem::exists(f.settings));

  form->show();
  // Selecting the drive before closing gives the saved Drive and Folder keys a value to check.
  form->DriveComboBox1->SetDrive('d');
  ASSERT_TRUE(form->close());
  // The comparison is exact, so a key added, dropped or moved in the saved file fails here.
  EXPECT_EQ(keysInOrder(f.settings),
            (std::vector<std::string>{"Form/Top", "Form/Left", "Form/InitMax", "Form/Columns",
                                      "Drive/Drive", "Drive/CurrentDriveMode", "Drive/Folder",
                                      "Mode/DirectWriteMode", "Mode/UpSideDownMode",
                                      "Mode/ConfirmKill", "Label/Format", "Font/Name", "Font/Bold",
                                      "Font/Italic", "Font/Underline", "Font/StrikeOut"}));
  platform::ProfileFile ini(f.settings);
  EXPECT_EQ(ini.ReadString("Drive", "Drive", ""), "d");
  EXPECT_EQ(ini.ReadString("Drive", "Folder", ""),
            QUrl::fromLocalFile(QString::fromStdString(f.player)).toEncoded().toStdString());
  EXPECT_EQ(ini.ReadString("Label", "Format", ""), "%1 - %4");
  // The file holds the name as code page 932 bytes, while the form hands it out as Unicode, so the
  // expected text is converted first.
  EXPECT_EQ(ini.ReadString("Font", "Name", ""), platform::utf8ToCp932("ＭＳ Ｐゴシック"));
}

TEST(Settings, StoredDriveIsRefreshedBeforeTheWindowShows) {
  FormFixture f;
  fillPlayer(f);
  putSettings(f, "[Drive]\r\nDrive=d\r\n[Form]\r\nTop=abc\r\nLeft=$20\r\n");
  auto form = f.open();
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(form->Tracks.count(), 1u);
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK001.MP3");
  EXPECT_GE(form->FreeBytes, 0);
  // TRACK002.MP3 is named by no playlist line: the message line says so.
  EXPECT_EQ(form->Label2->text(),
            utf8(kMessageWritable) +
                QString::fromUtf8("  プレイリストにないファイルが 1 個あります"));
  // QPoint takes x first: Left gives 2 * 16 = 32, and Top falls back to its default of 100.
  EXPECT_EQ(form->pos(), QPoint(32, 100)); // "abc" is no number; "$20" is hexadecimal
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "1\nTRACK001.MP3\nTRACK002.MP3\n"); // not written
}

TEST(Settings, StoredDirectWriteModeWritesTheListBackOnce) {
  FormFixture f;
  fillPlayer(f);
  putSettings(f, "[Drive]\nDrive=d\n[Mode]\nDirectWriteMode=1\n");
  auto form = f.open();
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->Button2->isHidden());
  // The marker line after the counted name is gone, which shows that the start-up write took
  // place.
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "1\nTRACK001.MP3\n");
}

TEST(Settings, StartUpWriteIsSkippedForAListNotReadFromThatDrive) {
  FormFixture f;
  fillPlayer(f);
  // The executable runs from drive c, the stored drive is d: the start-up list comes from d, but
  // Current Drive Mode makes the Write address c.
  putSettings(f, "[Drive]\nDrive=d\nCurrentDriveMode=1\n[Mode]\nDirectWriteMode=1\n");
  auto env = f.environment();
  env.executablePath = f.home / "elsewhere/r2or";
  env.volumes->push_back({f.home / "elsewhere", "", "ext4"});
  std::filesystem::create_directories(f.home / "elsewhere");
  // Built directly rather than through the fixture's open(), so that the changed executable path
  // and the added volume are in force during construction.
  TForm1 form(env);
  EXPECT_TRUE(form.CheckBox2->isChecked());
  EXPECT_TRUE(form.Button2->isHidden());
  // Drive c is where a write would have landed, so both places are checked: no new playlist here,
  // and the marker line still present on d.
  EXPECT_FALSE(std::filesystem::exists(f.home / "elsewhere/R2.OR"));
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "1\nTRACK001.MP3\nTRACK002.MP3\n");

  // No stored drive at all: nothing was read, nothing is written.
  putSettings(f, "[Mode]\nDirectWriteMode=1\n");
  TForm1 second(f.environment());
  EXPECT_TRUE(second.CheckBox2->isChecked());
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "1\nTRACK001.MP3\nTRACK002.MP3\n");
}

TEST(Settings, FontStyleAndModesRoundTrip) {
  FormFixture f;
  putSettings(f, "[Font]\nName=IPAPGothic\nBold=1\nStrikeOut=1\n[Mode]\nUpSideDownMode=1\n"
                 "[Label]\nFormat=\x83\x5C %4\n[Form]\nInitMax=1\n");
  {
    // The inner scope destroys the form before the file is read again, so the values below come
    // from disk alone.
    auto form = f.open();
    EXPECT_EQ(form->FontDialog1->Font.family(), QStringLiteral("IPAPGothic"));
    EXPECT_TRUE(form->FontDialog1->Font.bold());
    EXPECT_TRUE(form->FontDialog1->Font.strikeOut());
    EXPECT_FALSE(form->FontDialog1->Font.italic());
    EXPECT_TRUE(form->CheckBox3->isChecked());
    EXPECT_EQ(form->Edit1->text(), QString::fromUtf8("ソ %4"));
    EXPECT_TRUE(form->CurrentLabelSettings().upsideDown);
    // The second byte of this character, 0x5C, is also the ASCII backslash. Code that handled the
    // format byte by byte and took a backslash as an escape would damage it.
    EXPECT_EQ(form->CurrentLabelSettings().format, "\x83\x5C %4");
    form->show();
    EXPECT_TRUE(form->isMaximized());
    ASSERT_TRUE(form->close());
  }
  platform::ProfileFile ini(f.settings);
  EXPECT_EQ(ini.ReadString("Font", "Bold", ""), "1");
  EXPECT_EQ(ini.ReadString("Font", "StrikeOut", ""), "1");
  EXPECT_EQ(ini.ReadString("Font", "Italic", ""), "0");
  EXPECT_EQ(ini.ReadString("Form", "InitMax", ""), "1");
  EXPECT_EQ(ini.ReadString("Label", "Format", ""), "\x83\x5C %4");
}

TEST(Settings, StoredDriveWhoseFolderIsGone) {
  FormFixture f;
  putSettings(f, "[Drive]\nDrive=e\nFolder=file:///nonexistent/r2or-player\n");
  auto form = f.open();
  EXPECT_EQ(form->TargetDriveLetter(), 'e');
  EXPECT_EQ(form->PlayerRoot(), ""); // no player there: nothing is read or written
  EXPECT_EQ(form->DriveComboBox1->currentText(),
            QString::fromUtf8("e: (未接続) /nonexistent/r2or-player"));
  EXPECT_EQ(form->Tracks.count(), 0u);
  // -1 stands for free space that is not known, as opposed to 0 for a full player.
  EXPECT_EQ(form->FreeBytes, -1);
  EXPECT_TRUE(form->Label2->text().startsWith(QString::fromUtf8("プレイヤーが見つかりません")))
      << form->Label2->text().toStdString();
  // The binding outlives the absence, for the session in which the player is back.
  ASSERT_TRUE(form->close());
  EXPECT_EQ(platform::ProfileFile(f.settings).ReadString("Drive", "Folder", ""),
            "file:///nonexistent/r2or-player");
}

TEST(Settings, UnwritableFileKeepsTheWindowOpenOnceThenClosesWithoutSaving) {
  FormFixture f;
  // A directory at that path cannot be opened for writing as a file, so saving fails whatever
  // rights the user running the test has.
  std::filesystem::create_directory(f.settings); // a folder stands at the file's name
  auto form = f.open();
  form->show();
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  // Stops the test here if no message came, since the next check indexes the list.
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_EQ(f.messages[0],
            QString::fromStdString(f.settings) + QString::fromUtf8(" に書き込めません"));
  // The user closes again: the window goes, with no second message and nothing written.
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(f.messages.size(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(f.settings));
}

TEST(Settings, ACloseThatSavesAfterARefusedOneWritesAgainNextTime) {
  // A file that becomes writable between two runs: a refused close in one run does not keep the
  // next run from saving.
  FormFixture f;
  std::filesystem::create_directory(f.settings);
  {
    auto form = f.open();
    form->show();
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->close());
  }
  // Removes the empty directory, so the path is free for a regular file.
  std::filesystem::remove(f.settings);
  // A new form starts without the earlier refusal, so its first close must both succeed and save.
  auto form = f.open();
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_EQ(platform::ProfileFile(f.settings).ReadString("Label", "Format", ""), "%1 - %4");
}
