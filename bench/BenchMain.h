#pragma once
// The tail of every Google Benchmark program here: each main() sets up what its figures need
// (an application object, a check of its inputs) and then hands over to this.
#include <benchmark/benchmark.h>

namespace vn47p::bench {

inline int RunBenchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vn47p::bench
