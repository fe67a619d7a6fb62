// Settings by name, profiles as read --json prints them, the plan of writes that applies one,
// the report line of a run, and block reads of the settings.
#include "device/BlockRead.h"
#include "device/Device.h"
#include "device/NamedSettings.h"
#include "device/Profile.h"

#include <QByteArray>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vn47p;
using namespace vn47p::device;

namespace {

// The spaces go before the conversion, so frames can be written as spaced byte pairs.
// QByteArray::fromHex skips characters that are no hex digits instead of failing, so a mistyped
// digit shows up as a shorter or shifted frame.
ByteFrame Bytes(const char *hex) {
    const QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return ByteFrame(raw.begin(), raw.end());
}

// The frame with its CRC appended, low byte first.
ByteFrame WithCrc(ByteFrame f) {
    // Taken before the two pushes, so it covers the frame alone. f is a copy, which leaves the
    // caller's frame without its CRC.
    const std::uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

// The name has to be one FindNamedSetting knows, because the result is dereferenced on return. The
// check is there to print the name when a row misspells it.
const NamedSetting &S(const char *name) {
    const NamedSetting *s = FindNamedSetting(name);
    EXPECT_NE(s, nullptr) << name;
    return *s;
}

// A module at its factory settings with a PT1000 sensor, an offset of -1.5 and protocol 2,
// exactly as `read --json` prints it.
const char *const kReadJson =
    R"({"temperature": 25.3, "module_temperature": 31, "address": 1, "baud": 9600, "parity": "none", )"
    R"("stop_bits": 1, "offset": -1.5, "sensor": "PT1000", "auto_send": false, "interval": 300, )"
    R"("protocol": 2, "hardware_id": 4660})";

// The same module as kReadJson, as raw register words: 25.3 is 253 tenths, -1.5 is -15 in two's
// complement, 0xFFF1, and baud, sensor and protocol hold list codes (5 for 9600, 1 for PT1000, 1
// for protocol 2). Change both constants together, since SettingsJson of this one is compared with
// the other character by character.
const RegisterValues kReadValues{
    {RegTemperature, 253}, {RegModuleTemp, 310}, {RegAddress, 1},     {RegBaud, 5},
    {RegParity, 0},        {RegStopBits, 0},     {RegOffset, 0xFFF1}, {RegSensor, 1},
    {RegAutoSend, 0},      {RegInterval, 300},   {RegProtocol, 1},    {RegHardwareId, 4660},
};

// What a profile parsed from a full read should hold: ParseProfile drops the read-only settings,
// so the expected map has to lose them too. A register without a named setting is tested for
// first, before writable is looked at.
RegisterValues Writable(const RegisterValues &all) {
    RegisterValues out;
    for (const auto &[reg, value] : all)
        if (NamedSettingOfRegister(reg) && NamedSettingOfRegister(reg)->writable)
            out[reg] = value;
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST(NamedSettings, TheNamesAndOrderAreTheCommandLines) {
    // Compared as one string, so a setting added, renamed or moved fails here. The same order is
    // expected of the JSON that SettingsJson writes.
    EXPECT_EQ(NamedSettingList(), "temperature, module_temperature, address, baud, parity, stop_bits, offset, "
                                  "sensor, auto_send, interval, protocol, hardware_id");
    std::vector<std::string> readOnly;
    for (const NamedSetting &s : NamedSettings())
        if (!s.writable)
            readOnly.push_back(s.name);
    EXPECT_EQ(readOnly, (std::vector<std::string>{"temperature", "module_temperature", "hardware_id"}));
    // Ten rates, one for each baud code the round trip below tries. 43000 and 56000 are not among
    // them, and a profile asking for either is refused.
    EXPECT_EQ(PcRatesText(), "300 600 1200 2400 4800 9600 19200 38400 57600 115200");
}

// What read shows of a writable setting is what write takes back, for every code it can show.
TEST(NamedSettings, EveryShownValueOfAWritableSettingReadsBackAsItsCode) {
    for (const NamedSetting &s : NamedSettings()) {
        if (!s.writable)
            continue;
        // The order of the choices matters: address is picked out by its register before the
        // general whole numbers, whose 0 and 65535 lie outside its 1 to 247. The tenths run from
        // 0xFF80 (-128, shown as -12.8) to 127 (12.7). Stop bits leave out code 1, which can be
        // shown as 1.5 but is refused when written.
        const std::vector<std::uint16_t> codes =
            s.kind == ValueKind::Tenths  ? std::vector<std::uint16_t>{0xFF80, 0xFFF1, 0, 3, 127}
            : s.reg == RegAddress        ? std::vector<std::uint16_t>{1, 2, 100, 247}
            : s.kind == ValueKind::Whole ? std::vector<std::uint16_t>{0, 1, 300, 65535}
            : s.kind == ValueKind::Baud  ? std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11}
            : s.kind == ValueKind::StopBits ? std::vector<std::uint16_t>{0, 2}
            : std::vector<std::uint16_t>{0, 1};
        for (std::uint16_t raw : codes) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(raw));
            // It is the text form that goes back in, not the JSON form: auto_send shows as on in
            // one and true in the other, and the two are read by different rules.
            const ParsedValue back = ParseNamedText(s, ShowNamed(s, raw).text);
            // An assertion rather than an expectation, because the next line dereferences the
            // value. The first code that fails therefore ends the whole test, with its setting and
            // code in the trace.
            ASSERT_TRUE(back.value) << back.error;
            EXPECT_EQ(*back.value, raw);
        }
    }
}

// One raw register value and its two forms: text for people and for NAME=VALUE, json as it stands
// in an object. A JSON string carries its own quotes here, so sensor 0 is PT100 in one and "PT100"
// with quotes in the other.
struct ShowRow {
    const char *name;
    std::uint16_t raw;
    const char *text, *json;
};
class ShowNamedTable : public ::testing::TestWithParam<ShowRow> {};
TEST_P(ShowNamedTable, ShowsTheTextAndTheJsonValue) {
    const ShowRow &r = GetParam();
    const ShownValue v = ShowNamed(S(r.name), r.raw);
    EXPECT_EQ(v.text, r.text);
    EXPECT_EQ(v.json, r.json);
}
// A value with no meaning still has a text but becomes null in JSON: 0xF800 as a temperature shows
// as error, baud code 12 as unknown with its code. Codes need not equal what they show, as
// protocol 0 is shown as 1 and stop_bits 1 as 1.5.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShowNamedTable,
    ::testing::Values(ShowRow{"temperature", 253, "25.3", "25.3"}, ShowRow{"temperature", 0xF800, "error", "null"},
                      ShowRow{"offset", 0xFFF1, "-1.5", "-1.5"}, ShowRow{"baud", 5, "9600", "9600"},
                      ShowRow{"baud", 12, "unknown (code 12)", "null"}, ShowRow{"parity", 2, "even", "\"even\""},
                      ShowRow{"stop_bits", 2, "2", "2"}, ShowRow{"stop_bits", 1, "1.5", "1.5"},
                      ShowRow{"sensor", 0, "PT100", "\"PT100\""}, ShowRow{"auto_send", 1, "on", "true"},
                      ShowRow{"auto_send", 2, "unknown (code 2)", "null"}, ShowRow{"protocol", 0, "1", "1"},
                      ShowRow{"hardware_id", 65535, "65535", "65535"}));

// ---------------------------------------------------------------------------------------------

TEST(Profile, ReadJsonOutputGivesItsWritableSettings) {
    const ProfileRead r = ParseProfile(kReadJson);
    ASSERT_TRUE(r.profile) << r.error;
    // The whole map is compared, so a read-only setting that slipped through would fail as surely
    // as a missing one.
    EXPECT_EQ(r.profile->values, Writable(kReadValues));
    EXPECT_TRUE(r.profile->unknown.empty());
}

// label describes the row for whoever reads the table; the running test is named by the row's
// index. values is the complete expected map, not a selection.
struct ParseRow {
    const char *label;
    const char *json;
    RegisterValues values;
};
class ProfileAccepted : public ::testing::TestWithParam<ParseRow> {};
TEST_P(ProfileAccepted, GivesTheValues) {
    const ProfileRead r = ParseProfile(GetParam().json);
    ASSERT_TRUE(r.profile) << r.error;
    EXPECT_EQ(r.profile->values, GetParam().values);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileAccepted,
    ::testing::Values(
        ParseRow{"empty", "{}", {}},
        ParseRow{"line break after it", "{\"address\": 5}\n", {{RegAddress, 5}}},
        ParseRow{"spread over lines", "\n {\r\n\t\"address\" :5 ,\n \"parity\":\"even\"\n}\n",
                 {{RegAddress, 5}, {RegParity, 2}}},
        // A broken sensor reads as null with sensor_error beside it; neither is a setting to write.
        ParseRow{"broken sensor", R"({"temperature": null, "sensor_error": true, "sensor": "PT100"})",
                 {{RegSensor, 0}}},
        ParseRow{"read-only ones whatever their value",
                 R"({"temperature": "hot", "module_temperature": false, "hardware_id": -1, "interval": 0})",
                 {{RegInterval, 0}}},
        ParseRow{"extremes", R"({"offset": 12.7, "address": 247, "interval": 65535, "baud": 115200, "stop_bits": 2})",
                 {{RegOffset, 127}, {RegAddress, 247}, {RegInterval, 65535}, {RegBaud, 11}, {RegStopBits, 2}}},
        ParseRow{"lowest", R"({"offset": -12.8, "baud": 300, "protocol": 1, "auto_send": true})",
                 {{RegOffset, 0xFF80}, {RegBaud, 0}, {RegProtocol, 0}, {RegAutoSend, 1}}},
        ParseRow{"zeros past the tenths", R"({"offset": 0.30})", {{RegOffset, 3}}},
        ParseRow{"sensor in any case, escaped", R"({"sensor": "pt\u0031000"})", {{RegSensor, 1}}},
        ParseRow{"UTF-8 byte-order mark in front", "\xEF\xBB\xBF{\"address\": 5}\r\n", {{RegAddress, 5}}}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// error is a part of the message, long enough to tell one refusal from another, so wording around
// it may change without touching the row.
struct RefusedRow {
    const char *json;
    const char *error;  // the message holds this
};
class ProfileRefused : public ::testing::TestWithParam<RefusedRow> {};
TEST_P(ProfileRefused, SaysWhatIsWrong) {
    const ProfileRead r = ParseProfile(GetParam().json);
    // A refusal gives no profile at all, not one with the good settings kept, so nothing can be
    // written from a file that is partly wrong.
    EXPECT_FALSE(r.profile);
    EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
}
// A const char * ends at its first zero byte, so the UTF-16 rows are judged by little more than
// their byte-order mark. Positions count from 1: in the row with two objects, the second brace is
// character 16. Whole numbers are judged by how they are written, so 5.0 and 1e2 are refused, and
// 01 fails because the number ends after its 0. A key given twice is refused even when it is read
// only and both values agree.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileRefused,
    ::testing::Values(
        RefusedRow{"", "not a profile: a profile is one JSON object"},
        RefusedRow{"\xFF\xFE{\0\"\0", "not a profile: the file is UTF-16 (it begins with a UTF-16 byte-order mark); "
                                      "save it as UTF-8"},
        RefusedRow{"\xFE\xFF\0{", "the file is UTF-16"},
        // A mark once, not twice: what follows the first is the text.
        RefusedRow{"\xEF\xBB\xBF\xEF\xBB\xBF{}", "not a profile"},
        RefusedRow{"address=5", "not a profile: a profile is one JSON object"},
        RefusedRow{"[{\"address\": 5}]", "not a profile"},
        RefusedRow{R"({"address": 5} {"address": 6})", "nothing may follow the object (at character 16)"},
        RefusedRow{R"({"address": 5,})", "a key in double quotes expected"},
        RefusedRow{R"({"address" 5})", "':' expected after the key \"address\""},
        RefusedRow{R"({"address": 5 "baud": 9600})", "',' or '}' expected"},
        RefusedRow{R"({"address": 5)", "',' or '}' expected"},
        RefusedRow{R"({"address": 01})", "',' or '}' expected"},
        RefusedRow{R"({"address": {"value": 5}})", "the value of \"address\" is not a number, string"},
        RefusedRow{R"({"temperature": [25]})", "the value of \"temperature\" is not"},
        RefusedRow{R"({"sensor": "PT1000)", "a string without its closing quote"},
        RefusedRow{"{\"sensor\": \"PT\n1000\"}", "a control character inside a string"},
        RefusedRow{R"({"sensor": "PT\x1000"})", "an unknown escape"},
        RefusedRow{R"({"adress": 5})", "unknown key \"adress\"; the settings are temperature, module_temperature"},
        RefusedRow{R"({"Address": 5})", "unknown key \"Address\""},
        RefusedRow{R"({"address": 5, "address": 6})", "the key \"address\" is given twice"},
        RefusedRow{R"({"hardware_id": 1, "hardware_id": 1})", "given twice"},
        RefusedRow{R"({"address": 0})", "\"address\": 0: address takes a whole number from 1 to 247"},
        RefusedRow{R"({"address": "5"})", "\"address\": \"5\": address takes a number"},
        RefusedRow{R"({"address": 5.0})", "address takes a whole number"},
        RefusedRow{R"({"interval": 1e2})", "\"interval\": 1e2: interval takes a whole number from 0 to 65535"},
        RefusedRow{R"({"baud": 43000})", "baud takes one of 300 600"},
        RefusedRow{R"({"baud": 56000})", "no PC port here can be set to 56000 bit/s"},
        RefusedRow{R"({"parity": "EVEN"})", "parity takes none, odd or even"},
        RefusedRow{R"({"parity": 2})", "parity takes a string"},
        RefusedRow{R"({"stop_bits": 1.5})", "no 1.5 stop bits"},
        RefusedRow{R"({"offset": 1.55})", "offset takes a number from -12.8 to 12.7 in steps of 0.1"},
        RefusedRow{R"({"offset": 12.8})", "offset takes a number from -12.8 to 12.7"},
        RefusedRow{R"({"auto_send": "on"})", "auto_send takes true or false"},
        RefusedRow{R"({"protocol": 3})", "protocol takes 1 or 2"},
        RefusedRow{R"({"sensor": "PT500"})", "sensor takes PT100 or PT1000"}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// sets are the NAME=VALUE texts of --set, in the order given. values names just the registers of
// interest, so a row over kReadJson need not repeat the whole module.
struct OverrideRow {
    const char *label;
    const char *json;
    std::vector<std::string> sets;
    RegisterValues values;  // of the settings the row looks at
    const char *error;      // "" when accepted
};
class ProfileOverrides : public ::testing::TestWithParam<OverrideRow> {};
TEST_P(ProfileOverrides, ApplyInTurnOrAreRefused) {
    const OverrideRow &r = GetParam();
    const ProfileRead read = ProfileWithOverrides(r.json, r.sets);
    // Tests the first character: an empty error means the row expects a profile. A refused row
    // returns early, since there is then no profile to look into.
    if (*r.error) {
        EXPECT_FALSE(read.profile);
        EXPECT_NE(read.error.find(r.error), std::string::npos) << read.error;
        return;
    }
    ASSERT_TRUE(read.profile) << read.error;
    // at() throws for a register the profile lacks, which fails the row instead of quietly adding
    // a zero.
    for (const auto &[reg, value] : r.values)
        EXPECT_EQ(read.profile->values.at(reg), value) << reg;
}
// A null in the profile stands for a code the module held outside its list. It is accepted once an
// override gives the value (baud=19200 becomes code 6) and refused while none does. An override
// may add a setting the profile lacks, but each name may be given once, and a fault in the profile
// is reported even when the overrides are good.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileOverrides,
    ::testing::Values(
        OverrideRow{"the address of the next unit", kReadJson, {"address=5"}, {{RegAddress, 5}, {RegBaud, 5}}, ""},
        OverrideRow{"a setting the profile lacks", R"({"address": 1})", {"parity=even", "auto_send=on"},
                    {{RegAddress, 1}, {RegParity, 2}, {RegAutoSend, 1}}, ""},
        OverrideRow{"a null filled in", R"({"baud": null, "address": 3})", {"baud=19200"}, {{RegBaud, 6}}, ""},
        OverrideRow{"a null left", R"({"baud": null, "address": 3})", {},
                    {}, "\"baud\": null: the module held a code outside its list when the profile was read; "
                    "give baud a value with --set baud=VALUE"},
        OverrideRow{"read only", kReadJson, {"hardware_id=5"}, {}, "hardware_id cannot be written: it is read only"},
        OverrideRow{"unknown", kReadJson, {"adress=5"}, {}, "unknown setting 'adress'; the settings are"},
        OverrideRow{"no value", kReadJson, {"address"}, {}, "'address' is not NAME=VALUE"},
        OverrideRow{"a bad value", kReadJson, {"address=248"}, {}, "address=248: address takes a whole number"},
        OverrideRow{"twice", kReadJson, {"address=5", "address=6"}, {}, "address is given twice"},
        OverrideRow{"the profile's fault comes first", R"({"adress": 1})", {"address=5"}, {}, "unknown key"}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------

std::vector<std::string> Names(const std::vector<PlannedWrite> &plan) {
    // The plan's order is kept, because the order of the writes is part of what the rows check.
    std::vector<std::string> out;
    for (const PlannedWrite &w : plan)
        out.push_back(w.setting->name);
    return out;
}

// wanted is what the profile asks for, current what was read from the module, and writes the names
// expected in the order they are to be sent.
struct PlanRow {
    const char *label;
    RegisterValues wanted, current;
    std::vector<std::string> writes;
};
class ProfilePlan : public ::testing::TestWithParam<PlanRow> {};
TEST_P(ProfilePlan, WritesWhatDiffersLineSettingsLast) {
    const PlanRow &r = GetParam();
    Profile p;
    p.values = r.wanted;
    const std::vector<PlannedWrite> plan = PlanProfile(p, r.current);
    EXPECT_EQ(Names(plan), r.writes);
    for (const PlannedWrite &w : plan) {
        // at() throws if the plan holds a register nobody asked for, so this also checks that no
        // write is invented.
        EXPECT_EQ(w.to, r.wanted.at(w.setting->reg));
        const auto held = r.current.find(w.setting->reg);
        // from is empty, not 0, when the register was not read: 0 is a real value for many
        // settings and would pass for one the module had held.
        EXPECT_EQ(w.from, held == r.current.end() ? std::nullopt : std::optional<std::uint16_t>(held->second));
    }
}
// Address, baud, parity and stop bits come after the rest, in that order, although address and
// baud stand near the front of the settings list: these are what the module is reached by. Equal
// values are skipped, but a value that was not read counts as different: interval 300 is written
// when current holds the address alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfilePlan,
    ::testing::Values(
        PlanRow{"all alike", Writable(kReadValues), kReadValues, {}},
        PlanRow{"nothing asked", {}, kReadValues, {}},
        PlanRow{"reach last", {{RegBaud, 6}, {RegInterval, 50}, {RegAddress, 9}, {RegOffset, 0}}, kReadValues,
                {"offset", "interval", "address", "baud"}},
        PlanRow{"address before the line",
                {{RegStopBits, 2}, {RegParity, 2}, {RegBaud, 7}, {RegAddress, 2}, {RegProtocol, 0}, {RegSensor, 0},
                 {RegAutoSend, 1}},
                kReadValues, {"sensor", "auto_send", "protocol", "address", "baud", "parity", "stop_bits"}},
        PlanRow{"not read is written", {{RegInterval, 300}, {RegAddress, 1}}, {{RegAddress, 1}}, {"interval"}}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------

QDateTime At(int offsetSeconds) {
    // The zone is a fixed offset, so the expected texts do not depend on the time zone of the
    // machine running the test.
    return QDateTime(QDate(2024, 5, 1), QTime(14, 3, 9), QTimeZone(offsetSeconds));
}

TEST(Report, TimeIsTheClockWhereItWasTakenWithItsOffset) {
    EXPECT_EQ(IsoTimeWithOffset(At(8 * 3600)), "2024-05-01T14:03:09+08:00");
    // The sign belongs to the whole offset: -12600 seconds is 3 hours 30 minutes behind, written
    // -03:30.
    EXPECT_EQ(IsoTimeWithOffset(At(-(3 * 3600 + 1800))), "2024-05-01T14:03:09-03:30");
    EXPECT_EQ(IsoTimeWithOffset(At(0)), "2024-05-01T14:03:09+00:00");
    EXPECT_EQ(IsoTimeWithOffset(QDateTime(QDate(2024, 5, 1), QTime(14, 3, 9), Qt::UTC)), "2024-05-01T14:03:09+00:00");
    // The same instant told in local time keeps the local clock's reading and its offset.
    const QDateTime local = At(0).toLocalTime();
    // The machine's zone is not known here, so the expected reading comes from local itself and
    // only the sign of the offset is checked. The date and time take 19 characters, which puts the
    // sign at index 19; an offset of zero counts as plus.
    const int off = local.offsetFromUtc();
    EXPECT_EQ(IsoTimeWithOffset(local).substr(0, 19),
              local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString());
    EXPECT_EQ(IsoTimeWithOffset(local).substr(19, 1), off < 0 ? "-" : "+");
}

TEST(Report, JsonStringsEscapeWhatJsonNeedsAndKeepUtf8) {
    EXPECT_EQ(JsonString("COM3 (/dev/ttyUSB0)"), "\"COM3 (/dev/ttyUSB0)\"");
    EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
    EXPECT_EQ(JsonString("串口"), "\"串口\"");
    // Bytes that are no UTF-8 (a file name may hold them) become the replacement character.
    EXPECT_EQ(JsonString("/dev/x\xff\xc3"), "\"/dev/x\\ufffd\\ufffd\"");
    // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow. Each byte
    // is replaced by itself, hence three replacement characters and not one.
    EXPECT_EQ(JsonString("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
}

TEST(Report, SettingsAreInReadsFormAndOrder) {
    EXPECT_EQ(SettingsJson(kReadValues), kReadJson);
    // Address is printed before baud though it is given last, so the order comes from the settings
    // list. Register 0x0002 has no name there and is left out.
    EXPECT_EQ(SettingsJson({{RegBaud, 6}, {0x0002, 7}, {RegAddress, 5}}), "{\"address\": 5, \"baud\": 19200}");
    EXPECT_EQ(SettingsJson({}), "{}");
}

TEST(Report, OneLineWithTimePortIdSettingsAndResult) {
    ApplyReport r;
    r.time = At(8 * 3600);
    r.port = "COM3 (/dev/ttyUSB0)";
    r.hardwareId = 4660;
    r.before = {{RegAddress, 1}, {RegBaud, 5}};
    r.after = {{RegAddress, 5}, {RegBaud, 5}};
    r.result = ApplyReport::Result::Applied;
    r.written = {{RegAddress, 5}};
    // The raw strings need the delimiter j because the port text holds a closing parenthesis
    // followed by a quote, which would end a plain raw string. The four lists of writes are
    // printed even when empty, while error is left out of a run that did not fail.
    EXPECT_EQ(ReportLine(r), R"j({"time": "2024-05-01T14:03:09+08:00", "port": "COM3 (/dev/ttyUSB0)", )j"
                             R"j("hardware_id": 4660, "before": {"address": 1, "baud": 9600}, )j"
                             R"j("after": {"address": 5, "baud": 9600}, "written": {"address": 5}, )j"
                             R"j("written_not_read_back": {}, "perhaps_written": {}, "not_written": {}, )j"
                             R"j("result": "applied"})j");
    r.result = ApplyReport::Result::Unchanged;
    EXPECT_NE(ReportLine(r).find(R"("result": "unchanged"})"), std::string::npos);

    r.result = ApplyReport::Result::Failed;
    // A hardware id that was not read is printed as null, so the key is there in every outcome
    // tested here.
    r.hardwareId.reset();
    r.error = "no reply from station 1";
    // With nothing in after and no write recorded, after is an empty object: the settings of
    // before are neither copied over nor filled in as null.
    r.after = {};
    r.written = {};
    EXPECT_EQ(ReportLine(r), R"j({"time": "2024-05-01T14:03:09+08:00", "port": "COM3 (/dev/ttyUSB0)", )j"
                             R"j("hardware_id": null, "before": {"address": 1, "baud": 9600}, "after": {}, )j"
                             R"j("written": {}, "written_not_read_back": {}, "perhaps_written": {}, "not_written": {}, )j"
                             R"j("result": "failed", "error": "no reply from station 1"})j");
}

// A run that stopped midway (a signal during a write) lists each planned write where the line
// on standard error names it, and what a write may have changed unread is null in after, never
// the value it had before.
TEST(Report, AStoppedRunListsEachWriteByWhatBecameOfItAndLeavesTheUnreadUnknown) {
    // result is not set here, so the failed in the expected line is the value an ApplyReport
    // starts with.
    ApplyReport r;
    r.time = At(0);
    r.port = "COM1";
    r.before = {{RegOffset, 0}, {RegSensor, 0}, {RegProtocol, 0}, {RegBaud, 5}, {RegInterval, 10}};
    // Sensor and baud are missing on purpose. Both appear below among the writes whose outcome was
    // not read, and that is what turns them into null in the printed after.
    r.after = {{RegOffset, 15}, {RegInterval, 10}, {RegProtocol, 0}};
    r.written = {{RegOffset, 15}};
    r.notReadBack = {{RegSensor, 1}};
    r.perhaps = {{RegBaud, 6}};
    // Protocol was planned but not sent, so its old value still holds: after prints 1 (code 0),
    // while not_written names the 2 (code 1) it was meant to get.
    r.notWritten = {{RegProtocol, 1}};
    r.error = "interrupted";
    EXPECT_EQ(ReportLine(r), R"j({"time": "2024-05-01T14:03:09+00:00", "port": "COM1", "hardware_id": null, )j"
                             R"j("before": {"baud": 9600, "offset": 0, "sensor": "PT100", "interval": 10, "protocol": 1}, )j"
                             R"j("after": {"baud": null, "offset": 1.5, "sensor": null, "interval": 10, "protocol": 1}, )j"
                             R"j("written": {"offset": 1.5}, "written_not_read_back": {"sensor": "PT1000"}, )j"
                             R"j("perhaps_written": {"baud": 19200}, "not_written": {"protocol": 2}, )j"
                             R"j("result": "failed", "error": "interrupted"})j");
    // A value read back after all is what after holds.
    r.after[RegSensor] = 1;
    // Only the sensor gains a value; baud is still unread and stays null.
    EXPECT_NE(ReportLine(r).find(R"("after": {"baud": null, "offset": 1.5, "sensor": "PT1000", )"), std::string::npos)
        << ReportLine(r);
}

// A report line is a profile of what the module held: the before of one run applies as such.
TEST(Report, ItsSettingsReadBackAsAProfile) {
    const ProfileRead r = ParseProfile(SettingsJson(kReadValues));
    ASSERT_TRUE(r.profile) << r.error;
    // The text holds the read-only settings as well, and parsing drops them, so the map that comes
    // back is the writable part.
    EXPECT_EQ(r.profile->values, Writable(kReadValues));
}

// ---------------------------------------------------------------------------------------------

TEST(BlockRead, ThreeBlocksHoldEverySetting) {
    // An assertion, because the lines below index the three blocks.
    ASSERT_EQ(SettingBlocks().size(), 3u);
    // A block is its first register and its count: 0x0000 to 0x0005, 0x0007 to 0x000C, and 0x0021
    // alone. That makes 13 registers for 12 settings, as 0x0002 lies inside the first block
    // without being one.
    EXPECT_EQ(SettingBlocks()[0], (RegisterBlock{0x0000, 6}));
    EXPECT_EQ(SettingBlocks()[1], (RegisterBlock{0x0007, 6}));
    EXPECT_EQ(SettingBlocks()[2], (RegisterBlock{0x0021, 1}));
    for (const NamedSetting &s : NamedSettings())
        EXPECT_TRUE(BlockOf(s.reg)) << s.name;
    // Register 0x0006 falls in the gap between the first two blocks, which is why they are not
    // read as one.
    EXPECT_FALSE(BlockOf(0x0006));
    EXPECT_FALSE(BlockOf(RegRestart));
}

// Vectors from an independent CRC-16/MODBUS.
TEST(BlockRead, RequestsCarryTheirCrc) {
    // Station, function 03, first register, count, then the CRC. Register and count go high byte
    // first, the CRC low byte first.
    EXPECT_EQ(BlockRequest(1, {0x0000, 6}), Bytes("01 03 00 00 00 06 C5 C8"));
    EXPECT_EQ(BlockRequest(1, {0x0007, 6}), Bytes("01 03 00 07 00 06 74 09"));
    EXPECT_EQ(BlockRequest(1, {0x0021, 1}), Bytes("01 03 00 21 00 01 D4 00"));
    EXPECT_EQ(BlockRequest(7, {0x0000, 6}), Bytes("07 03 00 00 00 06 C5 AE"));
}

struct BlocksForRow {
    std::vector<std::uint16_t> regs;
    std::vector<RegisterBlock> blocks;
};
class BlocksForTable : public ::testing::TestWithParam<BlocksForRow> {};
TEST_P(BlocksForTable, AsksEachBlockOnce) { EXPECT_EQ(BlocksFor(GetParam().regs), GetParam().blocks); }
// A request is trimmed to the span from the lowest to the highest register wanted in its block,
// gaps included: address and offset, 1 and 4, give four registers from 1. The order asked and
// repeats do not matter. A register outside the blocks, as 0x0006, gets a request of its own with
// a count of 1, once even if asked twice.
INSTANTIATE_TEST_SUITE_P(
    Rows, BlocksForTable,
    ::testing::Values(BlocksForRow{{}, {}},
                      BlocksForRow{{RegProtocol, RegAddress, RegTemperature}, {{0x0000, 2}, {0x000C, 1}}},
                      BlocksForRow{{RegTemperature}, {{0x0000, 1}}},
                      BlocksForRow{{RegOffset, RegAddress, RegSensor, RegProtocol}, {{0x0001, 4}, {0x0007, 6}}},
                      BlocksForRow{{RegHardwareId}, {{0x0021, 1}}},
                      BlocksForRow{{RegSensor, RegHardwareId, RegSensor}, {{0x0007, 1}, {0x0021, 1}}},
                      BlocksForRow{{0x0006, RegBaud, 0x0006}, {{0x0003, 1}, {0x0006, 1}}}));

TEST(BlockRead, TheThreeRepliesGiveWhatReadPrints) {
    // The byte count 0x0C is six words. 0x00FD is 253 for 25.3 degrees, 0x0136 is 310 for a module
    // temperature of 31, and in the second reply 0x012C is the interval of 300.
    const ByteFrame first = WithCrc(Bytes("01 03 0C 00 FD 00 01 00 00 00 05 FF F1 01 36"));
    const ByteFrame second = WithCrc(Bytes("01 03 0C 00 01 00 00 00 00 00 00 01 2C 00 01"));
    const ByteFrame third = WithCrc(Bytes("01 03 02 12 34"));
    RegisterValues all;
    for (const auto &[block, reply] : {std::pair{SettingBlocks()[0], first}, std::pair{SettingBlocks()[1], second},
                                       std::pair{SettingBlocks()[2], third}}) {
        const BlockReply r = DecodeBlockReply(1, block, reply);
        ASSERT_EQ(r.kind, BlockReply::Kind::Values);
        EXPECT_EQ(r.values.size(), block.count);
        // The blocks do not overlap, so inserting cannot drop a value of an earlier block.
        all.insert(r.values.begin(), r.values.end());
    }
    // The register without a name is decoded like its neighbours and is left out later, by
    // SettingsJson.
    EXPECT_EQ(all.at(0x0002), 0u);
    EXPECT_EQ(SettingsJson(all), kReadJson);
}

// exception is 0 unless the reply is an exception, and singly is what ReadSinglyAfter should say
// of it: whether to go on by reading the registers one at a time.
struct ReplyRow {
    const char *label;
    std::uint8_t station;
    RegisterBlock block;
    ByteFrame reply;
    BlockReply::Kind kind;
    std::uint8_t exception;
    bool singly;
};
class BlockReplies : public ::testing::TestWithParam<ReplyRow> {};
TEST_P(BlockReplies, AreToldApart) {
    const ReplyRow &r = GetParam();
    const BlockReply got = DecodeBlockReply(r.station, r.block, r.reply);
    EXPECT_EQ(got.kind, r.kind);
    EXPECT_EQ(got.exceptionCode, r.exception);
    EXPECT_EQ(ReadSinglyAfter(got), r.singly);
    if (got.kind != BlockReply::Kind::Values) {
        // A reply that is refused must leave no values behind, so a caller cannot take half a
        // frame for settings.
        EXPECT_TRUE(got.values.empty());
    }
}
// An exception reply has 0x80 added to the function, so 03 becomes 83, with the code after it.
// Codes 2 and 3 object to the address or count, which single reads may get round; 1 and 4 would
// not be helped. Station 0 takes an answer from any station, here 5. The short row has a correct
// CRC but 10 data bytes where its count says 12, so the length is checked as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, BlockReplies,
    ::testing::Values(
        ReplyRow{"values", 1, {7, 6}, WithCrc(Bytes("01 03 0C 00 01 00 00 00 00 00 00 01 2C 00 01")),
                 BlockReply::Kind::Values, 0, false},
        ReplyRow{"illegal address", 1, {0, 6}, WithCrc(Bytes("01 83 02")), BlockReply::Kind::Exception, 2, true},
        ReplyRow{"illegal value", 1, {0, 6}, WithCrc(Bytes("01 83 03")), BlockReply::Kind::Exception, 3, true},
        ReplyRow{"device failure", 1, {0, 6}, WithCrc(Bytes("01 83 04")), BlockReply::Kind::Exception, 4, false},
        ReplyRow{"illegal function", 1, {0, 6}, WithCrc(Bytes("01 83 01")), BlockReply::Kind::Exception, 1, false},
        // What automatic sending puts on the line has a byte count of 2, never a block's 12.
        ReplyRow{"an automatic frame", 1, {0, 6}, WithCrc(Bytes("01 03 02 00 FD")), BlockReply::Kind::Unrelated, 0,
                 false},
        ReplyRow{"another station", 1, {0, 6}, WithCrc(Bytes("02 03 0C 00 FD 00 01 00 00 00 05 FF F1 01 36")),
                 BlockReply::Kind::Unrelated, 0, false},
        ReplyRow{"a broadcast's answer", 0, {0, 6}, WithCrc(Bytes("05 03 0C 00 FD 00 05 00 00 00 05 FF F1 01 36")),
                 BlockReply::Kind::Values, 0, false},
        ReplyRow{"bad crc", 1, {0, 6}, Bytes("01 03 0C 00 FD 00 01 00 00 00 05 FF F1 01 36 00 00"),
                 BlockReply::Kind::Unrelated, 0, false},
        ReplyRow{"cut short", 1, {0, 6}, WithCrc(Bytes("01 03 0C 00 FD 00 01 00 00 00 05 FF F1")),
                 BlockReply::Kind::Unrelated, 0, false},
        ReplyRow{"an echo", 1, {0, 6}, WithCrc(Bytes("01 06 00 00 00 06")), BlockReply::Kind::Unrelated, 0, false},
        ReplyRow{"nothing", 1, {0, 6}, ByteFrame{}, BlockReply::Kind::Unrelated, 0, false}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// Keys count up from the block's first register. Words stay unsigned at this stage: 0xFFF1 becomes
// -1.5 only when it is shown as an offset.
TEST(BlockRead, ValuesAreWordsHighByteFirst) {
    const BlockReply r = DecodeBlockReply(1, {0, 6}, WithCrc(Bytes("01 03 0C 00 FD 00 01 00 00 00 05 FF F1 01 36")));
    ASSERT_EQ(r.kind, BlockReply::Kind::Values);
    EXPECT_EQ(r.values, (RegisterValues{{0, 0x00FD}, {1, 1}, {2, 0}, {3, 5}, {4, 0xFFF1}, {5, 0x0136}}));
}

} // namespace
