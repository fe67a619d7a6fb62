#pragma once
// RTU frames to and from Modbus TCP: a gateway takes each request in an MBAP header (transaction
// id, protocol 0, length, unit id) in place of the station address and the CRC, and answers
// the same way. Everything above the serial layer sees RTU frames, so the layer converts here.
#include "PortText.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vn47p {

// CRC-16/MODBUS of len bytes. The frame codec has its own; the serial layer sits below it.
std::uint16_t MbapCrc16(const std::uint8_t *data, std::size_t len);

// The MBAP frame of one whole RTU frame (station, PDU, CRC low and high byte): unit id = the
// station, the PDU as it is, the CRC dropped. Nothing for a frame that is too short or too
// long for Modbus (4-256 bytes) or whose CRC is wrong: a gateway could not carry it.
std::optional<QByteArray> RtuToMbap(const QByteArray &rtu, std::uint16_t transaction);

// Takes the bytes a gateway sends, in whatever pieces they come, and gives back each RTU frame
// they stand for: the unit id as the station, the PDU, a CRC computed afresh.
class MbapReader {
public:
    // Largest length field: unit id and a PDU of at most 253 bytes.
    static constexpr int MaxLength = 254;

    struct Piece {
        QByteArray bytes;
        bool frame;  // false: bytes that made no MBAP frame (a protocol id other than 0, a
                     // length outside 2-254), handed on as they came so they show as noise
        std::uint16_t transaction = 0;  // of a frame: the request it says it answers
    };

    // Adds what arrived and returns what is now complete, in order.
    std::vector<Piece> feed(const QByteArray &bytes);
    // Bytes of a frame still waiting for the rest.
    int pending() const { return static_cast<int>(m_buf.size()); }

private:
    QByteArray m_buf;
};

// What bytes that a Modbus TCP line handed on as noise stand for, in the command line's words or
// the window's: one whole MBAP frame is an answer under a transaction id that was not the
// request's (a late answer to an earlier one, or a gateway that numbers its own), which the
// line never takes for the reply; anything else makes no MBAP frame at all. Neither is a CRC
// failure: nothing on a Modbus TCP connection carries a CRC.
std::string MbapNoiseText(const std::uint8_t *data, std::size_t size, Words words);

} // namespace vn47p
