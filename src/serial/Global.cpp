#include "serial/Global.h"

#include <cstdlib>

namespace vn47p {

std::array<std::string, 20> BaudNames;
std::array<std::int16_t, 20> BaudCodes{};
std::array<std::string, 5> ParityNames;
std::array<std::int16_t, 5> ParityCodes{};
std::array<std::string, 4> DataBitsNames;
std::array<std::int16_t, 4> DataBitsCodes{};
std::array<std::string, 2> StopBitsNames;
std::array<std::int16_t, 2> StopBitsCodes{};
bool TablesReady = false;

namespace {
// Whole number of a rate name; the names are fixed decimal digits, so no failure path is needed.
std::int32_t rateOfName(const std::string &name) { return static_cast<std::int32_t>(std::strtol(name.c_str(), nullptr, 10)); }
} // namespace

void InitCommTables() {
    if (TablesReady)
        return;
    BaudNames = {"50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
                 "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
    for (std::size_t i = 0; i < BaudCodes.size(); ++i)
        BaudCodes[i] = static_cast<std::int16_t>(i);
    // Row order of the library's own table, not the order the window lists parities in.
    ParityNames = {"None", "Even", "Odd", "Mark", "Space"};
    ParityCodes = {P_NONE, P_EVEN, P_ODD, P_MARK, P_SPACE};
    DataBitsNames = {"5", "6", "7", "8"};
    DataBitsCodes = {BIT_5, BIT_6, BIT_7, BIT_8};
    StopBitsNames = {"1", "2"};
    StopBitsCodes = {STOP_1, STOP_2};
    TablesReady = true;
}

int GetBaudCode(std::int32_t rate) {
    InitCommTables();  // no-op once filled; spares a caller that looks up before any port object exists
    for (std::size_t i = 0; i < BaudNames.size(); ++i)
        if (rateOfName(BaudNames[i]) == rate)
            return BaudCodes[i];
    return -1;
}

std::int32_t BaudRateOfCode(int code) {
    InitCommTables();
    for (std::size_t i = 0; i < BaudCodes.size(); ++i)
        if (BaudCodes[i] == code)
            return rateOfName(BaudNames[i]);
    return 0;
}

} // namespace vn47p
