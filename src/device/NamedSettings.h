#pragma once
// The module's settings by the names the command line and its JSON use: register, how a value
// reads, what may be written. Pure: no port, no window. The one table of them: the command
// line, profiles, reports and block reads all take their names and forms from here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn47p::device {

enum class ValueKind { Tenths, Whole, Baud, Parity, StopBits, Sensor, OnOff, Protocol };

struct NamedSetting {
    const char *name;
    std::uint16_t reg;
    ValueKind kind;
    bool writable;
    bool errorMark;           // the register holds -2048 when the sensor is broken
    const char *description;  // for --help: what it is and what it takes; null for baud, which names the --baud rates
};

// Every setting, in the order read prints them: temperature, module_temperature, address,
// baud, parity, stop_bits, offset, sensor, auto_send, interval, protocol, hardware_id.
const std::vector<NamedSetting> &NamedSettings();
const NamedSetting *FindNamedSetting(const std::string &name);
const NamedSetting *NamedSettingOfRegister(std::uint16_t reg);
// "temperature, module_temperature, ..."
std::string NamedSettingList();

// Rates a PC port can be set to, in the order of the window's list: its rates without 43000
// and 56000, for which the serial layer has no setting.
const std::vector<int> &PcRates();
bool IsPcRate(int rate);
std::string PcRatesText();  // "300 600 ... 115200"

// A register value as text ("9600", "none", "on", "-1.5", "error") and as a JSON value ("9600",
// "\"none\"", "true", "-1.5", "null"). A code outside the module's list reads
// "unknown (code N)" and has no JSON value (null).
struct ShownValue {
    std::string text;
    std::string json;
    bool errorMark = false;
};
ShownValue ShowNamed(const NamedSetting &s, std::uint16_t raw);

// The register value a setting's text form writes (NAME=VALUE of the command line: "9600",
// "none", "on", "-1.5", "PT1000"), or the message that says what the setting takes.
struct ParsedValue {
    std::optional<std::uint16_t> value;
    std::string error;   // "baud=9601: baud takes one of 300 600 ..."
    std::string reason;  // the same without the NAME=VALUE in front: "baud takes one of ..."
};
ParsedValue ParseNamedText(const NamedSetting &s, const std::string &text);
// The same for a value that is to be written to the module now: it refuses an interval of 0
// (exception 03), so that takes a whole number from 1 to 65535. A profile still reads an
// interval of 0, as a module's settings read back.
ParsedValue ParseNamedWrite(const NamedSetting &s, const std::string &text);

// Writes after whose echo the module answers elsewhere: at the new address or line settings.
bool ChangesReach(const NamedSetting &s);

} // namespace vn47p::device
