#pragma once

#include <QApplication>

// The application object: an exception that escapes an event handler is shown by the standard
// exception display and the program goes on, so no exception crosses the event loop.
class TApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override;
};
