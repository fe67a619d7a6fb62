// scan --bus: every station address on one port at one line setting, asked in turn for its
// hardware ID, each given only the time its reply takes on the line and the module's turnaround.
#include "Commands.h"
#include "Line.h"
#include "Progress.h"
#include "Session.h"

#include <cstdio>
#include <map>
#include <optional>

namespace vn47p::cli {

namespace {

struct Station {
    int address;
    std::optional<std::uint16_t> hardwareId;  // unset when it refused the read
    std::uint32_t ms;
    std::string refusal;
};

std::string Modules(std::size_t n) { return std::to_string(n) + (n == 1 ? " module answered" : " modules answered"); }

// A Modbus TCP gateway answers for the line behind it: 0B when no station answered there, 0A
// when it has no path to a line at all. Neither is a module.
constexpr int GatewayPathUnavailable = 0x0A, GatewayTargetFailed = 0x0B;

// "3, 5-9, 12"
std::string AddressList(const std::vector<int> &addresses) {
    std::string t;
    for (std::size_t i = 0; i < addresses.size();) {
        std::size_t j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        t += (t.empty() ? "" : ", ") + std::to_string(addresses[i]) +
             (j > i ? "-" + std::to_string(addresses[j]) : std::string());
        i = j + 1;
    }
    return t;
}

// A fault that comes again at address after address (a gateway without a path to its line, a
// stream out of step, noise) is said at the first and summed up once at the end, not once per
// address.
class Faults {
public:
    void Say(int address, const std::string &what, Progress &progress) {
        std::vector<int> &at = m_at[what];
        if (at.empty()) {
            m_order.push_back(what);
            progress.Clear();
            Complain("address " + std::to_string(address) + ": " + what);
        }
        at.push_back(address);
    }
    void SumUp() const {
        for (const std::string &what : m_order) {
            const std::vector<int> &at = m_at.at(what);
            if (at.size() > 1)
                Complain(what + " also at address" + (at.size() > 2 ? "es " : " ") +
                         AddressList(std::vector<int>(at.begin() + 1, at.end())));
        }
    }

private:
    std::map<std::string, std::vector<int>> m_at;
    std::vector<std::string> m_order;
};

} // namespace

int RunScanBus(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Start(); rc != ExitDone)
        return rc;
    Line &line = session.line();
    // Asking each address about its automatic sending first would double the requests and give
    // every silent address the full wait; only a station seen sending on its own is asked, as
    // its frames look like the reply to the read of its hardware ID.
    line.SetProbing(link::Conversation::Probing::WhenSending);
    // After a wait that ran out the engine keeps the next request back for a late reply, longer
    // than a silent address is given. The next address is another station, whose reply a late
    // one cannot be taken for, so the scan lets that go, as long as no station sends on its own:
    // the engine must keep what it learnt of one that does.
    bool sending = false;
    line.Watch([&sending](const link::FrameInfo &f) { sending = sending || f.role == link::Role::Automatic; });
    // The reply to a read of one register: seven bytes.
    const int waitMs = (inv.timeoutMs ? *inv.timeoutMs : CharsMs(inv.line, 7) + inv.waitMs);
    const std::string range = std::to_string(inv.firstAddress) + "-" + std::to_string(inv.lastAddress);
    Progress progress(StderrIsTerminal());
    Faults faults;
    std::vector<Station> found;
    for (int address = inv.firstAddress; address <= inv.lastAddress; ++address) {
        progress.Show("scan --bus: address " + std::to_string(address) + " of " + range + ", " +
                      std::to_string(found.size()) + " found");
        const Exchanged &x = session.Exchange(ReadRequest(address, dev::RegHardwareId), waitMs, RetriesFor(inv));
        switch (x.kind) {
        case Exchanged::Kind::Reply:
            // A reply in the shape of the station's automatic frames is only taken by the engine
            // once two readings agree.
            found.push_back({address, Word(x.frame, 3), x.roundTripMs, {}});
            break;
        case Exchanged::Kind::Refused: {
            const int code = x.frame.size() > 2 ? x.frame[2] : 0;
            if (session.ModbusTcp() && code == GatewayPathUnavailable)
                faults.Say(address, "the gateway has no path to the line behind it: " + ExceptionText(code), progress);
            else if (!(session.ModbusTcp() && code == GatewayTargetFailed))  // nobody answered the gateway there
                found.push_back({address, std::nullopt, x.roundTripMs, ExceptionText(code)});
            break;
        }
        case Exchanged::Kind::Interrupted:
            progress.Clear();
            faults.SumUp();
            return Interrupted();
        case Exchanged::Kind::PortFailed:
            progress.Clear();
            faults.SumUp();
            return session.Fail("scan --bus", x);
        case Exchanged::Kind::Spoiled:
            // Two stations at one address, or a reply cut by noise: worth knowing, not an end.
            // Through a gateway: its answers make no MBAP frame, or come under other ids.
            if (session.ModbusTcp()) {
                const ByteFrame &noise = line.LastNoise();
                faults.Say(address, "the gateway's answer was no reply: " +
                                        MbapNoiseText(noise.data(), noise.size(), Words::English), progress);
            } else {
                faults.Say(address, "a reply that failed its CRC check", progress);
            }
            break;
        case Exchanged::Kind::CannotTell:
            faults.Say(address, "a reply that cannot be told from automatic frames", progress);
            break;
        case Exchanged::Kind::NoAnswer:
            if (!sending)
                line.Forget();
            break;
        default:
            break;
        }
        if (!inv.json && !found.empty() && found.back().address == address) {
            progress.Clear();
            const Station &s = found.back();
            Print("address " + std::to_string(s.address) + ": " +
                  (s.hardwareId ? "hardware ID " + std::to_string(*s.hardwareId) : "refused the read, " + s.refusal) +
                  ", " + std::to_string(s.ms) + " ms");
        }
    }
    progress.Clear();
    faults.SumUp();
    if (inv.json) {
        std::string t = "[";
        for (const Station &s : found)
            t += (t.size() > 1 ? ", " : "") +
                 JsonObject({{"address", std::to_string(s.address)},
                             {"hardware_id", s.hardwareId ? std::to_string(*s.hardwareId) : "null"},
                             {"ms", std::to_string(s.ms)}});
        Print(t + "]");
    }
    if (found.empty()) {
        // A network port's line settings are its server's, not these.
        Complain("no module answered at addresses " + range + " on " + session.where() +
                 (session.network() ? std::string() : " at " + LineText(inv.line)));
        return ExitNoAnswer;
    }
    if (!inv.json)
        Print(Modules(found.size()) + " at addresses " + range);
    return ExitDone;
}

} // namespace vn47p::cli
