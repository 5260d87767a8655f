// The entry point of the eject module (r2or_udisks.so): safe removal through udisks2 with QtDBus
// behind it, which r2or-cli opens only for `eject`, so that its other commands do not load Qt.

#include "platform/Eject.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#define R2OR_UDISKS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The toolkit's own warnings are not the program's output.
void quietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "r2or-cli: %s\n", qPrintable(message));
}

// QtDBus wants an application object; a program without one gets one for the rest of its run,
// given only the program's name so that none of its arguments is taken for a toolkit option.
void ensureApplication() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("R2OR_QT_MESSAGES")) qInstallMessageHandler(quietQtMessages);
  static int argc = 1;
  static char name[] = "r2or-cli";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *application = new QCoreApplication(argc, argv);
  (void)application;
}

} // namespace

R2OR_UDISKS_EXPORT void r2or_ejectVolume(const std::string *mountPoint,
                                         const std::string *busAddress,
                                         platform::EjectResult *result) noexcept {
  ensureApplication();
  *result = platform::ejectVolume(*mountPoint, *busAddress);
}
