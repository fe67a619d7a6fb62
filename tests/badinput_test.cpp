// Whatever an operator types into a field, or a settings store holds, the window answers with
// its message or its default: it never crashes and never sends a value nobody typed.
#include "BuildSettings.h"
#include "support/WindowHarness.h"
#include "codec/Codec.h"
#include "device/Device.h"
#include "serial/Global.h"
#include "serial/cComm.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.left(60).toStdString() << '"'; }
QT_END_NAMESPACE

using namespace vn47p;

namespace {

// ---- text fields ----

struct FieldRow {
    const char *field;    // the text box
    const char *button;   // the command that reads it
    device::RequestError refusal;
    std::uint8_t reg;     // register low byte of the write, or 0xFF for the read that only takes the address
};

const FieldRow kFields[] = {
    {"Slaveaddr", "Command8", device::RequestError::BadAddress, 0xFF},
    {"fhGPRSaddr", "Command21", device::RequestError::BadStationAddress, 0x01},
    {"SNEDTIME", "Command27", device::RequestError::BadWholeNumber, 0x0B},
    {"tadjust", "Command9", device::RequestError::BadOffset, 0x04},
};

enum class TextKind { Empty, Blanks, Letters, Exponent, HexPrefix, MinusZero, OtherSeparator, OwnSeparator,
                      TenThousandDigits, HugeNegative, Tab };

struct TextRow {
    const char *name;
    TextKind kind;
};

const TextRow kTexts[] = {
    {"Empty", TextKind::Empty},
    {"Blanks", TextKind::Blanks},
    {"Letters", TextKind::Letters},
    {"Exponent1e9", TextKind::Exponent},
    {"HexPrefix0x10", TextKind::HexPrefix},
    {"MinusZero", TextKind::MinusZero},
    {"OtherLocalesSeparator", TextKind::OtherSeparator},
    {"OwnSeparator", TextKind::OwnSeparator},
    {"TenThousandDigits", TextKind::TenThousandDigits},
    {"HugeNegative", TextKind::HugeNegative},
    {"TabInside", TextKind::Tab},
};

struct LocaleRow {
    const char *name;
    QLocale::Language language;
    QLocale::Territory territory;
};

const LocaleRow kLocales[] = {
    {"English", QLocale::English, QLocale::UnitedStates},
    {"German", QLocale::German, QLocale::Germany},
};

QString TextOf(TextKind k, const QLocale &l) {
    const QString own = l.decimalPoint();
    const QString other = own == QLatin1String(".") ? QStringLiteral(",") : QStringLiteral(".");
    switch (k) {
    case TextKind::Empty: return QString();
    case TextKind::Blanks: return QStringLiteral("   ");
    case TextKind::Letters: return QStringLiteral("abc");
    case TextKind::Exponent: return QStringLiteral("1e9");
    case TextKind::HexPrefix: return QStringLiteral("0x10");
    case TextKind::MinusZero: return QStringLiteral("-0");
    case TextKind::OtherSeparator: return QStringLiteral("2") + other + QStringLiteral("5");
    case TextKind::OwnSeparator: return QStringLiteral("2") + own + QStringLiteral("5");
    case TextKind::TenThousandDigits: return QStringLiteral("1") + QString(9999, QLatin1Char('0'));
    case TextKind::HugeNegative: return QStringLiteral("-") + QString(40, QLatin1Char('9'));
    case TextKind::Tab: return QStringLiteral("1\t2");
    }
    return QString();
}

// The value bytes a text stands for when it is a number the command can take; none otherwise.
// "-0" is zero, which is no module's address and no interval the module takes; "2.5" (with
// the locale's own separator) rounds half to even: 2, or 25 tenths.
std::optional<std::uint16_t> ValueOf(TextKind k, const FieldRow &f) {
    const bool offset = f.refusal == device::RequestError::BadOffset;
    if (k == TextKind::MinusZero)
        return f.refusal == device::RequestError::BadStationAddress || f.refusal == device::RequestError::BadWholeNumber
                   ? std::nullopt
                   : std::optional<std::uint16_t>(0);
    if (k == TextKind::OwnSeparator)
        return offset ? 25 : 2;
    return std::nullopt;
}

// Short names in test listings instead of byte dumps.
void PrintTo(const LocaleRow &r, std::ostream *os) { *os << r.name; }
void PrintTo(const FieldRow &r, std::ostream *os) { *os << r.field; }
void PrintTo(const TextRow &r, std::ostream *os) { *os << r.name; }

using BadTextParam = std::tuple<LocaleRow, FieldRow, TextRow>;

class BadText : public ::testing::TestWithParam<BadTextParam>, public test::FakeWindow {
protected:
    void SetUp() override {
        const auto &l = std::get<0>(GetParam());
        QLocale::setDefault(QLocale(l.language, l.territory));
    }
    void TearDown() override {
        w.reset();
        QLocale::setDefault(QLocale::c());
    }
};

TEST_P(BadText, GivesItsMessageOrSendsExactlyTheTypedNumber) {
    const auto &[loc, field, text] = GetParam();
    Make({1});
    Get<QComboBox>("Combt")->setCurrentIndex(5);
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    // The other fields hold good values, so only the field under test can stand in the way.
    Get<QLineEdit>("Slaveaddr")->setText(QStringLiteral("1"));
    const QString typed = TextOf(text.kind, QLocale());
    Get<QLineEdit>(field.field)->setText(typed);
    const QString monitorBefore = Monitor();
    const int kindBefore = w->ReplyKind = 77;
    const QString tcBefore = Get<QLineEdit>("TC")->text();

    Get<QPushButton>(field.button)->click();

    std::optional<std::uint16_t> value = ValueOf(text.kind, field);
    const bool addressField = field.reg == 0xFF;
    if (!value) {
        ASSERT_EQ(boxes.shown.size(), 1u) << "typed " << typed.left(30).toStdString();
        EXPECT_EQ(boxes.shown[0].text, device::ErrorMessage(field.refusal));
        EXPECT_EQ(boxes.shown[0].title, QString::fromUtf8(build::ProgramTitle));
        EXPECT_TRUE(serial.written(1).empty()) << "nothing is sent";
        EXPECT_EQ(Monitor(), monitorBefore) << "nothing is logged";
        EXPECT_EQ(w->ReplyKind, kindBefore) << "a refused command awaits nothing";
        EXPECT_EQ(Get<QLineEdit>("TC")->text(), tcBefore) << "a refused read clears nothing";
    } else {
        EXPECT_TRUE(boxes.shown.empty());
        ASSERT_EQ(serial.written(1).size(), 1u);
        const auto &frame = serial.written(1)[0];
        ASSERT_EQ(frame.size(), 8u);
        EXPECT_TRUE(CheckCRC(frame, 8));
        if (addressField) {
            EXPECT_EQ(frame[0], *value) << "station address";
            EXPECT_EQ(frame[1], 0x03);
        } else {
            EXPECT_EQ(frame[0], 0x01);
            EXPECT_EQ(frame[1], 0x06);
            EXPECT_EQ(frame[3], field.reg);
            EXPECT_EQ(frame[4], *value >> 8);
            EXPECT_EQ(frame[5], *value & 0xFF);
        }
    }
    EXPECT_EQ(Get<QLineEdit>(field.field)->text(), typed) << "the window leaves what was typed alone";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BadText, ::testing::Combine(::testing::ValuesIn(kLocales), ::testing::ValuesIn(kFields), ::testing::ValuesIn(kTexts)),
    [](const ::testing::TestParamInfo<BadTextParam> &i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).field + "_" + std::get<2>(i.param).name;
    });

// ---- the settings store ----

struct StoredRow {
    const char *name;
    const char *comPort;   // Config/ComPort as stored, or nullptr when absent
    const char *baudrate;  // Config/Baudrate
    int portEntry;         // the entry of ComboPort chosen at load (-1: none)
    int baudEntry;         // the entry of Combt chosen at load
};

// Three ports are present. A text that is not a number counts as absent (the default 0); a
// number that is not a position leaves the port list without a choice and the PC rate at 0.
const StoredRow kStored[] = {
    {"Absent", nullptr, nullptr, 0, 5},  // a first start: 9600, the module's factory rate
    {"Good", "2", "11", 2, 11},
    {"BlanksAround", " 1 ", " 5 ", 1, 5},
    {"NotANumber", "abc", "abc", 0, 0},
    {"Empty", "", "", 0, 5},
    {"Fraction", "1.5", "2.5", 0, 0},
    {"Exponent", "1e0", "1e1", 0, 0},
    {"Negative", "-1", "-1", -1, 0},
    {"BeyondTheLists", "3", "12", -1, 0},
    {"FarBeyond", "99", "99", -1, 0},
    {"Beyond32Bits", "2147483648", "-2147483649", 0, 0},
    {"ManyDigits", "1000000000000000000000000000000", "9999999999999999999999", 0, 0},
    {"Hex", "0x1", "0x2", 0, 0},
};

void PrintTo(const StoredRow &r, std::ostream *os) { *os << r.name; }

class StoredSettings : public ::testing::TestWithParam<StoredRow>, public test::FakeWindow {
protected:
    void TearDown() override { w.reset(); }
};

TEST_P(StoredSettings, LoadFallsBackToItsDefaultsAndOpenSendsNothing) {
    const StoredRow &r = GetParam();
    if (r.comPort)
        settings.values["Config/ComPort"] = QString::fromLatin1(r.comPort);
    if (r.baudrate)
        settings.values["Config/Baudrate"] = QString::fromLatin1(r.baudrate);
    Make({1, 4, 7});

    auto *port = Get<QComboBox>("ComboPort");
    auto *baud = Get<QComboBox>("Combt");
    EXPECT_EQ(port->currentIndex(), r.portEntry);
    EXPECT_EQ(baud->currentIndex(), r.baudEntry);
    EXPECT_TRUE(boxes.shown.empty());

    Click("cmdOpenPort");
    static const int kPorts[] = {1, 4, 7};
    if (r.portEntry < 0) {
        EXPECT_FALSE(w->oComm->PortOpen()) << "with no port chosen, open does nothing";
    } else {
        EXPECT_TRUE(w->oComm->PortOpen());
        EXPECT_EQ(w->oComm->Port(), kPorts[r.portEntry]);
        EXPECT_EQ(w->oComm->BaudCode(), GetBaudCode(baud->currentText().toInt()));
        // What is remembered now is a real position again.
        EXPECT_EQ(settings.values["Config/ComPort"], QString::number(r.portEntry));
        EXPECT_EQ(settings.values["Config/Baudrate"], QString::number(r.baudEntry));
    }
    for (int p : kPorts)
        EXPECT_TRUE(serial.written(p).empty()) << "opening sends nothing";
}

INSTANTIATE_TEST_SUITE_P(Store, StoredSettings, ::testing::ValuesIn(kStored),
                         [](const ::testing::TestParamInfo<StoredRow> &i) { return std::string(i.param.name); });

} // namespace
