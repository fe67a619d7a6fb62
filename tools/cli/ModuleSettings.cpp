/*
 * Translates between the words a user types for a module setting and the 16-bit register value
 * that stands for it. One constant table ties a name to a register and a value kind, and both
 * directions switch on that kind: Show turns a raw register into display text and JSON,
 * ParseWriteValue turns text into a raw value or a refusal message. For settings picked from a
 * list, the code is the entry's position in the device layer's item list. ChangesReach and
 * ApplyReach cover the settings that decide how the module is addressed on the line, so a caller
 * can follow such a write with its own line settings. Nothing here talks to the port.
 */
#include "ModuleSettings.h"

#include "device/Device.h"

#include <QLocale>

#include <algorithm>
#include <cctype>

namespace vn47p::cli {

namespace dev = vn47p::device;

// Built on the first call and constant afterwards, so references and pointers into it stay valid
// for the rest of the run. The baud entry has no description text: code that prints that field
// must expect a null pointer there.
const std::vector<Setting> &AllSettings() {
    static const std::vector<Setting> settings{
        {"temperature", dev::RegTemperature, ValueKind::Tenths, false, true,
         "live temperature, degrees C (read only; \"error\": broken sensor)"},
        {"module_temperature", dev::RegModuleTemp, ValueKind::Tenths, false, true,
         "the module's own temperature, degrees C (read only)"},
        {"address", dev::RegAddress, ValueKind::Whole, true, false, "station address, 1-247"},
        {"baud", dev::RegBaud, ValueKind::Baud, true, false, nullptr},
        {"parity", dev::RegParity, ValueKind::Parity, true, false, "none, odd or even"},
        {"stop_bits", dev::RegStopBits, ValueKind::StopBits, true, false, "1 or 2"},
        {"offset", dev::RegOffset, ValueKind::Tenths, true, false, "temperature offset, -12.8 to 12.7 in steps of 0.1"},
        {"sensor", dev::RegSensor, ValueKind::Sensor, true, false, "PT100 or PT1000"},
        {"auto_send", dev::RegAutoSend, ValueKind::OnOff, true, false, "automatic sending of the temperature, on or off"},
        {"interval", dev::RegInterval, ValueKind::Whole, true, false,
         "interval of automatic sending, 1-65535 tenths of a second"},
        {"protocol", dev::RegProtocol, ValueKind::Protocol, true, false, "protocol of automatic sending, 1 or 2"},
        {"hardware_id", dev::RegHardwareId, ValueKind::Whole, false, false,
         "hardware identification number, 0-65535 (read only)"},
    };
    return settings;
}

// The match is exact, case included; an unknown name gives null. The pointer leads into the static
// table, so the caller must not free it.
const Setting *FindSetting(const std::string &name) {
    for (const Setting &s : AllSettings())
        if (name == s.name)
            return &s;
    return nullptr;
}

// Joins the names in table order with ", "; the separator is left out while the text is still
// empty.
std::string SettingNames() {
    std::string t;
    for (const Setting &s : AllSettings())
        t += (t.empty() ? "" : ", ") + std::string(s.name);
    return t;
}

namespace {

// The lambda takes an unsigned char because tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The window's list entry at a code, or nothing when the module holds a code beyond the list.
std::optional<std::string> Entry(const QStringList &items, std::uint16_t raw) {
    if (raw >= items.size())
        return std::nullopt;
    return items.at(raw).toStdString();
}

// Adds the quotes only and escapes nothing, so the text must hold no quote or backslash if the
// result is to be valid JSON.
std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// "1.0" -> "1": the stop-bit entries read as numbers.
std::string StopNumber(const std::string &entry) {
    // "2.0" becomes "2", while "1.5" stays as it is.
    return entry.size() > 2 && entry.compare(entry.size() - 2, 2, ".0") == 0 ? entry.substr(0, entry.size() - 2) : entry;
}

// Tenths written as a decimal with at most one digit after the point, e.g. "-1.5", "12", "0.30".
bool ParseTenths(const std::string &text, long lo, long hi, long &out) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is kept apart from the number, since a whole part of 0 could not carry it: "-0.5"
    // has whole 0 and tenths 5, and becomes -5 only at the end.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long whole = 0;
    int digits = 0, tenths = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // Six digits at most, leading zeros included, keep whole * 10 far from overflowing a long.
        if (digits >= 6)
            return false;
        whole = whole * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int fracDigits = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++fracDigits) {
            // The module holds tenths: a finer value would be sent as something else than typed.
            if (fracDigits == 0)
                tenths = text[i] - '0';
            else if (text[i] != '0')
                return false;
        }
        // A point alone is no number, but one side of it is enough: ".5" gives 5 and "12." gives
        // 120.
        if (fracDigits == 0 && digits == 0)
            return false;
        digits += fracDigits;
    }
    // Refuses trailing characters, an empty text and a sign alone. As with every other failure,
    // out is left untouched.
    if (i != text.size() || digits == 0)
        return false;
    const long v = (whole * 10 + tenths) * (negative ? -1 : 1);
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// A WriteValue without a value marks the refusal; the message repeats what was typed and names
// what the setting takes.
WriteValue Refuse(const Setting &s, const std::string &text, const std::string &takes) {
    return {std::nullopt, Echo(std::string(s.name) + "=" + text) + ": " + s.name + " takes " + takes};
}

std::string BaudTakes() { return "one of " + PcRatesText(); }

} // namespace

Shown Show(const Setting &s, std::uint16_t raw) {
    Shown out;
    // Fills text and JSON together. Without an entry the text still tells the raw code, but JSON
    // gets null so that a script does not take it for a value. Words are quoted; numbers and
    // booleans go in bare.
    auto fromEntry = [&](std::optional<std::string> text, bool quoted) {
        if (!text) {
            out.text = "unknown (code " + std::to_string(raw) + ")";
            out.json = "null";
            return;
        }
        out.text = *text;
        out.json = quoted ? Quoted(*text) : *text;
    };
    switch (s.kind) {
    case ValueKind::Tenths: {
        // The register holds two's complement: raw 65521 is -15, which is -1.5 degrees.
        const auto v = static_cast<std::int16_t>(raw);
        // Only settings flagged for it treat the mark as a broken sensor; for the offset the same
        // number is an ordinary value.
        if (s.errorMark && v == dev::SensorErrorMark) {
            out.text = "error";
            out.json = "null";
            out.errorMark = true;
            break;
        }
        // Digits and point stay ASCII here, so the text is a JSON number and reads back as a value to write.
        out.text = out.json = dev::ShowTenths(static_cast<float>(v), QLocale::c()).toStdString();
        break;
    }
    case ValueKind::Whole:
        out.text = out.json = std::to_string(raw);
        break;
    case ValueKind::Baud:
        fromEntry(Entry(dev::BaudItems(), raw), false);
        break;
    case ValueKind::Parity: {
        const auto e = Entry(dev::ParityItems(), raw);
        fromEntry(e ? std::optional<std::string>(Lower(*e)) : std::nullopt, true);
        break;
    }
    case ValueKind::StopBits: {
        const auto e = Entry(dev::StopItems(), raw);
        fromEntry(e ? std::optional<std::string>(StopNumber(*e)) : std::nullopt, false);
        break;
    }
    case ValueKind::Sensor:
        fromEntry(Entry(dev::SensorItems(), raw), true);
        break;
    case ValueKind::OnOff:
        // Any code above 1 is reported as unknown rather than taken for "on".
        if (raw <= 1) {
            out.text = raw ? "on" : "off";
            out.json = raw ? "true" : "false";
        } else {
            fromEntry(std::nullopt, false);
        }
        break;
    case ValueKind::Protocol:
        // The window's entries are 协议1 and 协议2: protocols 1 and 2.
        fromEntry(raw < dev::ProtocolItems().size() ? std::optional<std::string>(std::to_string(raw + 1)) : std::nullopt,
                  false);
        break;
    }
    return out;
}

// The reverse of Show for values that can be written. It does not check whether the setting is
// read only, so that is up to the caller.
WriteValue ParseWriteValue(const Setting &s, const std::string &text) {
    long n = 0;
    switch (s.kind) {
    case ValueKind::Tenths:
        // The offset's limits apply to every setting in tenths. "-1.5" is parsed to -15 and leaves
        // as 65521, the same 16 bits.
        if (!ParseTenths(text, dev::MinOffsetTenths, dev::MaxOffsetTenths, n))
            return Refuse(s, text, "a number from -12.8 to 12.7 in steps of 0.1");
        return {static_cast<std::uint16_t>(static_cast<std::int16_t>(n)), {}};
    case ValueKind::Whole:
        if (s.reg == dev::RegAddress) {
            if (!ParseWhole(text, dev::MinStationAddress, dev::MaxStationAddress, n))
                return Refuse(s, text, "a whole number from 1 to 247");
        } else if (s.reg == dev::RegInterval) {
            // The module refuses an interval of 0 (exception 03): it would send without pause.
            if (!ParseWhole(text, MinInterval, 65535, n))
                return Refuse(s, text, "a whole number from 1 to 65535");
        } else if (!ParseWhole(text, 0, 65535, n)) {
            return Refuse(s, text, "a whole number from 0 to 65535");
        }
        // The ranges above end at 65535 or below, so the cast loses nothing.
        return {static_cast<std::uint16_t>(n), {}};
    case ValueKind::Baud: {
        if (!ParseWhole(text, 1, 100000000, n))
            return Refuse(s, text, BaudTakes());
        // The register takes the position in the rate list, not the rate itself, so a number
        // missing from the list has no code.
        const int pos = dev::BaudItems().indexOf(QString::number(n));
        if (pos < 0 || pos == dev::UnsupportedBaudPos)
            return Refuse(s, text, BaudTakes());
        // 56000 is one of the module's rates, but the serial layer cannot set a PC port to it:
        // the module would be out of this program's reach, and the window's, from then on.
        if (!IsPcRate(static_cast<int>(n)))
            return Refuse(s, text, BaudTakes() + " (no PC port here can be set to " + text + " bit/s to reach the module afterwards)");
        return {static_cast<std::uint16_t>(pos), {}};
    }
    case ValueKind::Parity: {
        const int pos = dev::ParityItems().indexOf(QString::fromStdString(text).toUpper());
        // The list is searched in capitals, but only lower case is accepted, as Show prints it:
        // "even" passes, "Even" is refused.
        if (pos < 0 || Lower(text) != text)
            return Refuse(s, text, "none, odd or even");
        return {static_cast<std::uint16_t>(pos), {}};
    }
    case ValueKind::StopBits: {
        if (text == "1.5" || text == "1.50")
            return Refuse(s, text, "1 or 2 (a PC port has no 1.5 stop bits with 8 data bits, so the module would be out of reach)");
        // The list entries carry a decimal, so "2" is looked up as "2.0"; a text that already has
        // a point is looked up as typed.
        const int pos = dev::StopItems().indexOf(QString::fromStdString(text.find('.') == std::string::npos ? text + ".0" : text));
        if (pos < 0)
            return Refuse(s, text, "1 or 2");
        return {static_cast<std::uint16_t>(pos), {}};
    }
    case ValueKind::Sensor: {
        const QStringList &items = dev::SensorItems();
        // Both sides are lowered, so "pt100" and "PT100" give the same code.
        for (int i = 0; i < items.size(); ++i)
            if (Lower(items.at(i).toStdString()) == Lower(text))
                return {static_cast<std::uint16_t>(i), {}};
        return Refuse(s, text, "PT100 or PT1000");
    }
    case ValueKind::OnOff:
        if (text == "on")
            return {std::uint16_t{1}, {}};
        if (text == "off")
            return {std::uint16_t{0}, {}};
        return Refuse(s, text, "on or off");
    case ValueKind::Protocol:
        if (!ParseWhole(text, 1, dev::ProtocolItems().size(), n))
            return Refuse(s, text, "1 or 2");
        // Protocols count from 1 and codes from 0: "2" is written as 1, and Show adds the 1 back.
        return {static_cast<std::uint16_t>(n - 1), {}};
    }
    // Every case returns, so this is reached only by a kind that none of them handles.
    return Refuse(s, text, "nothing");
}

// These must stay the same registers that ApplyReach handles, or a caller would miss a change or
// follow one that has no effect.
bool ChangesReach(const Setting &s) {
    return s.reg == dev::RegAddress || s.reg == dev::RegBaud || s.reg == dev::RegParity || s.reg == dev::RegStopBits;
}

// Carries an encoded register value over into the PC's line settings or the station address, in
// memory only; other registers change nothing.
void ApplyReach(const Setting &s, std::uint16_t value, LineSettings &line, int &address) {
    switch (s.reg) {
    case dev::RegAddress:
        address = value;
        break;
    case dev::RegBaud:
        // A code beyond the list leaves the current rate as it was.
        if (value < dev::BaudItems().size())
            line.baud = dev::BaudItems().at(value).toInt();
        break;
    case dev::RegParity:
        // Codes other than 1 and 2 count as no parity.
        line.parity = value == 1 ? Parity::Odd : value == 2 ? Parity::Even : Parity::None;
        break;
    case dev::RegStopBits:
        line.stopBits = value == 2 ? 2 : 1;
        break;
    default:
        break;
    }
}

} // namespace vn47p::cli
