#include "Application.h"

#include "components/ExceptionDisplay.h"

bool TApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(receiver, std::current_exception());
    return false;
  }
}
