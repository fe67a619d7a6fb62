/*
 * Reads a settings profile from JSON, lays NAME=VALUE overrides over it, plans the register writes
 * that bring a module to it, and renders settings and the result of a run as JSON. Input passes
 * from FlatObject, which keeps each member as written, through TextForm to ParseNamedText, so a
 * profile obeys the value rules of the command line. ProfileWithOverrides joins reading and
 * overriding; PlanProfile compares a profile with the values held. Reading stops at the first
 * error and returns a message instead of a profile. Output walks the settings table, so keys
 * appear in its order.
 */
#include "device/Profile.h"

#include "device/TextForms.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace vn47p::device {

// Keys ParseProfile accepts but does not use; a file holding "sensor_error" would otherwise be
// refused for an unknown key.
const std::vector<std::string> &ProfileExtraKeys() {
    static const std::vector<std::string> keys{"sensor_error"};
    return keys;
}

namespace {

// One value of a flat JSON object, with the text it was written as.
struct Scalar {
    enum class Type { String, Number, True, False, Null } type;
    std::string text;  // a string's content (UTF-8), a number as written
};

// A reader of exactly one JSON object whose values are scalars. Kept by hand rather than
// taken from a general parser: a key given twice must be seen, and a number must keep the text
// it was written as, so that 1.55 is refused instead of rounded.
class FlatObject {
public:
    // Only a reference is kept, so the text must outlive the reader, as the local in ParseProfile
    // does.
    explicit FlatObject(const std::string &text) : m_t(text) {}

    // Appends members in file order, duplicates included, and leaves judging the keys to the
    // caller. After a false return, members may hold the part read before the error.
    bool read(std::vector<std::pair<std::string, Scalar>> &members) {
        space();
        if (!take('{'))
            return fail("a profile is one JSON object, as read --json prints it");
        space();
        if (!take('}')) {
            for (;;) {
                std::string key;
                space();
                // After a comma the loop comes back here and needs another key, so a trailing
                // comma as in {"baud": 9600,} is refused.
                if (!string(key))
                    return fail("a key in double quotes expected");
                space();
                if (!take(':'))
                    return fail("':' expected after the key \"" + key + "\"");
                space();
                Scalar v;
                // A value that starts like none of the known types fails without a message and
                // gets the general one here. One that breaks further on, such as "1.", has already
                // set its own.
                if (!scalar(v))
                    return m_error.empty() ? fail("the value of \"" + key + "\" is not a number, string, true, false or null")
                                           : false;
                members.emplace_back(std::move(key), std::move(v));
                space();
                if (take(','))
                    continue;
                if (take('}'))
                    break;
                return fail("',' or '}' expected");
            }
        }
        space();
        if (m_i != m_t.size())
            return fail("nothing may follow the object");
        return true;
    }

    const std::string &error() const { return m_error; }

private:
    bool fail(const std::string &what) {
        // The first message wins, because it lies closest to the cause while outer steps may fail
        // again with a broader one. Positions count from 1, after any UTF-8 byte-order mark has
        // been removed.
        if (m_error.empty())
            m_error = "not a profile: " + what + " (at character " + std::to_string(m_i + 1) + ")";
        return false;
    }
    bool at(char c) const { return m_i < m_t.size() && m_t[m_i] == c; }
    bool take(char c) {
        if (!at(c))
            return false;
        ++m_i;
        return true;
    }
    void space() {
        while (m_i < m_t.size() && (m_t[m_i] == ' ' || m_t[m_i] == '\t' || m_t[m_i] == '\n' || m_t[m_i] == '\r'))
            ++m_i;
    }
    bool word(const char *w) {
        const std::string s(w);
        // compare needs m_i to be no greater than the size, which holds because m_i moves only
        // over characters that exist. A word cut short by the end compares unequal, and nothing is
        // consumed without a full match.
        if (m_t.compare(m_i, s.size(), s) != 0)
            return false;
        m_i += s.size();
        return true;
    }
    static void utf8(std::string &out, unsigned long cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned long &v) {
        // Checked once up front, so the loop can take four characters without testing for the end.
        // "00e9" gives 0xE9.
        if (m_i + 4 > m_t.size())
            return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_t[m_i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned long>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned long>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned long>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool string(std::string &out) {
        // The only failure without a message: no string starts here. Later failures set one. Bytes
        // from 0x80 up are copied as they stand, with no check that they form UTF-8.
        if (!take('"'))
            return false;
        while (m_i < m_t.size()) {
            const char c = m_t[m_i++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_t.size())
                break;
            const char e = m_t[m_i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long cp = 0;
                if (!hex4(cp))
                    return fail("\\u needs four hex digits");
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned long low = 0;
                    if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return fail("a lone surrogate in \\u");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return fail("a lone surrogate in \\u");
                }
                utf8(out, cp);
                break;
            }
            default: return fail("an unknown escape in a string");
            }
        }
        return fail("a string without its closing quote");
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    bool number(std::string &out) {
        const std::size_t from = m_i;
        take('-');
        // The empty branch enforces that JSON allows no digit after a leading 0. "007" yields the
        // number 0, and read then refuses the next 0 because it expects ',' or '}'.
        if (take('0')) {
        } else if (m_i < m_t.size() && digit(m_t[m_i]) && m_t[m_i] != '0') {
            while (m_i < m_t.size() && digit(m_t[m_i]))
                ++m_i;
        } else {
            // Gives back a minus already taken, so the error position points at the start of the
            // value.
            m_i = from;
            return false;
        }
        if (take('.')) {
            if (!(m_i < m_t.size() && digit(m_t[m_i])))
                return fail("a digit expected after the decimal point");
            while (m_i < m_t.size() && digit(m_t[m_i]))
                ++m_i;
        }
        // An exponent is valid JSON and passes here; for a setting in tenths, ParseTenthsText
        // later refuses 1e2 because it stops at the e.
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!(m_i < m_t.size() && digit(m_t[m_i])))
                return fail("a digit expected in the exponent");
            while (m_i < m_t.size() && digit(m_t[m_i]))
                ++m_i;
        }
        out = m_t.substr(from, m_i - from);
        return true;
    }
    bool scalar(Scalar &v) {
        if (at('"')) {
            v.type = Scalar::Type::String;
            return string(v.text);
        }
        if (word("true")) {
            v.type = Scalar::Type::True;
            v.text = "true";
            return true;
        }
        if (word("false")) {
            v.type = Scalar::Type::False;
            v.text = "false";
            return true;
        }
        if (word("null")) {
            v.type = Scalar::Type::Null;
            v.text = "null";
            return true;
        }
        v.type = Scalar::Type::Number;
        return number(v.text);
    }

    const std::string &m_t;
    std::size_t m_i = 0;
    std::string m_error;
};

// The command line's text form of a profile's value, when its JSON type is the one read prints
// for the setting.
std::optional<std::string> TextForm(const NamedSetting &s, const Scalar &v) {
    // Checks the JSON type before anything looks at the value: for baud, "9600" in quotes gives
    // nothing, while true for auto_send gives "on". ParseProfile deals with null before it calls
    // this.
    switch (s.kind) {
    case ValueKind::Parity:
    case ValueKind::Sensor:
        if (v.type == Scalar::Type::String)
            return v.text;
        return std::nullopt;
    case ValueKind::OnOff:
        if (v.type == Scalar::Type::True)
            return std::string("on");
        if (v.type == Scalar::Type::False)
            return std::string("off");
        return std::nullopt;
    case ValueKind::Tenths:
    case ValueKind::Whole:
    case ValueKind::Baud:
    case ValueKind::StopBits:
    case ValueKind::Protocol:
        if (v.type == Scalar::Type::Number)
            return v.text;
        return std::nullopt;
    }
    return std::nullopt;
}

const char *JsonTypeOf(const NamedSetting &s) {
    // Must name the type TextForm accepts for the same kind, since it words the refusal when
    // TextForm returns nothing.
    switch (s.kind) {
    case ValueKind::Parity:
    case ValueKind::Sensor: return "a string";
    case ValueKind::OnOff: return "true or false";
    default: return "a number";
    }
}

void Forget(std::vector<std::uint16_t> &list, std::uint16_t reg) {
    list.erase(std::remove(list.begin(), list.end(), reg), list.end());
}

std::string Quote(const std::string &key) { return JsonString(key); }

} // namespace

ProfileRead ParseProfile(const std::string &text) {
    // An editor on Windows may put a byte-order mark in front of UTF-8; it says nothing more.
    static const std::string Utf8Bom = "\xEF\xBB\xBF";
    const std::string json = text.compare(0, Utf8Bom.size(), Utf8Bom) == 0 ? text.substr(Utf8Bom.size()) : text;
    // UTF-16, as Notepad's "Unicode" saves it: every other byte a zero, no JSON to read here.
    if (json.compare(0, 2, "\xFF\xFE") == 0 || json.compare(0, 2, "\xFE\xFF") == 0)
        return {std::nullopt, "not a profile: the file is UTF-16 (it begins with a UTF-16 byte-order mark); save it as "
                              "UTF-8"};
    std::vector<std::pair<std::string, Scalar>> members;
    FlatObject reader(json);
    if (!reader.read(members))
        return {std::nullopt, reader.error()};
    Profile p;
    std::set<std::string> seen;
    for (const auto &[key, value] : members) {
        const std::string shown = value.type == Scalar::Type::String ? JsonString(value.text) : value.text;
        // Tested before the lookup, so a repeated read-only or ignored key is refused as well.
        // Keys are compared with their escapes already decoded.
        if (!seen.insert(key).second)
            return {std::nullopt, "the key " + JsonString(key) + " is given twice"};
        const NamedSetting *s = FindNamedSetting(key);
        if (!s) {
            if (std::find(ProfileExtraKeys().begin(), ProfileExtraKeys().end(), key) != ProfileExtraKeys().end())
                continue;
            return {std::nullopt, "unknown key " + JsonString(key) + "; the settings are " + NamedSettingList()};
        }
        // Readings such as temperature may stand in a profile; they are skipped without checking
        // their value.
        if (!s->writable)
            continue;
        // ShowNamed prints null for a code outside its list. The register is remembered so that
        // ProfileWithOverrides can insist on a replacement.
        if (value.type == Scalar::Type::Null) {
            p.unknown.push_back(s->reg);
            continue;
        }
        const std::optional<std::string> text = TextForm(*s, value);
        if (!text)
            return {std::nullopt, Quote(key) + ": " + shown + ": " + s->name + " takes " + JsonTypeOf(*s)};
        const ParsedValue parsed = ParseNamedText(*s, *text);
        if (!parsed.value)
            return {std::nullopt, Quote(key) + ": " + shown + ": " + parsed.reason};
        p.values[s->reg] = *parsed.value;
    }
    // A writable setting the file does not mention is in neither values nor unknown, and
    // PlanProfile then leaves it alone.
    return {p, {}};
}

std::string OverrideProfile(Profile &profile, const std::string &assignment) {
    // The first '=' splits: "baud=9600" gives the name baud and the text 9600. The profile changes
    // only after every check has passed, and an empty return string means success.
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        return "'" + assignment + "' is not NAME=VALUE";
    const std::string name = assignment.substr(0, eq);
    const NamedSetting *s = FindNamedSetting(name);
    if (!s)
        return "unknown setting '" + name + "'; the settings are " + NamedSettingList();
    if (!s->writable)
        return name + " cannot be written: it is read only";
    const ParsedValue parsed = ParseNamedText(*s, assignment.substr(eq + 1));
    if (!parsed.value)
        return parsed.error;
    profile.values[s->reg] = *parsed.value;
    // The override settles a null from the file; if the register stayed listed,
    // ProfileWithOverrides would still refuse the profile.
    Forget(profile.unknown, s->reg);
    return {};
}

ProfileRead ProfileWithOverrides(const std::string &json, const std::vector<std::string> &assignments) {
    ProfileRead read = ParseProfile(json);
    if (!read.profile)
        return read;
    std::set<std::string> named;
    for (const std::string &a : assignments) {
        const std::string name = a.substr(0, a.find('='));
        // Without this test the later of two values would silently win. Only known names are
        // recorded, so a malformed or unknown assignment goes on to OverrideProfile for its own
        // message.
        if (a.find('=') != std::string::npos && FindNamedSetting(name) && !named.insert(name).second)
            return {std::nullopt, name + " is given twice"};
        if (std::string why = OverrideProfile(*read.profile, a); !why.empty())
            return {std::nullopt, why};
    }
    // Has to follow the overrides, since each may clear an entry. Only the first one left is
    // reported.
    if (!read.profile->unknown.empty()) {
        // Cannot be null: ParseProfile fills unknown from rows of the settings table.
        const NamedSetting *s = NamedSettingOfRegister(read.profile->unknown.front());
        return {std::nullopt, Quote(s->name) + ": null: the module held a code outside its list when the profile was read; give " +
                                  s->name + " a value with --set " + s->name + "=VALUE"};
    }
    return read;
}

std::vector<PlannedWrite> PlanProfile(const Profile &profile, const RegisterValues &current) {
    // Only differences are planned. A register absent from current counts as different and leaves
    // from empty. If offset and baud both differ, the table meets baud first, but the result is
    // offset, then baud.
    std::vector<PlannedWrite> stay, move;
    for (const NamedSetting &s : NamedSettings()) {
        const auto wanted = profile.values.find(s.reg);
        if (!s.writable || wanted == profile.values.end())
            continue;
        const auto held = current.find(s.reg);
        std::optional<std::uint16_t> from;
        if (held != current.end()) {
            if (held->second == wanted->second)
                continue;
            from = held->second;
        }
        (ChangesReach(s) ? move : stay).push_back({&s, from, wanted->second});
    }
    // Once a write changes the address or line settings, the module answers elsewhere, so the
    // remaining writes must be done before.
    stay.insert(stay.end(), move.begin(), move.end());
    return stay;
}

namespace {

// The settings among values, and as null those of unknown that values lacks.
std::string SettingsJsonOr(const RegisterValues &values, const std::set<std::uint16_t> &unknown) {
    // A value wins over an entry in unknown, and a register in neither is left out, so a missing
    // key and a null differ in meaning. ShowNamed's json is already in JSON form and must not be
    // quoted again.
    std::string t = "{";
    for (const NamedSetting &s : NamedSettings()) {
        std::string value;
        if (const auto it = values.find(s.reg); it != values.end())
            value = ShowNamed(s, it->second).json;
        else if (unknown.count(s.reg))
            value = "null";
        else
            continue;
        t += (t.size() > 1 ? ", " : "") + JsonString(s.name) + ": " + value;
    }
    return t + "}";
}

} // namespace

std::string SettingsJson(const RegisterValues &values) { return SettingsJsonOr(values, {}); }

std::string IsoTimeWithOffset(const QDateTime &time) {
    const int offset = time.offsetFromUtc();
    // The sign is split off first, so hours and minutes are both taken from a positive number:
    // -12600 seconds gives 210 minutes and "-03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString() + zone;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A path may hold bytes that are no UTF-8; the line must stay JSON all the same.
            const std::size_t len = Utf8SequenceLength(text, i);
            // Only the one bad byte is replaced and skipped, so the next byte can still begin a
            // proper character.
            if (len == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string ReportLine(const ApplyReport &report) {
    // What a write perhaps changed and nothing read back is not known after the run.
    std::set<std::uint16_t> notKnown;
    // Registers from both maps are gathered, but SettingsJsonOr prefers a value in report.after,
    // so only those absent there show as null.
    for (const RegisterValues *unread : {&report.notReadBack, &report.perhaps})
        for (const auto &[reg, value] : *unread)
            notKnown.insert(reg);
    const char *result = report.result == ApplyReport::Result::Applied     ? "applied"
                         : report.result == ApplyReport::Result::Unchanged ? "unchanged"
                                                                           : "failed";
    // The result stays on one line because the free text in it goes through JsonString, which
    // escapes line breaks. hardware_id is null when the report holds none, and a failed run gets
    // an error member at the end.
    std::string t = "{\"time\": " + JsonString(IsoTimeWithOffset(report.time)) + ", \"port\": " +
                    JsonString(report.port) + ", \"hardware_id\": " +
                    (report.hardwareId ? std::to_string(*report.hardwareId) : std::string("null")) +
                    ", \"before\": " + SettingsJson(report.before) + ", \"after\": " + SettingsJsonOr(report.after, notKnown) +
                    ", \"written\": " + SettingsJson(report.written) +
                    ", \"written_not_read_back\": " + SettingsJson(report.notReadBack) +
                    ", \"perhaps_written\": " + SettingsJson(report.perhaps) +
                    ", \"not_written\": " + SettingsJson(report.notWritten) + ", \"result\": \"" + result + "\"";
    if (report.result == ApplyReport::Result::Failed)
        t += ", \"error\": " + JsonString(report.error);
    return t + "}";
}

} // namespace vn47p::device
