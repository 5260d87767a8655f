#pragma once

// Runs `action` and closes each message box it opens; returns the text of the last one, empty
// when none opened. For window code whose outcome is a message box.

#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

inline QString messageOf(const std::function<void()> &action) {
  QString text;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box || !box->isVisible()) continue;
      text = box->text();
      box->done(QMessageBox::Ok);
    }
  });
  poll.start();
  action();
  return text;
}
