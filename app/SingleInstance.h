#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLocalServer>
#include <QObject>
#include <QString>

// One window per user. The first `r2or` listens on a local socket named after the user; a later
// one connects, hands over the files of its command line and exits, so that no second window
// works on the same player.
//
// The exchange: the client sends each path followed by a zero byte and then one more zero byte
// (an empty path ends the list; a path is never empty and never holds a zero byte); the server
// answers one line feed once it has taken the list.
class SingleInstance : public QObject {
  Q_OBJECT
public:
  enum class Start {
    HandedOver, // a running window took the files: this process has nothing more to do
    Listening,  // this is the first window: later ones hand their files here
    Alone,      // neither could be done (reason in `error`): the window runs on its own
    Failed,     // a window runs but did not take the files (reason in `error`)
  };

  explicit SingleInstance(QObject *parent = nullptr);

  // The socket's full path for this user: in $XDG_RUNTIME_DIR when that is set, else in the
  // temporary folder; the name holds the user id.
  static QString serverName();

  // Hands `paths` to the running window, or listens when there is none. A lock file beside the
  // socket keeps two programs started at once from both listening.
  Start start(const std::vector<std::string> &paths);
  const std::string &error() const { return error_; }

  // Called with the paths another `r2or` handed over (possibly none).
  std::function<void(const std::vector<std::string> &paths)> OnFiles;

private:
  // Connects and sends; nullopt when no window listens, else whether it took the files.
  std::optional<bool> handOver(const std::vector<std::string> &paths);
  bool listen();
  void takeConnection();

  QLocalServer server_;
  std::string error_;
};
