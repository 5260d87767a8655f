// The label preview window and Edit1's tooltip over the current entry, format, font and mode.
#include "Unit1.h"

#include "LabelPreview.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "storage/Player.h"
#include "OutcomeText.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

// Builds the label of one entry for the preview window and the tooltip, and reports whether the
// player's info file matches it. Both displays take the entry from PreviewedEntry and a fresh
// snapshot of the controls from CurrentLabelSettings. The format is kept as CP932 bytes, so the
// expanded text passes through fromCp932 before it is shown.
LabelSettings TForm1::CurrentLabelSettings() const {
  LabelSettings label;
  label.format = platform::utf8ToCp932(Edit1->text().toStdString());
  const QFont &f = FontDialog1->Font;
  label.font.family = f.family().toStdString();
  label.font.bold = f.bold();
  label.font.italic = f.italic();
  label.font.underline = f.underline();
  label.font.strikeOut = f.strikeOut();
  label.upsideDown = upSideDownMode();
  return label;
}

void TForm1::LabelPreview1Click() {
  if (!LabelPreviewWindow) {
    LabelPreviewWindow = new TLabelPreview(&body_);
    placeOver(LabelPreviewWindow);
  }
  // Shown before the update, because UpdateLabelPreview returns early while the window is hidden.
  LabelPreviewWindow->show();
  LabelPreviewWindow->raise();
  UpdateLabelPreview();
}

// The first selected entry wins, else entry 0: with entries 2 and 4 selected the result is 2. An
// empty list gives -1, which callers must test before converting to size_t.
int TForm1::PreviewedEntry() const {
  for (std::size_t i = 0; i < Tracks.count(); ++i)
    if (Tracks.at(i).selected) return int(i);
  return Tracks.count() > 0 ? 0 : -1;
}

void TForm1::UpdateLabelPreview() {
  // Drawn only for an open preview; the tooltip is drawn when it is asked for.
  if (!LabelPreviewWindow || !LabelPreviewWindow->isVisible()) return;
  const int index = PreviewedEntry();
  if (index < 0) {
    LabelPreviewWindow->showNothing();
    return;
  }
  const TrackEntry &entry = Tracks.at(std::size_t(index));
  const LabelSettings label = CurrentLabelSettings();
  LabelPreviewWindow->showLabel(BuildRecordLabel(entry.attributes, label),
                                fromCp932(ExpandLabelFormat(label.format, entry.attributes)),
                                TrackListModel::displayText(entry, 0), label.upsideDown);
  LabelPreviewWindow->showPlayerState(playerLabelState(entry, label));
}

QString TForm1::playerLabelState(const TrackEntry &entry, const LabelSettings &label) {
  if (entry.isPending()) return QString::fromUtf8("未転送: Write でこのラベルが書き込まれます");
  const std::string path = platform::playerPath(PlayerRoot(), "INFO", entry.caption);
  // An empty path ends like a failed read: stored stays empty and the missing-file message is
  // returned.
  const auto stored = path.empty() ? std::nullopt : platform::readFile(path, 2048);
  if (!stored) return QString::fromUtf8("プレイヤーにこの曲の情報ファイルがありません");
  // Compares the file with what BuildTrackInfo makes now from the entry's attributes and the
  // current settings.
  if (*stored == BuildTrackInfo(entry.attributes, label))
    return QString::fromUtf8("プレイヤーのラベルはこの見本と同じです");
  return QString::fromUtf8("プレイヤーのラベルはこの見本と違います (前の書式かフォントのままです)。"
                           "メニューの「%1」で書き直せます")
      .arg(QString::fromUtf8(kTextRelabel));
}

QString TForm1::LabelToolTip() const {
  const int index = PreviewedEntry();
  // This text must not go through QString::arg, which would fill its %1 to %4 and %7.
  if (index < 0)
    return QString::fromUtf8(
        "ラベルの書式: %1 アーティスト, %2 アルバム, %3 トラック番号, %4 曲名, "
        "%7 2 桁のトラック番号, %G ジャンル, %Y 年");
  const TrackEntry &entry = Tracks.at(std::size_t(index));
  const LabelSettings label = CurrentLabelSettings();
  return TLabelPreview::toolTip(BuildRecordLabel(entry.attributes, label),
                                fromCp932(ExpandLabelFormat(label.format, entry.attributes)));
}
