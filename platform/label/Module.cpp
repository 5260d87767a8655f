// The entry points of the label module (r2or_label.so): the label rasteriser with QtGui behind
// it, which the label functions of r2or_platform_label open on first use, so that a program that
// draws no label does not load QtGui and the libraries under it.

#include "platform/label/LabelRaster.h"

#include <QGuiApplication>

#define R2OR_LABEL_EXPORT extern "C" __attribute__((visibility("default")))

R2OR_LABEL_EXPORT void r2or_installFontSubstitutions() {
  platform::installFontSubstitutions();
}

R2OR_LABEL_EXPORT int r2or_labelPixelSize(const platform::LabelFont *font) {
  return platform::labelPixelSize(*font);
}

R2OR_LABEL_EXPORT void r2or_renderLabel(const std::string *textCp932,
                                        const platform::LabelFont *font,
                                        platform::LabelBitmap *picture) {
  *picture = platform::renderLabel(*textCp932, *font);
}

R2OR_LABEL_EXPORT QCoreApplication *r2or_makeGuiApplication(int *argc, char **argv) {
  return new QGuiApplication(*argc, argv);
}
