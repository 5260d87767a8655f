/*
 * Passes each event on to Qt inside a catch-all handler, and holds the Japanese translator as a
 * member because installTranslator does not take ownership of it.
 */
#include "Application.h"

#include <QLibraryInfo>

#include "components/ExceptionDisplay.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
  if (qtJapanese_.load(QStringLiteral("qtbase_ja"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(&qtJapanese_);
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(receiver, std::current_exception());
    return false;
  }
}
