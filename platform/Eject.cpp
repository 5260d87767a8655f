/*
 * Unmounts the file system at a given mount point through udisks2 over D-Bus and then powers its
 * drive off where the drive allows that. A Udisks object holds the name of one bus connection, and
 * a failure to connect is kept until a lookup reports it. The lookup comes first: it reads all
 * objects of udisks2 in one call and picks the block device mounted at the path, whose object
 * paths the eject step then calls. Each call blocks the calling thread until a reply or a timeout,
 * and failures travel back as a status with a text.
 */
#include "Eject.h"

#include <QByteArrayList>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <atomic>
#include <map>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManager = QStringLiteral("/org/freedesktop/UDisks2");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
// Unmounting writes back what the cache still holds, which takes minutes on a slow stick.
constexpr int kUnmountTimeout = 5 * 60 * 1000;

// Object path → interface → properties, as GetManagedObjects returns them (a{oa{sa{sv}}}).
using Objects = std::map<QString, std::map<QString, QVariantMap>>;

// Walks the reply strictly in the order it was written, since a QDBusArgument is a cursor: each
// begin needs its matching end before the outer level can go on.
Objects readObjects(const QDBusArgument &arg) {
  Objects objects;
  arg.beginMap();
  while (!arg.atEnd()) {
    QDBusObjectPath path;
    arg.beginMapEntry();
    arg >> path;
    auto &interfaces = objects[path.path()];
    arg.beginMap();
    while (!arg.atEnd()) {
      QString name;
      QVariantMap properties;
      arg.beginMapEntry();
      arg >> name >> properties;
      arg.endMapEntry();
      // Property values that Qt has no ready type for, such as the nested byte arrays of
      // MountPoints, stay undecoded inside the map; mountPoints() unpacks those later.
      interfaces[name] = properties;
    }
    arg.endMap();
    arg.endMapEntry();
  }
  arg.endMap();
  return objects;
}

// udisks2 gives paths as byte arrays that end in a NUL.
std::string pathBytes(QByteArray bytes) {
  while (bytes.endsWith('\0'))
    bytes.chop(1);
  std::string path = bytes.toStdString();
  // Volumes are matched by plain string comparison, so "/media/user/PLAYER/" has to become
  // "/media/user/PLAYER"; the size test keeps the root "/" from turning empty.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The mount points of a Filesystem (aay).
std::vector<std::string> mountPoints(const QVariant &value) {
  std::vector<std::string> points;
  if (value.userType() == qMetaTypeId<QDBusArgument>()) {
    // Const is needed here: QDBusArgument overloads endArray() for writing and reading, and a
    // non-const object would pick the writing one.
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      QByteArray bytes;
      arg >> bytes;
      points.push_back(pathBytes(bytes));
    }
    arg.endArray();
  } else {
    for (const QByteArray &bytes : value.value<QByteArrayList>())
      points.push_back(pathBytes(bytes));
  }
  return points;
}

// Separates "there is no udisks2 to talk to" from a refusal by udisks2 itself, so that callers can
// report NoService instead of Failed. The last test is by prefix because the bus has a family of
// Spawn errors for a service it could not start.
bool serviceMissing(const QString &errorName) {
  return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
         errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn"));
}

std::string errorText(const QDBusMessage &reply) {
  QString text = reply.errorMessage();
  // A D-Bus error may carry no text, but it has a name, so the message is not left blank.
  if (text.isEmpty()) text = reply.errorName();
  return text.toStdString();
}

// Errors come back as a message too, so callers must test the reply's type before using its
// arguments. A timeout of -1 means the default of Qt D-Bus.
QDBusMessage call(const QString &connection, const QString &path, const QString &interface,
                  const QString &method, const QVariantList &arguments = {}, int timeout = -1) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
  message.setArguments(arguments);
  return QDBusConnection(connection).call(message, QDBus::Block, timeout);
}

// No options: udisks2 may ask the user for authorisation as it sees fit.
QVariantList noOptions() {
  // The empty map is wrapped so that the list holds one argument, an empty a{sv}; an empty list
  // would call the method with no argument at all.
  return {QVariant::fromValue(QVariantMap())};
}

// Every object udisks2 manages, with its interfaces; nullopt, with the reason in `failure`,
// when it does not answer with them.
std::optional<Objects> managedObjects(const QString &connection, EjectResult &failure) {
  const QDBusMessage reply =
      call(connection, kManager, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
           QStringLiteral("GetManagedObjects"));
  if (reply.type() != QDBusMessage::ReplyMessage) {
    failure.status =
        serviceMissing(reply.errorName()) ? EjectStatus::NoService : EjectStatus::Failed;
    failure.message = errorText(reply);
    return std::nullopt;
  }
  // The emptiness test must come first, as first() needs an element. A nested map arrives as a
  // QDBusArgument, while a simple value such as a string has another type and is turned away
  // before readObjects() tries to walk it.
  if (reply.arguments().isEmpty() ||
      reply.arguments().first().userType() != qMetaTypeId<QDBusArgument>()) {
    failure.message = "udisks2 answered GetManagedObjects with " + reply.signature().toStdString() +
                      " instead of a{oa{sa{sv}}}";
    return std::nullopt;
  }
  return readObjects(reply.arguments().first().value<QDBusArgument>());
}

// The block device whose file system is mounted at `mountPoint` (no trailing slash), with its
// drive.
std::optional<UdisksVolume> volumeMountedAt(const Objects &objects, const std::string &mountPoint) {
  for (const auto &[path, interfaces] : objects) {
    const auto filesystem = interfaces.find(kFilesystem);
    const auto block = interfaces.find(kBlock);
    if (filesystem == interfaces.end() || block == interfaces.end()) continue;
    const auto points = mountPoints(filesystem->second.value(QStringLiteral("MountPoints")));
    // One file system can be mounted at several places, so a match with any of its mount points is
    // enough.
    if (std::find(points.begin(), points.end(), mountPoint) == points.end()) continue;

    UdisksVolume volume;
    volume.blockPath = path.toStdString();
    volume.device = pathBytes(block->second.value(QStringLiteral("Device")).toByteArray());
    const QString drive =
        block->second.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
    // udisks2 writes "/" for a block device without a drive; drivePath then stays empty, and
    // eject() stops after unmounting.
    if (!drive.isEmpty() && drive != QLatin1String("/")) {
      volume.drivePath = drive.toStdString();
      if (auto d = objects.find(drive); d != objects.end())
        if (auto i = d->second.find(kDrive); i != d->second.end())
          volume.canPowerOff = i->second.value(QStringLiteral("CanPowerOff")).toBool();
    }
    return volume;
  }
  return std::nullopt;
}

} // namespace

Udisks::Udisks(const std::string &busAddress) {
  if (busAddress.empty()) {
    QDBusConnection bus = QDBusConnection::systemBus();
    connectionName_ = bus.name().toStdString();
    if (!bus.isConnected())
      connectError_ =
          "the system bus cannot be reached: " + bus.lastError().message().toStdString();
    return;
  }
  // Connection names are shared across the process, and connecting under a name in use would
  // return the existing connection; the atomic counter gives each object its own, even across
  // threads.
  static std::atomic<int> counter{0};
  connectionName_ = "r2or-udisks-" + std::to_string(++counter);
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                      QString::fromStdString(connectionName_));
  if (!bus.isConnected())
    connectError_ =
        "the bus " + busAddress + " cannot be reached: " + bus.lastError().message().toStdString();
}

Udisks::~Udisks() {
  // Only a connection opened under this prefix belongs to the object. The system bus connection is
  // shared by the whole process and must stay open.
  if (connectionName_.rfind("r2or-udisks-", 0) == 0)
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

std::optional<UdisksVolume> Udisks::find(const std::string &mountPoint, EjectResult &failure) {
  // The result is cleared on entry, so one object can serve several lookups; its status counts
  // only when nullopt is returned.
  failure = {};
  failure.mountPoint = mountPoint;
  if (!connectError_.empty()) {
    failure.status = EjectStatus::NoService;
    failure.message = connectError_;
    return std::nullopt;
  }
  const std::optional<Objects> objects =
      managedObjects(QString::fromStdString(connectionName_), failure);
  if (!objects) return std::nullopt;
  std::string wanted = mountPoint;
  while (wanted.size() > 1 && wanted.back() == '/')
    wanted.pop_back();
  if (auto volume = volumeMountedAt(*objects, wanted)) return volume;
  failure.status = EjectStatus::NotUdisks;
  failure.message = "udisks2 has no device mounted at " + mountPoint;
  return std::nullopt;
}

EjectResult Udisks::eject(const UdisksVolume &volume, const std::string &mountPoint) {
  EjectResult result;
  result.device = volume.device;
  result.mountPoint = mountPoint;
  const QString connection = QString::fromStdString(connectionName_);
  const QDBusMessage unmounted =
      call(connection, QString::fromStdString(volume.blockPath), kFilesystem,
           QStringLiteral("Unmount"), noOptions(), kUnmountTimeout);
  // NotMounted counts as success: the volume may have been unmounted since the lookup, and the
  // drive can still be powered off.
  if (unmounted.type() != QDBusMessage::ReplyMessage &&
      unmounted.errorName() != QLatin1String("org.freedesktop.UDisks2.Error.NotMounted")) {
    const QString name = unmounted.errorName();
    result.status = name == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy")
                        ? EjectStatus::Busy
                    : serviceMissing(name) ? EjectStatus::NoService
                                           : EjectStatus::Failed;
    result.message = errorText(unmounted);
    return result;
  }
  // From here the file system is unmounted, so a failed PowerOff keeps the status Done and only
  // adds its message.
  result.status = EjectStatus::Done;
  if (volume.drivePath.empty() || !volume.canPowerOff) return result;
  const QDBusMessage off = call(connection, QString::fromStdString(volume.drivePath), kDrive,
                                QStringLiteral("PowerOff"), noOptions(), kUnmountTimeout);
  if (off.type() == QDBusMessage::ReplyMessage)
    result.poweredOff = true;
  else
    result.message = errorText(off);
  return result;
}

EjectResult ejectVolume(const std::string &mountPoint, const std::string &busAddress) {
  Udisks udisks(busAddress);
  EjectResult failure;
  const std::optional<UdisksVolume> volume = udisks.find(mountPoint, failure);
  return volume ? udisks.eject(*volume, mountPoint) : failure;
}

} // namespace platform
