// r2or-cli eject against a mocked udisks2 on a private bus, given to it as the system bus.

#include <filesystem>

#include <gtest/gtest.h>

#include "RunCli.h"
#include "support/TempDir.h"
#include "support/UdisksMock.h"

// Runs the built command once per row of a table and checks its exit code, its output and its
// single line of error text. The rows differ in the folder given and in which of two private buses
// stands in as the system bus. Four rows share one mock, whose recorded calls are compared as a
// single list at the end, so adding a row or changing their order can change that list.
TEST(CliEject, ExitCodeAndReasonForEachOutcome) {
  TempDir dir;
  const std::string player = dir / "PLAYER", busy = dir / "BUSY", plain = dir / "plain";
  for (const auto &folder : {player, busy, plain})
    std::filesystem::create_directory(folder);
  // Only sdb1 and sdc1 are known to the mock; the folder plain exists on disk but belongs to no
  // device.
  UdisksMock mock(R"({"players": [{"name": "sdb1", "mountPoint": ")" + player +
                  R"("}, {"name": "sdc1", "unmount": "busy", "mountPoint": ")" + busy + R"("}]})");
  if (!mock.skipReason.empty()) GTEST_SKIP() << mock.skipReason;
  ASSERT_NE(mock.address, "") << mock.error;
  UdisksMock bare(R"({"service": false})");
  ASSERT_NE(bare.address, "") << bare.error;

  struct Case {
    const char *what;
    std::string folder;
    // Held by reference, so both mocks must outlive the table.
    const UdisksMock &bus;
    int exitCode;
    std::string out, err; // a part of each; empty: nothing
  } cases[] = {
      {"done", player, mock, 0, player + " (/dev/sdb1): unmounted and powered off", ""},
      {"busy", busy, mock, 1, "", busy + " (/dev/sdc1) is busy: Error unmounting /dev/sdc1"},
      {"not a udisks2 device", plain, mock, 1, "", plain + " is not a udisks2 device"},
      {"no udisks2 service", player, bare, 1, "", "no udisks2 service: "},
      {"no such folder", dir / "gone", mock, 1, "", "no player folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun r = cli({"eject", "--drive", c.folder},
                         {"DBUS_SYSTEM_BUS_ADDRESS=" + shellQuoted(c.bus.address),
                          "XDG_CONFIG_HOME=" + shellQuoted(dir / "config")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.out.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // The refused unmount of sdc1 is followed by no PowerOff, and the other failing rows add no
  // calls.
  EXPECT_EQ(mock.finish(),
            (std::vector<std::string>{"sdb1 Unmount", "sdc1 Unmount", "drive_sdb1 PowerOff"}));
  // Without a folder the command line itself is wrong: 2, not the 1 of a failed eject.
  EXPECT_EQ(cli({"eject"}).exitCode, 2);
}
