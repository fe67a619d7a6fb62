/*
 * Converts frames between RTU and MBAP and puts rejected bytes into words. RtuToMbap checks and
 * drops the CRC behind a new six-byte header; MbapReader::feed goes the other way, keeping partial
 * input in m_buf between calls and computing a CRC for each whole frame. MbapNoiseText applies the
 * same header limits to a finished block and keeps no state.
 */
#include "Mbap.h"

namespace vn47p {

std::uint16_t MbapCrc16(const std::uint8_t *data, std::size_t len) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

namespace {

const std::uint8_t *bytesOf(const QByteArray &a) { return reinterpret_cast<const std::uint8_t *>(a.constData()); }

} // namespace

std::optional<QByteArray> RtuToMbap(const QByteArray &rtu, std::uint16_t transaction) {
    if (rtu.size() < 4 || rtu.size() > 256)
        return std::nullopt;
    // The size check above keeps this between 2 and 254, which is also the range feed accepts as a
    // length.
    const int body = static_cast<int>(rtu.size()) - 2;
    const std::uint16_t crc = MbapCrc16(bytesOf(rtu), static_cast<std::size_t>(body));
    // The casts matter where char is signed: a CRC byte of 0x85 would otherwise compare as -123.
    if (static_cast<std::uint8_t>(rtu[body]) != (crc & 0xFF) || static_cast<std::uint8_t>(rtu[body + 1]) != (crc >> 8))
        return std::nullopt;
    QByteArray out;
    out.reserve(6 + body);
    out.append(static_cast<char>(transaction >> 8));
    out.append(static_cast<char>(transaction & 0xFF));
    out.append('\0');
    out.append('\0');
    // The length counts the unit id and PDU but not the header: an 8-byte request gives 6 here and
    // 12 bytes in all.
    out.append(static_cast<char>(body >> 8));
    out.append(static_cast<char>(body & 0xFF));
    out.append(rtu.constData(), body);  // the unit id is the station byte that leads the frame
    return out;
}

std::vector<MbapReader::Piece> MbapReader::feed(const QByteArray &bytes) {
    std::vector<Piece> out;
    m_buf.append(bytes);
    while (m_buf.size() >= 7) {
        const auto at = [this](int i) { return static_cast<std::uint8_t>(m_buf[i]); };
        const int protocol = at(2) << 8 | at(3);
        const int length = at(4) << 8 | at(5);
        if (protocol != 0 || length < 2 || length > MaxLength) {
            // The stream has lost its frames; what is here cannot be split, so it goes on whole.
            out.push_back({m_buf, false});
            m_buf.clear();
            break;
        }
        // An incomplete frame stays in m_buf, and the next call parses its header again.
        if (m_buf.size() < 6 + length)
            break;
        QByteArray rtu = m_buf.mid(6, length);
        const std::uint16_t crc = MbapCrc16(bytesOf(rtu), static_cast<std::size_t>(rtu.size()));
        rtu.append(static_cast<char>(crc & 0xFF));
        rtu.append(static_cast<char>(crc >> 8));
        out.push_back({rtu, true, static_cast<std::uint16_t>(at(0) << 8 | at(1))});
        // Must come after the transaction id is read, since at() looks into m_buf.
        m_buf.remove(0, 6 + length);
    }
    return out;
}

std::string MbapNoiseText(const std::uint8_t *data, std::size_t size, Words words) {
    const bool english = words == Words::English;
    // Whole MBAP frames back to back, and nothing else: answers under other ids.
    std::string ids;
    std::size_t at = 0;
    // Each step is checked to fit, so at never passes size and the unsigned subtraction cannot
    // wrap.
    while (size - at >= 8) {
        const int protocol = data[at + 2] << 8 | data[at + 3];
        const std::size_t length = static_cast<std::size_t>(data[at + 4] << 8 | data[at + 5]);
        if (protocol != 0 || length < 2 || length > MbapReader::MaxLength || size - at < 6 + length)
            break;
        ids += (ids.empty() ? "" : ", ") + std::to_string(data[at] << 8 | data[at + 1]);
        at += 6 + length;
    }
    // One stray byte after whole frames leaves at short of size, so the entire block counts as no
    // frame.
    if (at == size && !ids.empty())
        return english ? "an answer under transaction id " + ids + ", not the request's: not taken as its reply"
                       : "事务号为 " + ids + " 的应答不是当前请求的应答, 未采用";
    return english ? "bytes that make no Modbus TCP (MBAP) frame" : "收到的字节不构成 Modbus TCP (MBAP) 帧";
}

} // namespace vn47p
