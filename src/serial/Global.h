#pragma once
// Line-setting tables: names and the serial library's codes for baud rate, parity, data bits, stop bits.
#include "platform/SerialLib.h"

#include <array>
#include <cstdint>
#include <string>

namespace vn47p {

extern std::array<std::string, 20> BaudNames;
extern std::array<std::int16_t, 20> BaudCodes;
extern std::array<std::string, 5> ParityNames;
extern std::array<std::int16_t, 5> ParityCodes;
extern std::array<std::string, 4> DataBitsNames;
extern std::array<std::int16_t, 4> DataBitsCodes;
extern std::array<std::string, 2> StopBitsNames;
extern std::array<std::int16_t, 2> StopBitsCodes;
extern bool TablesReady;

void InitCommTables();
// Baud code for a rate in bit/s, or -1 when the table has no row for it.
int GetBaudCode(std::int32_t rate);
// The rate in bit/s of a baud code, or 0 for a code outside the table.
std::int32_t BaudRateOfCode(int code);

} // namespace vn47p
