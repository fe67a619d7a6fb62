#pragma once
// Profiles: what `read --json` prints, taken back as the settings to give a module. Reading a
// profile, overriding single values, planning the writes that bring a module to it, and the
// report line of a run. Pure functions: no port, no file, no clock.
#include "device/NamedSettings.h"

#include <QDateTime>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vn47p::device {

// Register values by register, as read from a module or asked of it.
using RegisterValues = std::map<std::uint16_t, std::uint16_t>;

// Keys that `read --json` prints beside the settings; a profile passes over them.
const std::vector<std::string> &ProfileExtraKeys();  // sensor_error

// The writable settings a profile asks for, by register. A setting the profile holds as null
// (its code was outside the module's list when it was read) is in unknown until an override
// gives it a value.
struct Profile {
    RegisterValues values;
    std::vector<std::uint16_t> unknown;
};

struct ProfileRead {
    std::optional<Profile> profile;  // unset when refused
    std::string error;               // one line that names the key or the place
};

// Reads one JSON object as `read --json` prints it, e.g.
// {"temperature": 25.3, "address": 1, "baud": 9600, "parity": "none", "auto_send": false, ...}.
// Read-only settings and ProfileExtraKeys() are passed over whatever their value. Refused: text
// that is not exactly one flat JSON object, a key twice, a key that is no setting, and a value
// of a writable setting that is not one it takes, in the form read prints (numbers for address,
// baud, stop_bits, offset, interval and protocol; strings for parity and sensor; true or false
// for auto_send; null for a code the module's list does not have).
ProfileRead ParseProfile(const std::string &json);

// Applies NAME=VALUE in the command line's form (as `write` takes it: "address=5", "parity=even",
// "auto_send=on") to the profile. Returns the message when refused (no NAME=VALUE, an unknown or
// read-only setting, a value the setting does not take); "" when applied.
std::string OverrideProfile(Profile &profile, const std::string &assignment);

// ParseProfile, then every override in turn (a setting given twice among them is refused), then
// a setting still unknown is refused: everything a run checks before it sends anything.
ProfileRead ProfileWithOverrides(const std::string &json, const std::vector<std::string> &assignments);

struct PlannedWrite {
    const NamedSetting *setting;
    std::optional<std::uint16_t> from;  // what the module holds; unset when it was not read
    std::uint16_t to;
};

// The writes that bring a module holding current to the profile: each setting of the profile
// whose value differs from (or is missing in) current, in the order `write` gives them: the
// settings that leave the module where it is first, in read's order; then those after which it
// answers elsewhere, the address before baud, parity and stop_bits.
std::vector<PlannedWrite> PlanProfile(const Profile &profile, const RegisterValues &current);

// The settings among values as `read --json` prints them, in read's order: {"address": 1, ...}.
// Registers that are no setting are left out.
std::string SettingsJson(const RegisterValues &values);

// "2024-05-01T14:03:09+08:00": the time where it was taken, with its offset from UTC ("+00:00"
// for UTC itself).
std::string IsoTimeWithOffset(const QDateTime &time);

// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(const std::string &text);

struct ApplyReport {
    enum class Result { Applied, Unchanged, Failed };
    QDateTime time;
    std::string port;                       // as the run names it: "COM3 (/dev/ttyUSB0)"
    std::optional<std::uint16_t> hardwareId;  // null when it could not be read
    RegisterValues before, after;  // after: what was read back, and what no write touched
    // The writes planned, by what became of them (the value asked for, by register), as the
    // line on standard error sums up a run that stopped: read back as written; echoed but not
    // read back; sent without an answer that tells (perhaps written); not written.
    RegisterValues written, notReadBack, perhaps, notWritten;
    Result result = Result::Failed;
    std::string error;  // for Failed: what went wrong
};

// One line of JSON, without the line break:
// {"time": "...", "port": "...", "hardware_id": 4660, "before": {...}, "after": {...},
//  "written": {...}, "written_not_read_back": {...}, "perhaps_written": {...},
//  "not_written": {...}, "result": "applied" | "unchanged" | "failed"[, "error": "..."]}
// A setting echoed or perhaps written and not read back is null in after: what the module
// holds is not known.
std::string ReportLine(const ApplyReport &report);

} // namespace vn47p::device
