/*
 * Turns register codes of the module into text and JSON, and text back into codes, driven by one
 * constant table of settings. A lookup by name or register yields a row, and the row's kind
 * selects the branch in both directions: ShowNamed for a raw value, ParseText for text from the
 * command line or a profile. Codes of list settings are positions in lists such as BaudItems(), so
 * the order of those lists is part of the register format. Nothing but the constant tables
 * outlives a call.
 */
#include "device/NamedSettings.h"

#include "device/Device.h"
#include "device/TextForms.h"

#include <QLocale>

#include <algorithm>
#include <cctype>

namespace vn47p::device {

// Built on the first call and unchanged afterwards, so pointers to its rows, which both lookups
// and PlanProfile hand out, stay valid. Row order is also the order of printed settings and of
// planned writes within each group of PlanProfile.
const std::vector<NamedSetting> &NamedSettings() {
    static const std::vector<NamedSetting> settings{
        {"temperature", RegTemperature, ValueKind::Tenths, false, true,
         "live temperature, degrees C (read only; \"error\": broken sensor)"},
        {"module_temperature", RegModuleTemp, ValueKind::Tenths, false, true,
         "the module's own temperature, degrees C (read only)"},
        {"address", RegAddress, ValueKind::Whole, true, false, "station address, 1-247"},
        {"baud", RegBaud, ValueKind::Baud, true, false, nullptr},
        {"parity", RegParity, ValueKind::Parity, true, false, "none, odd or even"},
        {"stop_bits", RegStopBits, ValueKind::StopBits, true, false, "1 or 2"},
        {"offset", RegOffset, ValueKind::Tenths, true, false, "temperature offset, -12.8 to 12.7 in steps of 0.1"},
        {"sensor", RegSensor, ValueKind::Sensor, true, false, "PT100 or PT1000"},
        {"auto_send", RegAutoSend, ValueKind::OnOff, true, false, "automatic sending of the temperature, on or off"},
        {"interval", RegInterval, ValueKind::Whole, true, false,
         "interval of automatic sending, 1-65535 tenths of a second"},
        {"protocol", RegProtocol, ValueKind::Protocol, true, false, "protocol of automatic sending, 1 or 2"},
        {"hardware_id", RegHardwareId, ValueKind::Whole, false, false,
         "hardware identification number, 0-65535 (read only)"},
    };
    return settings;
}

// The comparison is exact, so "Baud" finds nothing; callers must test for null.
const NamedSetting *FindNamedSetting(const std::string &name) {
    for (const NamedSetting &s : NamedSettings())
        if (name == s.name)
            return &s;
    return nullptr;
}

const NamedSetting *NamedSettingOfRegister(std::uint16_t reg) {
    for (const NamedSetting &s : NamedSettings())
        if (s.reg == reg)
            return &s;
    return nullptr;
}

std::string NamedSettingList() {
    std::string t;
    for (const NamedSetting &s : NamedSettings())
        t += (t.empty() ? "" : ", ") + std::string(s.name);
    return t;
}

const std::vector<int> &PcRates() {
    static const std::vector<int> rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return rates;
}

bool IsPcRate(int rate) { return std::find(PcRates().begin(), PcRates().end(), rate) != PcRates().end(); }

std::string PcRatesText() {
    std::string t;
    for (int r : PcRates())
        t += (t.empty() ? "" : " ") + std::to_string(r);
    return t;
}

namespace {

std::string Lower(std::string s) {
    // std::tolower takes only unsigned char values and EOF, while a plain char may be negative
    // from 0x80 up.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The window's list entry at a code, or nothing when the module holds a code beyond the list.
std::optional<std::string> Entry(const QStringList &items, std::uint16_t raw) {
    if (raw >= items.size())
        return std::nullopt;
    return items.at(raw).toStdString();
}

// Adds quotes but escapes nothing, so it suits plain list entries; arbitrary text needs
// JsonString.
std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// "1.0" -> "1": the stop-bit entries read as numbers.
std::string StopNumber(const std::string &entry) {
    return entry.size() > 2 && entry.compare(entry.size() - 2, 2, ".0") == 0 ? entry.substr(0, entry.size() - 2) : entry;
}

// Tenths as a decimal: "-1.5", "12", "0.30"; past the first digit after the point only zeros.
bool ParseTenthsText(const std::string &text, long lo, long hi, long &out) {
    // One pass over sign, whole digits and fraction that must end exactly at the end of the text,
    // so blanks and exponents are refused. "-1.5" gives whole 1 and tenths 5, hence v = -15. On
    // failure out keeps its old value.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long whole = 0;
    int digits = 0, tenths = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // At most six whole digits: 999999 * 10 + 9 still fits a 32-bit long, so nothing overflows
        // before the range check.
        if (digits >= 6)
            return false;
        whole = whole * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int fracDigits = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++fracDigits) {
            // The module holds tenths: a finer value would be written as something else than given.
            if (fracDigits == 0)
                tenths = text[i] - '0';
            else if (text[i] != '0')
                return false;
        }
        // A lone point is no number, but ".5" and "5." pass, as 5 and 50 tenths.
        if (fracDigits == 0 && digits == 0)
            return false;
        digits += fracDigits;
    }
    if (i != text.size() || digits == 0)
        return false;
    // The sign is applied to the joined value because in "-0.5" the whole part is 0 and cannot
    // carry a minus.
    const long v = (whole * 10 + tenths) * (negative ? -1 : 1);
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

ParsedValue Refuse(const NamedSetting &s, const std::string &text, const std::string &takes) {
    // The message without NAME=VALUE exists for ParseProfile, which puts the JSON key and value in
    // front itself.
    const std::string reason = std::string(s.name) + " takes " + takes;
    return {std::nullopt, std::string(s.name) + "=" + text + ": " + reason, reason};
}

} // namespace

ShownValue ShowNamed(const NamedSetting &s, std::uint16_t raw) {
    ShownValue out;
    // Shared ending of the list kinds: a missing entry shows its code in the text but becomes null
    // in JSON, so it cannot pass for a value.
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
        // The register is unsigned but the quantity is signed: 65521 becomes -15, that is -1.5.
        const auto v = static_cast<std::int16_t>(raw);
        // The mark counts only for rows that have errorMark; for offset, which shares this kind,
        // the same value is an ordinary number.
        if (s.errorMark && v == SensorErrorMark) {
            out.text = "error";
            out.json = "null";
            out.errorMark = true;
            break;
        }
        // The C locale guarantees a decimal point; a comma from the user's locale would not be
        // valid JSON.
        out.text = out.json = ShowTenths(static_cast<float>(v), QLocale::c()).toStdString();
        break;
    }
    case ValueKind::Whole:
        out.text = out.json = std::to_string(raw);
        break;
    case ValueKind::Baud:
        fromEntry(Entry(BaudItems(), raw), false);
        break;
    case ValueKind::Parity: {
        const auto e = Entry(ParityItems(), raw);
        fromEntry(e ? std::optional<std::string>(Lower(*e)) : std::nullopt, true);
        break;
    }
    case ValueKind::StopBits: {
        const auto e = Entry(StopItems(), raw);
        fromEntry(e ? std::optional<std::string>(StopNumber(*e)) : std::nullopt, false);
        break;
    }
    case ValueKind::Sensor:
        fromEntry(Entry(SensorItems(), raw), true);
        break;
    case ValueKind::OnOff:
        if (raw <= 1) {
            out.text = raw ? "on" : "off";
            out.json = raw ? "true" : "false";
        } else {
            fromEntry(std::nullopt, false);
        }
        break;
    case ValueKind::Protocol:
        // The window's entries 协议1 and 协议2 are protocols 1 and 2.
        fromEntry(raw < ProtocolItems().size() ? std::optional<std::string>(std::to_string(raw + 1)) : std::nullopt,
                  false);
        break;
    }
    return out;
}

namespace {

// minInterval: the smallest interval of automatic sending taken, in tenths of a second; 0 as a
// module's settings read back, 1 for a write, which the module refuses at 0.
ParsedValue ParseText(const NamedSetting &s, const std::string &text, long minInterval) {
    // Works in the opposite direction to ShowNamed. It does not look at writable, so callers must
    // refuse read-only settings first, as ParseProfile and OverrideProfile do; "temperature" would
    // otherwise be parsed under the offset's range.
    long n = 0;
    switch (s.kind) {
    case ValueKind::Tenths:
        if (!ParseTenthsText(text, OffsetRule.lo, OffsetRule.hi, n))
            return Refuse(s, text, OffsetRule.english);
        // The casts keep the bit pattern of a negative value: -15 becomes 65521, which ShowNamed
        // turns back into -15.
        return {static_cast<std::uint16_t>(static_cast<std::int16_t>(n)), {}, {}};
    case ValueKind::Whole:
        if (s.reg == RegAddress) {
            if (!ParseWholeText(text, AddressRule.lo, AddressRule.hi, n))
                return Refuse(s, text, AddressRule.english);
        } else if (s.reg == RegInterval && minInterval == IntervalRule.lo) {
            if (!ParseWholeText(text, IntervalRule.lo, IntervalRule.hi, n))
                return Refuse(s, text, IntervalRule.english);
        } else {
            // An interval with minInterval 0 comes here too, which is how 0 passes.
            if (!ParseWholeText(text, 0, 65535, n))
                return Refuse(s, text, "a whole number from 0 to 65535");
        }
        return {static_cast<std::uint16_t>(n), {}, {}};
    case ValueKind::Baud: {
        const std::string takes = "one of " + PcRatesText();
        if (!ParseWholeText(text, 1, 100000000, n))
            return Refuse(s, text, takes);
        // The list holds rates as text, so the number is turned back into text; the position found
        // is the code.
        const int pos = BaudItems().indexOf(QString::number(n));
        if (pos < 0 || pos == UnsupportedBaudPos)
            return Refuse(s, text, takes);
        // 56000 is one of the module's rates, but no PC port here can be set to it: the module
        // would be out of reach from then on.
        if (!IsPcRate(static_cast<int>(n)))
            return Refuse(s, text, takes + " (no PC port here can be set to " + text + " bit/s to reach the module afterwards)");
        return {static_cast<std::uint16_t>(pos), {}, {}};
    }
    case ValueKind::Parity: {
        // The lookup is in upper case, yet only lower-case input passes: "none" is found and
        // "None" refused, matching what ShowNamed prints.
        const int pos = ParityItems().indexOf(QString::fromStdString(text).toUpper());
        if (pos < 0 || Lower(text) != text)
            return Refuse(s, text, "none, odd or even");
        return {static_cast<std::uint16_t>(pos), {}, {}};
    }
    case ValueKind::StopBits: {
        if (text == "1.5" || text == "1.50")
            return Refuse(s, text, "1 or 2 (a PC port has no 1.5 stop bits with 8 data bits, so the module would be out of reach)");
        // Entries carry a fraction, so "1" is looked up as "1.0"; text with a point is looked up
        // as given.
        const int pos = StopItems().indexOf(QString::fromStdString(text.find('.') == std::string::npos ? text + ".0" : text));
        if (pos < 0)
            return Refuse(s, text, "1 or 2");
        return {static_cast<std::uint16_t>(pos), {}, {}};
    }
    case ValueKind::Sensor: {
        const QStringList &items = SensorItems();
        // Unlike parity, case is ignored: "pt100" finds PT100.
        for (int i = 0; i < items.size(); ++i)
            if (Lower(items.at(i).toStdString()) == Lower(text))
                return {static_cast<std::uint16_t>(i), {}, {}};
        return Refuse(s, text, "PT100 or PT1000");
    }
    case ValueKind::OnOff:
        if (text == "on")
            return {std::uint16_t{1}, {}, {}};
        if (text == "off")
            return {std::uint16_t{0}, {}, {}};
        return Refuse(s, text, "on or off");
    case ValueKind::Protocol:
        if (!ParseWholeText(text, 1, ProtocolItems().size(), n))
            return Refuse(s, text, "1 or 2");
        // Undoes the +1 of ShowNamed: text 1 is code 0.
        return {static_cast<std::uint16_t>(n - 1), {}, {}};
    }
    return Refuse(s, text, "nothing");
}

} // namespace

ParsedValue ParseNamedText(const NamedSetting &s, const std::string &text) { return ParseText(s, text, 0); }

// Passing the rule's lower bound switches ParseText to the strict interval range; other settings
// parse the same either way.
ParsedValue ParseNamedWrite(const NamedSetting &s, const std::string &text) { return ParseText(s, text, IntervalRule.lo); }

// PlanProfile puts these registers last, so a new setting that alters how the module is addressed
// belongs here.
bool ChangesReach(const NamedSetting &s) {
    return s.reg == RegAddress || s.reg == RegBaud || s.reg == RegParity || s.reg == RegStopBits;
}

} // namespace vn47p::device
