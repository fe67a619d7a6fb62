#pragma once
// Finds Modbus RTU frames in a stream of received bytes. A frame ends where its function code
// says it ends, so frames that follow each other closer than any idle gap still come apart, and
// a frame that arrives in pieces waits until it is whole.
#include "codec/Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vn47p {

// The length a frame starting at data[0] would have when it is complete: every candidate for
// its function code (function 03: a reply of 5 + byte count, or a request of 8; function 06: 8;
// an exception: 5). Empty when the function code starts no frame of these.
struct FrameLengths {
    std::size_t n = 0;
    std::size_t len[2] = {0, 0};
    bool unknownYet = false;  // the byte count has not arrived: more candidates may follow
};
FrameLengths CandidateLengths(const std::uint8_t *data, std::size_t size);

class FrameSplitter {
public:
    // As much as the port object gathers between two takes. Append keeps to it by dropping what
    // does not fit; whoever must never lose new bytes makes room first with TakeFront.
    static constexpr std::size_t Capacity = 20480;

    enum class Kind { Frame, Noise };
    struct Piece {
        Kind kind;
        ByteFrame bytes;
    };

    void Append(const std::uint8_t *data, std::size_t len);
    void Append(const ByteFrame &bytes) { Append(bytes.data(), bytes.size()); }
    // The next complete piece: a CRC-valid frame at the front, or the bytes in front of one
    // that make no frame themselves. Nothing while what is held may still grow into a frame.
    std::optional<Piece> Next();
    // Everything still held, for when the line has gone quiet; the splitter is empty after it.
    ByteFrame TakeRest();
    // The n oldest bytes held (or all of them), whatever they are: for making room at the bound.
    ByteFrame TakeFront(std::size_t n);
    std::size_t Size() const { return m_buf.size(); }
    void Clear();

private:
    void Drop(std::size_t n);

    ByteFrame m_buf;
    // Offsets below this start no frame whatever follows: their every candidate was complete
    // and failed its CRC. Saves scanning a long run of noise again at every arrival.
    std::size_t m_dead = 0;
    // How many bytes were held when the last full scan found no frame: each candidate that was
    // complete by then has failed, so only those that new bytes complete need their CRC.
    std::size_t m_scanned = 0;
    // The least size at which an offset that may grow can change: below it, a scan looks only at
    // the offsets new bytes brought.
    std::size_t m_wake = 0;
};

} // namespace vn47p
