// The window program: one main window over the player's track list.
#include "Application.h"
#include "Unit1.h"
#include "components/ExceptionDisplay.h"

int main(int argc, char **argv) {
  TApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("r2or"));
  try {
    TForm1 form;
    form.show();
    app.exec();
  } catch (...) {
    // An exception while the window is built: shown, and the program ends all the same.
    ShowException(nullptr, std::current_exception());
  }
  return 0;
}
