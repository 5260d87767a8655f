#include "platform/label/LabelRaster.h"

#include "platform/Cp932.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace platform {
namespace {

constexpr int kCellHeight = 12; // pixels, the whole character cell
constexpr int kTop = 2;         // the cell's top row in the picture
constexpr QRgb kBackground = 0xFF0000;

QFont qtFont(const LabelFont &font, int pixelSize) {
  QFont f(QString::fromUtf8(font.family));
  f.setPixelSize(pixelSize);
  f.setBold(font.bold);
  f.setItalic(font.italic);
  f.setUnderline(font.underline);
  f.setStrikeOut(font.strikeOut);
  // A 1-bit picture wants crisp glyphs: with antialiasing every grey edge pixel would be ink.
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

bool haveGuiApplication() {
  return qobject_cast<QGuiApplication *>(QCoreApplication::instance());
}

} // namespace

void installFontSubstitutions() {
  // insertSubstitutions adds only the names a face does not list yet, so this is idempotent.
  const QStringList japanese{QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")};
  QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐゴシック"), japanese);
  QFont::insertSubstitutions(QStringLiteral("MS PGothic"), japanese);
}

int labelPixelSize(const LabelFont &font) {
  if (!haveGuiApplication()) return 0;
  installFontSubstitutions();
  // Qt's ascent plus descent is the Windows character cell. Qt draws a fractional pixel size at
  // the whole size below it, so only whole sizes are tried.
  for (int size = kCellHeight; size > 1; --size) {
    const QFontMetrics metrics(qtFont(font, size));
    if (metrics.ascent() + metrics.descent() <= kCellHeight) return size;
  }
  return 1;
}

LabelBitmap renderLabel(const std::string &textCp932, const LabelFont &font) {
  LabelBitmap bitmap;
  if (textCp932.empty() || !haveGuiApplication()) return bitmap;

  const QFont f = qtFont(font, labelPixelSize(font));
  const QFontMetrics metrics(f);
  const QString text = QString::fromUtf8(cp932ToUtf8(textCp932));
  const int width = std::min(metrics.horizontalAdvance(text), LabelBitmap::kMaxWidth);
  if (width <= 0) return bitmap;

  QImage image(width, LabelBitmap::kHeight, QImage::Format_RGB32);
  if (image.isNull()) return bitmap; // out of memory
  image.fill(QColor::fromRgb(kBackground));
  {
    QPainter painter(&image);
    painter.setFont(f);
    painter.setPen(QColor::fromRgb(font.colour & 0xFFFFFF));
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(QColor::fromRgb(kBackground));
    painter.drawText(QPoint(0, kTop + metrics.ascent()), text); // at the baseline
  }

  bitmap.width = width;
  bitmap.ink.resize(size_t(width) * LabelBitmap::kHeight);
  for (int y = 0; y < LabelBitmap::kHeight; ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < width; ++x)
      bitmap.ink[size_t(y) * width + x] = (row[x] & 0xFFFFFF) != kBackground ? 1 : 0;
  }
  return bitmap;
}

} // namespace platform
