// Frame codec: CRC-16/MODBUS against known vectors, the frame check, and the hex text in both
// directions (against libmodbus: codec_libmodbus_test.cpp).
#include "codec/Codec.h"
#include "codec/FrameSplitter.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace vn47p {
namespace {

// Takes the characters themselves as bytes, so "123456789" becomes 31 to 39 hex with no
// terminator; it does not parse hex text as GetByteArrForHexString does.
ByteFrame bytesOf(const std::string &s) { return ByteFrame(s.begin(), s.end()); }

// nums is kept apart from data.size(), and signed, so that a row can ask for fewer bytes than the
// frame has, more, or a negative count. crcL is the byte that goes first in a frame: 84 0A stands
// for the CRC value 0x0A84.
struct CrcCase {
    const char *name;
    ByteFrame data;
    int nums;
    std::uint8_t crcL, crcH;
};

// Short, stable names in test listings instead of a dump of the struct's bytes.
void PrintTo(const CrcCase &c, std::ostream *os) { *os << c.name; }

class GetCrcVectors : public ::testing::TestWithParam<CrcCase> {};

TEST_P(GetCrcVectors, GivesLowAndHighByte) {
    const auto &c = GetParam();
    // No row expects 5A, so a GetCRC that returned early without writing its outputs would fail,
    // also for the empty and negative counts.
    std::uint8_t lo = 0x5A, hi = 0x5A;
    GetCRC(c.data, c.nums, lo, hi);
    EXPECT_EQ(lo, c.crcL);
    EXPECT_EQ(hi, c.crcH);
}

// FF FF is the CRC register's starting value, which is what remains when no byte is fed in: a
// count of zero, a negative count and an empty frame all give it. The lambda turns each row's name
// into part of the test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Codec, GetCrcVectors,
    ::testing::Values(CrcCase{"Probe_00_03_00_00_00_05", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05}, 6, 0x84, 0x18},
                      CrcCase{"Read_01_03_00_00_00_01", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 6, 0x84, 0x0A},
                      CrcCase{"Ascii_123456789", bytesOf("123456789"), 9, 0x37, 0x4B},
                      CrcCase{"Single_00", {0x00}, 1, 0xBF, 0x40},
                      CrcCase{"NumsZero", {0x01, 0x02}, 0, 0xFF, 0xFF},
                      CrcCase{"NumsNegative", {0x01, 0x02}, -5, 0xFF, 0xFF},
                      CrcCase{"EmptyFrame", {}, 0, 0xFF, 0xFF},
                      // Only the leading bytes count: the trailing CRC is not fed back in.
                      CrcCase{"LeadingSixOfEight", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 6, 0x84, 0x0A},
                      // A count past the end covers the frame and reads nothing beyond it.
                      CrcCase{"NumsBeyondFrame", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 300, 0x84, 0x0A}),
    [](const auto &info) { return std::string(info.param.name); });

// Unlike in CrcCase, nums here includes the two CRC bytes: six bytes of content make a count of 8.
struct CheckCase {
    const char *name;
    ByteFrame data;
    int nums;
    bool ok;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CheckCrcCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckCrcCases, Verdict) { EXPECT_EQ(CheckCRC(GetParam().data, GetParam().nums), GetParam().ok); }

// The smallest count accepted here is 3, one data byte and its CRC. A count past the end is
// refused, whereas GetCRC cuts it down to the frame. With a count of 7 on the eight-byte frame,
// the last two counted bytes are 01 84, which are not the CRC of the five before them.
INSTANTIATE_TEST_SUITE_P(
    Codec, CheckCrcCases,
    ::testing::Values(
        CheckCase{"Good_01_03_00_00_00_01_84_0A", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 8, true},
        CheckCase{"Swapped_01_03_00_00_00_01_0A_84", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84}, 8, false},
        CheckCase{"Reply_01_03_02_00_FD_79_C5", {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5}, 7, true},
        CheckCase{"OneDataByte_00_BF_40", {0x00, 0xBF, 0x40}, 3, true},
        // FF FF is the CRC of no bytes, yet two bytes are never a frame.
        CheckCase{"NumsTwo_FF_FF", {0xFF, 0xFF}, 2, false},
        CheckCase{"NumsTwo_of_goodframe", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 2, false},
        CheckCase{"NumsNegative", {0x00, 0xBF, 0x40}, -1, false},
        // Bytes after the counted ones are not looked at.
        CheckCase{"TrailingJunkIgnored", {0x00, 0xBF, 0x40, 0x12, 0x34}, 3, true},
        CheckCase{"CountCutsInsideFrame", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 7, false},
        CheckCase{"NumsBeyondFrame", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 9, false},
        CheckCase{"NumsHugeOnEmpty", {}, INT_MAX, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Pins the canonical text: two upper-case digits per byte, one space between bytes and none at the
// end.
TEST(Codec, GetHexString) {
    const std::vector<std::pair<ByteFrame, std::string>> cases = {
        {{0x01, 0x0A, 0xFF}, "01 0A FF"},
        {{0x00}, "00"},
        {{}, ""},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, "01 03 00 00 00 01 84 0A"},
        {{0xAB, 0xCD, 0xEF, 0x10}, "AB CD EF 10"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(GetHEXString(bytes), text);
}

// An empty optional means the text is refused as a whole, which is different from an empty frame.
struct HexCase {
    const char *text;
    const char *delimiter;
    std::optional<ByteFrame> bytes;
};

// The limit is on a piece's value, not its digit count: "000000000000000001" is 1 and "0FF" is
// 255, but "100" is 256 and refused. The twenty F digits exceed 64 bits, so a parser that wrapped
// around would be caught. Empty text is refused too, so the text GetHEXString gives for an empty
// frame does not parse back.
TEST(Codec, GetByteArrForHexString) {
    const ByteFrame probe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05};
    const std::vector<HexCase> cases = {
        {"00 03 00 00 00 05", " ", probe},
        {"  00 03 00 00 00 05  ", " ", probe},
        {"0a", " ", ByteFrame{0x0A}},
        {"0A", " ", ByteFrame{0x0A}},
        {"ff Fe", " ", ByteFrame{0xFF, 0xFE}},
        {"0FF", " ", ByteFrame{0xFF}},
        {"5", " ", ByteFrame{0x05}},
        {"000000000000000001", " ", ByteFrame{0x01}},
        {"01,02", ",", ByteFrame{0x01, 0x02}},
        {"01<>02<>03", "<>", ByteFrame{0x01, 0x02, 0x03}},
        {" 0F ", "", ByteFrame{0x0F}},  // no delimiter: the trimmed text is one piece
        {"0102", "", std::nullopt},
        {"01 02", "", std::nullopt},
        {"01  02", " ", std::nullopt},   // empty piece between two delimiters
        {"100", " ", std::nullopt},      // above 255
        {"FFFFFFFFFFFFFFFFFFFF", " ", std::nullopt},
        {"0G", " ", std::nullopt},
        {"-1", " ", std::nullopt},
        {"+1", " ", std::nullopt},
        {"0x1", " ", std::nullopt},
        {"01\t", " ", std::nullopt},     // only spaces are trimmed
        {"\t01", " ", std::nullopt},
        {"01,", ",", std::nullopt},      // trailing empty piece
        {",01", ",", std::nullopt},
        {"", " ", std::nullopt},
        {"    ", " ", std::nullopt},
        {"01 02", ",", std::nullopt},    // the space is not the delimiter, so it is inside the piece
    };
    for (const auto &c : cases) {
        // The delimiter belongs in the trace because the same text occurs with different ones,
        // such as "01 02" with "" and with ",".
        SCOPED_TRACE(std::string("text \"") + c.text + "\" delimiter \"" + c.delimiter + "\"");
        EXPECT_EQ(GetByteArrForHexString(c.text, c.delimiter), c.bytes);
    }
}

TEST(Codec, ByteArrForHexStringNeverThrowsOnArbitraryText) {
    // A fixed seed makes each run try the same texts, so a failure can be repeated.
    std::mt19937 rng(7);
    // Hex digits are mixed with near misses: G, signs, x, a tab, a control character and FF, which
    // is negative where char is signed.
    const std::string alphabet = "0123456789abcdefABCDEFgG ,\t-+x\x01\xff";
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 24, ' ');
        for (auto &ch : text)
            ch = alphabet[rng() % alphabet.size()];
        const std::string delim = (i % 3 == 0) ? "" : (i % 3 == 1 ? " " : ", ");
        std::optional<ByteFrame> got;
        // got is declared outside because the macro runs its statement in a block of its own.
        ASSERT_NO_THROW(got = GetByteArrForHexString(text, delim)) << text;
        // Only the space delimiter matches what GetHEXString writes. Bytes are compared, not
        // texts: "a 0F" gives 0A 0F, is written as "0A 0F" and must parse to the same two bytes.
        if (got && delim == " ") {  // whatever parses comes back in the canonical form
            EXPECT_EQ(GetByteArrForHexString(GetHEXString(*got), " "), got);
        }
    }
}

// Here signs are accepted, unlike in the hex text, and the values must fit 32 bits: 2147483647
// passes and one more is refused. One bad or empty piece refuses the whole list instead of being
// skipped.
TEST(Codec, InitArrLong) {
    using V = std::vector<std::int32_t>;
    const std::vector<std::pair<std::string, std::optional<V>>> cases = {
        {"300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200",
         V{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}},
        {"7", V{7}},
        {"-5,+6", V{-5, 6}},
        {"2147483647,-2147483648", V{INT32_MAX, INT32_MIN}},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"300,,600", std::nullopt},
        {"300,", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto &[text, values] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(initArr_Long(text), values);
    }
}

// The CRC is appended low byte first, and text that does not parse gives no frame at all.
TEST(Codec, BuildRequestFrame) {
    const std::vector<std::pair<std::string, std::optional<ByteFrame>>> cases = {
        {"01 03 00 00 00 01", ByteFrame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
        {"00 03 00 00 00 05", ByteFrame{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}},
        {"01 03  00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, frame] : cases) {
        SCOPED_TRACE(text);
        const auto got = BuildRequestFrame(text);
        EXPECT_EQ(got, frame);
        if (got) {
            // The size already counts the appended CRC, as CheckCRC requires: 8 for a six-byte
            // request.
            EXPECT_TRUE(CheckCRC(*got, static_cast<int>(got->size())));
        }
    }
}

// ---- finding frames in a stream ----

// What the splitter gives after each chunk: "F:" a frame, "N:" noise in front of one, "|" the
// end of a chunk, and at the end "R:" what it still holds.
std::string Split(const std::vector<std::string> &chunks) {
    // One splitter lives across the chunks, so a frame may begin in one and end in another.
    FrameSplitter s;
    std::string out;
    for (const std::string &chunk : chunks) {
        // value() throws on a mistyped chunk, so a bad row fails instead of feeding nothing.
        s.Append(GetByteArrForHexString(chunk).value());
        // Next gives one piece per call, and a chunk can complete several, so it is called until
        // it has none.
        while (auto piece = s.Next())
            out += (piece->kind == FrameSplitter::Kind::Frame ? "F:" : "N:") + GetHEXString(piece->bytes) + " ";
        out += "| ";
    }
    return out + "R:" + GetHEXString(s.TakeRest());
}

struct SplitRow {
    const char *name;
    std::vector<std::string> chunks;
    const char *expected;
};

// A 03 reply is 5 bytes plus its third byte: 01 03 02 makes 7. Noise is handed out only once a
// frame is found behind it; until then it stays held, which is why trailing noise shows up after
// "R:".
TEST(FrameSplitter, FindsEveryFrameWhereItsLengthEndsIt) {
    const SplitRow rows[] = {
        {"two replies in one burst", {"01 03 02 00 FD 79 C5 01 03 02 00 FA 38 07"},
         "F:01 03 02 00 FD 79 C5 F:01 03 02 00 FA 38 07 | R:"},
        {"a frame then noise", {"01 03 02 00 FD 79 C5 12 34 56"}, "F:01 03 02 00 FD 79 C5 | R:12 34 56"},
        {"noise then a frame", {"12 34 56 01 03 02 00 FD 79 C5"}, "N:12 34 56 F:01 03 02 00 FD 79 C5 | R:"},
        {"a reply in two pieces", {"01 03 02", "00 FD 79 C5"}, "| F:01 03 02 00 FD 79 C5 | R:"},
        {"exception", {"01 83 02 C0 F1"}, "F:01 83 02 C0 F1 | R:"},
        {"write echo", {"01 06 00 0A 00 01 68 08"}, "F:01 06 00 0A 00 01 68 08 | R:"},
        // Seen on the line from the other side: a read request is 8 bytes, not 5 + its third byte.
        {"read request", {"01 03 00 00 00 01 84 0A"}, "F:01 03 00 00 00 01 84 0A | R:"},
        {"a short tail waits", {"01 03 02 00 FD 79 C5 01 03 02 00"}, "F:01 03 02 00 FD 79 C5 | R:01 03 02 00"},
        {"a bad CRC makes no frame", {"01 03 02 00 FD 79 C6"}, "| R:01 03 02 00 FD 79 C6"},
        {"one byte at a time", {"01", "03", "02", "00", "FD", "79", "C5"}, "| | | | | | F:01 03 02 00 FD 79 C5 | R:"},
        {"a frame grows out of what came before", {"FF FF", "01 03 02 00 FD 79 C5"},
         "| N:FF FF F:01 03 02 00 FD 79 C5 | R:"},
        // A byte count promising 255 bytes cannot hold back the whole frame right behind it.
        {"a long promise is not kept waiting for", {"01 03 FF 01 03 02 00 FD 79 C5"},
         "N:01 03 FF F:01 03 02 00 FD 79 C5 | R:"},
        {"a function without a frame length", {"01 04 02 00 FD 78 B1"}, "| R:01 04 02 00 FD 78 B1"},
    };
    for (const SplitRow &row : rows)
        EXPECT_EQ(Split(row.chunks), row.expected) << row.name;
}

// The noise must come out whole, so Capacity has to be at least 15007, the 15000 noise bytes plus
// the 7 of the frame. The 30000 bytes appended later must in turn be enough to fill it; a change
// of Capacity outside that range breaks this test.
TEST(FrameSplitter, FindsAFrameBehindALongRunOfNoiseAndHoldsNoMoreThanItsCapacity) {
    FrameSplitter s;
    const ByteFrame noise(3000, 0x55);
    for (int i = 0; i < 5; ++i) {
        s.Append(noise);
        EXPECT_FALSE(s.Next().has_value());
    }
    s.Append(GetByteArrForHexString("01 03 02 00 FD 79 C5").value());
    auto piece = s.Next();
    // ASSERT rather than EXPECT, since reading through an empty optional in the next lines would
    // be undefined.
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(piece->kind, FrameSplitter::Kind::Noise);
    EXPECT_EQ(piece->bytes.size(), 15000u);
    piece = s.Next();
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(GetHEXString(piece->bytes), "01 03 02 00 FD 79 C5");

    // Next is not called between these appends, so the limit has to hold without anyone draining
    // the splitter.
    for (int i = 0; i < 10; ++i)
        s.Append(noise);
    EXPECT_EQ(s.Size(), FrameSplitter::Capacity);
    EXPECT_EQ(s.TakeRest().size(), FrameSplitter::Capacity);
    // TakeRest hands over what was held and leaves the splitter empty.
    EXPECT_EQ(s.Size(), 0u);
}

} // namespace
} // namespace vn47p
