/*
 * Resolves where the module is reached and carries out the read, write, restart, reset and scan
 * commands over that port, turning each outcome into an exit status. A command checks its operands
 * first, then builds a Session, which resolves and opens the port, and sends requests through it.
 * Writes run in one loop that follows the module when a written value moves it to another address
 * or line setting, and that tracks how far each item got. A failed write to standard output raises
 * the same g_interrupted flag as a signal, so both unwind by one path and are told apart only when
 * the exit status is chosen.
 */
#include "Commands.h"
#include "Progress.h"

#include "Line.h"
#include "Session.h"

#include "BuildSettings.h"
#include "detect/cAutoComm.h"
#include "device/Device.h"
#include "platform/PortMap.h"
#include "platform/PortText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace vn47p::cli {

namespace {

// The COM number a device given by its path goes by, in a ports folder of this run's own.
constexpr int OwnPortNumber = 1;

// A ports folder of this run's own, in which a device given by its path gets a COM number:
// the serial layer opens ports by number, as the window does.
std::unique_ptr<QTemporaryDir> &OwnPortsDir() {
    // Created on first use and shared by later calls. QTemporaryDir deletes its folder when
    // destroyed, so keeping it static keeps the port entry in place until the process ends.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

} // namespace

// Names a port by number and by the device it leads to, so a link shows its target: a comN entry
// pointing at /dev/ttyUSB0 gives "COM1 (/dev/ttyUSB0)". canonicalFilePath is empty for a path that
// does not exist, and then the path is shown as it was given.
std::string PortLabel(int com, const std::string &path) {
    std::string shown = path;
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    if (!canonical.isEmpty())
        shown = canonical.toStdString();
    return "COM" + std::to_string(com) + " (" + shown + ")";
}

// Tries a network URL, then a device path, then a COM number, and fills port for the serial layer,
// which knows ports only by number. Returns ExitDone or the status to end with, the message
// already printed. Nothing is opened here, so a device that is not plugged in yet can still
// resolve.
int ResolvePort(const Invocation &inv, PortName &port) {
    if (IsNetworkDevice(inv.device)) {
        const NetworkUrl url = ParseNetworkUrl(inv.device);
        if (url.error != NetworkUrlError::None)
            return UsageError("--device " + Quote(inv.device) + " is no network port: " +
                              BadUrlReason(url.error, {}, Words::English) +
                              "; write tcp://HOST:PORT or modbus-tcp://HOST:PORT, PORT from 1 to 65535");
        // Set before the entry is made, because the failure message below names the port by where.
        port.path = port.where = url.address.url;
        port.network = true;
        // The serial layer reaches a network port through a ports-folder entry holding its URL.
        auto &dir = OwnPortsDir();
        if (!dir)
            dir = std::make_unique<QTemporaryDir>();
        const QString entry = QDir(dir->path()).filePath(portEntryName(OwnPortNumber));
        // Clears whatever an earlier call left under this name. Opening a link for writing would
        // follow it and write the URL into its target.
        QFile::remove(entry);
        QFile f(entry);
        const QByteArray text = QByteArray::fromStdString(url.address.url) + '\n';
        // Flushed and checked: an entry cut short on a full disk would read as a bad URL.
        if (!dir->isValid() || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.flush()) {
            Complain("cannot open " + port.where + ": no folder for its port entry in the temporary folder");
            return ExitPort;
        }
        f.close();
        // Set only once the entry is complete. From here on the lookup of port entries in this
        // process goes to the run's own folder, where OwnPortNumber leads to the device asked for.
        qputenv("VN47P_PORTS_DIR", QFile::encodeName(dir->path()));
        port.number = OwnPortNumber;
        return ExitDone;
    }
    if (!inv.device.empty()) {
        // Where the system names its ports itself (COM3 on Windows), the name is its number.
        if (const std::optional<int> n = PortNumberOfDevice(QString::fromStdString(inv.device))) {
            // Zero stands for a name that is no COMn on a system that names its ports itself. No
            // link could help there, so it ends with the forms that do work.
            if (*n == 0) {
                Complain("cannot open " + inv.device + ": name a port as COMn (or give its number with --com), or a "
                         "network port as tcp://HOST:PORT or modbus-tcp://HOST:PORT");
                return ExitPort;
            }
            port.number = *n;
            port.path = devicePathForPort(*n).toStdString();
            port.where = PortLabel(*n, port.path);
            return ExitDone;
        }
        port.path = port.where = inv.device;
        auto &dir = OwnPortsDir();
        if (!dir)
            dir = std::make_unique<QTemporaryDir>();
        const QString entry = QDir(dir->path()).filePath(QStringLiteral("com%1").arg(OwnPortNumber));
        // QFile::link does not replace an existing file, so an old entry has to go first. The link
        // below holds the absolute path, since a relative one would be looked up from the
        // temporary folder and not from where the user typed it.
        QFile::remove(entry);
        // A link, not the resolved device: one that leads nowhere yet is a device not there yet.
        if (!dir->isValid() || !QFile::link(QFileInfo(QString::fromStdString(inv.device)).absoluteFilePath(), entry)) {
            Complain("cannot open " + port.where + ": no folder for its port entry in the temporary folder");
            return ExitPort;
        }
        qputenv("VN47P_PORTS_DIR", QFile::encodeName(dir->path()));
        port.number = OwnPortNumber;
        return ExitDone;
    }
    // Reached only with an empty device, so inv.com must hold a number here; dereferencing it
    // unset would be undefined. The parsed command line has to guarantee one of the two.
    port.number = *inv.com;
    if (const PortEntry entry = portEntryFor(*inv.com); entry.kind == PortEntry::Kind::Network) {
        port.path = entry.address.url;
        port.where = "COM" + std::to_string(*inv.com) + " (" + entry.address.url + ")";
        port.network = true;
        // Tests whether a line option was typed, not its value: --baud 9600 is refused although it
        // equals the default, while the untouched defaults pass.
        if (inv.lineGiven) {
            UsageError(port.where + " is a network port: its device server or gateway owns the line settings, so "
                       "--baud, --parity and --stop cannot be given");
            return ExitUsage;
        }
        return ExitDone;
    }
    port.path = devicePathForPort(*inv.com).toStdString();
    // An empty path means the number maps to no device, which is told apart from a device that is
    // mapped but absent: the latter gets through here and shows up when the port is opened.
    if (port.path.empty()) {
        Complain("COM" + std::to_string(*inv.com) + " has no device: map it with an entry com" +
                 std::to_string(*inv.com) + " in " + portsDirectory().toStdString());
        return ExitPort;
    }
    port.where = PortLabel(*inv.com, port.path);
    return ExitDone;
}

void Complain(const std::string &message) {
    std::fprintf(stderr, "vn47p-cli: %s\n", message.c_str());
    std::fflush(stderr);
}

namespace {
// Set by the first write that fails and not cleared afterwards. It silences later output and
// decides in Interrupted which status the run ends with.
bool g_outputFailed = false;
}

bool OutputFailed() { return g_outputFailed; }

// Writes and flushes in one go, so a full disk or closed pipe shows at the write that hit it and
// not at exit. After the first failure it returns false without trying again, which keeps the
// complaint to a single line.
bool Out(const std::string &text) {
    if (g_outputFailed)
        return false;
    // Cleared so that a short write which sets no errno is reported as "write failed" and not with
    // the text of some earlier, unrelated error.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return true;
    // Saved at once, since the library calls that follow may change errno before the message is
    // built.
    const int why = errno;
    g_outputFailed = true;
    // What is left in the buffer would only fail again at exit.
    std::clearerr(stdout);
    Complain("cannot write to standard output: " + std::string(why ? std::strerror(why) : "write failed"));
    // Every wait of the line ends as it does on a signal, and the port is let go of properly;
    // a wait under way (a sink of frames writes while its wait runs) ends with its event loop.
    g_interrupted = 1;
    if (QCoreApplication::instance())
        QCoreApplication::exit(ExitOutput);
    return false;
}

// Chooses the status for a wait that g_interrupted ended. Out raises that flag too, and has then
// already said why, so an output failure returns ExitOutput without a second message; otherwise it
// was a signal.
int Interrupted() {
    if (g_outputFailed)
        return ExitOutput;
    Complain("interrupted");
    return ExitInterrupted;
}

namespace {
std::string g_usageCommand;
}

// A command without a help text of its own is stored as empty, so that UsageError points at the
// general --help and not at a page that would have nothing to print.
void SetUsageCommand(const std::string &command) { g_usageCommand = CommandHelp(command).empty() ? "" : command; }

// Prints the message and a hint, and returns ExitUsage so that callers can write return
// UsageError(...). With "read" stored, the hint is "Try 'vn47p-cli read --help'."
int UsageError(const std::string &message) {
    Complain(message);
    // The command's own help says what it takes, and points at the general help for the rest.
    const std::string help = g_usageCommand.empty() ? "--help" : g_usageCommand + " --help";
    std::fputs(("Try 'vn47p-cli " + help + "'.\n").c_str(), stderr);
    return ExitUsage;
}

// An explicit --timeout is taken as it is. Otherwise the wait grows as the line gets slower: 30
// characters of 10 bits at 9600 bit/s take about 31 ms, which makes some 1031 ms in all.
int ReplyWaitMs(const Invocation &inv, const LineSettings &line) {
    if (inv.timeoutMs)
        return *inv.timeoutMs;
    return 1000 + CharsMs(line, 30);
}

// Looks up every name before a session exists, so a misspelt or repeated one ends the run with
// nothing sent. The values are collected by register in one map, from which both the text and the
// JSON output are made.
int RunRead(const Invocation &inv) {
    std::vector<const Setting *> wanted;
    for (const std::string &name : inv.operands) {
        const Setting *s = dev::FindNamedSetting(name);
        if (!s)
            return UsageError("unknown setting " + Quote(name) + "; the settings are " + dev::NamedSettingList());
        if (std::find(wanted.begin(), wanted.end(), s) != wanted.end())
            return UsageError(name + " is given twice");
        wanted.push_back(s);
    }
    // No operands means all settings, in the order of the table. The pointers refer into that
    // table, and comparing them is what finds a name given twice.
    if (wanted.empty())
        for (const Setting &s : dev::NamedSettings())
            wanted.push_back(&s);

    Session session(inv);
    if (int rc = session.Start(); rc != ExitDone)
        return rc;
    // Printed in the order asked for, each as soon as it and those before it are read.
    std::size_t printed = 0;
    device::RegisterValues values;
    // Prints as far as the values reach without a gap, and printed remembers the place between
    // calls. If the third setting asked for arrives first, nothing is printed until the first two
    // are there. With --json it does nothing, as the object is printed whole at the end.
    const auto print = [&] {
        for (; !inv.json && printed < wanted.size() && values.count(wanted[printed]->reg); ++printed)
            Print(std::string(wanted[printed]->name) + ": " +
                  dev::ShowNamed(*wanted[printed], values[wanted[printed]->reg]).text);
    };
    const int rc = session.ReadSettings(wanted, values, print);
    // A setting the module refuses alone leaves the others read: they are printed, it is not.
    if (rc != ExitDone && rc != ExitRefused)
        return rc;
    // The callback above stops for good at a setting that was refused. This pass starts from there
    // and steps over the gaps: of three settings with the second refused, the callback printed
    // one, and this skips the second and prints the third.
    for (; !inv.json && printed < wanted.size(); ++printed)
        if (values.count(wanted[printed]->reg))
            Print(std::string(wanted[printed]->name) + ": " +
                  dev::ShowNamed(*wanted[printed], values[wanted[printed]->reg]).text);
    std::vector<std::pair<std::string, std::string>> json;
    for (const Setting *s : wanted) {
        // A refused setting keeps its key with null, so the object has the same keys whether or
        // not the module gave every value.
        if (!values.count(s->reg)) {
            json.emplace_back(s->name, "null");
            continue;
        }
        const dev::ShownValue shown = dev::ShowNamed(*s, values[s->reg]);
        json.emplace_back(s->name, shown.json);
        // Added right after the temperature and only when its value carries the error mark;
        // without one the key is left out, not written as false.
        if (shown.errorMark && s->reg == dev::RegTemperature)
            json.emplace_back("sensor_error", "true");
    }
    if (inv.json)
        Print(JsonObject(json));
    // Still ExitRefused when a setting was refused, although the other values have been printed.
    return rc;
}

namespace {

// A write whose request went out but got no clear answer may have been taken.
Fate FateOfFailedWrite(const Exchanged &x) {
    // An exception reply means the module did not take the value, and a matching echo means it
    // did. In all other cases the number of attempts decides: with none, no request left the PC
    // and nothing can have changed; with one or more, the module may have acted even though its
    // answer was lost or spoiled.
    switch (x.kind) {
    case Exchanged::Kind::Refused: return Fate::NotWritten;
    case Exchanged::Kind::Reply: return Fate::Written;
    default: return x.attempts > 0 ? Fate::Perhaps : Fate::NotWritten;
    }
}

// Where the module answers after the echo of a write that changes how it is reached: at the
// new address or line settings.
void ApplyReach(const Setting &s, std::uint16_t value, LineSettings &line, int &address) {
    // Registers not listed leave line and address untouched. The caller compares both with the
    // session's current ones, so a plain setting counts as no move.
    switch (s.reg) {
    case dev::RegAddress:
        address = value;
        break;
    case dev::RegBaud:
        // The register holds an index into the baud list, not a rate. An index past the end leaves
        // the rate as it was, since at() must not be called out of range.
        if (value < dev::BaudItems().size())
            line.baud = dev::BaudItems().at(value).toInt();
        break;
    case dev::RegParity:
        line.parity = value == 1 ? Parity::Odd : value == 2 ? Parity::Even : Parity::None;
        break;
    case dev::RegStopBits:
        line.stopBits = value == 2 ? 2 : 1;
        break;
    default:
        break;
    }
}

// Groups the items by fate in a fixed order and leaves out empty groups. Items never reached count
// as not written: a=1 Written, b=2 Pending and c=3 NotWritten give "written: a=1; not written:
// b=2, c=3".
std::string Summary(const std::vector<std::pair<std::string, Fate>> &items) {
    const std::pair<Fate, const char *> groups[] = {{Fate::Written, "written"},
                                                    {Fate::NotReadBack, "written, not read back"},
                                                    {Fate::Perhaps, "perhaps written"},
                                                    {Fate::NotWritten, "not written"}};
    std::string t;
    for (const auto &[fate, label] : groups) {
        std::string names;
        for (const auto &[name, f] : items)
            if (f == fate || (fate == Fate::NotWritten && f == Fate::Pending))
                names += (names.empty() ? "" : ", ") + name;
        if (!names.empty())
            t += (t.empty() ? "" : "; ") + std::string(label) + ": " + names;
    }
    return t;
}

} // namespace

// Parses and checks every operand before it touches the port, so one bad value means nothing is
// written. Then come resolving, confirming and opening, in that order: whether the port is a
// network one is known after resolving, and a refusal there must come before anything is sent.
int RunWrite(const Invocation &inv) {
    struct Item {
        const Setting *setting;
        std::uint16_t value;
    };
    std::vector<Item> plain, reach;
    for (const std::string &op : inv.operands) {
        // Splits at the first equals sign; any later one belongs to the value and is left to the
        // value's parser to judge.
        const std::size_t eq = op.find('=');
        if (eq == std::string::npos)
            return UsageError(Quote(op) + " is not NAME=VALUE");
        const std::string name = op.substr(0, eq);
        const Setting *s = dev::FindNamedSetting(name);
        if (!s)
            return UsageError("unknown setting " + Quote(name) + "; the settings are " + dev::NamedSettingList());
        if (!s->writable)
            return UsageError(name + " cannot be written: it is read only");
        // Both lists are searched, as a setting lands in one or the other depending on whether
        // writing it changes how the module is reached.
        const auto seen = [s](const Item &i) { return i.setting == s; };
        if (std::any_of(plain.begin(), plain.end(), seen) || std::any_of(reach.begin(), reach.end(), seen))
            return UsageError(name + " is given twice");
        const std::string text = op.substr(eq + 1);
        const dev::ParsedValue v = dev::ParseNamedWrite(*s, text);
        if (!v.value)
            return UsageError(Refusal(*s, text, v));
        (dev::ChangesReach(*s) ? reach : plain).push_back({s, *v.value});
    }
    // The module answers at a new address or line setting from its echo on, so those go last,
    // the address before the line settings, each read back where the module now answers.
    std::sort(reach.begin(), reach.end(), [](const Item &a, const Item &b) {
        // The rank is the setting's position in the table, found by comparing addresses. The order
        // in which these writes are sent therefore follows the table, and moving rows there
        // changes it.
        auto rank = [](const Setting *s) {
            return static_cast<int>(std::find_if(dev::NamedSettings().begin(), dev::NamedSettings().end(),
                                                 [s](const Setting &x) { return &x == s; }) -
                                    dev::NamedSettings().begin());
        };
        return rank(a.setting) < rank(b.setting);
    });
    std::vector<WriteItem> items;
    for (const Item &i : plain)
        items.push_back({i.setting, i.value});
    for (const Item &i : reach)
        items.push_back({i.setting, i.value});

    Session session(inv);
    if (int rc = session.Resolve(); rc != ExitDone)
        return rc;
    if (int rc = ConfirmLineWrites(session, items); rc != ExitDone)
        return rc;
    if (int rc = session.Open(); rc != ExitDone)
        return rc;
    return WriteAndReadBack(session, items);
}

// Guards against cutting the module off behind a network port: the session can change a local
// serial port to follow the module, but not the far server's line. Only baud and parity items
// count. Without --yes it returns ExitUnconfirmed, and the caller must then write nothing; with
// it, the same text becomes a warning.
int ConfirmLineWrites(const Session &session, const std::vector<WriteItem> &items) {
    if (!session.network())
        return ExitDone;
    std::string line;
    for (const WriteItem &item : items)
        if (item.setting->reg == dev::RegBaud || item.setting->reg == dev::RegParity)
            line += (line.empty() ? "" : ", ") + std::string(item.setting->name) + "=" +
                    dev::ShowNamed(*item.setting, item.value).text;
    if (line.empty())
        return ExitDone;
    const std::string server = session.ModbusTcp() ? "gateway" : "device server";
    const std::string why = line + " through " + session.where() + ": the " + server +
                            "'s side of the line stays as it is, so contact with the module is lost until the " +
                            server + " is set the same";
    if (session.invocation().yes) {
        Complain("warning: " + why);
        return ExitDone;
    }
    session.Tell(why + "; nothing written (give --yes to write it all the same)");
    return ExitUnconfirmed;
}

namespace {

// A signal asked the run to end: a read back then waits no longer than a slow module takes,
// not for a --timeout made endless.
constexpr int ReadBackAfterSignalMs = 3000;

// After a signal: the value of s, read once where the module answers now. The request under
// way is waited out first, and the port opened afresh. Unset when nothing answered.
std::optional<std::uint16_t> ReadBackAfterSignal(Session &session, const Setting &s) {
    // Here the flag was raised by a failed write to standard output, not by a signal, and a value
    // read back could no longer be printed.
    if (OutputFailed())
        return std::nullopt;
    Complain("reading " + std::string(s.name) + " back to see whether it was written (a second signal ends at once)");
    session.Close();
    std::optional<std::uint16_t> back;
    // Lowered for this one exchange, since a raised flag would end its wait at once. It is raised
    // again below whatever the outcome, so that the rest of the run still winds down.
    g_interrupted = 0;
    SioPortInfo why;
    if (session.TryOpen(why)) {
        const LineSettings &line = session.settings();
        // The shorter of the two waits: --timeout 600000 is cut to 3000 ms, while the default of
        // about 1031 ms at 9600 bit/s stays.
        const int waitMs = std::min(ReplyWaitMs(session.invocation(), line), ReadBackAfterSignalMs);
        const Exchanged &x = session.Exchange(ReadRequest(session.address(), s.reg), waitMs, 0);
        // In a Modbus read reply the value follows the address, the function code and the byte
        // count, so it starts at byte 3.
        if (x.kind == Exchanged::Kind::Reply)
            back = Word(x.frame, 3);
    }
    g_interrupted = 1;
    return back;
}

} // namespace

// Writes the items in the order given, reading each back before the next, and stops at the first
// failure. The session must be open. If given, after receives each value read back, and fatesOut
// is resized to the items and filled on every return, with those never reached as NotWritten.
int WriteAndReadBack(Session &session, const std::vector<WriteItem> &items, device::RegisterValues *after,
                     std::vector<Fate> *fatesOut) {
    std::vector<std::pair<std::string, Fate>> fates;
    for (const WriteItem &item : items)
        fates.emplace_back(std::string(item.setting->name) + "=" + dev::ShowNamed(*item.setting, item.value).text, Fate::Pending);
    // Each return goes through here, directly or by way of stop, so the caller's list is filled
    // however the run ends and does not show Pending.
    const auto told = [&](int rc) {
        if (fatesOut)
            for (std::size_t k = 0; k < fates.size(); ++k)
                (*fatesOut)[k] = fates[k].second == Fate::Pending ? Fate::NotWritten : fates[k].second;
        return rc;
    };
    if (fatesOut)
        fatesOut->assign(items.size(), Fate::Pending);
    // Whether a setting read back holds what was written: printed as a write prints it, or said.
    const auto readBack = [&](std::size_t i, std::uint16_t back) {
        const Setting &s = *items[i].setting;
        // Stored before the comparison, so after holds what the module reports even when that
        // differs from what was written.
        if (after)
            (*after)[s.reg] = back;
        if (back != items[i].value) {
            fates[i].second = Fate::NotWritten;
            session.Tell(std::string(s.name) + ": read back " + dev::ShowNamed(s, back).text + " after writing " +
                         dev::ShowNamed(s, items[i].value).text);
            return false;
        }
        fates[i].second = Fate::Written;
        Print(std::string(s.name) + ": " + dev::ShowNamed(s, back).text);
        return true;
    };
    // A run that stops early says what it did; a single setting's failure says it all.
    std::optional<std::size_t> under;  // the item whose write or read back was under way
    bool readable = false;              // and the module answers where the session is now
    // Common exit for every failure. After a signal it first tries to settle the item in doubt by
    // reading it back, but only if the module's whereabouts are known; the status stays
    // ExitInterrupted even if that read confirms the write. With a single item the failure's own
    // message is enough, so no summary follows.
    const auto stop = [&](int rc) {
        if (rc == ExitInterrupted && under &&
            (fates[*under].second == Fate::Perhaps || fates[*under].second == Fate::NotReadBack) && readable)
            if (const std::optional<std::uint16_t> back = ReadBackAfterSignal(session, *items[*under].setting))
                readBack(*under, *back);
        if (items.size() > 1 || rc == ExitInterrupted)
            Complain(Summary(fates));
        return told(rc);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const WriteItem &item = items[i];
        const Setting &s = *item.setting;
        // Starts from where the session is now, not from the command line, so moves add up.
        // Writing address 5 and then a new baud rate sends the second write to station 5 at the
        // old rate, and reads it back from station 5 at the new one.
        LineSettings next = session.settings();
        int nextAddress = session.address();
        ApplyReach(s, item.value, next, nextAddress);
        // False when the value equals what is in use, such as writing address 1 to a module
        // reached at station 1. There is then no hint, and the module can be read back where it
        // is.
        const bool moves = next != session.settings() || nextAddress != session.address();
        const std::string hint =
            moves ? "the module may already answer at station " + std::to_string(nextAddress) + ", " + LineText(next)
                  : std::string();
        const auto show = [&s](std::uint16_t v) { return dev::ShowNamed(s, v).text; };
        under = i;
        // Perhaps taken, the write leaves the module where it was, or somewhere not yet known.
        readable = !moves;
        if (int rc = session.WriteRegister(s.name, s.reg, item.value, hint, show); rc != ExitDone) {
            fates[i].second = FateOfFailedWrite(session.Last());
            return stop(rc);
        }
        // The echo came, so the write was accepted, but only the read back proves it. If moving
        // the session or reading fails below, the item keeps this fate and the summary lists it as
        // "written, not read back".
        fates[i].second = Fate::NotReadBack;
        // Moves the session before the read back, because the module answers at the new address or
        // line settings from its echo on. Reading first would ask where it no longer listens.
        if (int rc = session.Reach(next, nextAddress); rc != ExitDone)
            return stop(rc);
        // Echoed, it answers where the session is now.
        readable = true;
        std::uint16_t back = 0;
        if (int rc = session.ReadRegister(s, back); rc != ExitDone)
            return stop(rc);
        if (!readBack(i, back))
            return stop(ExitRefused);
    }
    return told(ExitDone);
}

// The echo of the guard value is the only confirmation; unlike a setting, this write is not read
// back.
int RunRestart(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Start(); rc != ExitDone)
        return rc;
    if (int rc = session.WriteRegister("restart", dev::RegRestart, build::RestartGuard); rc != ExitDone)
        return rc;
    Print("restarted");
    return ExitDone;
}

// Repeats one reset request until the module echoes it or inv.waitMs is over. The port is only
// resolved beforehand and is opened inside the loop, since an adapter powered together with the
// module may not exist yet. No answer, a refusal and a missing or vanished device keep it going; a
// wrong echo, a signal or any other open error ends it.
int RunReset(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Resolve(); rc != ExitDone)
        return rc;
    Line &line = session.line();
    // Built once, for the address on the command line. The module must be addressed as it is set
    // now; address 1 holds only after the reset has worked.
    const ByteFrame request = WriteRequest(inv.address, dev::RegReset, build::ResetGuard);
    // Short attempts, so that one of them falls inside the two seconds after power-up.
    const int attemptMs = std::min(ReplyWaitMs(inv, inv.line), 200 + CharsMs(inv.line, 16));
    constexpr int PauseMs = 100;
    const link::Tick deadline = line.Now() + static_cast<link::Tick>(inv.waitMs);
    // The difference is read as a signed number, so it turns negative once the deadline has passed
    // and keeps the right sign if the tick counter wraps in between.
    const auto left = [&] { return static_cast<std::int32_t>(deadline - line.Now()); };
    const std::string waiting = "waiting up to " + SecondsText(inv.waitMs);
    std::optional<Exchanged> last;
    SioPortInfo openErr;
    bool told = false;
    for (;;) {
        const link::Tick started = line.Now();
        // Only a missing device is worth waiting for. Other failures end the run at once; a
        // missing one falls through to the pause and is tried again.
        if (!session.IsOpen() && !session.TryOpen(openErr) && !DeviceMissing(openErr))
            return session.OpenFailed(openErr);
        if (session.IsOpen()) {
            const Exchanged &x = session.Exchange(request, attemptMs, 0);
            switch (x.kind) {
            case Exchanged::Kind::Reply:
                Print("reset: the module is at station 1, 9600 bit/s, parity none, 1 stop bit");
                return ExitDone;
            case Exchanged::Kind::Mismatch:
                Complain("reset: the module echoed " + std::to_string(Word(x.frame, 4)) + ", not the reset value " +
                         std::to_string(build::ResetGuard));
                return ExitRefused;
            case Exchanged::Kind::Interrupted:
                return Interrupted();
            case Exchanged::Kind::PortFailed:
                // A module switched off with its USB adapter takes the port with it.
                session.Close();
                break;
            default:
                break;
            }
            // Keeps the latest outcome for the closing message. It stays unset if the port never
            // opened, and the open error is reported then.
            last = x;
        }
        // Checked after the attempt, so even a wait of zero gets one try.
        if (left() <= 0)
            break;
        // Said once, after the first attempt has failed, so a module that answers at once gives no
        // prompt to power it up.
        if (!told) {
            told = true;
            Complain(std::string(last && last->kind == Exchanged::Kind::Refused ? "the module refused the reset"
                                                                                 : "no answer yet") +
                     ": it takes the reset only within 2 s of power-up, so power it up now (" + waiting + ")");
        }
        // Spaces the attempts at least 100 ms apart, counted from their starts: one that took 30
        // ms is followed by 70 ms of pause, and one that took longer by none. The pause is also
        // cut to the time left, so it does not run past the deadline.
        const std::int32_t pause = PauseMs - static_cast<std::int32_t>(line.Now() - started);
        if (!line.Pause(std::max(0, std::min(pause, left()))))
            return Interrupted();
    }
    if (!last)
        return session.OpenFailed(openErr);
    return session.Fail("reset", *last, "the module takes the reset only within 2 s of power-up");
}

// Opens each mapped port at one rate after another, sends the probe and leaves the port at its
// first answer, so it reports at most one module per port. It uses a Line directly, as a Session
// is bound to the single port of its invocation. Finding nothing is ExitNoAnswer.
int RunScan(const Invocation &inv) {
    if (inv.bus)
        return RunScanBus(inv);
    // The window's detection probe: a broadcast read of the five registers from 0.
    const ByteFrame probe{0x00, FnRead, 0x00, 0x00, 0x00, 0x05};
    // The rates come from the window's own list. If that text did not parse, the list would be
    // empty and no port would be probed.
    const std::vector<std::int32_t> rates = initArr_Long(cAutoComm::BaudListText).value_or(std::vector<std::int32_t>{});
    struct Found {
        int port, baud, address;
    };
    std::vector<Found> found;
    Line line;
    Progress progress(StderrIsTerminal());
    const std::string range = "COM" + std::to_string(inv.firstPort) + "-COM" + std::to_string(inv.lastPort);
    for (int port = inv.firstPort; port <= inv.lastPort; ++port) {
        const std::string path = devicePathForPort(port).toStdString();
        // A number that maps to no device is skipped without a word; over a range of ports that is
        // the normal case.
        if (path.empty())
            continue;
        for (const int rate : rates) {
            if (g_interrupted) {
                progress.Clear();
                return Interrupted();
            }
            progress.Show("scan: COM" + std::to_string(port) + " at " + std::to_string(rate) + " bit/s, of " + range +
                          ", " + std::to_string(found.size()) + " found");
            // 56000 has no setting in the serial layer: only that rate is lost, as in the window.
            if (!dev::IsPcRate(rate))
                continue;
            LineSettings settings;
            settings.baud = rate;
            SioPortInfo why;
            if (!line.Open(port, settings, why)) {
                progress.Clear();
                // A device that is absent is passed over silently, while one that exists but
                // cannot be opened, for instance because it is in use, is named.
                if (!DeviceMissing(why))
                    Complain("cannot open " + PortLabel(port, path) + ": " + OpenFailureText(why));
                break;  // a port that does not open is left with its remaining rates
            }
            // The probe's six bytes are counted with the two of the checksum that RTU framing
            // adds, so the default wait is worked out for the eight characters really sent at this
            // rate.
            const int waitMs = inv.timeoutMs ? *inv.timeoutMs : cAutoComm::ReplyTimeoutMs(probe.size() + 2, rate);
            const Exchanged x = line.Exchange(probe, waitMs, RetriesFor(inv));
            line.Close();
            if (x.kind == Exchanged::Kind::Interrupted) {
                progress.Clear();
                return Interrupted();
            }
            // An exception reply counts as a find too, since only a module at this rate could have
            // sent it. The probe went to address 0, so the station's own address is taken from the
            // first byte of its answer.
            if (x.kind == Exchanged::Kind::Reply || x.kind == Exchanged::Kind::Refused) {
                progress.Clear();
                found.push_back({port, rate, x.frame[0]});
                if (!inv.json)
                    Print(PortLabel(port, path) + ": " + std::to_string(rate) + " bit/s, address " +
                          std::to_string(x.frame[0]));
                break;
            }
            // A port that stopped working is not tried at its remaining rates; the scan goes on
            // with the next one.
            if (x.kind == Exchanged::Kind::PortFailed)
                break;
        }
    }
    progress.Clear();
    // Printed even when nothing was found, so with --json the output is a valid array, "[]",
    // before the run ends with ExitNoAnswer.
    if (inv.json) {
        std::string t = "[";
        // The text starts as "[", so a length above 1 means an object is already there and a comma
        // is due.
        for (const Found &f : found)
            t += (t.size() > 1 ? ", " : "") + JsonObject({{"port", std::to_string(f.port)},
                                                          {"baud", std::to_string(f.baud)},
                                                          {"address", std::to_string(f.address)}});
        Print(t + "]");
    }
    if (found.empty()) {
        Complain("no module answered on COM" + std::to_string(inv.firstPort) +
                 (inv.lastPort != inv.firstPort ? "-COM" + std::to_string(inv.lastPort) : std::string()));
        return ExitNoAnswer;
    }
    return ExitDone;
}

// Builds the general help. The rates and the settings come from the tables the commands use, but
// defaults, ranges and exit statuses are written out as text, so a change to those constants has
// to be repeated here.
std::string HelpText() {
    std::string t =
        "Usage: vn47p-cli [--com N | --device PATH|URL] [--baud RATE] [--parity none|odd|even]\n"
        "                 [--stop 1|2] [--address A] [--timeout MS] [--retries N]\n"
        "                 COMMAND ...\n"
        "       vn47p-cli COMMAND --help | --version\n"
        "Reads and sets a VN47-P temperature transmitter over Modbus RTU.\n"
        "\n"
        "Commands:\n"
        "  read [SETTING ...] [--json]  read the settings named, or all of them\n"
        "  write NAME=VALUE ... [--yes] check every value, then write each and read it back;\n"
        "                               address, baud, parity and stop_bits go last; baud or\n"
        "                               parity through a network port only with --yes (the\n"
        "                               server's side of the line stays as it is)\n"
        "  apply FILE [--set NAME=VALUE ...] [--report FILE] [--yes]\n"
        "                               give the module the profile FILE (what read --json\n"
        "                               prints): each writable setting that differs is\n"
        "                               written and read back, as write does; --set\n"
        "                               overrides a value; --report appends a JSON line\n"
        "                               per run (time, port, hardware ID, before, after,\n"
        "                               the writes written, not read back, perhaps written\n"
        "                               and not written, result)\n"
        "  restart                      restart the module\n"
        "  reset [--wait S]             reset the module's line settings to 9600 bit/s,\n"
        "                               parity none, 1 stop bit and address 1; the module\n"
        "                               takes it within 2 s of power-up, so this retries\n"
        "                               until it answers or S seconds pass (default 10)\n"
        "  scan [--ports A-B] [--json]  look for modules on COMA-COMB (default 1-16) at the\n"
        "                               rates the window's detection tries (no line options)\n"
        "  scan --bus [--addresses A-B] [--wait MS] [--json]\n"
        "                               ask every address A-B (default 1-247) on the port,\n"
        "                               at its line settings, for its hardware ID; each\n"
        "                               waits the reply's line time and MS (default 50)\n"
        "  monitor [--seconds S]        print every frame on the line with a time stamp,\n"
        "                               until Ctrl+C or S seconds\n"
        "  log [--every S] [--seconds S] [--csv | --json]\n"
        "                               one line per temperature (time, degrees C, source):\n"
        "                               the module's automatic frames, and with --every a\n"
        "                               read every S seconds (0.2-3600); until Ctrl+C\n"
        "                               (exit 0) or --seconds; --csv as the window's CSV\n"
        "                               export, --json one object a line\n"
        "  diagnose [--seconds S] [--json]\n"
        "                               listen, then read, for S seconds (default 6), and\n"
        "                               report the line's health: per station its\n"
        "                               turnarounds, the period it really sends at against\n"
        "                               its register, its jitter and faults, with advice\n"
        "\n"
        "The port and the PC's side of the line:\n"
        "  --com N         COM N (1-100): the entry comN in $VN47P_PORTS_DIR (default\n"
        "                  $XDG_CONFIG_HOME/vn47p-debug/ports, where XDG_CONFIG_HOME\n"
        "                  defaults to ~/.config), else COM1-32 /dev/ttyS0-31,\n"
        "                  COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31\n"
        "  --device PATH   the serial device itself; or tcp://HOST:PORT (a serial device\n"
        "                  server, RTU frames over TCP) or modbus-tcp://HOST:PORT (a\n"
        "                  Modbus TCP gateway), where the line options are refused\n"
        "  --baud RATE     " + dev::PcRatesText() + " (default 9600)\n"
        "  --parity P      none (default), odd or even; always 8 data bits\n"
        "  --stop N        1 (default) or 2\n"
        "  --address A     the module's station address, 1-247 (default 1); 0, the\n"
        "                  broadcast address, only for read\n"
        "  --timeout MS    wait for a reply after the request has left, 10-600000 ms\n"
        "                  (default 1 s and 30 characters' time)\n"
        "  --retries N     ask again, up to N times (0-10, default 1; scan: 0), when a\n"
        "                  reply is missing or spoiled\n"
        "\n"
        "Settings (NAME; * can be written):\n";
    for (const Setting &s : dev::NamedSettings()) {
        std::string name = std::string("  ") + s.name + (s.writable ? " *" : "");
        // Pads the name, with its star if writable, to a column of 23 characters. resize would
        // also cut a longer one, so a new setting's name has to fit.
        name.resize(23, ' ');
        // A setting without a description is taken to be the baud rate. The check is needed in any
        // case, as a std::string must not be built from a null pointer.
        const std::string what = s.description ? s.description : "the module's line rate, one of the --baud rates";
        t += name + what + "\n";
    }
    t += "\n"
         "Automatic sending: the module's own temperature frames look like the reply to\n"
         "a read of one register. They are told apart by their period and phase; when\n"
         "a reply still cannot be told from them, the read ends with exit status 3.\n"
         "\n"
         "Exit status: 0 done; 1 bad usage or a value refused (nothing sent); 2 the port\n"
         "could not be opened, or stopped working; 3 no answer, a spoiled one, one\n"
         "that cannot be told from automatic frames, or a network connection that\n"
         "dropped; 4 the module refused (exception reply), or an echo or a value read\n"
         "back differs; 5 standard output or the report could not be written (a full\n"
         "disk, /dev/full, a closed pipe), said at the first failed write, which ends\n"
         "the run; 6 a baud rate or parity through a network port without --yes\n"
         "(nothing written); 130 interrupted (SIGINT, SIGTERM or SIGHUP), the port\n"
         "closed, a write under way read back once where the module still answers.\n"
         "A write that stops midway says which settings were written and which not;\n"
         "monitor and log end with 0.\n";
    return t;
}

} // namespace vn47p::cli
