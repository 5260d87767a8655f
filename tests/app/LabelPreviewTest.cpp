/*
 * Checks the label preview pixel by pixel against the record that BuildTrackInfo builds, and the
 * marking of pending rows in the track list. The first test decodes the record's bytes itself and
 * compares that picture with three renderings: the window's two labels and the picture embedded in
 * Edit1's tooltip. It changes one input at a time and calls no refresh, so the form has to follow
 * each change by itself. The second test reads the list model's roles and the delegate's colours,
 * then the pending count before and after a Write.
 */
#include <QBuffer>
#include <QHelpEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "app/LabelPreview.h"
#include "storage/Player.h"

using namespace storage;

namespace {

TrackEntry entry(const std::string &caption, std::string_view status, const std::string &title,
                 const std::string &artist) {
  TrackEntry e;
  e.caption = caption;
  e.attributes[Attribute::Status] = std::string(status);
  e.attributes[Attribute::Title] = title;
  e.attributes[Attribute::Artist] = artist;
  return e;
}

// The picture the record holds, read straight from its bytes: w at 4, band A from 512 (row b
// in bit b), band B after it (row 8 + b in bit b).
QImage recordPicture(const std::string &record) {
  // The byte goes through unsigned char because plain char may be signed, which would turn a width
  // above 127 negative. A width of 0 gives a null image, which the caller has to rule out.
  const int w = static_cast<unsigned char>(record[4]);
  QImage image(w, 16, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int x = 0; x < w; ++x)
    for (int row = 0; row < 16; ++row) {
      // With w = 100, x = 3 and row = 10 this reads byte 512 + 100 + 3 = 615 and tests bit 2; row
      // 2 of the same column is bit 2 of byte 515.
      const auto byte = static_cast<unsigned char>(record[512 + (row < 8 ? x : w + x)]);
      if ((byte >> (row % 8)) & 1) image.setPixel(x, row, qRgb(0, 0, 0));
    }
  return image;
}

// Converts to RGB32, the format recordPicture uses, so that a comparison is about colours and not
// storage formats. A label without a picture gives a null image. LabelPreview1Click has to come
// first, since the window must exist.
QImage shown(TForm1 &form, const char *name) {
  return form.LabelPreviewWindow->findChild<QLabel *>(name)->pixmap().toImage().convertToFormat(
      QImage::Format_RGB32);
}

// The tooltip Edit1 shows when the pointer rests on it.
QString tooltipOf(TForm1 &form) {
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), form.Edit1->mapToGlobal(QPoint(5, 5)));
  // sendEvent handles the event before it returns, so the tooltip read next belongs to the form's
  // current state.
  QCoreApplication::sendEvent(form.Edit1, &help);
  return form.Edit1->toolTip();
}

QImage tooltipPicture(const QString &tooltip) {
  const QRegularExpression data(QStringLiteral("data:image/png;base64,([A-Za-z0-9+/=]+)"));
  const auto match = data.match(tooltip);
  // A tooltip of text alone gives a null image, as does data that cannot be decoded.
  if (!match.hasMatch()) return {};
  return QImage::fromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG")
      .convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(LabelPreview, ShowsTheRecordsOwnBitsAndFollowsSelectionFormatAndMode) {
  FormFixture f;
  auto form = f.open();
  form->show();
  form->Tracks.append(entry("TRACK001.MP3", kOnPlayerWord, "First", "Artist"));
  form->Tracks.append(entry("TRACK002.MP3", kOnPlayerWord, "Second one", "\x83\x41\x81\x5b"));
  form->LabelPreview1Click();
  ASSERT_NE(form->LabelPreviewWindow, nullptr);
  EXPECT_TRUE(form->LabelPreviewWindow->isVisible());

  // Rebuilds the record from the form's present settings at each call, so the expectation moves
  // with every change the test makes. scaled() uses its default fast transformation, which repeats
  // pixels without blending, so the enlarged pictures can be compared exactly.
  auto expectRecord = [&](std::size_t index, const char *what) {
    const std::string record =
        BuildTrackInfo(form->Tracks.at(index).attributes, form->CurrentLabelSettings());
    const QImage picture = recordPicture(record);
    // Without this a record of width 0 and an empty label would compare equal as two null images.
    // A failure here leaves the lambda only; the test goes on.
    ASSERT_FALSE(picture.isNull()) << what;
    EXPECT_EQ(shown(*form, "actualSize"), picture) << what;
    EXPECT_EQ(shown(*form, "enlarged"),
              picture.scaled(picture.size() * TLabelPreview::kEnlargement))
        << what;
    EXPECT_EQ(tooltipPicture(tooltipOf(*form)), picture.scaled(picture.size() * 2)) << what;
  };
  expectRecord(0, "no selection: the first entry");
  const QImage first = shown(*form, "actualSize");

  form->Tracks.setSelected(1, true);
  expectRecord(1, "the selected entry");
  EXPECT_NE(shown(*form, "actualSize"), first);

  form->Edit1->setText(QStringLiteral("%4 %%"));
  expectRecord(1, "a new format");

  // Taken after the format change and just before the mode change, so the two pictures differ by
  // the mode alone.
  const QImage upright = shown(*form, "actualSize");
  form->CheckBox3->setChecked(true);
  expectRecord(1, "upside down");
  // A dot in row 0, bit 0 of band A, must turn up in row 15, bit 7 of band B, in the same column.
  EXPECT_EQ(shown(*form, "actualSize"), upright.mirrored(false, true)); // rows turned over

  QFont bold = form->FontDialog1->Font;
  bold.setBold(true);
  form->FontDialog1->Font = bold;
  emit form->FontDialog1->fontChanged();
  expectRecord(1, "a bold font");
  // CheckBox3 is still checked, so the comparison is with the mirrored picture; against the
  // upright one the flip alone would make a difference.
  EXPECT_NE(shown(*form, "actualSize"), upright.mirrored(false, true));

  form->Edit1->clear(); // an empty label: nothing to draw, and said so
  EXPECT_TRUE(shown(*form, "actualSize").isNull());
  EXPECT_TRUE(tooltipPicture(tooltipOf(*form)).isNull());

  form->Tracks.clear();
  EXPECT_TRUE(shown(*form, "actualSize").isNull());
  EXPECT_FALSE(tooltipOf(*form).isEmpty()); // the codes are explained instead
}

TEST(PendingRows, MarkedByIconFaceAndColourAndCountedInTheStatusBar) {
  FormFixture f;
  auto form = f.open();
  EXPECT_EQ(form->PendingPanel->text(), QString::fromUtf8("未転送 0 曲"));
  form->Tracks.append(entry("TRACK001.MP3", kOnPlayerWord, "On player", ""));
  form->Tracks.append(entry(f.home / "a.mp3", kPendingWord, "Waiting", ""));
  form->Tracks.append(entry(f.home / "b.mp3", kPendingWord, "Waiting too", ""));
  EXPECT_EQ(form->PendingPanel->text(), QString::fromUtf8("未転送 2 曲"));

  const TrackListModel &model = *form->ListModel;
  // The italic face covers all five columns of a pending row, the icon only the first. An entry on
  // the player returns invalid values for both roles.
  for (int column = 0; column < 5; ++column) {
    EXPECT_FALSE(model.index(0, column).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.index(0, column).data(Qt::FontRole).isValid());
    EXPECT_TRUE(model.index(1, column).data(Qt::FontRole).value<QFont>().italic());
  }
  EXPECT_FALSE(model.index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model.index(1, 1).data(Qt::DecorationRole).isValid());

  // The muted colour lies between text and background, selected or not, light or dark.
  struct Delegate : TrackListDelegate {
    using TrackListDelegate::initStyleOption;
  } delegate;
  const QPalette light(Qt::black, Qt::white, Qt::white, Qt::gray, Qt::gray, Qt::black, Qt::white);
  QPalette dark(Qt::white, QColor(0x30, 0x30, 0x30), Qt::gray, Qt::black, Qt::gray, Qt::white,
                QColor(0x20, 0x20, 0x20));
  // This highlight has lightness (192 + 48) / 2 = 120 and its text 255, so the muted colour must
  // fall within 161 to 214 to pass the checks below.
  dark.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xC0));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  for (const QPalette &palette : {light, dark}) {
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::HighlightedText}) {
      const QPalette::ColorRole back =
          role == QPalette::Text ? QPalette::Base : QPalette::Highlight;
      QStyleOptionViewItem onPlayer, waiting;
      onPlayer.palette = waiting.palette = palette;
      delegate.initStyleOption(&onPlayer, model.index(0, 1));
      delegate.initStyleOption(&waiting, model.index(1, 1));
      EXPECT_EQ(onPlayer.palette.color(role), palette.color(role));
      const int text = palette.color(role).lightness();
      const int background = palette.color(back).lightness();
      const int muted = waiting.palette.color(role).lightness();
      EXPECT_GT(std::abs(muted - text), 40) << role;
      EXPECT_GT(std::abs(muted - background), 40) << role;
      // The two distances add up to the full one only if muted lies between the ends: 0, 120 and
      // 255 give 120 + 135 = 255. Lying outside by n adds 2n, so the 4 allows a rounding slip of
      // one step.
      EXPECT_LT(std::abs(muted - text) + std::abs(muted - background),
                std::abs(text - background) + 4)
          << role;
    }
  }

  form->DriveComboBox1->SetDrive('d');
  // The sources are created only now: counting pending entries did not need them, but the Write
  // has to read them.
  writeBytes(f.home / "a.mp3", "a");
  writeBytes(f.home / "b.mp3", "b");
  form->Tracks.removeAt(0); // made by hand, not read from this player: it would make the list stale
  form->Button2Click();
  EXPECT_EQ(form->PendingPanel->text(), QString::fromUtf8("未転送 0 曲"));
}
