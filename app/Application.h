#pragma once

#include <QApplication>
#include <QTranslator>

// The application object: an exception that escapes an event handler is shown by the standard
// exception display and the program goes on, so no exception crosses the event loop. The
// window speaks Japanese whatever the locale, so Qt's own dialogs and buttons do too: Qt's
// Japanese translations are loaded whenever they are installed.
class TApplication : public QApplication {
public:
  TApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;

private:
  QTranslator qtJapanese_;
};
