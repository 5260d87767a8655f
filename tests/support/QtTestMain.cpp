// GoogleTest main for tests that need a Qt application object: QApplication when the test links
// widgets (the window program's own for its tests), QGuiApplication otherwise. Tests run on the
// offscreen platform unless told otherwise.
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(R2OR_TEST_TAPPLICATION)
#include "app/Application.h"
using TestApplication = TApplication; // the window program's own application object
#elif defined(R2OR_TEST_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char **argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
