// Eject against a mocked udisks2 on a private bus: what it calls and what it reports.

#include "platform/Eject.h"

#include <gtest/gtest.h>

#include "support/UdisksMock.h"

using platform::EjectStatus;

namespace {

// A row describes one player of the mock and the one ejectVolume call made for it. The calls list
// is compared whole and in order, so a row also proves which calls were not made.
struct Case {
  const char *name;
  std::string player;   // the mock's partition NAME, mounted at /media/u/NAME
  std::string settings; // more keys of the mock's player, JSON
  std::string folder;   // what is ejected
  EjectStatus status;
  bool poweredOff;
  std::string message; // a part of the message; empty: no message
  std::vector<std::string> calls;
};

// The calls of one player, its partition's and its drive's.
std::vector<std::string> callsOf(const std::vector<std::string> &all, const std::string &name) {
  std::vector<std::string> mine;
  // rfind with position 0 tests for a prefix. The blank behind the name keeps a longer name out:
  // "sdb1 " matches "sdb1 Unmount" but would not match "sdb10 Unmount".
  for (const auto &call : all)
    if (call.rfind(name + " ", 0) == 0 || call.rfind("drive_" + name + " ", 0) == 0)
      mine.push_back(call);
  return mine;
}

} // namespace

TEST(Eject, OutcomesAgainstAMockedUdisks) {
  // All rows share one mock, so each needs a partition name of its own; the name is what sorts the
  // recorded calls back to their row.
  const Case cases[] = {
      {"unmounted and powered off",
       "sdb1",
       "",
       "/media/u/sdb1",
       EjectStatus::Done,
       true,
       "",
       {"sdb1 Unmount", "drive_sdb1 PowerOff"}},
      {"a trailing slash names the same folder",
       "sdc1",
       "",
       "/media/u/sdc1/",
       EjectStatus::Done,
       true,
       "",
       {"sdc1 Unmount", "drive_sdc1 PowerOff"}},
      {"a drive that cannot be powered off is only unmounted",
       "sdd1",
       R"("canPowerOff": false)",
       "/media/u/sdd1",
       EjectStatus::Done,
       false,
       "",
       {"sdd1 Unmount"}},
      {"a failed power-off after the unmount is done, with the reason",
       "sde1",
       R"("powerOff": "error")",
       "/media/u/sde1",
       EjectStatus::Done,
       false,
       "no such device",
       {"sde1 Unmount", "drive_sde1 PowerOff"}},
      {"already unmounted: powered off all the same",
       "sdf1",
       R"("unmount": "notmounted")",
       "/media/u/sdf1",
       EjectStatus::Done,
       true,
       "",
       {"sdf1 Unmount", "drive_sdf1 PowerOff"}},
      {"busy: not powered off",
       "sdg1",
       R"("unmount": "busy")",
       "/media/u/sdg1",
       EjectStatus::Busy,
       false,
       "/dev/sdg1: target is busy",
       {"sdg1 Unmount"}},
      {"another unmount error, with its text",
       "sdh1",
       R"("unmount": "error")",
       "/media/u/sdh1",
       EjectStatus::Failed,
       false,
       "I/O error",
       {"sdh1 Unmount"}},
      {"a folder inside the volume is no mount point",
       "sdi1",
       "",
       "/media/u/sdi1/MUSIC",
       EjectStatus::NotUdisks,
       false,
       "/media/u/sdi1/MUSIC",
       {}},
  };
  // A row's settings go behind the mount point inside the same JSON object. The row for sdd1
  // becomes {"name": "sdd1", "mountPoint": "/media/u/sdd1", "canPowerOff": false}.
  std::string players;
  for (const Case &c : cases)
    players += std::string(players.empty() ? "" : ", ") + R"({"name": ")" + c.player +
               R"(", "mountPoint": "/media/u/)" + c.player + '"' +
               (c.settings.empty() ? "" : ", " + c.settings) + "}";
  UdisksMock mock(R"({"players": [)" + players + "]}");
  if (!mock.skipReason.empty()) GTEST_SKIP() << mock.skipReason;
  ASSERT_NE(mock.address, "") << mock.error;

  // The record of calls comes from finish(), after the last eject, so the results are kept in row
  // order and compared by index afterwards.
  std::vector<platform::EjectResult> results;
  for (const Case &c : cases)
    results.push_back(platform::ejectVolume(c.folder, mock.address));
  const std::vector<std::string> calls = mock.finish();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const platform::EjectResult &result = results[i];
    SCOPED_TRACE(c.name);
    const std::string &name = c.player;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.poweredOff, c.poweredOff);
    // An empty expectation needs a comparison of its own: find("") succeeds in every string, so an
    // unexpected message would pass the other branch.
    if (c.message.empty()) {
      EXPECT_EQ(result.message, "");
    } else {
      EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    }
    // The device is reported for a failed or busy unmount too; it stays empty when the folder is
    // no mount point of udisks.
    EXPECT_EQ(result.device, c.status == EjectStatus::NotUdisks ? "" : "/dev/" + name);
    // For sdg1 the list holds the Unmount alone, so a PowerOff sent after the busy answer would
    // fail here.
    EXPECT_EQ(callsOf(calls, name), c.calls);
  }
  // The internal disk was never touched.
  EXPECT_EQ(callsOf(calls, "nvme0n1p2"), std::vector<std::string>{});
}

TEST(Eject, NoUdisksOnTheBusOrNoBusAtAll) {
  UdisksMock bare(R"({"service": false})");
  if (!bare.skipReason.empty()) GTEST_SKIP() << bare.skipReason;
  ASSERT_NE(bare.address, "") << bare.error;
  // The bus can be reached but offers no udisks2 service, and the message has to name what is
  // missing.
  const auto noService = platform::ejectVolume("/media/u/R2", bare.address);
  EXPECT_EQ(noService.status, EjectStatus::NoService);
  EXPECT_NE(noService.message.find("UDisks2"), std::string::npos) << noService.message;

  // No socket exists at this path, so connecting itself fails. The status is the same as for a
  // missing service; the address in the message tells the two cases apart.
  const auto noBus = platform::ejectVolume("/media/u/R2", "unix:path=/nonexistent/r2or-bus");
  EXPECT_EQ(noBus.status, EjectStatus::NoService);
  EXPECT_NE(noBus.message.find("/nonexistent/r2or-bus"), std::string::npos) << noBus.message;
}
