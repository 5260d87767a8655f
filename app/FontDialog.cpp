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
  QDialog dialog(parent);
  dialog.setWindowTitle(QString::fromUtf8("フォント"));
  auto *form = new QFormLayout;

  auto *family = new QFontComboBox(&dialog);
  family->setObjectName("family");
  family->setCurrentFont(Font);
  form->addRow(QString::fromUtf8("フォント名"), family);

  auto *style = new QComboBox(&dialog);
  style->setObjectName("style");
  form->addRow(QString::fromUtf8("スタイル"), style);

  auto *size = new QComboBox(&dialog);
  size->setObjectName("size");
  const QList<int> sizes = offeredSizes();
  for (int s : sizes)
    size->addItem(QString::number(s), s);
  int current = size->findData(Font.pointSize());
  size->setCurrentIndex(current >= 0 ? current : 0);
  if (!options.testFlag(fdNoSizeSel))
    form->addRow(QString::fromUtf8("サイズ"), size);
  else
    size->hide();

  auto *effects = new QGroupBox(QString::fromUtf8("文字飾り"), &dialog);
  effects->setObjectName("effects");
  auto *effectsLayout = new QVBoxLayout(effects);
  auto *underline = new QCheckBox(QString::fromUtf8("下線"), effects);
  auto *strikeOut = new QCheckBox(QString::fromUtf8("取り消し線"), effects);
  underline->setChecked(Font.underline());
  strikeOut->setChecked(Font.strikeOut());
  effectsLayout->addWidget(underline);
  effectsLayout->addWidget(strikeOut);
  effects->setVisible(options.testFlag(fdEffects));

  auto *sample = new QLabel(QString::fromUtf8("AaBbYyZz あア亜"), &dialog);
  sample->setObjectName("sample");
  sample->setMinimumHeight(40);

  // The style the user chose stays chosen while the family changes: a family that has it by
  // name shows it, another shows its nearest style by weight and slant, and going back to a
  // family that has it shows it again.
  QString chosenStyle = QFontDatabase::styleString(Font);
  int chosenWeight = Font.weight();
  bool chosenItalic = Font.italic();
  bool filling = false;
  auto fillStyles = [&, style](const QString &face) {
    filling = true;
    style->clear();
    const QStringList styles = QFontDatabase::styles(face);
    style->addItems(styles);
    const int best = nearestStyle(face, styles, chosenStyle, chosenWeight, chosenItalic);
    style->setCurrentIndex(best);
    filling = false;
  };
  auto chosen = [&]() {
    QFont f = Font;
    f.setFamily(family->currentFont().family());
    const int points = size->currentData().toInt();
    if (points > 0 && !options.testFlag(fdNoSizeSel)) f.setPointSize(points);
    if (!style->currentText().isEmpty()) {
      QFont styled = QFontDatabase::font(f.family(), style->currentText(), f.pointSize());
      f.setBold(styled.bold());
      f.setWeight(styled.weight());
      f.setItalic(styled.italic());
    }
    if (options.testFlag(fdEffects)) {
      f.setUnderline(underline->isChecked());
      f.setStrikeOut(strikeOut->isChecked());
    }
    return f;
  };
  fillStyles(family->currentFont().family());
  auto updateSample = [&] { sample->setFont(chosen()); };
  connect(family, &QFontComboBox::currentFontChanged, &dialog, [&](const QFont &f) {
    fillStyles(f.family());
    updateSample();
  });
  connect(style, &QComboBox::currentIndexChanged, &dialog, [&] {
    if (!filling && !style->currentText().isEmpty()) {
      chosenStyle = style->currentText();
      const QFont f = QFontDatabase::font(family->currentFont().family(), chosenStyle, 12);
      chosenWeight = f.weight();
      chosenItalic = f.italic();
    }
    updateSample();
  });
  connect(size, &QComboBox::currentIndexChanged, &dialog, updateSample);
  updateSample();

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  auto *layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(effects);
  layout->addWidget(sample);
  layout->addWidget(buttons);

  QTimer::singleShot(0, &dialog, [&] { emit shown(&dialog); });
  if (dialog.exec() != QDialog::Accepted) return false;
  Font = chosen();
  emit fontChanged();
  return true;
}
