/*
 * Turns exceptions into text and hands it to one process-wide function, or to a message box while
 * that function is empty, as it is at start.
 */
#include "ExceptionDisplay.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <utility>

namespace {

ExceptionDisplay &currentDisplay() {
  static ExceptionDisplay display;
  return display;
}

} // namespace

QString ExceptionText(std::exception_ptr e) {
  if (!e) return {};
  try {
    // An exception_ptr cannot be inspected directly, so rethrowing lets the catch clauses sort it
    // by type.
    std::rethrow_exception(e);
  } catch (const std::exception &error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("不明な例外が発生しました。");
  }
}

void ShowException(const QObject *sender, std::exception_ptr e) {
  if (e) ShowFailure(sender, ExceptionText(e));
}

void ShowFailure(const QObject *sender, const QString &text) {
  if (const ExceptionDisplay &display = currentDisplay()) {
    display(text);
    return;
  }
  QWidget *parent = QApplication::activeWindow();
  // qobject_cast gives null for a null or non-widget sender, which leaves the active window as
  // parent.
  if (auto *widget = qobject_cast<const QWidget *>(sender)) parent = widget->window();
  QString title = QApplication::applicationDisplayName();
  QMessageBox::critical(parent, title, text);
}

ExceptionDisplay SetExceptionDisplay(ExceptionDisplay display) {
  // currentDisplay() returns a reference, so the exchange changes the static itself.
  return std::exchange(currentDisplay(), std::move(display));
}
