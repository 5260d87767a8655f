#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The label line of a track drawn as a 1-bit picture, with the system's text renderer (QtGui).
// Needs a QGuiApplication; works on the offscreen platform, so no display is needed. The
// renderer is a module opened on first use, so that a program that draws no label does not
// load QtGui; when it cannot be opened, labels are empty as without a QGuiApplication, and
// labelRendererError says why.
namespace platform {

// The font labels are drawn in: face, style and colour. Its size plays no part, since a label is
// always drawn at the same cell height.
struct LabelFont {
  std::string family; // UTF-8 face name
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  uint32_t colour = 0x000000; // 0xRRGGBB
};

// A label picture, 16 rows high and `width` columns wide; 1 is ink, 0 background.
struct LabelBitmap {
  static constexpr int kHeight = 16;
  static constexpr int kMaxWidth = 4096; // a longer label is cut here; the player shows 255
  int width = 0;
  std::vector<uint8_t> ink; // kHeight rows of `width` bytes, row-major, each 0 or 1

  // Outside the picture there is no ink.
  bool pixel(int x, int y) const {
    return x >= 0 && x < width && y >= 0 && y < kHeight && ink[size_t(y) * width + x] != 0;
  }
};

// Maps the Windows face names the label font starts with ("ＭＳ Ｐゴシック", "MS PGothic") to
// installed Japanese faces, so that the design font draws Japanese text. Calling it again does
// nothing more.
void installFontSubstitutions();

// The size in pixels at which `font`'s face fills a character cell of at most 12 pixels (ascent
// plus descent, internal leading included), the cell height a label is drawn at; 0 when there
// is no QGuiApplication.
int labelPixelSize(const LabelFont &font);

// Draws the CP932 text in the label font: the picture is as wide as the text measures and the
// top-left corner of the text's character cell stands at x = 0, y = 2. The picture starts pure
// red and the text is drawn in the font's colour without antialiasing over an opaque red
// background; every pixel that is not pure red is ink. A text wider than kMaxWidth keeps its
// first kMaxWidth columns. An empty text, or no QGuiApplication, gives an empty picture.
LabelBitmap renderLabel(const std::string &textCp932, const LabelFont &font);

// Why the label renderer cannot be opened ("the label renderer r2or_label.so cannot be opened:
// " and the reason); empty once it is open. Without it every label would be empty, so nothing
// that writes a record may go on.
const std::string &labelRendererError();

// A QGuiApplication named `name`, for a program that draws labels and shows no window, alive
// while the handle is; empty when the label renderer cannot be opened. The toolkit's own
// warnings are left out unless R2OR_QT_MESSAGES is set.
std::shared_ptr<void> makeGuiApplication(const char *name);

} // namespace platform
