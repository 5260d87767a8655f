#pragma once

// The main of a benchmark that needs the window toolkit: an application object on the
// offscreen platform, then every benchmark of the executable.

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <benchmark/benchmark.h>

inline int runBenchmarksWithApplication(int argc, char **argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The offscreen platform warns at every window it shows; the figures are what counts here.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type != QtWarningMsg || !text.contains(QStringLiteral("propagateSizeHints")))
      std::fprintf(stderr, "%s\n", qPrintable(text));
  });
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
