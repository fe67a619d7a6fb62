#include "link/Conversation.h"

#include "device/BlockRead.h"
#include "device/Device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vn47p::link {

namespace {

constexpr std::uint8_t FnRead = 0x03, FnWrite = 0x06;
constexpr std::size_t AutoFrameBytes = 7;  // station, 03, 02, value, CRC
constexpr int MaxTurnarounds = 8;
// Beyond this period a request is not held back to learn the phase first: a frame due within
// its reply time is then rare, and a wait of a whole period would be longer than the harm.
constexpr double MaxPhaseHoldMs = 2000;
// Without a measured turnaround, how long a reply is thought to take at most.
constexpr double GuessedTurnaroundMs = 100;

std::uint16_t Word(const ByteFrame &f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

bool TemperatureShaped(const ByteFrame &f) {
    return f.size() == AutoFrameBytes && f[1] == FnRead && f[2] == 2;
}

ByteFrame WithCrc(ByteFrame body) {
    const std::uint16_t crc = Crc16Modbus(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

// The module's automatic sending is the pair of registers from 0x000A: on or off, and the
// interval in tenths of a second. Read together they answer with four bytes, a shape no
// automatic frame has.
ByteFrame ProbeFrame(std::uint8_t station) {
    return WithCrc({station, FnRead, 0x00, static_cast<std::uint8_t>(device::RegAutoSend), 0x00, 0x02});
}

// The live temperature with its neighbour: a reply no frame of the sending can pass for, that
// says what the sending carries now.
ByteFrame TemperatureProbeFrame(std::uint8_t station) {
    return WithCrc({station, FnRead, 0x00, static_cast<std::uint8_t>(device::RegTemperature), 0x00, 0x02});
}

std::int64_t Ceil(double ms) { return static_cast<std::int64_t>(std::ceil(ms)); }

// Until a station has shown its spread over a few intervals, its frames are thought to stray as
// far as a free-running timer may: this share of the period either way.
constexpr double AssumedSpread = 0.15;
constexpr int SpreadSamples = 4;
// Intervals seen before a read whose reply could be taken for a frame of the sending goes: a
// period measured once says little of the spread, and until SpreadSamples have shown it the
// bands are as wide as a free-running timer may stray.
constexpr int LearnedSamples = SpreadSamples;
// A frame seen this recently says more of a station's sending than its register.
constexpr double SeenPeriods = 3;
constexpr double SeenMinMs = 3000;

} // namespace

Conversation::Conversation(IHost &host) : m_host(host) {}

void Conversation::SetLine(const LineTiming &line) { m_line = line; }

double Conversation::CharMs() const {
    return m_line.baud > 0 ? m_line.bitsPerChar * 1000.0 / static_cast<double>(m_line.baud) : 0.0;
}

int Conversation::CharsMs(std::size_t n) const {
    if (m_line.baud <= 0)
        return 0;
    const long long bits = static_cast<long long>(n) * m_line.bitsPerChar * 1000;
    return static_cast<int>((bits + m_line.baud - 1) / m_line.baud);
}

int Conversation::WaitMsOf(const Request &r) const {
    return r.waitMs >= 0 ? r.waitMs : DefaultWaitMs + CharsMs(WaitChars);
}

int Conversation::GuardMs() const { return std::max(GuardMinMs, CharsMs(GuardChars)); }

std::int64_t Conversation::Unwrap(Tick t) {
    if (!m_clock) {
        m_clock = static_cast<std::int64_t>(t);
        m_clockTick = t;
        return *m_clock;
    }
    const std::int32_t d = static_cast<std::int32_t>(t - m_clockTick);
    const std::int64_t v = *m_clock + d;
    if (d > 0) {
        m_clock = v;
        m_clockTick = t;
    }
    return v;
}

std::size_t Conversation::Queued() const {
    std::size_t n = m_current && !m_current->p.probe ? 1 : 0;
    for (const Pending &p : m_queue)
        n += p.probe ? 0 : 1;
    return n;
}

std::size_t Conversation::PendingBytes() const {
    std::size_t n = m_rx.Size();
    if (m_current)
        for (const Candidate &c : m_current->held)
            n += c.frame.size();
    return n;
}

const AutoModel *Conversation::Model(int station) const {
    const auto it = m_models.find(station);
    return it == m_models.end() ? nullptr : &it->second;
}

std::optional<std::pair<double, double>> Conversation::Turnaround() const {
    if (m_turnarounds.empty())
        return std::nullopt;
    const auto [lo, hi] = std::minmax_element(m_turnarounds.begin(), m_turnarounds.end());
    return std::make_pair(*lo, *hi);
}

double Conversation::LateMs() const {
    return (static_cast<double>(m_longestReply) + 3.5) * CharMs();
}

double Conversation::TolMs(const AutoModel &m) const {
    double spread = m.jitterMs;
    if (m.periodMs > 0 && m.nSamples < SpreadSamples)
        spread = std::max(spread, AssumedSpread * m.periodMs);
    double tol = 3.0 + 1.5 * spread;
    // A band wider than this covers the whole period: every moment is then as good as another.
    if (m.periodMs > 0)
        tol = std::min(tol, std::max(2.0, m.periodMs * 0.45));
    return tol;
}

bool Conversation::Ambiguous(const ByteFrame &request) const {
    return request.size() >= 6 && request[1] == FnRead && Word(request, 4) == 1;
}

bool Conversation::WrongShape(const ByteFrame &request, const ByteFrame &frame) const {
    if (request.size() < 6 || frame.size() < 5)
        return false;
    if (request[0] != 0 && frame[0] != request[0])
        return false;
    if (frame[1] == (request[1] | 0x80))
        return frame.size() != 5;
    // A frame of the module's sending is no answer to anything, and eight bytes of function 03
    // may be a request (another master's) as well as an answer.
    if (frame[1] != request[1] || TemperatureShaped(frame))
        return false;
    return request[1] != FnRead || frame.size() != 8;
}

bool Conversation::SendsOnItsOwn(const AutoModel &m) const {
    if (m.state == AutoModel::State::On)
        return true;
    if (!m.lastSeen || !m_clock)
        return false;
    const double recent = std::max(SeenMinMs, SeenPeriods * m.periodMs);
    return static_cast<double>(*m_clock - *m.lastSeen) <= recent;
}

bool Conversation::GoesAsPair(const Pending &p) const {
    if (p.probe || m_pairing == Pairing::Never || !Ambiguous(p.req.frame))
        return false;
    const int station = StationOf(p.req.frame);
    const std::uint16_t reg = Word(p.req.frame, 2);
    // Three registers refused as pairs: the station takes no reads of two at all.
    if (const auto it = m_pairRefused.find(station); it != m_pairRefused.end())
        if (it->second.size() >= 3 || std::find(it->second.begin(), it->second.end(), reg) != it->second.end())
            return false;
    if (m_pairing == Pairing::Always)
        return true;
    const AutoModel *m = Model(station);
    return !m || m->state != AutoModel::State::Off || SendsOnItsOwn(*m);
}

ByteFrame Conversation::PairOf(const ByteFrame &request, int *pairAt) const {
    // The neighbour is taken inside the run of registers the module keeps together, so that a
    // module that answers block reads answers this one too.
    const std::uint16_t reg = Word(request, 2);
    std::uint16_t first = reg;
    *pairAt = 0;
    if (const std::optional<device::RegisterBlock> b = device::BlockOf(reg); b && b->count > 1 && !b->holds(reg + 1)) {
        first = static_cast<std::uint16_t>(reg - 1);
        *pairAt = 1;
    }
    return WithCrc({request[0], FnRead, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first & 0xFF),
                    0x00, 0x02});
}

bool Conversation::TooEarly(const Wait &w, const ByteFrame &frame, std::int64_t last) const {
    // Only a frame that could be an automatic one is judged so: any other shape answers what it
    // fits, and a refusal comes sooner than a value. A few answers first: one slow answer says
    // little of how soon the next may come.
    if (!TemperatureShaped(frame))
        return false;
    // On a line whose answers have all taken their time on it (not a pseudo-terminal with a
    // program at its far end), no reply ends before the request has left the line and the reply
    // has had its own time on it: the host stamps bytes when it sees them, never sooner (the
    // millisecond of the ticks aside), and the request went no sooner than it was written.
    const double ends = static_cast<double>(w.written) + LineMs(w.wire.size()) + LineMs(frame.size());
    if (m_pacing == Pacing::Paced && static_cast<double>(last) + 1 < ends)
        return true;
    // Sooner than a station that has answered alike each time ever answered. A module whose
    // turnaround wanders has shown only a few of the turnarounds it takes: the next may be
    // shorter than any of them. Three alike may still be chance (a turnaround of 5-40 ms): from
    // a station never seen sending, that would take its reply for the first frame of a sending,
    // and six must be alike.
    const AutoModel *m = Model(w.station);
    const bool sending = m && (m->seen || m->state == AutoModel::State::On);
    if (!m_minDelay || m_delays < (sending ? 3 : 6))
        return false;
    const double spread = m_maxDelay - *m_minDelay;
    if (spread > std::max(4.0, 3 * CharMs()))
        return false;
    const double delay = static_cast<double>(last - w.written) - LineMs(frame.size());
    return delay < *m_minDelay - HostBlurMs - spread;
}

bool Conversation::CouldBeReply(const Wait &w, const ByteFrame &frame, std::int64_t last) const {
    if (!m_minDelay || m_delays < 3)
        return true;
    const double delay = static_cast<double>(last - w.written) - LineMs(frame.size());
    // A reply may also come behind a frame of the sending that the module sent first.
    return delay >= *m_minDelay - DelayMarginMs() && delay <= m_maxDelay + DelayMarginMs() + LateMs();
}

bool Conversation::OnTime(const AutoModel &m, std::int64_t t) const {
    // Only a timer seen for a few periods, with the spread it showed (not one assumed).
    if (m.nSamples < 3 || m.periodMs <= 0 || !m.last || m.lastDisplaced)
        return false;
    const double rel = static_cast<double>(t - *m.last);
    const double k = std::max(1.0, std::round(rel / m.periodMs));
    // The frame's end: its due moment, or as late as a frame of ours before it pushed it.
    const double off = rel - k * m.periodMs;
    const double within = 3 + 1.5 * m.jitterMs;
    return off >= -within && off <= LateMs() + within;
}

double Conversation::DelayMarginMs() const {
    // The host sees bytes when it polls, an adapter hands them over when its timer says: an
    // arrival may be stamped this late. Half the spread the answers have shown comes on top.
    return HostBlurMs + (m_maxDelay - m_minDelay.value_or(m_maxDelay)) / 2;
}

int Conversation::StationOf(const ByteFrame &request) const {
    if (request.empty())
        return 0;
    if (request[0] != 0)
        return request[0];
    return m_lastStation.value_or(0);
}

int Conversation::Submit(const Request &r, Tick now) {
    const std::int64_t t = Unwrap(now);
    Pending p;
    p.id = m_nextId++;
    p.req = r;
    m_queue.push_back(std::move(p));
    const int id = m_queue.back().id;
    Pump(t);
    return id;
}

void Conversation::Receive(const std::uint8_t *data, std::size_t len, Tick tick, Tick now) {
    const std::int64_t nw = Unwrap(now);
    std::int64_t t = Unwrap(tick);
    if (t > nw)
        t = nw;
    while (len > 0) {
        const std::size_t take = std::min(len, FrameSplitter::Capacity);
        // Frames already whole are taken out first: a reply with a flood right behind it in
        // the same read is still the reply.
        if (m_rx.Size() + take > FrameSplitter::Capacity && !m_inPump) {
            m_inPump = true;
            TakePieces(nw);
            m_inPump = false;
        }
        // At its bound the splitter lets go of its oldest bytes, as noise: what arrives now
        // may be the reply.
        if (m_rx.Size() + take > FrameSplitter::Capacity) {
            // Half of it at once, so that a flood is told in a few lines, not one a read.
            const std::size_t out =
                std::min(m_rx.Size(), std::max(m_rx.Size() + take - FrameSplitter::Capacity, FrameSplitter::Capacity / 2));
            ByteFrame old = m_rx.TakeFront(out);
            std::int64_t last = t;
            for (const Mark &mk : m_marks)
                if (mk.end >= m_consumed + out) {
                    last = mk.t;
                    break;
                }
            m_consumed += out;
            while (!m_marks.empty() && m_marks.front().end <= m_consumed)
                m_marks.pop_front();
            HandleNoise(old, last);
        }
        m_rx.Append(data, take);
        m_received += take;
        if (!m_marks.empty() && m_marks.back().t == t)
            m_marks.back().end = m_received;
        else
            m_marks.push_back({m_received, t});
        data += take;
        len -= take;
    }
    m_lastByte = std::max(m_lastByte, t);
    Pump(nw);
}

void Conversation::Advance(Tick now) { Pump(Unwrap(now)); }

void Conversation::Flush(Tick now) {
    const std::int64_t nw = Unwrap(now);
    if (m_inPump)
        return;
    m_inPump = true;
    TakePieces(nw);
    JudgeRest(nw);
    m_inPump = false;
    Pump(nw);
}

void Conversation::Settle(Tick now, int quietMs, int maxMs, std::optional<Tick> until) {
    m_settleFrom = Unwrap(now);
    m_settleQuietMs = std::max(0, quietMs);
    m_settleMaxMs = std::max(m_settleQuietMs, maxMs);
    // A moment far ahead is no run's answer (a clock that jumped, a record of another boot).
    const std::int32_t ahead = until ? static_cast<std::int32_t>(*until - now) : 0;
    m_settleUntil = *m_settleFrom + (ahead > 0 && ahead <= MaxRecordedMs ? ahead : 0);
}

int Conversation::QuietSettleMs(const LineTiming &line) {
    if (line.baud <= 0)
        return 5;
    const long long bits = 7LL * line.bitsPerChar * 1000;
    return std::max(5, static_cast<int>((bits + line.baud - 1) / line.baud));
}

bool Conversation::Settling(Tick now) const {
    if (!m_settleFrom || !m_clock)
        return false;
    const std::int64_t nw = *m_clock + static_cast<std::int32_t>(now - m_clockTick);
    return nw < SettledAt();
}

std::int64_t Conversation::SettledAt() const {
    const std::int64_t from = std::max(*m_settleFrom, m_settleUntil);
    const std::int64_t quiet = std::max(from, m_lastByte) + m_settleQuietMs;
    return std::min(quiet, from + m_settleMaxMs);
}

Conversation::State Conversation::Now() const {
    if (m_current)
        return m_current->held.empty() ? State::Awaiting : State::Deciding;
    if (m_queue.empty())
        return State::Idle;
    return m_settleFrom ? State::Settling : State::Holding;
}

std::optional<Tick> Conversation::InFlightUntil() const {
    if (!m_current)
        return std::nullopt;
    return Wrap(m_current->deadline);
}

void Conversation::DropQueued() {
    std::vector<Pending> gone;
    for (Pending &p : m_queue)
        gone.push_back(std::move(p));
    m_queue.clear();
    static const ByteFrame none;
    for (const Pending &p : gone)
        if (!p.probe)
            m_host.OnEnded({p.id, p.req.tag, Outcome::Dropped, p.req.frame, none, p.attempts, 0});
}

void Conversation::Reset(Tick now) {
    (void)Unwrap(now);
    m_discarded += PendingBytes();
    m_rx.Clear();
    m_marks.clear();
    m_consumed = m_received = 0;
    m_models.clear();
    m_pairRefused.clear();
    m_minDelay.reset();
    m_delays = 0;
    m_pacing = Pacing::Unknown;
    m_holdUntil = INT64_MIN / 2;
    m_settleFrom.reset();
    m_lastStation.reset();
    m_turnarounds.clear();
    m_longestReply = 8;
    m_moduleFrameEnd = INT64_MIN / 2;
    std::fill(std::begin(m_frameEnds), std::end(m_frameEnds), INT64_MIN / 2);
    m_expired.reset();
    m_inGuard = false;
    m_lastByte = m_lineFreeAt = INT64_MIN / 2;
    std::vector<Pending> gone;
    gone.reserve(m_queue.size() + (m_current ? 1 : 0));
    if (m_current) {
        gone.push_back(std::move(m_current->p));
        m_current.reset();
    }
    for (Pending &p : m_queue)
        gone.push_back(std::move(p));
    m_queue.clear();
    static const ByteFrame none;
    for (const Pending &p : gone)
        if (!p.probe)
            m_host.OnEnded({p.id, p.req.tag, Outcome::Dropped, p.req.frame, none, p.attempts, 0});
}

std::optional<Tick> Conversation::NextDue() const {
    std::optional<std::int64_t> due;
    auto consider = [&due](std::int64_t t) {
        if (!due || t < *due)
            due = t;
    };
    if (m_rx.Size() > 0)
        consider(m_lastByte + QuietJudgeMs);
    if (m_current) {
        consider(WaitEnd(*m_current));
        if (m_current->decideAt)
            consider(*m_current->decideAt);
    } else if (!m_queue.empty() && m_clock) {
        consider(std::max(*m_clock, EarliestSend(m_queue.front(), *m_clock, nullptr)));
    }
    if (!due)
        return std::nullopt;
    return Wrap(*due);
}

std::int64_t Conversation::WaitEnd(const Wait &w) const {
    if (m_rx.Size() == 0 || m_lastByte < w.written)
        return w.deadline;
    // A frame still coming in pieces when the wait runs out is let finish while its pieces keep
    // coming: judged half-way, its first bytes may pass their own CRC and make a frame the
    // module never sent.
    const std::int64_t quiet = m_lastByte + CharsMs(AutoFrameBytes) + static_cast<std::int64_t>(HostBlurMs);
    return std::clamp(quiet, w.deadline, w.deadline + CharsMs(64) + static_cast<std::int64_t>(HostBlurMs));
}

void Conversation::Pump(std::int64_t now) {
    if (m_inPump)
        return;
    m_inPump = true;
    for (int guard = 0; guard < 64; ++guard) {
        const std::uint64_t before = m_consumed;
        const bool hadCurrent = m_current.has_value();
        const std::size_t queued = m_queue.size();
        TakePieces(now);
        Decide(now, false);
        if (m_rx.Size() > 0 && now >= m_lastByte + QuietJudgeMs)
            JudgeRest(now);
        if (m_current && now >= WaitEnd(*m_current)) {
            // What has not made a frame by the end of the wait is judged now, once.
            JudgeRest(now);
            if (m_current)
                Decide(now, true);
            if (m_current)
                End(m_current->sending != Wait::Sending::NotSeen ? Outcome::CannotTell : Outcome::NoReply, {}, now);
        }
        TrySend(now);
        if (before == m_consumed && hadCurrent == m_current.has_value() && queued == m_queue.size())
            break;
    }
    m_inPump = false;
}

std::int64_t Conversation::MarkTime(std::uint64_t offset) const {
    for (const Mark &mk : m_marks)
        if (mk.end > offset)
            return mk.t;
    return m_marks.empty() ? m_lastByte : m_marks.back().t;
}

void Conversation::Consume(std::size_t n) {
    m_consumed += n;
    while (!m_marks.empty() && m_marks.front().end <= m_consumed)
        m_marks.pop_front();
}

void Conversation::TakePieces(std::int64_t now) {
    while (std::optional<FrameSplitter::Piece> piece = m_rx.Next()) {
        const std::size_t n = piece->bytes.size();
        const std::int64_t first = MarkTime(m_consumed);
        const std::int64_t last = MarkTime(m_consumed + n - 1);
        const std::uint64_t at = m_consumed;
        Consume(n);
        if (piece->kind == FrameSplitter::Kind::Frame) {
            HandleFrame(piece->bytes, at, first, last, now);
            m_frameEnds[m_nextFrameEnd] = last;
            m_nextFrameEnd = (m_nextFrameEnd + 1) % 8;
        } else {
            HandleNoise(piece->bytes, last);
        }
    }
}

void Conversation::JudgeRest(std::int64_t now) {
    if (m_rx.Size() == 0)
        return;
    const std::int64_t first = MarkTime(m_consumed);
    const std::uint64_t at = m_consumed;
    ByteFrame rest = m_rx.TakeRest();
    const std::int64_t last = MarkTime(m_consumed + rest.size() - 1);
    Consume(rest.size());
    if (rest.size() >= 2 && CheckCRC(rest, static_cast<int>(rest.size()))) {
        HandleFrame(rest, at, first, last, now);
        return;
    }
    HandleNoise(rest, last);
    // A spoiled reply is still the module's answer: the next request may go.
    if (m_current && rest.size() >= 2 && m_consumed > m_current->rxAtWrite && last >= m_current->written)
        End(Outcome::Spoiled, {}, now);
}

void Conversation::HandleNoise(const ByteFrame &bytes, std::int64_t last) {
    if (bytes.empty())
        return;
    if (bytes.size() >= 2)
        ++m_stats.crcErrors;
    m_host.OnNoise(bytes, Wrap(last));
}

void Conversation::HandleFrame(const ByteFrame &frame, std::uint64_t at, std::int64_t first, std::int64_t last,
                               std::int64_t now) {
    // Nothing that arrived before the request was written can be its reply.
    if (m_current && at >= m_current->rxAtWrite && first >= m_current->written && !TooEarly(*m_current, frame, last)) {
        Wait &w = *m_current;
        const device::ReplyFit fit = device::FitOfReply(w.wire, frame);
        if (fit != device::ReplyFit::Unrelated) {
            if (w.p.probe || fit == device::ReplyFit::Refusal || !w.ambiguous || !TemperatureShaped(frame)) {
                Accept(frame, last);
                return;
            }
            OnCandidate(frame, last, now);
            return;
        }
        // The station asked, answering the function asked, with a length or a byte count that
        // fits no answer to this request (one register too many, a count its data disagree
        // with): an answer that does not match, said as such, not waited past as none.
        const bool lateForOther = m_expired && device::FitOfReply(*m_expired, frame) != device::ReplyFit::Unrelated;
        if (!w.p.probe && !lateForOther && WrongShape(w.wire, frame)) {
            const std::uint32_t rtt = static_cast<std::uint32_t>(std::max<std::int64_t>(0, last - w.written));
            Tell({Role::Reply, w.p.id, w.p.req.tag, frame, Wrap(last)});
            m_moduleFrameEnd = last;
            End(Outcome::Mismatch, frame, last, rtt);
            return;
        }
    }
    if (m_expired && last <= m_expiredUntil && device::FitOfReply(*m_expired, frame) != device::ReplyFit::Unrelated) {
        // A single-register reply and an automatic frame look alike: one where a frame is due
        // is the module's sending, not the reply that came too late.
        const AutoModel *m = Model(frame[0]);
        const bool automatic = TemperatureShaped(frame) && m && m->state == AutoModel::State::On &&
                               InBand(*m, last, nullptr);
        if (!automatic) {
            Tell({m_expiredProbe ? Role::Probe : Role::Late, m_expiredId, m_expiredTag, frame, Wrap(last)});
            // Two frames that fit where one reply was due, from a station not seen sending (whose
            // frames the bands would have told): the reading taken from the first may have been a
            // frame of a sending that began unseen, so the readings of that request start again.
            const AutoModel *sender = Model(frame[0]);
            if (!sender || !sender->seen)
                for (Pending &q : m_queue)
                    if (q.id == m_expiredId && q.readings > 0) {
                        q.readings = 0;
                        q.doubted = true;
                    }
            return;
        }
    }
    Unasked(frame, last);
}

void Conversation::Tell(const FrameInfo &f) {
    // What the sending carried lately; apart from it, what frames carried that may have been the
    // sending's as well as a reply's.
    if ((f.role == Role::Automatic || f.role == Role::Unasked || f.role == Role::Late) && TemperatureShaped(f.frame)) {
        AutoModel &m = ModelOf(f.frame[0]);
        if (f.role == Role::Automatic) {
            m.carried[m.nextCarried] = {Word(f.frame, 3), Unwrap(f.tick)};
            m.nextCarried = (m.nextCarried + 1) % AutoModel::Carried;
        } else {
            m.untold[m.nextUntold] = {Word(f.frame, 3), Unwrap(f.tick)};
            m.nextUntold = (m.nextUntold + 1) % AutoModel::Carried;
        }
    }
    m_host.OnFrame(f);
}

bool Conversation::CarriedLately(int station, std::uint16_t value, std::int64_t now, bool untold) const {
    const AutoModel *m = Model(station);
    if (!m)
        return false;
    const double recent = std::max(2000.0, 4 * m->periodMs);
    // The sending carries a temperature that wanders slowly: a value within a degree of one it
    // carried lately is one its next frame may carry too. Each value stands for itself: a reply
    // once taken for a frame of the sending must not make every value between the two suspect.
    const int x = static_cast<std::int16_t>(value);
    auto near = [&](const std::pair<std::uint16_t, std::int64_t> &c) {
        return c.second != 0 && static_cast<double>(now - c.second) <= recent &&
               std::abs(x - static_cast<std::int16_t>(c.first)) <= CarriedWander;
    };
    return std::any_of(std::begin(m->carried), std::end(m->carried), near) ||
           (untold && std::any_of(std::begin(m->untold), std::end(m->untold), near));
}

bool Conversation::FreshTemperature(const AutoModel &m, int i, std::int64_t t, int withinMs) {
    const std::optional<std::int64_t> &at = m.temperatureAt[i];
    return at && *at <= t && t - *at <= withinMs;
}

bool Conversation::NearItsTemperature(int station, std::uint16_t value, std::int64_t t, int within) const {
    const AutoModel *m = Model(station);
    if (!m)
        return false;
    const int x = static_cast<std::int16_t>(value);
    for (int i = 0; i < 2; ++i)
        if (FreshTemperature(*m, i, t) &&
            std::abs(x - m->temperature[i]) <= (within >= 0 ? within : TemperatureMoves + (t - *m->temperatureAt[i])))
            return true;
    return false;
}

bool Conversation::Unlike(const ByteFrame &frame, std::int64_t t) const {
    return m_current && m_current->ambiguous && !m_current->p.probe && TemperatureShaped(frame) &&
           UnlikeItsSending(frame[0], Word(frame, 3), t);
}

bool Conversation::UnlikeItsSending(int station, std::uint16_t value, std::int64_t t) const {
    // The sending carries the live temperature, and no sensor moves by more than 10 °C and 100 °C
    // a second: a value farther than that from the temperatures a reply of the station gave a
    // moment ago is no frame of its sending. With no request of ours whose reply could still come
    // late, it is the reply.
    const AutoModel *m = Model(station);
    if (!m || (m_expired && t <= m_expiredUntil) || !FreshTemperature(*m, 0, t) || NearItsTemperature(station, value, t))
        return false;
    const int x = static_cast<std::int16_t>(value);
    // A sensor that comes back from broken may carry any temperature next.
    if (std::abs(x - device::SensorErrorMark) <= TemperatureMoves)
        return false;
    for (int i = 0; i < 2; ++i)
        if (FreshTemperature(*m, i, t) && m->temperature[i] == device::SensorErrorMark)
            return false;
    if (m->seen || m->state == AutoModel::State::On) {
        // Seen sending: its frames lately must have carried that temperature, or what they carry
        // is something else (or a reply once taken for a frame of it), and nothing is said.
        const int live = m->temperature[0];
        const std::int64_t liveAt = *m->temperatureAt[0];
        for (const auto &[v, at] : m->carried) {
            if (at == 0 || at > t || t - at > TemperatureFreshMs)
                continue;
            const int c = static_cast<std::int16_t>(v);
            if (std::abs(c - live) > TemperatureMoves + std::abs(at - liveAt) ||
                std::abs(x - c) <= TemperatureMoves + (t - at))
                return false;
        }
    }
    return true;
}

void Conversation::Unasked(const ByteFrame &frame, std::int64_t t) {
    // Before the first request, while the run before said its answer could still come, a frame
    // is most likely that answer: no sign of the station's own sending.
    const bool before = m_settleFrom && m_settleUntil > *m_settleFrom && t <= m_settleUntil;
    if (TemperatureShaped(frame) && !before) {
        Sighting(frame[0], t);
        Tell({Role::Automatic, -1, 0, frame, Wrap(t)});
        return;
    }
    Tell({Role::Unasked, -1, 0, frame, Wrap(t)});
}

bool Conversation::RightBehind(std::int64_t t, std::int64_t e) const {
    // Behind a frame, a frame starts no sooner than 3.5 characters after it and takes 7 of its
    // own; the host may see either late.
    return e <= t && static_cast<double>(t - e) <= 10.5 * CharMs() + HostBlurMs;
}

bool Conversation::RightBehindAnother(std::int64_t t) const {
    return std::any_of(std::begin(m_frameEnds), std::end(m_frameEnds),
                       [&](std::int64_t e) { return e < t && RightBehind(t, e); });
}

void Conversation::Sighting(int station, std::int64_t t, bool timed) {
    AutoModel &m = ModelOf(station);
    m.state = AutoModel::State::On;
    m.seen = true;
    m.lastSeen = t;
    if (!timed)
        return;
    // A frame right behind one the module sent us, or right behind our request (a module that
    // does not send while it hears), may have waited for it: it tells no phase.
    const bool displaced = RightBehind(t, m_moduleFrameEnd) || RightBehind(t, m_lineFreeAt) || RightBehindAnother(t);
    if (displaced) {
        if (!m.last || m.lastDisplaced) {
            m.last = t;
            m.lastDisplaced = true;
        }
        return;
    }
    if (m.last && !m.lastDisplaced) {
        const double d = static_cast<double>(t - *m.last);
        if (d > 0) {
            // Each interval counts as the periods it most likely spans (a frame lost to noise
            // makes one of two); one shorter than the period believed spans one. The median of
            // the latest is the period, so that a register that says otherwise, a drifting
            // clock or one odd interval cannot hold it. A timer whose frames stray by a quarter
            // period either way puts two frames up to one and a half periods apart: only from
            // 1.75 periods on is an interval taken for two, or the period believed would shrink
            // by a third each time it was taken so, and never come back.
            const double k = m.periodMs > 0 ? std::max(1.0, std::floor(d / m.periodMs + 0.25)) : 1.0;
            m.samples[m.nextSample] = d / k;
            m.nextSample = (m.nextSample + 1) % 8;
            m.nSamples = std::min(8, m.nSamples + 1);
            // Sized 16, the range std::sort's insertion pass reaches for, which GCC cannot
            // otherwise see stays within the 8 samples.
            double sorted[16];
            std::copy(m.samples, m.samples + m.nSamples, sorted);
            std::sort(sorted, sorted + m.nSamples);
            m.periodMs = m.nSamples % 2 ? sorted[m.nSamples / 2]
                                        : (sorted[m.nSamples / 2 - 1] + sorted[m.nSamples / 2]) / 2;
            m.strays[m.nextStray] = std::fabs(d - k * m.periodMs);
            m.nextStray = (m.nextStray + 1) % 8;
            m.nStrays = std::min(8, m.nStrays + 1);
            double byStray[16];
            std::copy(m.strays, m.strays + m.nStrays, byStray);
            std::sort(byStray, byStray + m.nStrays);
            m.jitterMs = byStray[m.nStrays >= 3 ? m.nStrays - 2 : m.nStrays - 1];
        }
    }
    m.last = t;
    m.lastDisplaced = false;
}

bool Conversation::InBand(const AutoModel &m, std::int64_t t, std::int64_t *bandEnd) const {
    if (m.periodMs <= 0 || !m.last)
        return false;
    const double c = CharMs();
    const double tol = TolMs(m);
    const double rel = static_cast<double>(t - *m.last);
    const double k0 = std::floor(rel / m.periodMs);
    for (double k = std::max(1.0, k0); k <= std::max(1.0, k0 + 1); ++k) {
        const double e = static_cast<double>(*m.last) + k * m.periodMs;
        const double from = e - 7 * c - tol, to = e + LateMs() + tol;
        if (static_cast<double>(t) >= from && static_cast<double>(t) <= to) {
            if (bandEnd)
                *bandEnd = Ceil(to);
            return true;
        }
    }
    return false;
}

std::optional<std::pair<double, double>> Conversation::ReplyWindow(const Wait &w) const {
    const std::optional<std::pair<double, double>> ta = Turnaround();
    if (!ta)
        return std::nullopt;
    const double line = LineMs(AutoFrameBytes);
    return std::make_pair(static_cast<double>(w.left) + ta->first + line, static_cast<double>(w.left) + ta->second + line);
}

void Conversation::OnCandidate(const ByteFrame &frame, std::int64_t t, std::int64_t now) {
    const AutoModel *m = Model(frame[0]);
    // A station never seen sending on its own, that does not say it does, answers with its
    // reply; the frame is the reply alone if no second of its shape comes while the reply still
    // could (the module may begin to send at any time, whatever its register says).
    if (!m || (m->state != AutoModel::State::On && !m->seen)) {
        Wait &cw = *m_current;
        if (cw.hold == Wait::Hold::Alone && !cw.held.empty()) {
            // Two where one answer was due: asked again, and taken then only when two readings
            // agree.
            for (const Candidate &c : cw.held)
                Tell({Role::Unasked, -1, 0, c.frame, Wrap(c.t)});
            cw.held.clear();
            Tell({Role::Unasked, -1, 0, frame, Wrap(t)});
            cw.p.doubted = true;
            End(Outcome::CannotTell, {}, now);
            return;
        }
        // Only a station that said it does not send: one that said nothing may be sending. The
        // temperature needs no second look: any frame of the sending carries it too.
        const bool temperature = Word(cw.wire, 2) == device::RegTemperature;
        const std::optional<std::int64_t> until = m && m->state == AutoModel::State::Off && !cw.p.doubted && !temperature
                                                      ? AloneUntil(cw, t)
                                                      : std::nullopt;
        if (!until || !cw.held.empty()) {
            Accept(frame, t);
            return;
        }
        cw.held.push_back({frame, t});
        cw.hold = Wait::Hold::Alone;
        cw.decideAt = *until;
        Decide(now, false);
        return;
    }
    if (!m_current->held.empty() && m_current->decideAt && t > *m_current->decideAt) {
        Decide(now, true);
        if (!m_current)
            return;
    }
    Wait &cw = *m_current;
    // A frame where one was due, and where the reply could have been too, has been taken for
    // the module's sending: another now may be the reply, or that frame was the reply and this
    // one the sending come late. Not a guess.
    // One that the sending cannot carry is the reply, and the first was the sending's.
    if (cw.sending == Wait::Sending::Doubtful) {
        if (Unlike(frame, t)) {
            Accept(frame, t);
            return;
        }
        Tell({Role::Unasked, -1, 0, frame, Wrap(t)});
        End(Outcome::CannotTell, {}, now);
        return;
    }
    // A frame clear of every band is held: one now right where a well-learned timer puts a
    // frame of the sending is that frame, and leaves the first the reply; one clear of them too leaves two that fit,
    // and the exchange cannot be told.
    if (cw.hold == Wait::Hold::ClearOfBands && !cw.held.empty()) {
        if (OnTime(*m, t)) {
            Sighting(frame[0], t, false);
            Tell({Role::Automatic, -1, 0, frame, Wrap(t)});
            return;
        }
        cw.held.push_back({frame, t});
        return;
    }
    std::int64_t bandEnd = 0;
    // A period only the register has said is no ground to take a frame: the module's own clock
    // may run at another.
    if (m->periodMs > 0 && m->last && !m->lastDisplaced && m->nSamples > 0) {
        if (!InBand(*m, t, &bandEnd)) {
            // Clear of every band: the reply, unless another frame that fits comes while the
            // reply still could (a frame of the sending off its time, and the reply after it).
            HoldForASecond(frame, t, now);
            return;
        }
        cw.held.push_back({frame, t});
        cw.hold = Wait::Hold::ByPhase;
        cw.decideAt = std::max(cw.decideAt.value_or(bandEnd), bandEnd);
        return;
    }
    // Seen sending, at a period too long to wait for its next frame: one of its frames falls in
    // a reply's time seldom. The frame is the reply unless another that fits comes while the
    // reply still could, and its value is read again until two readings agree.
    if (m->seen && m->periodMs > MaxPhaseHoldMs) {
        HoldForASecond(frame, t, now);
        return;
    }
    // It sends on its own, but its period or phase is not known yet: the frame is the reply
    // unless another that fits follows while the reply could still come.
    cw.held.push_back({frame, t});
    cw.hold = m->seen ? Wait::Hold::PhaseUnknownSeen : Wait::Hold::PhaseUnknown;
    const double tol = TolMs(*m);
    double until = static_cast<double>(t) + LateMs() + tol;
    if (const auto win = ReplyWindow(cw))
        until = std::max(until, win->second + tol);
    else
        until = std::max(until, static_cast<double>(cw.left) + GuessedTurnaroundMs + LineMs(AutoFrameBytes));
    const std::int64_t at = std::min<std::int64_t>(Ceil(until), cw.deadline);
    if (!cw.decideAt || at > *cw.decideAt)
        cw.decideAt = at;
}

std::int64_t Conversation::ReplyCouldEndBy(const Wait &w) const {
    // As late as the module has answered reads, give or take, and behind a frame of its sending
    // that it sent first; before any answer, a guessed turnaround.
    const double after = m_delays > 0 ? m_maxDelay + DelayMarginMs() : CharsMs(w.wire.size()) + GuessedTurnaroundMs;
    return std::min<std::int64_t>(w.deadline, w.written + Ceil(after + LateMs() + LineMs(AutoFrameBytes)));
}

std::optional<std::pair<double, double>> Conversation::SteadyTurnaround(bool trimOne) const {
    // Two alike may be chance, from a module whose turnaround wanders by hundreds of
    // milliseconds: three are not.
    if (m_turnarounds.size() < MinAloneTurnarounds)
        return std::nullopt;
    // Sized 16, the range std::sort's insertion pass reaches for (see Sighting).
    double sorted[16];
    const std::size_t n = std::min<std::size_t>(m_turnarounds.size(), MaxTurnarounds);
    std::copy_n(m_turnarounds.end() - static_cast<std::ptrdiff_t>(n), n, sorted);
    std::sort(sorted, sorted + n);
    const std::size_t trim = trimOne && n >= 6 ? 1 : 0;
    const std::pair<double, double> ta{sorted[trim], sorted[n - 1 - trim]};
    // As fast each time, within a few characters (and the millisecond the host's clock may put
    // each answer off by).
    if (ta.second - ta.first > std::max(4.0, 3 * CharMs()))
        return std::nullopt;
    return ta;
}

double Conversation::SpotMarginMs(const std::pair<double, double> &ta) {
    return 2 + 1.5 * (ta.second - ta.first) + 0.25 * ta.second;
}

bool Conversation::AtReplySpot(const Wait &w, std::int64_t t, const std::pair<double, double> &ta) const {
    const double margin = SpotMarginMs(ta);
    const double its = static_cast<double>(t - w.left) - LineMs(AutoFrameBytes);
    return its >= ta.first - margin && its <= ta.second + margin;
}

bool Conversation::WhereTheReplyComes(const Wait &w, std::int64_t t) const {
    // One answer that the host saw late (its scheduling, an adapter's timer) is let go of, once
    // enough have been seen that the others still show the module's own steadiness.
    const std::optional<std::pair<double, double>> ta = SteadyTurnaround(true);
    return ta && AtReplySpot(w, t, *ta);
}

std::optional<std::int64_t> Conversation::AloneUntil(const Wait &w, std::int64_t t) const {
    // The spread of a few turnarounds is what says how late the next may come, and how late the
    // host may see its bytes: fewer than that, and two readings that agree are cheaper than a
    // hold long enough to be sure. A module whose turnaround wanders says nothing of where its
    // next reply ends by a few of them.
    if (w.p.probe)
        return std::nullopt;
    const std::optional<std::pair<double, double>> ta = SteadyTurnaround(false);
    // The frame itself must have come where the turnarounds seen put a reply: one sooner or later
    // is no proof of anything, and two readings must agree.
    if (!ta || !AtReplySpot(w, t, *ta))
        return std::nullopt;
    // Its latest end by the turnarounds seen; and a reply held back behind a frame of the
    // sending that ended at t begins 3.5 characters after it, its first byte one later.
    const double latest = static_cast<double>(w.left) + ta->second + LineMs(AutoFrameBytes);
    const double behind = static_cast<double>(t) + 4.5 * CharMs();
    return std::min<std::int64_t>(w.deadline, Ceil(std::max(latest, behind) + SpotMarginMs(*ta)));
}

void Conversation::HoldForASecond(const ByteFrame &frame, std::int64_t t, std::int64_t now) {
    Wait &cw = *m_current;
    const std::int64_t at = ReplyCouldEndBy(cw);
    if (at <= now) {
        Accept(frame, t);
        return;
    }
    cw.held.push_back({frame, t});
    cw.hold = Wait::Hold::ClearOfBands;
    cw.decideAt = at;
}

void Conversation::Decide(std::int64_t now, bool force) {
    if (!m_current || m_current->held.empty() || !m_current->decideAt)
        return;
    if (!force && now < *m_current->decideAt)
        return;
    std::vector<Candidate> held = std::move(m_current->held);
    m_current->held.clear();
    m_current->decideAt.reset();
    if (held.size() == 1) {
        if (m_current->hold == Wait::Hold::ByPhase) {
            // The module sends one frame where one is due; with nothing else there, it was that.
            // Sure when it came where no reply could have (sooner or later than the station
            // has answered, by more than half the spread of its answers), or right where a
            // timer whose period and spread are known put its frame.
            const AutoModel *m = Model(held[0].frame[0]);
            const bool doubtful = CouldBeReply(*m_current, held[0].frame, held[0].t) && !(m && OnTime(*m, held[0].t));
            // Where the sending was due, a value it cannot carry: the reply, its frame not come.
            if (doubtful && Unlike(held[0].frame, held[0].t)) {
                Accept(held[0].frame, held[0].t);
                return;
            }
            m_current->sending = doubtful ? Wait::Sending::Doubtful : Wait::Sending::Sure;
            // Taken for the sending by where it came, it may still have been the reply: its
            // time is not learned from unless it was sure, or one wrong guess would move every
            // band after it.
            Sighting(held[0].frame[0], held[0].t, !doubtful);
            Tell({doubtful ? Role::Unasked : Role::Automatic, -1, 0, held[0].frame, Wrap(held[0].t)});
        } else if (m_current->hold == Wait::Hold::ClearOfBands) {
            Accept(held[0].frame, held[0].t);
        } else if (m_current->hold == Wait::Hold::Alone) {
            // Bytes behind it may be the start of a second frame: it is given the time to
            // become one. Bytes that stay no frame leave the two as they are: not told.
            if (m_rx.Size() > 0) {
                const std::int64_t whole = m_lastByte + CharsMs(AutoFrameBytes + 1) + 1;
                if (!force && now < whole) {
                    m_current->held = std::move(held);
                    m_current->decideAt = std::min(m_current->deadline, whole);
                    return;
                }
                Tell({Role::Unasked, -1, 0, held[0].frame, Wrap(held[0].t)});
                m_current->p.doubted = true;
                End(Outcome::CannotTell, {}, now);
                return;
            }
            m_current->p.alone = true;
            Accept(held[0].frame, held[0].t);
        } else if (m_current->hold == Wait::Hold::PhaseUnknownSeen) {
            // Its frames were seen, but where the next was due is not known: one frame alone
            // may be that one as well as the reply, unless it carries what the sending cannot.
            if (Unlike(held[0].frame, held[0].t)) {
                Accept(held[0].frame, held[0].t);
                return;
            }
            Tell({Role::Unasked, -1, 0, held[0].frame, Wrap(held[0].t)});
            End(Outcome::CannotTell, {}, now);
        } else {
            // Said to send, never seen doing so: the reply, unless a second frame came.
            Accept(held[0].frame, held[0].t);
        }
        return;
    }
    // Frames of the same shape where one is the reply and the others the module's sending:
    // where only one came when the module answers (as soon and as late as its answers to reads
    // have come, give or take their spread and the host's clock), that one is the reply.
    std::size_t could = held.size(), n = 0;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (CouldBeReply(*m_current, held[i].frame, held[i].t)) {
            could = i;
            ++n;
        }
    // What the sending cannot carry is no frame of it: one such frame among them is the reply
    // and the others the sending's; two, or one that the times put against the reply, and they
    // cannot be told.
    std::size_t unlike = held.size(), nUnlike = 0;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (Unlike(held[i].frame, held[i].t)) {
            unlike = i;
            ++nUnlike;
        }
    // The one taken, the others the sending's: their times are learned from where the times
    // told them apart.
    const auto take = [&](std::size_t one, bool timed) {
        for (std::size_t i = 0; i < held.size(); ++i)
            if (i != one) {
                Sighting(held[i].frame[0], held[i].t, timed);
                Tell({Role::Automatic, -1, 0, held[i].frame, Wrap(held[i].t)});
            }
        Accept(held[one].frame, held[one].t);
    };
    const bool byTime = n == 1 && m_delays >= 3;
    if (byTime && (nUnlike == 0 || unlike == could)) {
        take(could, true);
        return;
    }
    if (nUnlike == 1 && !byTime) {
        take(unlike, false);
        return;
    }
    // In an order the times cannot tell: neither is taken.
    for (const Candidate &c : held)
        Tell({Role::Unasked, -1, 0, c.frame, Wrap(c.t)});
    End(Outcome::CannotTell, {}, now);
}

void Conversation::Accept(const ByteFrame &frame, std::int64_t t) {
    Wait &w = *m_current;
    const device::ReplyFit fit = device::FitOfReply(w.wire, frame);
    const std::uint32_t rtt = static_cast<std::uint32_t>(std::max<std::int64_t>(0, t - w.written));
    // A module that does not take the pair (no such neighbour, or no reads of two) is asked
    // for the register alone, as the host asked.
    const bool pairRefused = w.pairAt >= 0 && fit == device::ReplyFit::Refusal && (frame[2] == 0x02 || frame[2] == 0x03);
    Tell({w.p.probe || pairRefused ? Role::Probe : Role::Reply, w.p.id, w.p.req.tag, frame, Wrap(t)});
    const double least = LineMs(w.wire.size()) + LineMs(frame.size());
    if (static_cast<double>(t - w.written) + 1 < least)
        m_pacing = Pacing::Unpaced;
    else if (m_pacing == Pacing::Unknown)
        m_pacing = Pacing::Paced;
    // How soon the module answers a read: a write's echo may wait for the value to be stored,
    // and a refusal needs no value looked up, so neither tells of the next read's answer.
    if (frame[1] == FnRead && w.wire[1] == FnRead) {
        const double delay = static_cast<double>(t - w.written) - LineMs(frame.size());
        if (!m_minDelay || delay < *m_minDelay)
            m_minDelay = delay;
        m_maxDelay = m_delays ? std::max(m_maxDelay, delay) : delay;
        ++m_delays;
    }
    // A frame complete before the request could have been heard whole tells nothing of the
    // module's turnaround (a line without line time, or a frame that was on its way anyway).
    // Nor does a refusal, which needs no value looked up, nor an answer that came right behind
    // another frame and may have waited for it.
    const double ta = static_cast<double>(t - w.left) - LineMs(frame.size());
    if (ta >= 0 && fit != device::ReplyFit::Refusal && !RightBehindAnother(t)) {
        if (m_turnarounds.capacity() == 0)
            m_turnarounds.reserve(MaxTurnarounds + 1);
        m_turnarounds.push_back(ta);
        if (m_turnarounds.size() > MaxTurnarounds)
            m_turnarounds.erase(m_turnarounds.begin());
    }
    m_longestReply = std::max(m_longestReply, frame.size());
    m_moduleFrameEnd = t;
    if (pairRefused) {
        m_pairRefused[w.station].push_back(Word(w.p.req.frame, 2));
        Wait gone = std::move(*m_current);
        m_current.reset();
        m_queue.push_front(std::move(gone.p));
        return;
    }
    if (fit == device::ReplyFit::Refusal) {
        End(Outcome::Refused, frame, t, rtt);
        return;
    }
    m_lastStation = frame[0];
    if (w.p.req.frame[1] == FnWrite && Word(frame, 4) != Word(w.p.req.frame, 4)) {
        End(Outcome::Mismatch, frame, t, rtt);
        return;
    }
    Learn(w.wire, frame);
    // A reply in the shape of an automatic frame is taken when two readings agree: a module may
    // start sending at any time, whatever its register says, and one frame of its sending may
    // pass where the reply was due; two with the same value where two replies were due may not.
    // The live temperature needs none: the sending carries it.
    if (w.ambiguous && !w.p.probe && Word(w.wire, 2) != device::RegTemperature) {
        // A value near one the sending carried lately is one a frame of the sending may carry:
        // readings that agree tell little then, for frames of the sending taken for the reply
        // agree with each other as well as replies do. Such a value is taken only from a frame
        // that came right where a module whose turnaround holds steady puts its reply, and
        // when three readings agree.
        if ((CarriedLately(w.station, Word(frame, 3), t) || NearItsTemperature(w.station, Word(frame, 3), t, CarriedWander)) &&
            !WhereTheReplyComes(w, t)) {
            End(Outcome::CannotTell, {}, t);
            return;
        }
    }
    // Taken alone, where nothing else could have been the reply, a value still needs readings
    // that agree when a frame that may have been the sending's carried it, and when readings
    // before it were asked for: one that disagrees with them settles nothing.
    if (w.ambiguous && !w.p.probe && Word(w.wire, 2) != device::RegTemperature &&
        ((!w.p.alone && !UnlikeItsSending(w.station, Word(frame, 3), t)) || w.p.readings > 0 ||
         CarriedLately(w.station, Word(frame, 3), t, true))) {
        {
            const std::uint16_t v = Word(frame, 3);
            Pending &p = w.p;
            const int same = (p.readings > 0 && p.reading[0] == v) + (p.readings > 1 && p.reading[1] == v);
            // A value that frames which could not be told carried, or near a temperature the
            // station gave a moment ago, may have come from two frames of the sending: it is
            // taken when three readings agree.
            const bool agrees = same >= (CarriedLately(w.station, v, t, true) || NearItsTemperature(w.station, v, t) ? 2 : 1);
            if (!agrees) {
                if (p.readings >= 2 || p.attempts >= MaxAgreeAttempts) {
                    End(Outcome::CannotTell, {}, t);
                    return;
                }
                p.reading[p.readings++] = v;
                Wait again = std::move(*m_current);
                m_current.reset();
                // From a station not seen sending, that reading may have been a frame of a
                // sending begun unseen, and the reply still on its way: nothing goes until it
                // could have come, and what comes meanwhile that fits is this request's late
                // reply, not the next reading.
                const AutoModel *sender = Model(again.station);
                if (!sender || !sender->seen)
                    HoldForLateReply(again, t);
                m_queue.push_front(std::move(again.p));
                return;
            }
        }
    }
    if (w.pairAt >= 0) {
        // The host asked for one register: it gets the reply it asked for, its word only.
        const std::size_t at = 3 + 2 * static_cast<std::size_t>(w.pairAt);
        const ByteFrame one = WithCrc({frame[0], FnRead, 0x02, frame[at], frame[at + 1]});
        End(Outcome::Reply, one, t, rtt);
        return;
    }
    End(Outcome::Reply, frame, t, rtt);
}

void Conversation::Learn(const ByteFrame &request, const ByteFrame &reply) {
    const int station = reply[0];
    const bool written = request[1] == FnWrite;
    auto apply = [this, station, written](std::uint16_t reg, std::uint16_t value) {
        AutoModel &m = ModelOf(station);
        // A module told how to send starts its timer afresh: where its frames fall is not known.
        if (written && (reg == device::RegAutoSend || reg == device::RegInterval)) {
            m.last.reset();
            m.lastDisplaced = false;
            m.phaseWaited = false;
        }
        if (reg == device::RegAutoSend) {
            // A station seen sending lately is sending, whatever its register says.
            if (value || !SendsOnItsOwn(m) || written) {
                m.state = value ? AutoModel::State::On : AutoModel::State::Off;
                if (!value) {
                    m.last.reset();
                    m.lastSeen.reset();
                }
            }
        } else if (reg == device::RegInterval && value > 0) {
            // What its frames showed counts more than what it says.
            if (m.nSamples < 2 || written) {
                m.periodMs = 100.0 * value;
                if (written)
                    m.nSamples = m.nextSample = m.nStrays = m.nextStray = 0;
            }
            m.periodFromRegister = true;
        }
    };
    if (request[1] == FnRead && reply[1] == FnRead) {
        const std::uint16_t first = Word(request, 2);
        const std::size_t count = reply[2] / 2;
        for (std::size_t i = 0; i < count; ++i)
            apply(static_cast<std::uint16_t>(first + i), Word(reply, 3 + 2 * i));
        // Either temperature, from a reply no frame of the sending could pass for.
        const std::uint16_t regs[2] = {device::RegTemperature, device::RegModuleTemp};
        const device::RegisterBlock block{first, static_cast<std::uint16_t>(count)};
        for (int i = 0; i < 2; ++i)
            if (count > 1 && block.holds(regs[i])) {
                AutoModel &m = ModelOf(station);
                m.temperature[i] = static_cast<std::int16_t>(Word(reply, 3 + 2 * static_cast<std::size_t>(regs[i] - first)));
                m.temperatureAt[i] = m_moduleFrameEnd;
            }
    } else if (request[1] == FnWrite && reply[1] == FnWrite) {
        const std::uint16_t reg = Word(reply, 2), value = Word(reply, 4);
        apply(reg, value);
        if (reg == device::RegAddress && value != station && value >= 1 && value <= 247) {
            m_models[value] = ModelOf(station);
            m_models.erase(station);
        }
    }
}

void Conversation::HoldForLateReply(const Wait &w, std::int64_t now) {
    const std::int64_t until = ReplyCouldEndBy(w);
    if (until <= now)
        return;
    m_expired = w.wire;
    m_expiredId = w.p.id;
    m_expiredTag = w.p.req.tag;
    m_expiredProbe = w.p.probe;
    m_expiredUntil = until;
    m_holdUntil = std::max(m_holdUntil, until);
}

void Conversation::End(Outcome o, const ByteFrame &reply, std::int64_t now, std::uint32_t rtt) {
    Wait w = std::move(*m_current);
    m_current.reset();
    // Frames still held for a decision answer nothing now: told as what they most likely were.
    for (const Candidate &c : w.held) {
        // Where the exchange could not be told, a frame held where one of the sending was due
        // may have been the reply: its value is none the sending is known to have carried.
        if (w.hold == Wait::Hold::ByPhase && o != Outcome::CannotTell) {
            Sighting(c.frame[0], c.t, false);
            Tell({Role::Automatic, -1, 0, c.frame, Wrap(c.t)});
        } else {
            Tell({Role::Unasked, -1, 0, c.frame, Wrap(c.t)});
        }
    }
    if (o == Outcome::CannotTell)
        HoldForLateReply(w, now);
    // A station that refuses the temperature with its neighbours, or leaves the engine's read of
    // it unanswered, is not asked for it again.
    if (w.wire[1] == FnRead && Word(w.wire, 2) == device::RegTemperature && Word(w.wire, 4) > 1 &&
        (o == Outcome::Refused || (w.p.probe && o != Outcome::Reply)))
        ModelOf(w.station).temperatureRefused = true;
    Pending p = std::move(w.p);
    switch (o) {
    case Outcome::Reply:
    case Outcome::Refused:
    case Outcome::Mismatch:
        ++m_stats.replies;
        m_stats.AddRoundTrip(rtt);
        if (o == Outcome::Refused)
            ++m_stats.exceptions;
        if (o == Outcome::Mismatch)
            ++m_stats.mismatches;
        break;
    case Outcome::NoReply:
    case Outcome::Spoiled:
        if (o == Outcome::NoReply) {
            ++m_stats.noReply;
            // A reply may still be on its way: the next request waits for a quiet line, and
            // what arrives that fits this one is recognised as late.
            m_expired = w.wire;
            m_expiredId = p.id;
            m_expiredTag = p.req.tag;
            m_expiredProbe = p.probe;
            m_expiredUntil = now + 4 * GuardMs() + WaitMsOf(p.req);
            // A late answer to the engine's own read has a shape no single-register reply has.
            m_inGuard = !p.probe;
            m_guardFrom = now;
        }
        if (p.missing < p.req.retries) {
            ++p.missing;
            m_queue.push_front(std::move(p));
            return;
        }
        break;
    case Outcome::CannotTell: {
        ++m_stats.unclear;
        // The reply may still be on its way: nothing went until it could have come, and what
        // came meanwhile that fits is taken for it, late, not for the next request's (held above,
        // while the exchange was whole).
        // Asked again twice, or four times where the module sends every half second or more
        // often: the repeats then still end within about two of its periods and a second.
        const AutoModel *m = Model(w.station);
        const int repeats = m && m->periodMs > 0 && m->periodMs <= 500 ? 2 * MaxRepeats : MaxRepeats;
        if (p.cannotTell < repeats) {
            ++p.cannotTell;
            m_queue.push_front(std::move(p));
            return;
        }
        break;
    }
    case Outcome::NotSent:
    case Outcome::Dropped:
        break;
    }
    if (!p.probe)
        m_host.OnEnded({p.id, p.req.tag, o, p.req.frame, reply, p.attempts, rtt});
}

std::int64_t Conversation::LineFreeAt(std::int64_t now) const {
    const double silence = std::max(1.0, 3.5 * CharMs());
    std::int64_t s = now;
    s = std::max(s, m_lastByte + Ceil(silence));
    s = std::max(s, m_lineFreeAt + Ceil(silence));
    if (m_inGuard) {
        const std::int64_t g = GuardMs();
        const std::int64_t quiet = std::max(m_guardFrom, m_lastByte) + g;
        // A line that never falls quiet (noise without end) still gets its next request.
        s = std::max(s, std::min(quiet, m_guardFrom + 3 * g));
    }
    s = std::max(s, m_holdUntil);
    if (m_settleFrom)
        s = std::max(s, SettledAt());
    return s;
}

std::int64_t Conversation::EarliestSend(const Pending &p, std::int64_t now, bool *waitingForPhase) const {
    if (waitingForPhase)
        *waitingForPhase = false;
    const std::int64_t s = LineFreeAt(now);
    const double c = CharMs();
    // Only a read whose reply could pass for a frame of the sending is placed against it.
    if (p.probe || !Ambiguous(p.req.frame) || GoesAsPair(p))
        return s;
    const AutoModel *m = Model(StationOf(p.req.frame));
    if (!m || m->state != AutoModel::State::On)
        return s;
    if (m->periodMs <= 0) {
        // Seen sending, at a period nothing has told yet: a second frame tells it, and a reply
        // that comes meanwhile could not be told from one. Once, and not for long.
        if (!m->seen || m->phaseWaited)
            return s;
        if (waitingForPhase)
            *waitingForPhase = true;
        return std::max(s, m_holdFrom.value_or(s) + Ceil(MaxPhaseHoldMs));
    }
    const double P = m->periodMs;
    if (m->last && !m->lastDisplaced && m->nSamples > 0 && m->nSamples < LearnedSamples) {
        // Right behind a frame of the sending, a reply that ends long before the next frame
        // could (a timer that strays by a quarter period either way sends two frames half a
        // period apart at the least) needs neither the spread nor the phase: a slow sender's read
        // then waits for its next frame, not for the periods that would show its spread.
        double shortest = P;
        for (int i = 0; i < m->nSamples; ++i)
            shortest = std::min(shortest, m->samples[i]);
        const std::optional<std::pair<double, double>> ta = Turnaround();
        const double taMax = ta ? ta->second : GuessedTurnaroundMs;
        const double replyEnds = LineMs(p.req.frame.size()) + taMax + LineMs(AutoFrameBytes) + HostBlurMs + LateMs();
        const double next = static_cast<double>(*m->last) + shortest / 2 - 7 * c;
        if (static_cast<double>(s) + replyEnds < next)
            return s;
        if (shortest / 2 - 7 * c > replyEnds + Ceil(std::max(1.0, 3.5 * c)) && P <= MaxPhaseHoldMs) {
            if (waitingForPhase)
                *waitingForPhase = true;
            // Until its next frame, and then right behind it (the frame moves m->last on).
            return std::max(s, m_holdFrom.value_or(s) + Ceil(P + P / 4 + 7 * c + LateMs()));
        }
    }
    if (!m->last || m->lastDisplaced || m->nSamples < LearnedSamples) {
        // Its period (or only what its register says of it) is known but not its phase, or a
        // frame was seen but no second one to measure the period by: the next frame shows it.
        // Once only: a module that says it sends and is not heard doing so is taken at its
        // frames when they come.
        // A station seen sending is heard again within a period: while no two of its frames
        // have shown the period, each such read waits for the next (frames that come while a
        // reply is awaited teach nothing, for either could be the reply).
        const bool heard = m->seen && m->nSamples < LearnedSamples;
        if (P > MaxPhaseHoldMs || (m->phaseWaited && !heard))
            return s;
        if (waitingForPhase)
            *waitingForPhase = true;
        // A station heard once or not at all since the port opened (a run that listened only
        // briefly first) shows its period and spread over two of its periods, not one.
        const double periods = heard && m->nSamples + 1 < LearnedSamples ? 2 : 1;
        return std::max(s, m_holdFrom.value_or(s) + Ceil(periods * P + 7 * c + 2 * TolMs(*m)));
    }
    return Placement(*m, p, s);
}

std::int64_t Conversation::Placement(const AutoModel &mr, const Pending &p, std::int64_t s) const {
    const AutoModel *m = &mr;
    const double c = CharMs();
    const double silence = std::max(1.0, 3.5 * c);
    const double P = m->periodMs;
    const double tol = TolMs(*m);
    const double reqLine = LineMs(p.req.frame.size());
    const double replyLine = LineMs(AutoFrameBytes);
    const std::optional<std::pair<double, double>> ta = Turnaround();
    const double taMin = ta ? ta->first : 0.0;
    const double taMax = ta ? ta->second : GuessedTurnaroundMs;
    const double last = static_cast<double>(*m->last);
    auto due = [&](double k) { return last + k * P; };
    // A request must not be on the wire while the module sends (a two-wire bus is shared), and
    // its reply should not end where a due frame could end beside it.
    // A due frame not seen yet may come late, behind what the module itself sent at its time.
    const double late = LateMs();
    auto fits = [&](double at) {
        const double k0 = std::floor((at - last) / P);
        for (double k = std::max(1.0, k0 - 1); k <= k0 + 3 + (taMax + reqLine) / P; ++k) {
            const double e = due(k);
            const double busyFrom = e - 7 * c - tol, busyTo = e + late + tol;
            if (at < busyTo && at + reqLine > busyFrom)
                return false;
            if (ta) {
                const double rFrom = at + reqLine + taMin + replyLine - tol;
                const double rTo = at + reqLine + taMax + replyLine + tol;
                if (rFrom <= e + late + tol && rTo >= e - 7 * c - tol)
                    return false;
            }
        }
        return true;
    };
    const double start = static_cast<double>(s);
    // The hold is counted from when the request could first have gone, so that frames that keep
    // coming never push it further: a request waits about one period at most.
    const double from = std::min(start, static_cast<double>(m_holdFrom.value_or(s)));
    const double latest = from + P + late + 2 * tol;
    if (start >= latest)
        return s;
    // The start and at most three moments for each of four periods: 13. Sized 16, the range
    // std::sort's insertion pass reaches for, which GCC cannot otherwise see stays within 13.
    double tries[16];
    std::size_t nTries = 0;
    tries[nTries++] = start;
    const double k0 = std::max(1.0, std::floor((start - last) / P));
    for (int i = -1; i <= 2; ++i) {
        const double k = k0 + i;
        if (k < 1)
            continue;
        tries[nTries++] = due(k) + tol + silence;
        tries[nTries++] = due(k) + late + tol + silence;
        if (ta)
            tries[nTries++] = due(k) + late + tol + 1 - (reqLine + taMin + replyLine - tol);
    }
    std::sort(tries, tries + nTries);
    for (std::size_t i = 0; i < nTries; ++i)
        if (tries[i] >= start && tries[i] <= latest && fits(tries[i]))
            return Ceil(tries[i]);
    // No moment of the period keeps the reply clear of every band as wide as the spread makes
    // them: take the one that keeps the likeliest reply farthest from the frames' own ends,
    // with the request off the wire while one is sent. The order of two frames tells nothing.
    double bestAt = -1, bestGap = -1;
    const double taMid = (taMin + taMax) / 2;
    for (int i = 0; i < 32; ++i) {
        const double at = start + i * P / 32;
        if (at > latest)
            break;
        const double end = at + reqLine + taMid + replyLine;
        double gap = P;
        bool clear = true;
        const double k1 = std::floor((at - last) / P);
        for (double k = std::max(1.0, k1 - 1); k <= k1 + 3 + (taMax + reqLine) / P; ++k) {
            const double e = due(k);
            if (at < e + late + tol && at + reqLine > e - 7 * c - tol)
                clear = false;
            gap = std::min(gap, std::min(std::fabs(end - e), std::fabs(end - (e + late))));
        }
        if (clear && gap > bestGap) {
            bestGap = gap;
            bestAt = at;
        }
    }
    if (bestAt >= 0)
        return Ceil(bestAt);
    return s;
}

void Conversation::TrySend(std::int64_t now) {
    if (m_current || m_queue.empty())
        return;
    Pending &front = m_queue.front();
    if (!front.probe && Ambiguous(front.req.frame) && !GoesAsPair(front)) {
        const int station = StationOf(front.req.frame);
        const std::uint8_t address = front.req.frame[0];
        const int waitMs = front.req.waitMs;
        AutoModel &m = ModelOf(station);
        const bool wanted =
            (m_probing == Probing::Always && m.state == AutoModel::State::Unknown) ||
            (m_probing != Probing::Never && m.state == AutoModel::State::On && m.seen && !m.periodFromRegister);
        // A lone reading that neither a steady turnaround nor a recent temperature can vouch
        // for: two frames of a sending begun unseen may agree as well as two replies do, unless
        // what the sending carries is known. Once for each read, and not again from a station
        // that would not say it.
        const bool temperature = m_probing != Probing::Never && Word(front.req.frame, 2) != device::RegTemperature &&
                                 !front.temperatureAsked && !m.temperatureRefused &&
                                 !FreshTemperature(m, 0, now, TemperatureFreshMs / 2) &&
                                 (m.seen || !SteadyTurnaround(false));
        const auto ask = [&](ByteFrame frame) {
            Pending probe;
            probe.id = m_nextId++;
            probe.probe = true;
            probe.req.frame = std::move(frame);
            probe.req.tag = -1;
            probe.req.waitMs = waitMs;
            m_queue.push_front(std::move(probe));
        };
        if (temperature) {
            front.temperatureAsked = true;
            ask(TemperatureProbeFrame(address));
        }
        if (!m.probed && wanted) {
            m.probed = true;
            ask(ProbeFrame(address));
        }
    }
    Pending &p = m_queue.front();
    bool waitingForPhase = false;
    if (!m_holdFrom)
        m_holdFrom = now;
    const std::int64_t at = EarliestSend(p, now, &waitingForPhase);
    if (now < at)
        return;
    if (waitingForPhase)
        ModelOf(StationOf(p.req.frame)).phaseWaited = true;
    m_holdFrom.reset();
    m_settleFrom.reset();
    Pending out = std::move(m_queue.front());
    m_queue.pop_front();
    ++out.attempts;
    int pairAt = -1;
    ByteFrame wire = GoesAsPair(out) ? PairOf(out.req.frame, &pairAt) : out.req.frame;
    m_host.OnWriting(Wrap(now + CharsMs(wire.size()) + WaitMsOf(out.req)));
    if (!m_host.Write(wire)) {
        static const ByteFrame none;
        if (!out.probe)
            m_host.OnEnded({out.id, out.req.tag, Outcome::NotSent, out.req.frame, none, out.attempts, 0});
        return;
    }
    ++m_stats.sent;
    m_inGuard = false;
    m_host.OnSent({out.id, out.req.tag, out.probe, out.attempts - 1, wire, Wrap(now)});
    Wait w;
    w.written = now;
    w.rxAtWrite = m_received;
    w.left = now + CharsMs(wire.size());
    w.deadline = w.left + WaitMsOf(out.req);
    w.ambiguous = pairAt < 0 && Ambiguous(wire);
    w.wire = std::move(wire);
    w.pairAt = pairAt;
    w.station = StationOf(out.req.frame);
    w.p = std::move(out);
    m_lineFreeAt = w.left;
    m_current = std::move(w);
}

} // namespace vn47p::link
