#pragma once

// What the pieces of the main window share.

#include <string_view>

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace form1 {

QString fromCp932(std::string_view bytes);
QString fontName();
// The window's font: the design face at 12 pixels. Where the face is not installed, the font
// substitutions map it to an installed Japanese gothic.
QFont designFont();

// The question Kill asks, in a message box with a box to turn it off.
bool askInMessageBox(QWidget *parent, const QString &question, bool &stopAsking);
// A yes/no question in a message box whose default button is いいえ, so that a stray Enter
// never loses work or files.
bool askInQuestionBox(QWidget *parent, const QString &question);

// The message line: a fixed place between the panel's left edge and the format box, so that
// nothing covers it; a text longer than the place ends in "…" and is shown whole in the tooltip
// and when the line is clicked. text() is always the whole text.
class MessageLine : public QLabel {
public:
  using QLabel::QLabel;
  bool cut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect room = contentsRect();
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

} // namespace form1
