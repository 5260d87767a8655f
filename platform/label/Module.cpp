// The entry points of the label module (r2or_label.so): the label rasteriser with QtGui behind
// it, which the label functions of r2or_platform_label open on first use, so that a program that
// draws no label does not load QtGui and the libraries under it.

#include "platform/label/LabelRaster.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#define R2OR_LABEL_EXPORT extern "C" __attribute__((visibility("default")))

R2OR_LABEL_EXPORT void r2or_installFontSubstitutions() noexcept {
  platform::installFontSubstitutions();
}

R2OR_LABEL_EXPORT int r2or_labelPixelSize(const platform::LabelFont *font) noexcept {
  return platform::labelPixelSize(*font);
}

R2OR_LABEL_EXPORT void r2or_renderLabel(const std::string *textCp932,
                                        const platform::LabelFont *font,
                                        platform::LabelBitmap *picture) noexcept {
  *picture = platform::renderLabel(*textCp932, *font);
}

namespace {

// The toolkit's own warnings (a missing runtime folder, say) are not the program's output.
void quietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message));
}

} // namespace

// The application is given only the program's name: its arguments are the program's own, and
// none of them may be taken as one of the toolkit's options.
R2OR_LABEL_EXPORT void *r2or_makeGuiApplication(const char *name) noexcept {
  if (!std::getenv("R2OR_QT_MESSAGES")) qInstallMessageHandler(quietQtMessages);
  static std::string program;
  static char *argv[2] = {};
  static int argc = 1;
  program = name;
  argv[0] = program.data();
  auto *application = new QGuiApplication(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(name));
  return application;
}

R2OR_LABEL_EXPORT void r2or_destroyGuiApplication(void *application) noexcept {
  delete static_cast<QGuiApplication *>(application);
}
