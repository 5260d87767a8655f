#pragma once

// A mocked udisks2 on a private D-Bus bus, run by udisks2-mock.py beside this file (needs
// python3-dbusmock and dbus-daemon). Tests skip where those are missing.

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class UdisksMock {
public:
  // `parameters`: {"players": [{"name": "sdb1", "mountPoint": "/media/x"}, ...]} as
  // udisks2_template.py describes them, or {"service": false} for a bus without udisks2.
  explicit UdisksMock(const std::string &parameters) {
    const std::string script = std::string(R2OR_TEST_DATA) + "/../support/udisks2-mock.py";
    const std::string python =
        ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    int toChild[2], fromChild[2];
    // Close-on-exec, so that no other child holds the mock's input open after finish().
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      skipReason = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char *> argv{const_cast<char *>(python.c_str()), const_cast<char *>(script.c_str()),
                             const_cast<char *>(parameters.c_str()), nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (spawned != 0) {
      pid_ = -1;
      skipReason = "python3 cannot be started";
      return;
    }
    const std::string first = readLine(30000);
    if (first.rfind("unix:", 0) == 0)
      address = first;
    else if (first.rfind("skip: ", 0) == 0)
      skipReason = first.substr(6);
    else
      error = "the mock did not start: " + first;
  }

  ~UdisksMock() { finish(); }
  UdisksMock(const UdisksMock &) = delete;
  UdisksMock &operator=(const UdisksMock &) = delete;

  // Stops the mock and returns the udisks2 methods that were called, in order for each object,
  // as "OBJECT METHOD" lines ("sdb1 Unmount", "drive_sdb1 PowerOff").
  std::vector<std::string> finish() {
    std::vector<std::string> calls;
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
      for (std::string line = readLine(10000); !line.empty(); line = readLine(10000))
        calls.push_back(line);
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return calls;
  }

  std::string address;    // the bus, "unix:path=..."; empty when the mock does not run
  std::string skipReason; // what this machine lacks to run it
  std::string error;      // why it failed otherwise

private:
  // One line of the mock's output, without its end; empty at the end or after `timeoutMs`.
  std::string readLine(int timeoutMs) {
    std::string line;
    char c;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0 || ::read(out_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};
