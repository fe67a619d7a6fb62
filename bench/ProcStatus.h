#pragma once
// Reads this process's resident memory from /proc, for the benchmarks that report growth.
#include <fstream>
#include <string>

namespace vn47p::bench {

// VmRSS in KiB, or -1 where /proc does not tell.
inline long RssKiB() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            f >> v;
            return v;
        }
        f.ignore(1 << 20, '\n');
    }
    return -1;
}

} // namespace vn47p::bench
