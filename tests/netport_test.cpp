// Network ports of the serial layer: the URL a ports-directory file holds, RTU frames to and
// from Modbus TCP, and QtSerialLib over TCP against a server of the test's own on 127.0.0.1.
#include "platform/Mbap.h"
#include "platform/PortMap.h"
#include "platform/PortText.h"
#include "platform/QtSerialLib.h"

#include "support/ScopedEnv.h"
#include "support/TcpPeer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vn47p {
namespace {

// Checks how a text line becomes a network serial port and how bytes then travel over it.
// Table-driven tests take URLs, RTU-to-MBAP conversion and the wording of noise by themselves;
// MbapReader is fed streams cut in pieces. PortsDir writes port entries into a temporary directory
// that the port map reads through VN47P_PORTS_DIR, and NetworkPort builds on it with a local TCP
// peer whose URL goes into the entry for COM 5. The peer has to listen before its URL is written,
// and the entry has to exist before sio_open reads it. From there the tests compare what the peer
// received, and what the library reads back, byte for byte.
constexpr int WaitMs = 5000;

using test::ScopedEnv;
using test::TcpPeer;

// Strips the blanks first, so frames can be written in spaced bytes. An empty text gives an empty
// array, which the tables use for "no bytes".
QByteArray Hex(const char *hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }
// Upper case with one blank between bytes. Expected strings compared with this directly must be
// spelled the same way; the table tests pass theirs through Hex and back to even out the spelling.
std::string HexOf(const QByteArray &b) { return b.toHex(' ').toUpper().toStdString(); }

// ---------------------------------------------------------------- the URL

struct UrlRow {
    // One URL and its outcome. In a refused row kind, host and port are placeholders: the test
    // returns before it looks at them.
    const char *text;
    NetworkUrlError error;
    NetworkAddress::Kind kind;
    const char *host;
    int port;
};

class NetworkUrlTable : public ::testing::TestWithParam<UrlRow> {};

// Each text has a single expected error, so the rows also fix which fault wins when a URL has
// several.
TEST_P(NetworkUrlTable, IsTakenApartOrRefusedForOneReason) {
    const UrlRow &r = GetParam();
    const NetworkUrl u = ParseNetworkUrl(r.text);
    EXPECT_EQ(u.error, r.error);
    if (r.error != NetworkUrlError::None) {
        // A refused URL leaves host and url empty, so a caller that overlooks the error finds no
        // half-parsed address to connect to.
        EXPECT_TRUE(u.address.host.empty());
        EXPECT_TRUE(u.address.url.empty());
        return;
    }
    EXPECT_EQ(u.address.kind, r.kind);
    EXPECT_EQ(u.address.host, r.host);
    EXPECT_EQ(u.address.port, r.port);
    // The URL is kept exactly as written, not rebuilt from its parts; it is later shown as the
    // device name.
    EXPECT_EQ(u.address.url, r.text);
}

constexpr auto Rtu = NetworkAddress::Kind::RtuOverTcp;
constexpr auto Mb = NetworkAddress::Kind::ModbusTcp;

INSTANTIATE_TEST_SUITE_P(
    Rows, NetworkUrlTable,
    ::testing::Values(
        UrlRow{"tcp://192.168.1.20:4001", NetworkUrlError::None, Rtu, "192.168.1.20", 4001},
        UrlRow{"modbus-tcp://127.0.0.1:502", NetworkUrlError::None, Mb, "127.0.0.1", 502},
        UrlRow{"tcp://server-3.plant.example:1", NetworkUrlError::None, Rtu, "server-3.plant.example", 1},
        UrlRow{"tcp://localhost:65535", NetworkUrlError::None, Rtu, "localhost", 65535},
        UrlRow{"modbus-tcp://[fe80::1]:502", NetworkUrlError::None, Mb, "fe80::1", 502},
        UrlRow{"modbus-tcp://[::ffff:10.0.0.1]:502", NetworkUrlError::None, Mb, "::ffff:10.0.0.1", 502},
        UrlRow{"udp://10.0.0.1:502", NetworkUrlError::Scheme, Rtu, "", 0},
        UrlRow{"TCP://10.0.0.1:502", NetworkUrlError::Scheme, Rtu, "", 0},
        UrlRow{"10.0.0.1:502", NetworkUrlError::Scheme, Rtu, "", 0},
        UrlRow{" tcp://10.0.0.1:502", NetworkUrlError::Scheme, Rtu, "", 0},
        UrlRow{"", NetworkUrlError::Scheme, Rtu, "", 0},
        UrlRow{"tcp://:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://256.0.0.1:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://10.0.0:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://010.0.0.1:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://-host:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://host-:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://a..b:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://host.:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://user@host:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://ho st:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://$(reboot):502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://host;rm -rf ~:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://[fe80::1%eth0]:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://[10.0.0.1]:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://[fe80::1:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://fe80::1:502", NetworkUrlError::Host, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:0", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:65536", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:0502", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:+502", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:http", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:99999999999999999999", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://[fe80::1]", NetworkUrlError::Port, Rtu, "", 0},
        UrlRow{"tcp://[fe80::1]502", NetworkUrlError::Extra, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:502/", NetworkUrlError::Extra, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:502?x=1", NetworkUrlError::Extra, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:502 ", NetworkUrlError::Extra, Rtu, "", 0},
        UrlRow{"tcp://10.0.0.1:502\ntcp://10.0.0.2:502", NetworkUrlError::Extra, Rtu, "", 0}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// ---------------------------------------------------------------- the ports directory

class PortsDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Builds the entry's name with the port map's own portEntryName, so the tests and the code
    // under test agree on the spelling.
    QString path(int com) const { return m_dir.filePath(portEntryName(com)); }
    // Truncates, so a second write for the same number replaces the first. The file is flushed and
    // closed when f goes out of scope, before the caller looks the port up. A failed ASSERT
    // returns from this helper alone and the calling test runs on.
    void write(int com, const QByteArray &content) {
        QFile f(path(com));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }

    // Declared before m_env, whose initialiser needs the path of the directory.
    QTemporaryDir m_dir;
    ScopedEnv m_env{"VN47P_PORTS_DIR", QFile::encodeName(m_dir.path())};
};

// The kind of entry is decided by what the directory holds: a regular file is read as a URL, while
// a link or a directory is taken as a device without looking for a URL in it.
TEST_F(PortsDir, AFileHoldsAUrlALinkAlwaysADevice) {
    write(5, "modbus-tcp://10.0.0.7:502\n");
    // Blanks before the URL and the line ends after it, CR LF included, are trimmed. A blank
    // inside the line is not: that is an Extra fault.
    write(6, "  tcp://10.0.0.8:4001\r\n\n");
    write(7, "tcp://10.0.0.8:4001/x\n");
    write(8, "");
    // One byte over the limit, so this is the smallest file that counts as too long.
    write(9, QByteArray(MaxNetworkEntryBytes + 1, 'x'));
    write(10, "tcp://a:1\n");
    // A link to a file that holds a URL is still a link: it names a device.
    ASSERT_TRUE(QFile::link(path(10), path(11)));
    // A dangling link still counts as a device, so an unplugged adapter keeps its number and does
    // not turn into "no entry".
    ASSERT_TRUE(QFile::link(m_dir.filePath("unplugged"), path(12)));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("com13"));

    const PortEntry e5 = portEntryFor(5);
    EXPECT_EQ(e5.kind, PortEntry::Kind::Network);
    EXPECT_EQ(e5.address.kind, NetworkAddress::Kind::ModbusTcp);
    EXPECT_EQ(e5.address.url, "modbus-tcp://10.0.0.7:502");
    const PortEntry e6 = portEntryFor(6);
    EXPECT_EQ(e6.kind, PortEntry::Kind::Network);
    EXPECT_EQ(e6.address.host, "10.0.0.8");

    // COM 8 shows that an empty file is told apart before the URL is parsed: ParseNetworkUrl("")
    // alone would answer Scheme, the entry answers Empty.
    for (const auto &[com, urlError] : {std::pair{7, NetworkUrlError::Extra}, std::pair{8, NetworkUrlError::Empty}}) {
        const PortEntry e = portEntryFor(com);
        EXPECT_EQ(e.kind, PortEntry::Kind::Bad) << com;
        EXPECT_EQ(e.urlError, urlError) << com;
        EXPECT_EQ(e.path, path(com));
    }
    const PortEntry e9 = portEntryFor(9);
    EXPECT_EQ(e9.kind, PortEntry::Kind::Bad);
    EXPECT_EQ(e9.urlError, NetworkUrlError::TooLong);
    // The field why stays empty here because the fault is fully told by urlError.
    EXPECT_EQ(e9.why, "");

    for (int com : {11, 12, 13}) {
        const PortEntry e = portEntryFor(com);
        EXPECT_EQ(e.kind, PortEntry::Kind::Device) << com;
        EXPECT_EQ(e.path, path(com));
    }
    // COM 14 has no entry in the directory, and 0 and 101 lie outside the range 1 to 100. None
    // speaks of the directory alone: devicePathForPort still gives numbers up to 96 a fixed device
    // path.
    EXPECT_EQ(portEntryFor(14).kind, PortEntry::Kind::None);
    EXPECT_EQ(portEntryFor(0).kind, PortEntry::Kind::None);
    EXPECT_EQ(portEntryFor(101).kind, PortEntry::Kind::None);
}

// A bad file is reported the same way by a probe and by a failed open, so a port list and an error
// message can use the same fields.
TEST_F(PortsDir, TheLayerListsABadFileWithItsReasonAndNeverOpensIt) {
    write(7, "tcp://10.0.0.8:99999\n");
    QtSerialLib lib;
    const SioPortInfo probe = lib.sio_probe(7);
    EXPECT_EQ(probe.reason, SIO_R_BADURL);
    EXPECT_EQ(probe.badUrl, NetworkUrlError::Port);
    // For a bad entry the device is the path of the file to correct; for a good one it is the URL.
    EXPECT_EQ(probe.device, path(7).toStdString());
    EXPECT_EQ(lib.sio_open(7), SIO_OPENFAIL);
    const SioPortInfo why = lib.sio_lasterror(7);
    EXPECT_EQ(why.reason, SIO_R_BADURL);
    EXPECT_EQ(why.badUrl, NetworkUrlError::Port);
    // The sentence has three parts: which file, which fault, and what to write in its place. 99999
    // exceeds 65535, hence the port fault.
    EXPECT_EQ(BadUrlText(why), "the file " + path(7).toStdString() +
                                   " holds no network port: the port is not a number from 1 to 65535; write one "
                                   "line tcp://HOST:PORT or modbus-tcp://HOST:PORT");
    char c = 0;
    // The failed open leaves nothing behind, so a read answers as for a port that was not opened.
    EXPECT_EQ(lib.sio_read(7, &c, 1), SIO_BADPORT);
}

// Every way an entry can fail to be a network port is named for what it is, in the same words
// wherever it shows: the command line's, and the window's 提示 line, from one table.
TEST_F(PortsDir, EveryBadEntryIsNamedByItsFaultInBothLanguages) {
    // Contents grouped by fault, several texts leading to the same words. The host of 300 letters
    // makes a file of 6 + 300 + 6 = 312 bytes and is still named as a bad host, so it is within
    // the length limit for entries. Blanks and line ends alone are trimmed to nothing and count as
    // empty.
    const struct {
        QByteArray content;
        NetworkUrlError fault;
        const char *english;
        const char *chinese;
    } rows[] = {
        {"tcp://10.0.0.8:0\n", NetworkUrlError::Port, "the port is not a number from 1 to 65535", "端口号应为 1-65535"},
        {"tcp://10.0.0.8:99999\n", NetworkUrlError::Port, "the port is not a number from 1 to 65535",
         "端口号应为 1-65535"},
        {"tcp://10.0.0.8\n", NetworkUrlError::Port, "the port is not a number from 1 to 65535", "端口号应为 1-65535"},
        {"tcp://10.0.0.8:\n", NetworkUrlError::Port, "the port is not a number from 1 to 65535", "端口号应为 1-65535"},
        {"file:///dev/ttyUSB0\n", NetworkUrlError::Scheme, "it does not begin with tcp:// or modbus-tcp://",
         "应以 tcp:// 或 modbus-tcp:// 开头"},
        {"/dev/ttyUSB0\n", NetworkUrlError::Scheme, "it does not begin with tcp:// or modbus-tcp://",
         "应以 tcp:// 或 modbus-tcp:// 开头"},
        {"tcp://10.0.0.8:4001 trailing\n", NetworkUrlError::Extra,
         "something follows the port (a path, blanks, a second line)", "端口号后不应有其他内容 (路径, 空格, 第二行)"},
        {"tcp://10.0.0.8:4001\ntcp://10.0.0.9:4001\n", NetworkUrlError::Extra,
         "something follows the port (a path, blanks, a second line)", "端口号后不应有其他内容 (路径, 空格, 第二行)"},
        {"tcp://user@10.0.0.8:4001\n", NetworkUrlError::Host,
         "the host is no host name, IPv4 address or [IPv6] address", "主机名或地址无效"},
        {"tcp://" + QByteArray(300, 'a') + ":4001\n", NetworkUrlError::Host,
         "the host is no host name, IPv4 address or [IPv6] address", "主机名或地址无效"},
        {"tcp://:4001\n", NetworkUrlError::Host, "the host is no host name, IPv4 address or [IPv6] address",
         "主机名或地址无效"},
        {"tcp://10.0.0.999:4001\n", NetworkUrlError::Host, "the host is no host name, IPv4 address or [IPv6] address",
         "主机名或地址无效"},
        {" \n\n", NetworkUrlError::Empty, "it is empty", "文件是空的"},
        {QByteArray(MaxNetworkEntryBytes + 1, 'x'), NetworkUrlError::TooLong, "it is longer than one line of a URL",
         "文件比一行网址长得多"},
    };
    // One library serves every row while the same file is rewritten, so each open has to read the
    // entry afresh; a remembered result would show the previous row's fault.
    QtSerialLib lib;
    for (const auto &r : rows) {
        // Cut to 60 bytes because one row is longer than the whole entry limit and would flood the
        // failure message.
        SCOPED_TRACE(r.content.left(60).toStdString());
        write(7, r.content);
        ASSERT_EQ(lib.sio_open(7), SIO_OPENFAIL);
        // Copied out before the close, so the checks below do not depend on what a close does to
        // the stored error.
        const SioPortInfo why = lib.sio_lasterror(7);
        lib.sio_close(7);
        EXPECT_EQ(why.reason, SIO_R_BADURL);
        EXPECT_EQ(why.badUrl, r.fault);
        EXPECT_EQ(BadUrlText(why), "the file " + path(7).toStdString() + " holds no network port: " + r.english +
                                       "; write one line tcp://HOST:PORT or modbus-tcp://HOST:PORT");
        // The English words were checked inside the full sentence above; the Chinese ones are
        // checked as the bare reason.
        EXPECT_EQ(BadUrlReason(why.badUrl, why.text, Words::Chinese), r.chinese);
    }
    // A file that cannot be read at all gives the system's reason.
    EXPECT_EQ(BadUrlReason(NetworkUrlError::None, "Permission denied", Words::English),
              "it cannot be read (Permission denied)");
    // With the fault None the system's text is the reason. It is put in brackets untranslated in
    // both languages.
    EXPECT_EQ(BadUrlReason(NetworkUrlError::None, "Permission denied", Words::Chinese), "无法读取 (Permission denied)");
}

// ---------------------------------------------------------------- RTU and MBAP

struct ToMbapRow {
    // An RTU frame as it goes to a serial line: station, function, data, then two CRC bytes with
    // the low one first.
    const char *rtu;
    // Appears as the first two bytes of the result, high byte first: 0x1234 gives 12 34.
    std::uint16_t transaction;
    const char *mbap;  // "" when it cannot be carried
};
class RtuToMbapTable : public ::testing::TestWithParam<ToMbapRow> {};
// The header is the transaction id, two zero bytes for the protocol and a length that counts the
// unit and what follows it. The first row has 8 RTU bytes; without the CRC 6 remain, so the length
// is 00 06 and those 6 bytes follow unchanged.
TEST_P(RtuToMbapTable, PutsTheStationAsUnitAndDropsTheCrc) {
    const std::optional<QByteArray> got = RtuToMbap(Hex(GetParam().rtu), GetParam().transaction);
    if (!*GetParam().mbap) {
        EXPECT_FALSE(got);
        return;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(HexOf(*got), HexOf(Hex(GetParam().mbap)));
}
// Station 0 and the highest transaction id are carried like others. Refused are a CRC whose last
// byte is one off (CB for CA), the same frame without its CRC, a three-byte piece and nothing at
// all.
INSTANTIATE_TEST_SUITE_P(
    Rows, RtuToMbapTable,
    ::testing::Values(ToMbapRow{"01 03 00 01 00 01 D5 CA", 1, "00 01 00 00 00 06 01 03 00 01 00 01"},
                      ToMbapRow{"07 06 00 0A 00 01 68 6E", 0x1234, "12 34 00 00 00 06 07 06 00 0A 00 01"},
                      ToMbapRow{"00 03 00 00 00 05 84 18", 0xFFFF, "FF FF 00 00 00 06 00 03 00 00 00 05"},
                      ToMbapRow{"01 03 00 01 00 01 D5 CB", 1, ""}, ToMbapRow{"01 03 00 01 00 01", 1, ""},
                      ToMbapRow{"01 83 02", 1, ""}, ToMbapRow{"", 1, ""}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

TEST(MbapReader, GivesEachFrameAsRtuWithAFreshCrcWhateverThePieces) {
    // Two replies back to back, cut at every place a stream may cut them.
    const QByteArray stream = Hex("00 01 00 00 00 05 01 03 02 00 07" "00 02 00 00 00 03 07 83 02");
    const std::vector<std::string> frames{"01 03 02 00 07 F9 86", "07 83 02 20 F0"};
    // Both ends are included, so one of the two pieces is empty at cut 0 and at cut 20. A cut at 3
    // splits the first header, one at 11 falls between the replies, one at 13 splits the second
    // header. The result must be the same for each.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        MbapReader r;
        std::vector<std::string> got;
        std::vector<std::uint16_t> ids;
        for (const QByteArray &piece : {stream.left(cut), stream.mid(cut)})
            for (const MbapReader::Piece &p : r.feed(piece)) {
                EXPECT_TRUE(p.frame);
                got.push_back(HexOf(p.bytes));
                ids.push_back(p.transaction);
            }
        EXPECT_EQ(got, frames);
        EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2}));
        // Nothing may stay buffered after the last whole frame, or it would be taken as the start
        // of the next reply.
        EXPECT_EQ(r.pending(), 0);
    }
}

TEST(MbapReader, WhatIsNoMbapGoesOnAsItCame) {
    // The first has protocol 1, the second a length of 1, too small for unit and function. The
    // third claims 0x0100 = 256 bytes, more than the 254 a Modbus TCP frame can hold, so it is
    // given up at once though just two of them are there; waiting would swallow the replies that
    // follow.
    for (const char *bad : {"00 01 00 01 00 05 01 03 02 00 07", "00 01 00 00 00 01 01", "00 01 00 00 01 00 01 03"}) {
        SCOPED_TRACE(bad);
        MbapReader r;
        const std::vector<MbapReader::Piece> got = r.feed(Hex(bad));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].frame);
        EXPECT_EQ(HexOf(got[0].bytes), HexOf(Hex(bad)));
        // Rejected bytes are handed on whole and dropped from the buffer, so the reader starts
        // anew with the next piece.
        EXPECT_EQ(r.pending(), 0);
    }
    MbapReader r;
    // The header is good and announces 5 bytes, but 2 have come. The reader gives nothing yet and
    // holds all 6 + 2 = 8 bytes.
    EXPECT_TRUE(r.feed(Hex("00 01 00 00 00 05 01 03")).empty());
    EXPECT_EQ(r.pending(), 8);
}

// What a Modbus TCP line handed on as noise is said as: never a CRC failure.
struct NoiseRow {
    const char *bytes;
    const char *english;
    const char *chinese;
};
class MbapNoiseTable : public ::testing::TestWithParam<NoiseRow> {};
// The text depends on whether the bytes divide without remainder into valid MBAP frames. If they
// do, the transaction ids are named; otherwise the general sentence is used.
TEST_P(MbapNoiseTable, IsAnAnswerUnderAnotherIdOrNoMbapFrame) {
    const QByteArray b = Hex(GetParam().bytes);
    const auto *data = reinterpret_cast<const std::uint8_t *>(b.constData());
    EXPECT_EQ(MbapNoiseText(data, std::size_t(b.size()), Words::English), GetParam().english);
    EXPECT_EQ(MbapNoiseText(data, std::size_t(b.size()), Words::Chinese), GetParam().chinese);
}
constexpr const char *NoMbapEn = "bytes that make no Modbus TCP (MBAP) frame";
constexpr const char *NoMbapZh = "收到的字节不构成 Modbus TCP (MBAP) 帧";
// Ids are printed in decimal and in order of arrival: 12 34 is 0x1234 = 4660, followed by 1 from
// the second frame. The last two rows are a plain RTU reply, which has no MBAP header, and no
// bytes at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, MbapNoiseTable,
    ::testing::Values(
        NoiseRow{"00 05 00 00 00 05 01 03 02 00 FD", "an answer under transaction id 5, not the request's: not taken as its reply",
                 "事务号为 5 的应答不是当前请求的应答, 未采用"},
        NoiseRow{"12 34 00 00 00 03 07 83 02" "00 01 00 00 00 06 07 06 00 0A 00 01",
                 "an answer under transaction id 4660, 1, not the request's: not taken as its reply",
                 "事务号为 4660, 1 的应答不是当前请求的应答, 未采用"},
        NoiseRow{"00 05 00 01 00 05 01 03 02 00 FD", NoMbapEn, NoMbapZh},  // protocol 1
        NoiseRow{"00 05 00 00 00 07 01 03 02 00 FD", NoMbapEn, NoMbapZh},  // cut short
        NoiseRow{"00 05 00 00 00 05 01 03 02 00 FD FF", NoMbapEn, NoMbapZh},  // a byte beyond
        NoiseRow{"00 05 00 00 00 01 01 03", NoMbapEn, NoMbapZh},  // length below 2
        NoiseRow{"01 03 02 00 FD 79 C5", NoMbapEn, NoMbapZh}, NoiseRow{"", NoMbapEn, NoMbapZh}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

// ---------------------------------------------------------------- QtSerialLib over TCP

class NetworkPort : public PortsDir {
protected:
    static constexpr int Com = 5;

    // The directory is checked first, then the peer starts to listen, so that Use can write an
    // entry with an address that accepts connections.
    void SetUp() override {
        PortsDir::SetUp();
        ASSERT_TRUE(m_peer.listen());
    }
    void Use(const char *scheme) { write(Com, (m_peer.url(scheme) + "\n").toUtf8()); }
    // A finished sio_open shows the client's side of the connection; the peer accepts its side in
    // the event loop, hence the wait. A failed ASSERT leaves just this helper, so tests call it
    // inside ASSERT_NO_FATAL_FAILURE.
    void Open(const char *scheme) {
        Use(scheme);
        ASSERT_EQ(m_lib.sio_open(Com), SIO_OK);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_peer.open() == 1; }, WaitMs));
    }
    // Reads arrivals, each with its tick, until count bytes have come or the wait ends.
    QByteArray ReadStamped(int count, std::vector<std::uint32_t> *ticks = nullptr) {
        QByteArray got;
        char buf[512];
        (void)QTest::qWaitFor([&] {
            std::uint32_t tick = 0;
            int n;
            // Drains all that is ready, one arrival per call, so the number of ticks is the number
            // of arrivals. Zero means nothing more for now and a negative value an error; both end
            // the inner loop, and qWaitFor runs the event loop before the next try.
            while ((n = m_lib.sio_read_stamped(Com, buf, sizeof buf, tick)) > 0) {
                got.append(buf, n);
                if (ticks)
                    ticks->push_back(tick);
            }
            return got.size() >= count;
        }, WaitMs);
        // May hold more than count bytes if they came together, or fewer after a timeout. The
        // caller compares the whole content, so either one shows as a difference.
        return got;
    }
    // Counts everything received since the test began, so a second request needs the total, not
    // its own length.
    bool PeerGot(int count) {
        return QTest::qWaitFor([&] { return m_peer.received().size() >= count; }, WaitMs);
    }

    // Declared before the library, so the library is destroyed first and lets its connection go
    // while the peer still exists.
    TcpPeer m_peer;
    QtSerialLib m_lib;
};

TEST_F(NetworkPort, IsListedWithItsUrlWithoutAConnection) {
    Use("tcp");
    // A probe reads the entry and answers with the URL, but makes no connection; otherwise listing
    // the ports would disturb each server.
    const SioPortInfo info = m_lib.sio_probe(Com);
    EXPECT_EQ(info.reason, SIO_R_NONE);
    EXPECT_TRUE(info.network);
    EXPECT_EQ(info.device, m_peer.url("tcp").toStdString());
    // Gives a connection attempt time to reach the peer, so that the zero below means something.
    QTest::qWait(50);
    EXPECT_EQ(m_peer.connections(), 0);

    ASSERT_EQ(m_lib.sio_open(Com), SIO_OK);
    // An open port is reported busy even to the library object that holds it, and a second open is
    // refused with the same reason.
    EXPECT_EQ(m_lib.sio_probe(Com).reason, SIO_R_BUSY) << "held here";
    EXPECT_EQ(m_lib.sio_open(Com), SIO_OPENFAIL);
    EXPECT_EQ(m_lib.sio_lasterror(Com).reason, SIO_R_BUSY);
    EXPECT_EQ(m_lib.sio_close(Com), SIO_OK);
    EXPECT_EQ(m_lib.sio_probe(Com).reason, SIO_R_NONE);
}

TEST_F(NetworkPort, LineSettingsSucceedWithoutEffectAndBadCodesAreStillRefused) {
    ASSERT_NO_FATAL_FAILURE(Open("tcp"));
    // Baud code 12 stands for 9600 in the serial layer. Over TCP the codes are checked and
    // accepted, though the line belongs to the server.
    EXPECT_EQ(m_lib.sio_ioctl(Com, 12, P_EVEN | BIT_8 | STOP_2), SIO_OK);
    EXPECT_EQ(m_lib.sio_flowctrl(Com, SIO_FLOW_HW), SIO_OK);
    EXPECT_EQ(m_lib.sio_DTR(Com, 1), SIO_OK);
    EXPECT_EQ(m_lib.sio_RTS(Com, 0), SIO_OK);
    EXPECT_EQ(m_lib.sio_getbaud(Com), 0) << "the server's rate is not known here";
    // The codes run from 0 to SioBaudCodeCount - 1, so this is the first one past the table.
    EXPECT_EQ(m_lib.sio_ioctl(Com, SioBaudCodeCount, BIT_8), SIO_BADPARM);
    EXPECT_EQ(m_lib.sio_ioctl(Com, 12, 0x80), SIO_BADPARM);
    EXPECT_EQ(m_lib.sio_flowctrl(Com, 1), SIO_BADPARM);
    EXPECT_EQ(m_lib.sio_DTR(Com, 2), SIO_BADPARM);
    EXPECT_EQ(m_lib.sio_RTS(Com, -1), SIO_BADPARM);
    unsigned long t = 0;
    // The write timeout is the exception among the settings: it concerns this side, so it is kept
    // and can be read back.
    EXPECT_EQ(m_lib.sio_SetWriteTimeouts(Com, 250), SIO_OK);
    EXPECT_EQ(m_lib.sio_GetWriteTimeouts(Com, t), SIO_OK);
    EXPECT_EQ(t, 250u);
    EXPECT_FALSE(m_lib.sio_sharing(Com).seen);
    QTest::qWait(50);
    EXPECT_TRUE(m_peer.received().isEmpty()) << "nothing of them goes to the server";
}

TEST_F(NetworkPort, RtuOverTcpCarriesTheBytesAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(Open("tcp"));
    const QByteArray request = Hex("01 03 00 01 00 01 D5 CA");
    ASSERT_EQ(m_lib.sio_write(Com, request.constData(), int(request.size())), int(request.size()));
    ASSERT_TRUE(PeerGot(int(request.size())));
    EXPECT_EQ(HexOf(m_peer.received()), HexOf(request));
    // A reply that comes in two pieces, and something that is no frame at all: all as it came.
    m_peer.send(Hex("01 03 02"));
    // Read completely before the rest is sent, so the two pieces cannot merge. Three bytes of an
    // unfinished reply must come out at once: this kind of port does not wait for whole frames.
    ASSERT_EQ(HexOf(ReadStamped(3)), "01 03 02");
    // Finishes the reply 01 03 02 00 01 79 84 and adds a stray FF, which must come through as
    // well.
    m_peer.send(Hex("00 01 79 84 FF"));
    EXPECT_EQ(HexOf(ReadStamped(5)), "00 01 79 84 FF");
}

TEST_F(NetworkPort, ModbusTcpSendsMbapAndHandsBackRtu) {
    ASSERT_NO_FATAL_FAILURE(Open("modbus-tcp"));
    const QByteArray first = Hex("07 03 00 01 00 01 D5 AC"), second = Hex("07 06 00 0A 00 01 68 6E");
    ASSERT_EQ(m_lib.sio_write(Com, first.constData(), int(first.size())), int(first.size()));
    ASSERT_EQ(m_lib.sio_write(Com, second.constData(), int(second.size())), int(second.size()));
    // Two frames of 6 header bytes plus 6 bytes without CRC: 2 * 12 = 24.
    ASSERT_TRUE(PeerGot(24));
    // The ids start at 1 and rise by one with each write; the second request is therefore the one
    // whose reply is awaited.
    EXPECT_EQ(HexOf(m_peer.received()), "00 01 00 00 00 06 07 03 00 01 00 01 00 02 00 00 00 06 07 06 00 0A 00 01");

    // The reply (to the request last sent) in two pieces is one frame, with its CRC.
    m_peer.send(Hex("00 02 00 00 00 06 07"));
    QTest::qWait(20);  // the first piece reaches the layer on its own
    m_peer.send(Hex("06 00 0A 00 01"));
    std::vector<std::uint32_t> ticks;
    // Eight bytes are 6 from the peer after the header, plus the 2 CRC bytes added here. RTU code
    // above this layer can check the frame as if it came from a serial line.
    EXPECT_EQ(HexOf(ReadStamped(8, &ticks)), "07 06 00 0A 00 01 68 6E");
    EXPECT_EQ(ticks.size(), 1u) << "one frame, one arrival";

    // Only an answer under the id of the request last sent is its reply: one under another id
    // (here the first request's, late) goes on as it came, with no CRC to pass for a frame.
    m_peer.send(Hex("00 01 00 00 00 05 07 03 02 00 07"));
    // All 11 bytes come out, header included. Converted to RTU it would have been 7 bytes and
    // would have passed for the reply to the second request.
    EXPECT_EQ(HexOf(ReadStamped(11)), "00 01 00 00 00 05 07 03 02 00 07");
    // Id 3 has not been used for a request yet; it is treated like the late answer.
    m_peer.send(Hex("00 03 00 00 00 05 07 03 02 00 07"));
    EXPECT_EQ(HexOf(ReadStamped(11)), "00 03 00 00 00 05 07 03 02 00 07");
    // Bytes that are no MBAP frame go on as they came too.
    m_peer.send(Hex("00 02 00 01 00 05 07 06 00 0A"));
    // The id is the right one, 2, but the protocol field is 1, so the bytes are no MBAP frame.
    EXPECT_EQ(HexOf(ReadStamped(10)), "00 02 00 01 00 05 07 06 00 0A");

    // A frame a gateway cannot carry is not sent.
    const QByteArray spoiled = Hex("07 03 00 01 00 01 D5 AD");
    EXPECT_EQ(m_lib.sio_write(Com, spoiled.constData(), int(spoiled.size())), SIO_FAIL);
    QTest::qWait(50);
    // Still the 24 bytes of the two good requests: the refused write sent nothing, not even a
    // part.
    EXPECT_EQ(m_peer.received().size(), 24);
}

TEST_F(NetworkPort, BytesAreStampedWhenTheyArriveNotWhenTheyAreRead) {
    ASSERT_NO_FATAL_FAILURE(Open("tcp"));
    std::optional<std::uint32_t> heardAt;
    // The callback notes the time of the first notice and reads nothing, so the bytes stay in the
    // library until the read below.
    m_lib.sio_notify(Com, [&] {
        if (!heardAt)
            heardAt = MonotonicTick();
    });
    m_peer.send(Hex("01 03 02 00 07 F9 86"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heardAt.has_value(); }, WaitMs)) << "told at once";
    // Sets arrival and read clearly apart. If the stamp were made at the read, it could not be
    // earlier than readAt.
    QTest::qWait(60);
    char buf[16];
    std::uint32_t tick = 0;
    const std::uint32_t readAt = MonotonicTick();
    ASSERT_EQ(m_lib.sio_read_stamped(Com, buf, sizeof buf, tick), 7);
    // The tick is an unsigned 32-bit count that wraps, so times are compared by their signed
    // difference. A tick of 0xFFFFFFF0 and a read at 0x0000002C give 0xFFFFFFC4, which is -60:
    // earlier, though the plain number is larger.
    EXPECT_LE(std::int32_t(tick - *heardAt), 0);
    EXPECT_LT(std::int32_t(tick - readAt), 0);
}

TEST_F(NetworkPort, WhatCameBeforeAWriteIsToldBeforeItGoes) {
    ASSERT_NO_FATAL_FAILURE(Open("tcp"));
    // Set just around sio_write, so the callback keeps only the bytes that are told from inside
    // that call.
    bool writing = false;
    QByteArray heardDuringWrite;
    m_lib.sio_notify(Com, [&] {
        char buf[64];
        std::uint32_t tick = 0;
        int n;
        // Empties the library on each notice. Bytes told outside the write are read and dropped,
        // which would leave the final comparison short.
        while ((n = m_lib.sio_read_stamped(Com, buf, sizeof buf, tick)) > 0)
            if (writing)
                heardDuringWrite.append(buf, n);
    });
    // An automatic frame reaches this host's socket, and no event has run since.
    m_peer.send(Hex("01 03 02 00 FD 79 C5"));
    const QByteArray request = Hex("01 03 00 01 00 01 D5 CA");
    writing = true;
    // No event loop runs between the peer's send and this call, so the write itself has to fetch
    // the waiting bytes and give notice of them. Told after the request instead, they could be
    // mistaken for its reply.
    const int written = m_lib.sio_write(Com, request.constData(), int(request.size()));
    writing = false;
    EXPECT_EQ(written, int(request.size()));
    EXPECT_EQ(HexOf(heardDuringWrite), "01 03 02 00 FD 79 C5");
}

TEST_F(NetworkPort, ALostConnectionGivesWhatCameThenFailsUntilClosed) {
    ASSERT_NO_FATAL_FAILURE(Open("tcp"));
    int told = 0;
    m_lib.sio_notify(Com, [&] { ++told; });
    m_peer.send(Hex("01 03 02 00 07 F9 86"));
    // Dropped straight after the send, so the data and the end of the connection are both on their
    // way before the library reads.
    m_peer.drop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told >= 2; }, WaitMs)) << "the bytes and the loss are told";
    char buf[16];
    std::uint32_t tick = 0;
    // What arrived before the loss is still handed out; the error starts once the buffer is empty.
    EXPECT_EQ(m_lib.sio_read_stamped(Com, buf, sizeof buf, tick), 7);
    EXPECT_EQ(m_lib.sio_read_stamped(Com, buf, sizeof buf, tick), SIO_BADPORT);
    EXPECT_EQ(m_lib.sio_read(Com, buf, sizeof buf), SIO_BADPORT);
    EXPECT_EQ(m_lib.sio_write(Com, buf, 1), SIO_BADPORT);
    EXPECT_EQ(m_lib.sio_ioctl(Com, 12, BIT_8), SIO_BADPORT);
    EXPECT_EQ(m_lib.sio_getbaud(Com), SIO_BADPORT);
    // The number stays taken after the loss, so the owner has to close it before anyone can open
    // it again.
    EXPECT_EQ(m_lib.sio_probe(Com).reason, SIO_R_BUSY) << "still held until closed";
    EXPECT_EQ(m_lib.sio_close(Com), SIO_OK);
    // The server is back: the next open starts a new connection.
    ASSERT_EQ(m_lib.sio_open(Com), SIO_OK);
    // connections() counts all since the start and open() those alive now: a second connection was
    // made and it is the one in use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_peer.connections() == 2 && m_peer.open() == 1; }, WaitMs));
    // Zero, not an error and not old data: the new connection starts with neither the loss nor the
    // bytes of the former one.
    EXPECT_EQ(m_lib.sio_read_stamped(Com, buf, sizeof buf, tick), 0);
}

TEST_F(NetworkPort, ARefusedConnectionSaysSoAndLeavesThePortClosed) {
    // A port that was just free: nobody listens there any more.
    QTcpServer gone;
    // Port 0 lets the system choose a free port. Its number has to be read before close(), since a
    // server that does not listen reports 0.
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(gone.serverPort());
    gone.close();
    // Written without a line end, which an entry does not need.
    write(Com, url.toUtf8());
    EXPECT_EQ(m_lib.sio_open(Com), SIO_OPENFAIL);
    const SioPortInfo why = m_lib.sio_lasterror(Com);
    EXPECT_EQ(why.reason, SIO_R_OTHER);
    EXPECT_TRUE(why.network);
    EXPECT_EQ(why.device, url.toStdString());
    // The system's own words are passed on, because the general reason says no more than "other".
    EXPECT_EQ(why.text, "Connection refused");
    char c = 0;
    EXPECT_EQ(m_lib.sio_read(Com, &c, 1), SIO_BADPORT);
    // A probe does not connect, so it reports the entry as usable again; the refusal is remembered
    // in sio_lasterror and does not block the port.
    EXPECT_EQ(m_lib.sio_probe(Com).reason, SIO_R_NONE);
}

} // namespace
} // namespace vn47p
