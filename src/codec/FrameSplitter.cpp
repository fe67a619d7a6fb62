#include "codec/FrameSplitter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vn47p {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kExceptionBit = 0x80;

bool CrcOk(const std::uint8_t *data, std::size_t len) {
    const std::uint16_t crc = Crc16Modbus(data, len - 2);
    return data[len - 2] == (crc & 0xFF) && data[len - 1] == (crc >> 8);
}

// The function codes CandidateLengths gives a length for, as a table: passing over a run of
// noise is then a load a byte.
constexpr std::array<bool, 256> kOpensFrame = [] {
    std::array<bool, 256> t{};
    for (std::size_t fc = 0; fc < t.size(); ++fc)
        t[fc] = fc == kReadHolding || fc == kWriteSingle || (fc & kExceptionBit) != 0;
    return t;
}();

// Whether any of eight bytes is one kOpensFrame holds, all eight tested at once: a flood of
// noise is passed over a word at a time. (v - ones) & ~v & highs is not zero exactly when a
// byte of v is zero.
bool AnyOpensFrame(const std::uint8_t *bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    std::uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    const std::uint64_t read = w ^ (ones * kReadHolding), write = w ^ (ones * kWriteSingle);
    const std::uint64_t zeroByte = ((read - ones) & ~read) | ((write - ones) & ~write);
    return ((w | zeroByte) & highs) != 0;
}

enum class Probe { Frame, MayGrow, NoFrame };

// checked: how many of the bytes from data were there when this offset was last looked at; a
// candidate no longer than that has failed already and is not checked again.
// need: for an offset that may grow, how many bytes from it must be there before anything
// about it can change.
Probe ProbeAt(const std::uint8_t *data, std::size_t size, std::size_t checked, std::size_t &frameLen,
              std::size_t &need) {
    if (size < 2) {
        need = 2;
        return Probe::MayGrow;
    }
    const FrameLengths c = CandidateLengths(data, size);
    bool mayGrow = c.unknownYet;
    need = c.unknownYet ? 3 : SIZE_MAX;
    // A reply longer than a request: its first eight bytes may pass for a request by their
    // CRC (1 in 65536, but then for every reply of those values). The reply is waited for;
    // only when it fails, or the line falls quiet first, are the eight bytes taken.
    if (c.n == 2 && c.len[0] == 8 && data[1] == kReadHolding) {
        const std::size_t reply = c.len[1];
        if (size < reply) {
            need = reply;
            return Probe::MayGrow;
        }
        if (reply > checked && CrcOk(data, reply)) {
            frameLen = reply;
            return Probe::Frame;
        }
        if (CrcOk(data, 8)) {
            frameLen = 8;
            return Probe::Frame;
        }
        return Probe::NoFrame;
    }
    for (std::size_t i = 0; i < c.n; ++i) {
        if (c.len[i] > size) {
            mayGrow = true;
            need = std::min(need, c.len[i]);
        } else if (c.len[i] > checked && CrcOk(data, c.len[i])) {
            frameLen = c.len[i];
            return Probe::Frame;
        }
    }
    return mayGrow ? Probe::MayGrow : Probe::NoFrame;
}

} // namespace

FrameLengths CandidateLengths(const std::uint8_t *data, std::size_t size) {
    FrameLengths c;
    if (size < 2)
        return c;
    const std::uint8_t fc = data[1];
    if (fc & kExceptionBit) {
        c.len[c.n++] = 5;
    } else if (fc == kReadHolding) {
        // A reply and a request look alike up to the third byte; the shorter is tried first.
        if (size < 3) {
            c.unknownYet = true;
            c.len[c.n++] = 8;
        } else {
            const std::size_t reply = 5u + data[2];
            c.len[c.n++] = std::min<std::size_t>(reply, 8);
            c.len[c.n++] = std::max<std::size_t>(reply, 8);
            if (reply == 8)
                c.n = 1;
        }
    } else if (fc == kWriteSingle) {
        c.len[c.n++] = 8;
    }
    return c;
}

void FrameSplitter::Append(const std::uint8_t *data, std::size_t len) {
    const std::size_t room = Capacity - m_buf.size();
    m_buf.insert(m_buf.end(), data, data + std::min(len, room));
}

std::optional<FrameSplitter::Piece> FrameSplitter::Next() {
    const std::size_t size = m_buf.size();
    // Offsets that may still grow need not be looked at again before the bytes they wait for
    // are there: then only the offsets that the new bytes brought are.
    const bool onlyNew = m_scanned > m_dead && size < m_wake;
    const std::size_t start = onlyNew ? m_scanned : m_dead;
    std::size_t wake = onlyNew ? m_wake : SIZE_MAX;
    bool growing = start > m_dead;
    const std::uint8_t *const b = m_buf.data();
    for (std::size_t at = start; at < size; ++at) {
        // An offset whose next byte is no function code starts nothing, whatever follows: the
        // bulk of a run of noise is passed over here, without a probe each.
        if (at + 1 < size && !kOpensFrame[b[at + 1]]) {
            const std::uint8_t *next = b + at + 2;
            while (b + size - next >= 8 && !AnyOpensFrame(next))
                next += 8;
            while (next != b + size && !kOpensFrame[*next])
                ++next;
            // The first offset after the run whose next byte may open a frame (or the last).
            const std::size_t to = static_cast<std::size_t>(next - b) - 1;
            if (!growing)
                m_dead = to;
            at = to - 1;
            continue;
        }
        std::size_t len = 0, need = SIZE_MAX;
        const std::size_t checked = m_scanned > at ? m_scanned - at : 0;
        const Probe p = ProbeAt(b + at, size - at, checked, len, need);
        if (p == Probe::Frame) {
            m_wake = 0;  // what follows the frame is looked at afresh
            // A whole, CRC-valid frame wins over a longer frame that might still be arriving
            // in front of it: the odds that good CRC bytes fall inside noise are 1 in 65536.
            Piece piece;
            if (at > 0) {
                piece = {Kind::Noise, ByteFrame(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(at))};
                Drop(at);
            } else {
                piece = {Kind::Frame, ByteFrame(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(len))};
                Drop(len);
            }
            return piece;
        }
        if (p == Probe::MayGrow) {
            growing = true;
            wake = std::min(wake, need == SIZE_MAX ? SIZE_MAX : at + need);
        } else if (!growing) {
            m_dead = at + 1;
        }
    }
    m_scanned = size;
    m_wake = wake;
    return std::nullopt;
}

ByteFrame FrameSplitter::TakeRest() {
    ByteFrame rest;
    rest.swap(m_buf);
    m_dead = 0;
    m_scanned = 0;
    m_wake = 0;
    return rest;
}

ByteFrame FrameSplitter::TakeFront(std::size_t n) {
    n = std::min(n, m_buf.size());
    ByteFrame front(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(n));
    Drop(n);
    return front;
}

void FrameSplitter::Clear() {
    m_buf.clear();
    m_dead = 0;
    m_scanned = 0;
    m_wake = 0;
}

void FrameSplitter::Drop(std::size_t n) {
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(n));
    m_dead = m_dead > n ? m_dead - n : 0;
    m_scanned = m_scanned > n ? m_scanned - n : 0;
    if (m_wake != SIZE_MAX)
        m_wake = m_wake > n ? m_wake - n : 0;
}

} // namespace vn47p
