// The window against broken settings files and a player that goes away: it starts with the
// defaults of whatever it cannot read, never crashes, and loses nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/Mp3Frames.h"
#include "FormFixture.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "storage/Player.h"

using namespace storage;

namespace {

std::string readAll(const std::string &path) {
  return platform::readFile(path, 4 << 20).value_or("<missing>");
}

std::string junkBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

// The window as a first start shows it.
void expectDefaults(TForm1 &form) {
  EXPECT_EQ(form.pos(), QPoint(100, 100));
  EXPECT_FALSE(form.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(form.Tracks.count(), 0u);
  EXPECT_FALSE(form.CheckBox1->isChecked());
  EXPECT_FALSE(form.CheckBox2->isChecked());
  EXPECT_FALSE(form.CheckBox3->isChecked());
  EXPECT_FALSE(form.Button2->isHidden());
  EXPECT_EQ(form.Edit1->text(), QStringLiteral("%1 - %4"));
  EXPECT_EQ(form.FontDialog1->Font.family(), QString::fromUtf8("ＭＳ Ｐゴシック"));
  EXPECT_FALSE(form.FontDialog1->Font.bold() || form.FontDialog1->Font.italic() ||
               form.FontDialog1->Font.underline() || form.FontDialog1->Font.strikeOut());
  EXPECT_EQ(form.Label2->text(), utf8(kMessageDesign));
}

struct BrokenFile {
  const char *what;
  std::string bytes;
};

} // namespace

// Files that hold no usable setting start the window with the defaults. Closing then writes the
// window's settings into the file, keeping its other bytes, and the next start reads them back.
TEST(BadSettings, JunkAndMissingSectionsGiveTheDefaults) {
  std::string noBrackets = junkBytes(20000, 7);
  for (char &c : noBrackets)
    if (c == '[' || c == '=') c = '#';
  const std::vector<BrokenFile> cases = {
      {"binary junk", noBrackets},
      {"zero bytes and lone carriage returns", std::string(3000, '\0') + "\r\r[Form\r]Top=5\r"},
      {"sections without keys", "[Form]\r\n[Drive]\r\n[Mode]\r\n[Label]\r\n[Font]\r\n"},
      {"keys outside any section", "Top=5\nLeft=7\nDrive=d\nDirectWriteMode=1\nFormat=x\n"},
      {"keys in sections of other names", "[Forms]\nTop=5\n[Drives]\nDrive=d\n[mode ]x\n"},
      {"names without values or equals signs",
       "[Form]\nTop=\nLeft\n=5\n[Drive]\nDrive=?\n[Mode]\nDirectWriteMode=\n"},
      {"values that are no numbers",
       "[Form]\nTop=1e3\nLeft=0x\nInitMax=yes\n[Mode]\nDirectWriteMode=on\nUpSideDownMode=-\n"
       "[Font]\nBold=true\nItalic=$\nUnderline= \nStrikeOut=0x0\n"},
      {"a section line of 100 KB", "[" + std::string(100000, 'F') + "\nTop=5\n"},
      {"empty file", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FormFixture f;
    writeBytes(f.settings, c.bytes);
    {
      auto form = f.open();
      expectDefaults(*form);
      form->show();
      form->move(120, 130);
      form->Edit1->setText(QStringLiteral("%4"));
      ASSERT_TRUE(form->close());
    }
    EXPECT_TRUE(f.messages.isEmpty());
    const std::string after = readAll(f.settings);
    if (c.bytes == noBrackets) {
      EXPECT_EQ(after.substr(0, c.bytes.size()), c.bytes);
    }
    auto again = f.open();
    EXPECT_EQ(again->Edit1->text(), QStringLiteral("%4"));
    EXPECT_EQ(again->pos(), QPoint(120, 130));
  }
}

// Values far out of range: numbers beyond 32 bits give the defaults, texts are cut to what a
// read returns, drive letters that name nothing leave an empty list; nothing crashes, and the
// window closes and starts again from what it wrote.
TEST(BadSettings, HugeAndOddValues) {
  const std::string megabyte(1 << 20, 'f');
  const std::vector<BrokenFile> cases = {
      {"numbers beyond 32 bits", "[Form]\nTop=99999999999\nLeft=-99999999999\n"},
      {"numbers at the 32-bit ends", "[Form]\nTop=2147483647\nLeft=-2147483648\nInitMax=-1\n"},
      {"a label format of 100 KB", "[Label]\nFormat=" + std::string(100000, 'f') + "\n"},
      {"a font name of 100 KB", "[Font]\nName=" + std::string(100000, 'N') + "\nBold=7\n"},
      {"a drive that is a double-byte character", "[Drive]\nDrive=\x83\x5C\n"},
      {"a drive of 5000 bytes", "[Drive]\nDrive=" + std::string(5000, 'z') + "\n"},
      {"a drive byte above 127", "[Drive]\nDrive=\xFF\n"},
      {"a drive that is a digit, DirectWriteMode on",
       "[Drive]\nDrive=7\n[Mode]\nDirectWriteMode=1\n"},
      {"a folder that is no URL", "[Drive]\nDrive=e\nFolder=::not a url::\n"},
      {"a folder on another host", "[Drive]\nDrive=e\nFolder=file://elsewhere/share\n"},
      {"a folder that is a device", "[Drive]\nDrive=e\nFolder=file:///dev/zero\n"},
      {"a folder of 100 KB", "[Drive]\nDrive=e\nFolder=file:///" + std::string(100000, 'p') + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FormFixture f;
    writeBytes(f.settings, c.bytes);
    QString format;
    {
      auto form = f.open();
      EXPECT_EQ(form->Tracks.count(), 0u);
      EXPECT_LE(form->Edit1->text().size(), 2047);
      EXPECT_LE(form->FontDialog1->Font.family().size(), 2047);
      form->show();
      format = form->Edit1->text();
      ASSERT_TRUE(form->close());
    }
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_NE(platform::ProfileFile(f.settings).ReadInteger("Form", "Top", -12345), -12345)
        << "Top is written as a number";
    auto again = f.open();
    EXPECT_EQ(again->Edit1->text(), format);
    EXPECT_EQ(again->Tracks.count(), 0u);
  }

  // The values themselves: a 1 MB value is read as its first 2047 bytes (the file is then too
  // large to be rewritten, see below).
  FormFixture f;
  writeBytes(f.settings, "[Form]\nTop=99999999999\nLeft=-99999999999\n[Font]\nName=" +
                             std::string(100000, 'N') + "\n[Label]\nFormat=" + megabyte + "\n");
  auto form = f.open();
  EXPECT_EQ(form->pos(), QPoint(100, 100));
  EXPECT_EQ(form->Edit1->text(), QString(2047, QChar('f')));
  EXPECT_EQ(form->FontDialog1->Font.family(), QString(2047, QChar('N')));
}

// A settings path that is no plain file (a named pipe, a link to an endless device) does not
// hold the start-up: the window starts with the defaults. Such a file cannot be written, so
// closing shows the message and the window stays open.
TEST(BadSettings, FileThatIsNoPlainFile) {
  for (const char *kind : {"named pipe", "link to /dev/zero"}) {
    SCOPED_TRACE(kind);
    FormFixture f;
    if (std::string(kind) == "named pipe")
      ASSERT_EQ(::mkfifo(f.settings.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/zero", f.settings);
    auto form = f.open();
    expectDefaults(*form);
    form->show();
    EXPECT_FALSE(form->close());
    EXPECT_EQ(f.messages.size(), 1);
  }
}

// Only the first megabyte of a settings file is read, and a larger file is never rewritten:
// closing shows the message and leaves the file as it was.
TEST(BadSettings, OversizedFileIsReadInPartAndNeverRewritten) {
  FormFixture f;
  const std::string bytes = "[Form]\r\nTop=5\r\nLeft=6\r\n" + std::string(2 << 20, ';') +
                            "\r\n[Label]\r\nFormat=late\r\n";
  writeBytes(f.settings, bytes);
  auto form = f.open();
  EXPECT_EQ(form->pos(), QPoint(6, 5));
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("%1 - %4")); // beyond the part that is read
  form->show();
  EXPECT_FALSE(form->close());
  ASSERT_EQ(f.messages.size(), 1);
  EXPECT_EQ(f.messages[0],
            QString::fromStdString(f.settings) + QString::fromUtf8(" に書き込めません"));
  EXPECT_EQ(readAll(f.settings), bytes);
}

// The player is pulled out after Refresh: Write, Kill and Refresh keep every entry that is not
// meant to go, make nothing where the player was, and show an unmeasurable drive. Once it is
// back, Write completes.
TEST(PlayerFaults, PlayerRemovedAfterRefresh) {
  FormFixture f;
  std::filesystem::create_directories(f.player + "/MUSIC");
  writeBytes(f.player + "/MUSIC/TRACK001.MP3", std::string(500, 'm'));
  writeBytes(f.player + "/R2.OR", "1\nTRACK001.MP3\n");
  writeBytes(f.settings, "[Drive]\nDrive=d\n");
  const std::string song = f.home / "song.mp3";
  writeBytes(song, fixture::mp3Bytes(4170, 's'));
  auto form = f.open();
  form->show();
  ASSERT_EQ(form->Tracks.count(), 1u);
  form->AddTrackFile(song);
  form->Tracks.setSelected(0, true);

  const std::string away = f.home / "unplugged";
  std::filesystem::rename(f.player, away);
  form->Button2Click();
  form->Button3Click();
  EXPECT_FALSE(std::filesystem::exists(f.player));
  ASSERT_EQ(form->Tracks.count(), 2u);
  EXPECT_EQ(form->Tracks.at(0).caption, "TRACK001.MP3");
  EXPECT_TRUE(form->Tracks.at(1).isPending());
  EXPECT_EQ(form->FreeBytes, -1);
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_TRUE(form->Label2->text().startsWith(QString::fromUtf8("プレイヤーが見つかりません")))
      << form->Label2->text().toStdString();
  EXPECT_EQ(f.messages.size(), 2); // the Write and the Kill each say so once
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("0.00 MB Free/Total 0 MB"));

  std::filesystem::rename(away, f.player);
  form->Tracks.setSelected(0, false);
  form->Button2Click();
  EXPECT_FALSE(form->Tracks.at(1).isPending());
  EXPECT_EQ(readAll(f.player + "/R2.OR"), "2\nTRACK001.MP3\nTRACK002.MP3\n");
  EXPECT_EQ(readAll(f.player + "/MUSIC/TRACK002.MP3"), fixture::mp3Bytes(4170, 's'));
  EXPECT_TRUE(form->Button2->isEnabled());
}
