/*
 * Draws a label's stored dots as an image and shows it beside the entry's name, its width and the
 * player's state. picture() does the drawing for both the window and toolTip(), which works
 * without a window. showLabel() and showNothing() switch between the filled and empty states, and
 * neither touches the player line, which showPlayerState() alone sets.
 */
#include "LabelPreview.h"

#include <QBuffer>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace storage;

TLabelPreview::TLabelPreview(QWidget *parent) : QWidget(parent, Qt::Tool) {
  setObjectName("LabelPreview");
  setWindowTitle(QString::fromUtf8("ラベルの見本"));
  entry_ = new QLabel(this);
  entry_->setObjectName("entry");
  actual_ = new QLabel(this);
  actual_->setObjectName("actualSize");
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // and deletes it.
  enlarged_ = new QLabel;
  enlarged_->setObjectName("enlarged");
  auto *scroll = new QScrollArea(this);
  scroll->setWidget(enlarged_);
  scroll->setWidgetResizable(false);
  scroll->setMinimumSize(280, kEnlargement * platform::LabelBitmap::kHeight + 24);
  details_ = new QLabel(this);
  details_->setObjectName("details");
  player_ = new QLabel(this);
  player_->setObjectName("player");
  player_->setWordWrap(true);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(entry_);
  layout->addWidget(new QLabel(QString::fromUtf8("実寸:"), this));
  layout->addWidget(actual_);
  layout->addWidget(new QLabel(QString::fromUtf8("拡大 (×%1):").arg(kEnlargement), this));
  layout->addWidget(scroll, 1);
  layout->addWidget(details_);
  layout->addWidget(player_);
  resize(540, 250);
  showNothing();
}

void TLabelPreview::showPlayerState(const QString &text) {
  player_->setText(text);
}

QString TLabelPreview::playerState() const {
  return player_->text();
}

QImage TLabelPreview::picture(const RecordLabel &label, int scale) {
  if (label.width <= 0 || scale <= 0) return {};
  const int rows = platform::LabelBitmap::kHeight;
  QImage image(label.width * scale, rows * scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < label.width; ++x) {
      if (!label.storedPixel(x, y)) continue;
      // One stored dot becomes a square of scale by scale pixels: at scale 4, dot (3, 2) fills x
      // 12 to 15 and y 8 to 11.
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          image.setPixel(x * scale + dx, y * scale + dy, qRgb(0, 0, 0));
    }
  return image;
}

QString TLabelPreview::toolTip(const RecordLabel &label, const QString &text) {
  // Escaped so that a title holding < or & appears as text and is not read as markup.
  QString html = QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
  const QImage image = picture(label, 2);
  if (image.isNull()) return html + QString::fromUtf8("<p>(ラベルは空です)</p>");
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // Base64 never contains a percent sign, so the later arg() calls cannot mistake image data for
  // %2 or %3.
  return html + QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
                    .arg(QString::fromLatin1(png.toBase64()))
                    .arg(image.width())
                    .arg(image.height());
}

void TLabelPreview::showLabel(const RecordLabel &label, const QString &text,
                              const QString &entryName, bool upsideDown) {
  entry_->setText(entryName + QStringLiteral(": ") + text);
  actual_->setPixmap(QPixmap::fromImage(picture(label)));
  enlarged_->setPixmap(QPixmap::fromImage(picture(label, kEnlargement)));
  // The scroll area does not resize its widget, so the label must take the new picture's size
  // itself for the scroll range to fit.
  enlarged_->adjustSize();
  details_->setText(QString::fromUtf8("幅 %1 ドット × 16 ドット%2")
                        .arg(label.width)
                        .arg(upsideDown ? QString::fromUtf8(" (上下逆さに記録)") : QString()));
}

void TLabelPreview::showNothing() {
  entry_->setText(QString::fromUtf8("曲がありません"));
  actual_->clear();
  enlarged_->clear();
  details_->clear();
}
