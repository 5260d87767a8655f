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

// How many words one style name has that the other has not ("Condensed Bold" and "Bold": 1).
int wordsApart(const QString &a, const QString &b) {
  const QStringList wa = a.split(' ', Qt::SkipEmptyParts), wb = b.split(' ', Qt::SkipEmptyParts);
  int apart = 0;
  for (const QString &w : wa)
    apart += wb.contains(w, Qt::CaseInsensitive) ? 0 : 1;
  for (const QString &w : wb)
    apart += wa.contains(w, Qt::CaseInsensitive) ? 0 : 1;
  return apart;
}

// The index in `styles` (the styles of `face`) of `chosen` when the face has it by name, else of
// the style nearest in slant, then weight, then name; 0 when there are none.
int nearestStyle(const QString &face, const QStringList &styles, const QString &chosen, int weight,
                 bool italic) {
  if (const int at = int(styles.indexOf(chosen)); at >= 0) return at;
  int best = 0;
  int bestScore = INT_MAX;
  for (int i = 0; i < int(styles.size()); ++i) {
    const QFont f = QFontDatabase::font(face, styles[i], 12);
    const int score = (f.italic() != italic) * 1000000 + std::abs(f.weight() - weight) * 100 +
                      wordsApart(styles[i], chosen);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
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

  const TFontDialog &owner_;
  QFontComboBox *family_;
  QComboBox *style_;
  QComboBox *size_;
  QGroupBox *effects_;
  QCheckBox *underline_;
  QCheckBox *strikeOut_;
  QLabel *sample_;
  QFormLayout *form_;
  // The style the user chose stays chosen while the family changes: a family that has it by
  // name shows it, another shows its nearest style, and going back to a family that has it
  // shows it again.
  QString chosenStyle_;
  int chosenWeight_;
  bool chosenItalic_;
  bool filling_ = false; // the style list is being refilled, not chosen from
};

FontChooser::FontChooser(const TFontDialog &owner, QWidget *parent)
    : QDialog(parent), owner_(owner), chosenStyle_(QFontDatabase::styleString(owner.Font)),
      chosenWeight_(owner.Font.weight()), chosenItalic_(owner.Font.italic()) {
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
  const int current = size_->findData(owner_.Font.pointSize());
  size_->setCurrentIndex(current >= 0 ? current : 0);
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

void FontChooser::fillStyles(const QString &face) {
  filling_ = true;
  style_->clear();
  const QStringList styles = QFontDatabase::styles(face);
  style_->addItems(styles);
  style_->setCurrentIndex(nearestStyle(face, styles, chosenStyle_, chosenWeight_, chosenItalic_));
  filling_ = false;
}

void FontChooser::styleChosen() {
  if (!filling_ && !style_->currentText().isEmpty()) {
    chosenStyle_ = style_->currentText();
    const QFont f = QFontDatabase::font(family_->currentFont().family(), chosenStyle_, 12);
    chosenWeight_ = f.weight();
    chosenItalic_ = f.italic();
  }
  updateSample();
}

QFont FontChooser::chosen() const {
  QFont f = owner_.Font;
  f.setFamily(family_->currentFont().family());
  const int points = size_->currentData().toInt();
  if (points > 0 && !owner_.options.testFlag(TFontDialog::fdNoSizeSel)) f.setPointSize(points);
  if (!style_->currentText().isEmpty()) {
    const QFont styled = QFontDatabase::font(f.family(), style_->currentText(), f.pointSize());
    f.setBold(styled.bold());
    f.setWeight(styled.weight());
    f.setItalic(styled.italic());
  }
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
  if (options.testFlag(fdLimitSize) && MinFontSize > 0 && MaxFontSize >= MinFontSize) {
    sizes.clear();
    for (int s = MinFontSize; s <= MaxFontSize; ++s)
      sizes << s;
  }
  return sizes;
}

bool TFontDialog::Execute(QWidget *parent) {
  FontChooser dialog(*this, parent);
  QTimer::singleShot(0, &dialog, [&] { emit shown(&dialog); });
  if (dialog.exec() != QDialog::Accepted) return false;
  Font = dialog.chosen();
  emit fontChanged();
  return true;
}
