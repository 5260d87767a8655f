/*
 * Renders labels from CP932 text and checks the pictures row by row and against each other, with
 * Qt's own font metrics as the independent measure. The expectations hold for the IPAPGothic face,
 * whose presence the first test asserts. Text therefore goes through utf8ToCp932 before
 * renderLabel, while the Qt measurement takes the UTF-8 form.
 */
#include "platform/label/LabelRaster.h"

#include "platform/Cp932.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>

#include <gtest/gtest.h>

namespace {

using platform::LabelBitmap;
using platform::LabelFont;

// The other fields keep their defaults, so a test that changes one of them sees the effect of that
// field alone.
LabelFont ipaPGothic() {
  LabelFont font;
  font.family = "IPAPGothic";
  return font;
}

// The text's advance measured by Qt in the face at the given pixel size, without antialiasing.
int measuredAdvance(const std::string &utf8, const std::string &family, int pixelSize) {
  QFont font(QString::fromUtf8(family));
  // A size in pixels does not depend on the screen's resolution, as one in points would.
  font.setPixelSize(pixelSize);
  font.setStyleStrategy(QFont::NoAntialias);
  return QFontMetrics(font).horizontalAdvance(QString::fromUtf8(utf8));
}

// Both end rows are counted, so rows 2 to 13 are the twelve rows of the text cell.
int inkInRows(const LabelBitmap &bitmap, int firstRow, int lastRow) {
  int count = 0;
  for (int y = firstRow; y <= lastRow; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      count += bitmap.pixel(x, y) ? 1 : 0;
  return count;
}

const std::string kJapanese = "曲名 アーティスト Label";

TEST(LabelRaster, IpaPGothicFillsATwelvePixelCellAtElevenPixels) {
  EXPECT_EQ(platform::labelPixelSize(ipaPGothic()), 11);

  QFont font(QStringLiteral("IPAPGothic"));
  font.setPixelSize(platform::labelPixelSize(ipaPGothic()));
  // Qt quietly takes another face when the wanted one is missing. QFontInfo names the face really
  // used, and without this check the measurements below could belong to a different font.
  ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic")) << "IPAPGothic not installed";
  const QFontMetrics metrics(font);
  EXPECT_LE(metrics.ascent() + metrics.descent(), 12);
}

TEST(LabelRaster, PictureIsAsWideAsTheTextAndStartsBelowTwoBlankRows) {
  const LabelBitmap bitmap = platform::renderLabel(platform::utf8ToCp932(kJapanese), ipaPGothic());

  EXPECT_EQ(bitmap.width, measuredAdvance(kJapanese, "IPAPGothic", 11));
  // There is one element for each pixel, row padding excluded. The size is asserted first because
  // the pixel reads below depend on it.
  ASSERT_EQ(bitmap.ink.size(), size_t(bitmap.width) * LabelBitmap::kHeight);
  EXPECT_EQ(inkInRows(bitmap, 0, 1), 0);
  EXPECT_GT(inkInRows(bitmap, 2, 13), 0);
  EXPECT_EQ(inkInRows(bitmap, 14, 15), 0) << "the 12-pixel cell ends at row 13";
}

TEST(LabelRaster, DesignFaceDrawsWithTheInstalledJapaneseFace) {
  // The Windows face is not installed here; its substitution must give the same picture.
  const std::string text = platform::utf8ToCp932(kJapanese);
  LabelFont design;
  // The same face goes by a Japanese name in full-width letters and by an English one, and both
  // must lead to the substitute.
  for (const char *family : {"ＭＳ Ｐゴシック", "MS PGothic"}) {
    design.family = family;
    const LabelBitmap drawn = platform::renderLabel(text, design);
    const LabelBitmap expected = platform::renderLabel(text, ipaPGothic());
    EXPECT_EQ(drawn.width, expected.width) << family;
    EXPECT_EQ(drawn.ink, expected.ink) << family;
  }
}

TEST(LabelRaster, OnlyPureRedIsBackground) {
  const std::string text = platform::utf8ToCp932(kJapanese);
  LabelFont font = ipaPGothic();

  // The width comes from the text's advance, so it stays above zero even though no pixel counts as
  // ink.
  font.colour = 0xFF0000; // text drawn in the background colour leaves no ink
  const LabelBitmap red = platform::renderLabel(text, font);
  EXPECT_GT(red.width, 0);
  EXPECT_EQ(inkInRows(red, 0, 15), 0);

  // The background test must be exact: with a tolerance, red 254 in place of 255 would lose the
  // whole text.
  font.colour = 0xFE0000; // a red one step off is ink like black
  const LabelBitmap nearRed = platform::renderLabel(text, font);
  EXPECT_EQ(nearRed.ink, platform::renderLabel(text, ipaPGothic()).ink);
}

TEST(LabelRaster, StyleOfTheFontIsDrawn) {
  const std::string text = "Label text";
  const LabelBitmap plain = platform::renderLabel(text, ipaPGothic());

  LabelFont bold = ipaPGothic();
  bold.bold = true;
  // Only the ink is compared, since bold letters may also be wider.
  EXPECT_GT(inkInRows(platform::renderLabel(text, bold), 0, 15), inkInRows(plain, 0, 15));

  LabelFont underlined = ipaPGothic();
  underlined.underline = true;
  const LabelBitmap line = platform::renderLabel(text, underlined);
  // An underline adds ink but must not change the advance.
  EXPECT_EQ(line.width, plain.width);
  EXPECT_GT(inkInRows(line, 0, 15), inkInRows(plain, 0, 15));
}

TEST(LabelRaster, OverlongTextIsCutAtTheWidthLimit) {
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += kJapanese;
  // 500 repeats of 15 characters make 7500. The picture ends exactly at the limit, and its buffer
  // is sized for the cut width, not for the full text.
  const LabelBitmap bitmap = platform::renderLabel(platform::utf8ToCp932(text), ipaPGothic());
  EXPECT_EQ(bitmap.width, LabelBitmap::kMaxWidth);
  EXPECT_EQ(bitmap.ink.size(), size_t(LabelBitmap::kMaxWidth) * LabelBitmap::kHeight);
}

TEST(LabelRaster, EmptyTextGivesAnEmptyPicture) {
  const LabelBitmap bitmap = platform::renderLabel("", ipaPGothic());
  EXPECT_EQ(bitmap.width, 0);
  EXPECT_TRUE(bitmap.ink.empty());
  // Without any pixels stored, pixel() has to answer "no ink" instead of reading from the empty
  // buffer.
  EXPECT_FALSE(bitmap.pixel(0, 0));
}

} // namespace
