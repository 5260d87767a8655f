// The mount watch in a private mount namespace: a tmpfs mounted and unmounted there is seen,
// and nothing of it reaches the rest of the system.

#include "platform/MountWatcher.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Drives.h"
#include "support/TempDir.h"

namespace {

constexpr int kNotAllowed = 77;

bool writeProc(const char *path, const std::string &text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return bool(file);
}

// Enters a mount namespace of its own whose mounts do not propagate: as root directly, else
// through a user namespace in which this user is root.
bool enterPrivateMountNamespace() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!writeProc("/proc/self/setgroups", "deny") ||
        !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool listed(const std::string &folder) {
  const auto volumes = platform::mountedVolumes();
  return std::any_of(volumes.begin(), volumes.end(),
                     [&](const platform::Volume &v) { return v.mountPoint == folder; });
}

// In the child: 0 when the mount and the unmount were both seen, kNotAllowed when no private
// namespace or mount can be had, another code for the step that failed.
int watchMountAndUnmount(const std::string &folder) {
  if (!enterPrivateMountNamespace()) return kNotAllowed;
  int argc = 1;
  char name[] = "watch";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int changes = 0;
  platform::MountWatcher watcher([&] {
    ++changes;
    app.quit();
  });
  if (!watcher.watching()) return 2;

  QTimer::singleShot(50, [&] {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) app.exit(kNotAllowed);
  });
  QTimer::singleShot(5000, [&] { app.exit(3); });
  if (int code = app.exec(); code != 0) return code;
  if (changes != 1 || !listed(folder)) return 4;

  QTimer::singleShot(50, [&] { ::umount2(folder.c_str(), 0); });
  QTimer::singleShot(5000, [&] { app.exit(5); });
  if (int code = app.exec(); code != 0) return code;
  if (changes != 2 || listed(folder)) return 6;
  return 0;
}

} // namespace

TEST(MountWatcher, SeesAMountAndAnUnmountAsTheyHappen) {
  TempDir dir;
  const std::string folder = dir / "player";
  std::filesystem::create_directory(folder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(watchMountAndUnmount(folder));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNotAllowed) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1-2 no watch, 3 mount not seen, 4 not listed, "
                                       "5 unmount not seen, 6 still listed";
  EXPECT_FALSE(listed(folder)); // the child's mount stayed in its namespace
}
