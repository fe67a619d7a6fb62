#pragma once
// The module's settings by name: register, how its value reads, what may be written to it.
#include "CliOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn47p::cli {

enum class ValueKind { Tenths, Whole, Baud, Parity, StopBits, Sensor, OnOff, Protocol };

struct Setting {
    const char *name;
    std::uint16_t reg;
    ValueKind kind;
    bool writable;
    bool errorMark;           // the register holds -2048 when the sensor is broken
    const char *description;  // for --help: what it is and what it takes
};

// Every setting, in the order read prints them.
const std::vector<Setting> &AllSettings();
const Setting *FindSetting(const std::string &name);
std::string SettingNames();  // "temperature, module_temperature, ..."

// A register value as the window shows it, in English, and as a JSON value. A value outside
// the module's list shows its code and has no JSON value (null).
struct Shown {
    std::string text;
    std::string json;
    bool errorMark = false;
};
Shown Show(const Setting &s, std::uint16_t raw);

// The smallest interval of automatic sending the module takes, in tenths of a second.
inline constexpr long MinInterval = 1;

// The register value that NAME=VALUE writes, or the message that says what the setting takes.
struct WriteValue {
    std::optional<std::uint16_t> value;
    std::string error;
};
WriteValue ParseWriteValue(const Setting &s, const std::string &text);

// Writes that change how the module is reached: after their echo it answers at the new
// address or line settings.
bool ChangesReach(const Setting &s);
void ApplyReach(const Setting &s, std::uint16_t value, LineSettings &line, int &address);

} // namespace vn47p::cli
