/*
 * Resolves where the program looks for host devices, and what a ports directory entry for a number
 * holds. portEntryFor takes the entry's path from portEntryPath, tells a link or device node from
 * a regular file, and hands the file's trimmed text to ParseNetworkUrl. The parser works left to
 * right through scheme, host and port and stops at the first fault, which the entry then carries
 * as its urlError. Nothing is cached between calls, so a changed environment variable or an edited
 * entry shows at the next call.
 */
#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QtGlobal>

#include <algorithm>

namespace vn47p {

QString hostRoot() {
    const QString fromEnv = qEnvironmentVariable("VN47P_HOST_ROOT");
    return fromEnv.isEmpty() ? QStringLiteral("/") : fromEnv;
}

// Trailing slashes of the root are dropped because absolute brings its own: root "/" becomes empty
// and "/dev/ttyS0" stays as it is, while "/tmp/h/" gives "/tmp/h/dev/ttyS0".
QString hostPath(const QString &absolute) {
    QString root = hostRoot();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + absolute;
}

namespace {

// Plain range tests keep the answer independent of the C locale, and a negative char is simply no
// match.
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiAlnum(char c) { return asciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four decimal numbers 0-255 without leading zeros: "010" could be read as octal elsewhere.
bool dottedQuad(const std::string &h) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t from = i;
        while (i < h.size() && asciiDigit(h[i]))
            ++i;
        const std::size_t len = i - from;
        // The length is tested before std::stoi runs, so the conversion sees one to three digits
        // and can neither throw nor overflow.
        if (len == 0 || len > 3 || (len > 1 && h[from] == '0') || std::stoi(h.substr(from, len)) > 255)
            return false;
        ++parts;
        if (i == h.size())
            return parts == 4;
        // After the fourth number even a dot is refused, so "1.2.3.4." fails here.
        if (h[i] != '.' || parts == 4)
            return false;
        ++i;
    }
}

// Labels of letters, digits and inner hyphens, 1-63 each, 253 in all.
bool hostName(const std::string &h) {
    if (h.empty() || h.size() > 253)
        return false;
    std::size_t label = 0;
    // Runs one step past the end so that the last label is closed by the same test as those before
    // a dot.
    for (std::size_t i = 0; i <= h.size(); ++i) {
        if (i == h.size() || h[i] == '.') {
            // The test for an empty label must come first: it keeps h[i - 1] from reaching before
            // the string when the name starts with a dot. It also refuses "a..b" and a trailing
            // dot.
            if (label == 0 || label > 63 || h[i - 1] == '-' || h[i - label] == '-')
                return false;
            label = 0;
            continue;
        }
        if (!asciiAlnum(h[i]) && h[i] != '-')
            return false;
        ++label;
    }
    return true;
}

bool ipv6(const std::string &h) {
    // The character filter turns away a scope suffix such as "%eth0" before QHostAddress sees the
    // text; the protocol check then turns away a plain IPv4 address.
    if (h.empty() || h.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
        return false;
    QHostAddress a;
    return a.setAddress(QString::fromStdString(h)) && a.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

NetworkUrl ParseNetworkUrl(const std::string &text) {
    NetworkUrl out;
    NetworkAddress &a = out.address;
    // Clears the address along with setting the error, so a caller never gets a kind or host from
    // a half-read URL.
    auto fail = [&](NetworkUrlError e) {
        out.error = e;
        a = NetworkAddress{};
        return out;
    };
    std::string rest;
    bool known = false;
    for (const auto &[scheme, kind] : {std::pair<std::string, NetworkAddress::Kind>{"tcp://", NetworkAddress::Kind::RtuOverTcp},
                                       {"modbus-tcp://", NetworkAddress::Kind::ModbusTcp}}) {
        if (text.compare(0, scheme.size(), scheme) == 0) {
            a.kind = kind;
            rest = text.substr(scheme.size());
            known = true;
            break;
        }
    }
    if (!known)
        return fail(NetworkUrlError::Scheme);
    std::size_t colon = 0;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || !ipv6(rest.substr(1, close - 1)))
            return fail(NetworkUrlError::Host);
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // An IPv6 address must come in brackets, or its last group would read as the port.
        const std::string authority = rest.substr(0, rest.find_first_of("/?# \t\r\n"));
        // Colons are counted only up to the first character that ends the authority, so
        // "plc:502/a:b" passes here and is reported later as Extra, while "fe80::1:502" fails as a
        // host.
        if (std::count(authority.begin(), authority.end(), ':') > 1)
            return fail(NetworkUrlError::Host);
        // Without a colon the whole rest is taken as the host, and colon equals rest.size(), which
        // the check below reports as a missing port.
        colon = std::min(rest.find(':'), rest.size());
        a.host = rest.substr(0, colon);
        const bool numeric = !a.host.empty() && a.host.find_first_not_of("0123456789.") == std::string::npos;
        if (numeric ? !dottedQuad(a.host) : !hostName(a.host))
            return fail(NetworkUrlError::Host);
    }
    if (colon >= rest.size())
        return fail(NetworkUrlError::Port);
    if (rest[colon] != ':')
        return fail(NetworkUrlError::Extra);
    std::size_t i = colon + 1;
    const std::size_t digitsFrom = i;
    while (i < rest.size() && asciiDigit(rest[i]))
        ++i;
    const std::size_t len = i - digitsFrom;
    // At most five digits reach std::stol, so it cannot overflow. Refusing a leading zero also
    // rules out port 0.
    if (len == 0 || len > 5 || rest[digitsFrom] == '0' || std::stol(rest.substr(digitsFrom, len)) > 65535)
        return fail(NetworkUrlError::Port);
    if (i != rest.size())
        return fail(NetworkUrlError::Extra);
    a.port = static_cast<std::uint16_t>(std::stol(rest.substr(digitsFrom, len)));
    a.url = text;
    return out;
}

PortEntry portEntryFor(int port) {
    PortEntry e;
    if (port < 1 || port > 100)
        return e;
    const QString path = portEntryPath(port);
    const QFileInfo info(path);
    // exists() follows a link and is false for a dangling one, so isSymLink() is asked too; a link
    // to an unplugged adapter still counts as an entry.
    if (!info.exists() && !info.isSymLink())
        return e;
    e.path = path;
    // A link always names a device, wherever it points: only a file of its own holds a URL.
    if (info.isSymLink() || !info.isFile()) {
        e.kind = PortEntry::Kind::Device;
        return e;
    }
    // Set ahead of the reading, so that each early return below leaves the entry Bad; only a URL
    // that parses changes it to Network.
    e.kind = PortEntry::Kind::Bad;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        e.why = file.errorString().toStdString();
        return e;
    }
    // One byte more than the limit is asked for, which tells a file of exactly 1024 bytes from a
    // longer one without reading the rest. Blanks count, as trimming comes later.
    const QByteArray bytes = file.read(MaxNetworkEntryBytes + 1);
    if (bytes.size() > MaxNetworkEntryBytes) {
        e.urlError = NetworkUrlError::TooLong;
        return e;
    }
    // An editor leaves a line break at the end, and perhaps blanks around.
    const std::string text = bytes.trimmed().toStdString();
    if (text.empty()) {
        e.urlError = NetworkUrlError::Empty;
        return e;
    }
    const NetworkUrl url = ParseNetworkUrl(text);
    if (url.error != NetworkUrlError::None) {
        e.urlError = url.error;
        return e;
    }
    e.kind = PortEntry::Kind::Network;
    e.address = url.address;
    return e;
}

} // namespace vn47p
