#pragma once
// The main() of a Google Benchmark program whose figures need widgets: an application object,
// offscreen unless the caller's environment names a platform, and letGo run once the
// benchmarks are done, to free the windows before the application object goes.
#include "BenchMain.h"

#include <QApplication>

namespace vn47p::bench {

template <class LetGo> int RunWidgetBenchmarks(int argc, char **argv, LetGo letGo) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = RunBenchmarks(argc, argv);
    letGo();
    return status;
}

} // namespace vn47p::bench
