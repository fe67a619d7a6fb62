#pragma once
// What the line did since the port was last opened: the figures behind the monitor's count line.
#include <cstdint>

namespace vn47p::device {

struct LineStats {
    int sent = 0;        // requests written
    int replies = 0;     // CRC-valid replies to requests, exception replies included
    int noReply = 0;     // waits that ended with nothing
    int crcErrors = 0;   // bytes that made no valid frame
    int exceptions = 0;  // exception replies
    int rttCount = 0;    // replies whose round trip was measured
    std::uint64_t rttSumMs = 0;
    std::uint32_t rttMaxMs = 0;
    int mismatches = 0;  // write echoes with another value than the one written
    int unclear = 0;     // replies that could not be told from automatic frames (each attempt)

    void AddRoundTrip(std::uint32_t ms) {
        ++rttCount;
        rttSumMs += ms;
        if (ms > rttMaxMs)
            rttMaxMs = ms;
    }
};

} // namespace vn47p::device
