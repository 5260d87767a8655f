#pragma once

#include <QDialog>
#include <QFont>

class QComboBox;
class QFontComboBox;
class QGroupBox;
class QCheckBox;
class QLabel;

// A font dialog whose sizes can be limited and whose effects group can be left out, which the
// toolkit's own dialog cannot do. It picks a face, a style and a point size.
class TFontDialog : public QObject {
  Q_OBJECT
public:
  enum Option {
    fdEffects = 0x1,       // show the effects group (underline, strike-out)
    fdLimitSize = 0x2,     // offer only the sizes from MinFontSize to MaxFontSize
    fdNoSizeSel = 0x4,     // no size list
    fdNoVectorFonts = 0x8, // kept for the design options; every installed face is offered
  };
  Q_DECLARE_FLAGS(Options, Option)

  explicit TFontDialog(QObject *parent = nullptr);

  Options options = Options(fdNoSizeSel | fdNoVectorFonts);
  int MinFontSize = 0;
  int MaxFontSize = 0;
  QFont Font;

  // Shows the dialog; on confirmation Font takes the chosen face, style and size. False on
  // cancel, which leaves Font as it was.
  bool Execute(QWidget *parent = nullptr);

  // The sizes the dialog offers under the current options.
  QList<int> offeredSizes() const;

signals:
  // Emitted with the dialog on screen, before it waits for the user (used by tests).
  void shown(QDialog *dialog);
  // Emitted when a confirmed dialog has set Font.
  void fontChanged();
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TFontDialog::Options)
