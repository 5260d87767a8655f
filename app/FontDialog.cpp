/*
 * Runs a modal font chooser, built afresh for each call, and copies its result back only when the
 * user accepts. The chooser reads the owner's font and options while building its widgets, and
 * keeps bold and italic together as one number from 0 to 3. One function composes the resulting
 * font for both the live sample and the final answer, so the two agree. The widgets must exist
 * before the signals are connected, since the handlers read them.
 */
#include "FontDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <cstdlib>

namespace {

// The styles the label font can keep (the settings file stores bold and italic): the item's
// data is bold * 2 + italic.
const char *const kStyles[] = {"標準", "斜体", "太字", "太字 斜体"};

// The result is also the row in kStyles: bold alone gives 2, bold with italic gives 2 + 1 = 3.
int styleOf(const QFont &font) {
  return (font.bold() ? 2 : 0) + (font.italic() ? 1 : 0);
}

// The dialog itself: the face, its styles, the sizes, the effects and a sample, for one run.
class FontChooser : public QDialog {
public:
  FontChooser(const TFontDialog &owner, QWidget *parent);
  QFont chosen() const;

private:
  void buildChoices();
  void buildEffects();
  void fillStyles(const QString &face);
  void styleChosen();
  void updateSample() { sample_->setFont(chosen()); }

  // A reference, not a copy: the owner must outlive the chooser, and its Font stays unchanged
  // while the chooser is open.
  const TFontDialog &owner_;
  QFontComboBox *family_;
  QComboBox *style_;
  QComboBox *size_;
  QGroupBox *effects_;
  QCheckBox *underline_;
  QCheckBox *strikeOut_;
  QLabel *sample_;
  QFormLayout *form_;
  // The style the user chose (bold * 2 + italic); it stays chosen while the family changes.
  int chosenStyle_;
  bool filling_ = false; // the style list is being filled, not chosen from
};

FontChooser::FontChooser(const TFontDialog &owner, QWidget *parent)
    : QDialog(parent), owner_(owner), chosenStyle_(styleOf(owner.Font)) {
  setWindowTitle(QString::fromUtf8("フォント"));
  form_ = new QFormLayout;
  buildChoices();
  buildEffects();
  sample_ = new QLabel(QString::fromUtf8("AaBbYyZz あア亜"), this);
  sample_->setObjectName("sample");
  sample_->setMinimumHeight(40);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto *layout = new QVBoxLayout(this);
  layout->addLayout(form_);
  layout->addWidget(effects_);
  layout->addWidget(sample_);
  layout->addWidget(buttons);

  fillStyles(family_->currentFont().family());
  // The sample is refreshed here explicitly, because reselecting the same style row emits no index
  // change.
  connect(family_, &QFontComboBox::currentFontChanged, this, [this](const QFont &f) {
    fillStyles(f.family());
    updateSample();
  });
  connect(style_, &QComboBox::currentIndexChanged, this, &FontChooser::styleChosen);
  connect(size_, &QComboBox::currentIndexChanged, this, &FontChooser::updateSample);
  updateSample();
}

// The face, style and size lists.
void FontChooser::buildChoices() {
  family_ = new QFontComboBox(this);
  family_->setObjectName("family");
  family_->setCurrentFont(owner_.Font);
  form_->addRow(QString::fromUtf8("フォント名"), family_);

  style_ = new QComboBox(this);
  style_->setObjectName("style");
  form_->addRow(QString::fromUtf8("スタイル"), style_);

  size_ = new QComboBox(this);
  size_->setObjectName("size");
  for (int s : owner_.offeredSizes())
    size_->addItem(QString::number(s), s);
  // A size not on the list falls back to the first entry: with limits 8 to 12 and a 20 point font,
  // the box starts at 8, and accepting applies 8.
  const int current = size_->findData(owner_.Font.pointSize());
  size_->setCurrentIndex(current >= 0 ? current : 0);
  // Without a size choice the box is still built, only hidden, because chosen() reads it.
  if (!owner_.options.testFlag(TFontDialog::fdNoSizeSel))
    form_->addRow(QString::fromUtf8("サイズ"), size_);
  else
    size_->hide();
}

// Underline and strike-out, shown only with fdEffects.
void FontChooser::buildEffects() {
  effects_ = new QGroupBox(QString::fromUtf8("文字飾り"), this);
  effects_->setObjectName("effects");
  auto *effectsLayout = new QVBoxLayout(effects_);
  underline_ = new QCheckBox(QString::fromUtf8("下線"), effects_);
  strikeOut_ = new QCheckBox(QString::fromUtf8("取り消し線"), effects_);
  underline_->setChecked(owner_.Font.underline());
  strikeOut_->setChecked(owner_.Font.strikeOut());
  effectsLayout->addWidget(underline_);
  effectsLayout->addWidget(strikeOut_);
  effects_->setVisible(owner_.options.testFlag(TFontDialog::fdEffects));
}

// Adds the items on the first call only; later calls just reselect the kept style. Item i carries
// data i, so chosenStyle_ serves as the row index too.
void FontChooser::fillStyles(const QString &) {
  filling_ = true;
  if (style_->count() == 0)
    for (int i = 0; i < 4; ++i)
      style_->addItem(QString::fromUtf8(kStyles[i]), i);
  style_->setCurrentIndex(chosenStyle_);
  filling_ = false;
}

void FontChooser::styleChosen() {
  if (!filling_ && style_->currentIndex() >= 0) chosenStyle_ = style_->currentData().toInt();
  updateSample();
}

// Starts from the owner's font so that attributes the dialog does not offer are carried over.
QFont FontChooser::chosen() const {
  QFont f = owner_.Font;
  f.setFamily(family_->currentFont().family());
  const int points = size_->currentData().toInt();
  // An empty size list yields 0 points, which must not reach setPointSize.
  if (points > 0 && !owner_.options.testFlag(TFontDialog::fdNoSizeSel)) f.setPointSize(points);
  f.setBold((chosenStyle_ & 2) != 0);
  f.setItalic((chosenStyle_ & 1) != 0);
  // Without the effects group the font keeps its own underline and strike-out.
  if (owner_.options.testFlag(TFontDialog::fdEffects)) {
    f.setUnderline(underline_->isChecked());
    f.setStrikeOut(strikeOut_->isChecked());
  }
  return f;
}

} // namespace

TFontDialog::TFontDialog(QObject *parent) : QObject(parent) {}

QList<int> TFontDialog::offeredSizes() const {
  QList<int> sizes = QFontDatabase::standardSizes();
  // Both bounds are inclusive: 8 and 12 give 8, 9, 10, 11, 12. A minimum of 0 or a maximum below
  // the minimum leaves the standard sizes.
  if (options.testFlag(fdLimitSize) && MinFontSize > 0 && MaxFontSize >= MinFontSize) {
    sizes.clear();
    for (int s = MinFontSize; s <= MaxFontSize; ++s)
      sizes << s;
  }
  return sizes;
}

bool TFontDialog::Execute(QWidget *parent) {
  FontChooser dialog(*this, parent);
  // The zero timer fires once exec() runs its event loop; with the dialog as context it is dropped
  // if the dialog is destroyed first.
  QTimer::singleShot(0, &dialog, [&] { emit shown(&dialog); });
  if (dialog.exec() != QDialog::Accepted) return false;
  // Font is set before the signal, so handlers already read the new value.
  Font = dialog.chosen();
  emit fontChanged();
  return true;
}
