#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "storage/TrackInfo.h"

class QLabel;

// A small window that shows one entry's label exactly as its record will hold it: the bits of
// the record's two bands, at their own size and enlarged. With UpSideDownMode on it shows the
// stored picture, turned over. The main window keeps it in step with the selection, the
// format, the font and the mode.
class TLabelPreview : public QWidget {
  Q_OBJECT
public:
  static constexpr int kEnlargement = 4;

  explicit TLabelPreview(QWidget *parent = nullptr);

  // Shows the label of the entry named `entryName`, whose label text is `text`.
  void showLabel(const storage::RecordLabel &label, const QString &text, const QString &entryName,
                 bool upsideDown);
  // Says what the player holds for the entry now, beside the picture of what would be written.
  void showPlayerState(const QString &text);
  QString playerState() const;
  // Shows that there is no entry to draw.
  void showNothing();

  // The stored picture, 16 rows high and one column per band byte, each pixel `scale` screen
  // pixels wide: ink black, background white. A label without columns gives a null image.
  static QImage picture(const storage::RecordLabel &label, int scale = 1);
  // Rich text for a tooltip: the label text and its stored picture at twice its size.
  static QString toolTip(const storage::RecordLabel &label, const QString &text);

private:
  QLabel *entry_;
  QLabel *actual_;
  QLabel *enlarged_;
  QLabel *details_;
  QLabel *player_;
};
