#include "SingleInstance.h"

#include <memory>

#include <unistd.h>

#include <QByteArray>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include "components/ExceptionDisplay.h"

namespace {

// A message larger than this is no list of paths: the connection is dropped.
constexpr qsizetype kMaxMessage = 16 * 1024 * 1024;
constexpr int kConnectMs = 1000;
// The running window answers from its event loop; a Write in progress still handles events.
constexpr int kAnswerMs = 30000;

QByteArray encode(const std::vector<std::string> &paths) {
  QByteArray message;
  for (const std::string &p : paths) {
    message += QByteArray::fromStdString(p);
    message += '\0';
  }
  message += '\0';
  return message;
}

// The paths of a complete message, or false while more is to come.
bool decode(const QByteArray &message, std::vector<std::string> &paths) {
  const bool complete = message == QByteArray(1, '\0') || message.endsWith(QByteArray("\0\0", 2));
  if (!complete) return false;
  paths.clear();
  qsizetype from = 0;
  while (from < message.size()) {
    const qsizetype end = message.indexOf('\0', from);
    if (end == from) break; // the empty path that ends the list
    paths.push_back(message.mid(from, end - from).toStdString());
    from = end + 1;
  }
  return true;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
}

QString SingleInstance::serverName() {
  // Qt's runtime location is $XDG_RUNTIME_DIR, or a folder of the user's own under the temporary
  // folder (made with mode 0700) when that is not set.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  return folder + QStringLiteral("/r2or-%1").arg(::getuid());
}

SingleInstance::Start SingleInstance::start(const std::vector<std::string> &paths) {
  const QString name = serverName();
  QLockFile lock(name + QStringLiteral(".lock"));
  if (!lock.tryLock(10000)) {
    // Without the lock two windows may start; the files still go to one of them.
    error_ = (name + QStringLiteral(".lock: cannot be locked")).toStdString();
  }
  if (const std::optional<bool> taken = handOver(paths))
    return *taken ? Start::HandedOver : Start::Failed;
  if (!error_.empty()) return Start::Alone;
  return listen() ? Start::Listening : Start::Alone;
}

std::optional<bool> SingleInstance::handOver(const std::vector<std::string> &paths) {
  QLocalSocket socket;
  socket.connectToServer(serverName());
  if (!socket.waitForConnected(kConnectMs)) return std::nullopt; // no window, or one that ended
  socket.write(encode(paths));
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(kAnswerMs)) break;
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(kAnswerMs)) {
      error_ = (serverName() + QStringLiteral(": the running window did not answer (") +
                socket.errorString() + QStringLiteral(")"))
                   .toStdString();
      return false;
    }
  return true;
}

bool SingleInstance::listen() {
  const QString name = serverName();
  // A socket left by a window that did not end cleanly: nobody answered on it, so it goes.
  QLocalServer::removeServer(name);
  if (server_.listen(name)) return true;
  error_ = (name + QStringLiteral(": ") + server_.errorString()).toStdString();
  return false;
}

void SingleInstance::takeConnection() {
  while (QLocalSocket *socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      *received += socket->readAll();
      if (received->size() > kMaxMessage) {
        socket->abort();
        return;
      }
      std::vector<std::string> paths;
      if (!decode(*received, paths)) return;
      received->clear();
      socket->write("\n");
      socket->disconnectFromServer();
      // The files are added from the event loop, outside the socket's signal: adding them may
      // Write, and a Write handles events, which may delete the socket meanwhile.
      QTimer::singleShot(0, this, [this, paths] {
        if (!OnFiles) return;
        try {
          OnFiles(paths);
        } catch (...) {
          ShowException(nullptr, std::current_exception());
        }
      });
    });
  }
}
