// 取り外し in the list's menu against a mocked udisks2: one message box for each outcome, and
// no eject while a Write runs.

#include <QMessageBox>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "support/Mp3Frames.h"
#include "FormFixture.h"
#include "support/MessageBoxes.h"
#include "support/UdisksMock.h"

namespace {

std::unique_ptr<TForm1> formOn(const FormFixture &f, const std::string &player,
                               const std::string &bus) {
  FormEnvironment env = f.environment(player);
  env.udisksBus = bus;
  auto form = std::make_unique<TForm1>(env);
  form->DriveComboBox1->SetDrive('d');
  return form;
}

} // namespace

TEST(EjectMenu, OneMessageForEachOutcome) {
  FormFixture f;
  const std::string busy = f.home / "BUSY";
  std::filesystem::create_directory(busy);
  UdisksMock mock(R"({"players": [{"name": "sdb1", "mountPoint": ")" + f.player +
                  R"("}, {"name": "sdc1", "unmount": "busy", "mountPoint": ")" + busy + R"("}]})");
  if (!mock.skipReason.empty()) GTEST_SKIP() << mock.skipReason;
  ASSERT_NE(mock.address, "") << mock.error;

  auto form = formOn(f, f.player, mock.address);
  const QString done = messageOf([&] { form->Eject1->trigger(); });
  EXPECT_TRUE(
      done.startsWith(QString::fromStdString(f.player) +
                      QString::fromUtf8(" (/dev/sdb1) の接続を解除して、電源を切りました。")))
      << done.toStdString();

  const QString inUse = messageOf([&] { formOn(f, busy, mock.address)->Eject1Click(); });
  EXPECT_TRUE(inUse.startsWith(QString::fromStdString(busy) +
                               QString::fromUtf8(" (/dev/sdc1) は使用中のため取り外せません。")))
      << inUse.toStdString();
  EXPECT_NE(inUse.indexOf("target is busy"), -1) << inUse.toStdString();

  // A folder udisks2 has not mounted, and a drive whose volume is away.
  const QString notUdisks =
      messageOf([&] { formOn(f, f.home.root(), mock.address)->Eject1Click(); });
  EXPECT_NE(notUdisks.indexOf(QString::fromUtf8("取り外せるデバイスではありません")), -1)
      << notUdisks.toStdString();
  form->VolumesChanged({{"/", "", "ext4"}});
  EXPECT_EQ(messageOf([&] { form->Eject1Click(); }),
            QString::fromUtf8("プレイヤーが見つかりません。"));
  // Object by object: the two partitions, then the drive.
  EXPECT_EQ(mock.finish(),
            (std::vector<std::string>{"sdb1 Unmount", "sdc1 Unmount", "drive_sdb1 PowerOff"}));
}

TEST(EjectMenu, NoUdisksService) {
  FormFixture f;
  UdisksMock bare(R"({"service": false})");
  if (!bare.skipReason.empty()) GTEST_SKIP() << bare.skipReason;
  ASSERT_NE(bare.address, "") << bare.error;
  auto form = formOn(f, f.player, bare.address);
  const QString text = messageOf([&] { form->Eject1Click(); });
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("udisks2 に接続できないため、取り外せません。")))
      << text.toStdString();
}

TEST(EjectMenu, RefusedWhileAWriteRuns) {
  FormFixture f;
  // No bus at all: an eject that got past the refusal would say so instead.
  auto form = formOn(f, f.player, "unix:path=/nonexistent/r2or-bus");
  form->show();
  const std::string source = f.home / "big.mp3";
  writeBytes(source, fixture::mp3Bytes(4 * 1024 * 1024));
  form->AddTrackFile(source);
  ASSERT_EQ(form->Tracks.count(), 1u);
  QString during;
  QTimer::singleShot(0, form.get(), [&] { during = messageOf([&] { form->Eject1Click(); }); });
  form->Button2Click();
  EXPECT_TRUE(during.startsWith(QString::fromUtf8("書き込み中は取り外せません。")))
      << during.toStdString();
  EXPECT_FALSE(form->Tracks.at(0).isPending()); // the Write went on to its end
}
