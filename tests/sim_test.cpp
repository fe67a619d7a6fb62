// vn47p-sim driven over a real pseudo-terminal by libmodbus, an independent Modbus peer.
#include "BuildSettings.h"
#include "SimOptions.h"
#include "platform/PortMap.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Starts vn47p-sim as a child process, talks Modbus to it and compares the answers and the child's
// log with what its options ask for. SimProcess runs the child and gathers its output, Client,
// RawLine and TcpLine are the peers on the other end, and framesOf and the log helpers turn bytes
// and text into values. A test starts the simulator, waits for its listening line, opens the port,
// sends requests and then often looks for the matching log line after a mark. The SimOptions tests
// call parseOptions directly and mostly start no process.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The registers and values these tests use.
constexpr std::uint16_t RegTemperature = 0x0000, RegAddress = 0x0001, RegBaud = 0x0003, RegOffset = 0x0004,
                        RegModuleTemperature = 0x0005, RegSensorType = 0x0007, RegStopBits = 0x0008,
                        RegParity = 0x0009, RegAutoSend = 0x000A, RegInterval = 0x000B, RegProtocol = 0x000C,
                        RegHardwareId = 0x0021, RegRestart = 0x0025, RegReset = 0x0109;
constexpr int Patience = 10000; // ms; generous, for loaded machines

// The result is clamped at zero because poll() takes a negative time-out as "wait for ever". A
// deadline 250.7 ms away gives 250, and one that passed 5 ms ago gives 0, which makes poll() look
// once without blocking.
int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The simulator as a child process whose standard output and error we read line by line.
class SimProcess {
public:
    // A failed ASSERT leaves a test early, so the child is ended here and not by the test body.
    // stop() may have run already; it then finds pid_ and out_ at -1 and does nothing.
    ~SimProcess() { stop(); }

    // Standard output and error go into one pipe, so lines_ holds both in the order they were
    // written. True means only that the child was spawned, not that it is ready; startListening()
    // waits for that. One object serves one child: eof_, partial_ and lines_ are not reset here,
    // so a second run needs a second SimProcess.
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
        // The child has no use for the read end. With it closed there, the parent holds the end
        // that counts, and the child is not left as a reader of its own output.
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> argStore{VN47P_SIM_PATH};
        argStore.insert(argStore.end(), args.begin(), args.end());
        // These pointers lead into the strings of argStore, so that vector must be complete before
        // the first pointer is taken and must outlive the spawn call. Growing it afterwards could
        // move the strings and leave argv dangling. The environment below follows the same order
        // for the same reason.
        std::vector<char *> argv;
        for (auto &a : argStore)
            argv.push_back(a.data());
        // Both argv and envp end with a null pointer, which is how the new program finds the end
        // of each array.
        argv.push_back(nullptr);
        // getenv() takes the first of two equal names, so these override the inherited ones.
        std::vector<std::string> envStore(env);
        for (char **e = environ; *e; ++e)
            envStore.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn() returns the error number itself instead of setting errno, so rc is
        // compared with zero.
        const int rc = posix_spawn(&pid_, VN47P_SIM_PATH, &fa, nullptr, argv.data(), envp.data());
        // The parent's copy of the write end is closed next. While it stayed open, the pipe would
        // never report its end after the child's exit, and waitExit() would run into its time-out
        // each time.
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // Stored before rc is looked at, so that stop() closes the read end even when the spawn
        // failed.
        out_ = out[0];
        if (rc != 0) {
            // After a failed spawn the contents of pid_ are unspecified. Setting it to -1 keeps
            // signal() and stop() from sending a signal to some other process.
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Starts the simulator and waits for the line that says it listens.
    bool startListening(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        return start(args, env) && waitLine([](const std::string &l) { return l.rfind("vn47p-sim listening on ", 0) == 0; }, 0);
    }

    // Counts the lines read so far, not those the child has written. A line that still sits in the
    // pipe gets an index at or after the mark, so a search from a mark can find something logged
    // shortly before the mark was taken.
    std::size_t mark() const { return lines_.size(); }

    // The index of the first line from `from` on that satisfies pred, or nullopt at the time-out.
    std::optional<std::size_t> waitLine(const std::function<bool(const std::string &)> &pred, std::size_t from,
                                        int timeoutMs = Patience) {
        // One deadline covers the whole wait. Each read gets only what is left of it, so a child
        // that keeps logging other lines cannot stretch the time-out.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The index lives outside the inner loop, so each line is given to pred once, however many
        // reads it takes. Lines that were gathered earlier are looked at before anything is read,
        // which is why a time-out of 0 works on output that is already complete.
        for (std::size_t i = from;; ) {
            for (; i < lines_.size(); ++i)
                if (pred(lines_[i]))
                    return i;
            // A false result means time-out or end of output alike; both give nullopt. A true
            // result need not bring a whole line, and then the loop simply reads again.
            if (!readSome(remainingMs(end)))
                return std::nullopt;
        }
    }
    // Looks for the text anywhere in a line. The lambda may hold the text by reference because
    // waitLine() has finished with it before this call returns.
    std::optional<std::size_t> waitText(const std::string &text, std::size_t from, int timeoutMs = Patience) {
        return waitLine([&text](const std::string &l) { return l.find(text) != std::string::npos; }, from, timeoutMs);
    }

    // The reference is to the live vector. A later wait may append to it and move the strings, so
    // a line that is needed across a wait has to be copied or found again by its index.
    const std::vector<std::string> &lines() const { return lines_; }
    pid_t pid() const { return pid_; }

    // The guard matters because kill() gives pids of zero and below another meaning: 0 addresses
    // the caller's process group and -1 every process it may signal. pid_ is -1 before a start and
    // after the child was reaped.
    void signal(int sig) {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    // Waits for the end of its output, then reaps it; gives the wait status or -1.
    int waitExit(int timeoutMs = Patience) {
        // The output is read to its end before the child is reaped. That keeps the child from
        // blocking on a full pipe while it exits, and it leaves lines_ complete, so a caller can
        // search the output afterwards with a time-out of 0.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_ && readSome(remainingMs(end))) {
        }
        // Still no end of output means the time ran out, and pid_ at or below zero means there is
        // no child left to reap. Both give -1, and in the first case the child keeps running and
        // pid_ stays valid for stop().
        if (!eof_ || pid_ <= 0)
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        // Once reaped, the number is free for the kernel to give to another process, so it is
        // forgotten at once.
        pid_ = -1;
        return status;
    }

    // SIGCONT goes first because a test may have held the child with SIGSTOP; a stopped process
    // would not act on SIGTERM until it is continued. The child then has 5 seconds to end by
    // itself and remove what it made, and SIGKILL follows if it does not. A second call has no
    // effect.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            // waitExit() gives -1 for a child that is already reaped as well, so pid_ is checked
            // again before the kill.
            if (waitExit(5000) == -1 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
                // SIGKILL cannot be caught or held off, so a wait without a time-out is acceptable
                // here. It also clears away the zombie.
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

private:
    // True only when new bytes were added. False covers a time-out, the end of the output and a
    // process that was never started; eof_ tells the end from the other two, and waitExit() relies
    // on that.
    bool readSome(int timeoutMs) {
        if (out_ < 0 || eof_)
            return false;
        // poll() also wakes up when the writer hangs up, though only POLLIN is asked for. The read
        // that follows then returns 0, and that is how the end of the output is noticed.
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        // Reads cut the output at arbitrary places, so the text is gathered until a newline
        // completes it. Reading "a\nb" and then "c\n" gives the lines "a" and "bc". Text after the
        // last newline stays in partial_ and does not show up in lines().
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    // -1 stands for "no child": nothing started yet, a failed spawn, or a child that has been
    // reaped.
    pid_t pid_ = -1;
    int out_ = -1;
    // Set once and never cleared. After it readSome() refuses to read, and waitExit() may reap.
    bool eof_ = false;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A libmodbus RTU master on the simulator's port.
class Client {
public:
    // The line is opened without parity whatever the simulator is set to; the register map test
    // runs with even parity and still expects answers. ctx_ stays null when libmodbus rejects the
    // arguments, and connected_ stays false when the port cannot be opened, so connected() is to
    // be asked before the first request.
    Client(const std::string &path, int baud, int stopBits, int slave, int timeoutMs = 1000) {
        ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, stopBits);
        if (!ctx_)
            return;
        modbus_set_slave(ctx_, slave);
        connected_ = modbus_connect(ctx_) == 0;
        setTimeout(timeoutMs);
    }
    // Closing gives the port back, which the simulator can notice; several tests reset or leave
    // the scope of a Client for just that effect. modbus_free() releases the context only, so the
    // close has to come first.
    ~Client() {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    // A copy would close and free the same context twice.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }
    modbus_t *ctx() { return ctx_; }
    // For tests that poll or read the raw bytes themselves, beneath libmodbus, for instance to see
    // noise or to leave a frame unread.
    int fd() { return modbus_get_socket(ctx_); }

    // libmodbus takes seconds and microseconds apart, with the second part below one million. 1032
    // ms becomes 1 s and 32000 us, and 3000 ms becomes 3 s and 0 us.
    void setTimeout(int ms) { modbus_set_response_timeout(ctx_, ms / 1000, (ms % 1000) * 1000); }
    // Limits the pause between two bytes of one reply, while the response time-out limits the wait
    // for its beginning. Tests with replies sent in pieces set it above or below the gap between
    // the pieces.
    void setByteTimeout(int ms) { modbus_set_byte_timeout(ctx_, ms / 1000, (ms % 1000) * 1000); }

    // The value, or nullopt with the failure's errno in lastError.
    std::optional<std::uint16_t> read(std::uint16_t reg) {
        // The call returns the number of registers read, so only 1 is success. An exception reply,
        // a bad CRC and silence all return -1 and differ in errno.
        std::uint16_t v = 0;
        if (modbus_read_registers(ctx_, reg, 1, &v) == 1)
            return v;
        // Saved at once, since a later library call may change errno. It is not cleared by a
        // success, so it means something only right after a failure.
        lastError = errno;
        return std::nullopt;
    }
    bool write(std::uint16_t reg, std::uint16_t value) {
        if (modbus_write_register(ctx_, reg, value) == 1)
            return true;
        lastError = errno;
        return false;
    }

    // A request as given, with libmodbus adding the CRC.
    bool send(const Bytes &body) { return modbus_send_raw_request(ctx_, body.data(), static_cast<int>(body.size())) > 0; }
    // One frame for this client's station, its CRC checked by libmodbus; empty at the time-out.
    Bytes receive() {
        // Sized for the longest RTU frame, because libmodbus writes the whole frame here, address
        // and CRC included.
        std::uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx_, rsp);
        if (n <= 0) {
            lastError = errno;
            return {};
        }
        return Bytes(rsp, rsp + n);
    }
    // The reply to a request, passing over any frames sent unasked before it.
    Bytes exchange(const Bytes &body, int skip = 3) {
        // Frames are told apart by their function code. For a write, an automatic function-03
        // frame is passed over and 0x06 or 0x86 is taken. For a function-03 request an automatic
        // frame looks like the reply and is returned as such, so reads during automatic sending
        // need another way to recognise their answer.
        if (!send(body))
            return {};
        // With the default of 3, up to four frames are looked at. An empty one means that the
        // time-out has passed, and it is returned at once instead of waiting again.
        for (int i = 0; i <= skip; ++i) {
            Bytes f = receive();
            if (f.empty() || f[1] == body[1] || f[1] == (body[1] | 0x80))
                return f;
        }
        return {};
    }

    // The errno of the last call that failed; libmodbus adds its own codes such as EMBBADCRC to
    // the system's.
    int lastError = 0;

private:
    modbus_t *ctx_ = nullptr;
    bool connected_ = false;
};

// Builds a function-06 request of six bytes, high byte first, without the CRC. Station 1, register
// 0x0004 and value 0xFFF1 give 01 06 00 04 FF F1. A correct echo starts with the same six bytes,
// so tests compare the two directly.
Bytes writeRequest(int station, std::uint16_t reg, std::uint16_t value) {
    return {static_cast<std::uint8_t>(station), 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Steps by three characters: two digits and the one separator after them. "01 03" gives a byte at
// position 0 and one at position 3. Text that is no hexadecimal number makes std::stoi throw, so
// callers cut out the byte columns of a log line first.
Bytes hexBytes(const std::string &text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The Modbus CRC, low byte first as on the line.
Bytes sealed(Bytes body) {
    // The CRC starts with all bits set and takes each byte from its lowest bit up, which is why
    // the register shifts right and uses the mirrored polynomial 0xA001. The log test shows a
    // result: 01 03 00 21 00 01 is followed by D4 00.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : body) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

// Four bytes are the least a frame can have: station, function and two of CRC. The size is tested
// first because end() - 2 would lie before the beginning of a shorter vector. The check seals the
// body again and compares the whole.
bool crcOk(const Bytes &f) { return f.size() >= 4 && sealed(Bytes(f.begin(), f.end() - 2)) == f; }

// A stream of the module's frames (function-03 replies, echoes, exceptions) taken apart by
// their lengths; `whole` is false when a frame there is not one. A frame cut short at the end
// is left out.
struct Frames {
    std::vector<Bytes> list;
    bool whole = true;
};

// The bytes carry no timing, so a frame's end has to follow from its function code and length
// byte. Parsing stops at the first thing that does not fit, with the frames before it kept in the
// list. An incomplete frame at the end is no error, so a caller can tell "read more" (whole still
// true) from "give up" (whole false).
Frames framesOf(const Bytes &s) {
    Frames out;
    for (std::size_t at = 0; at + 2 <= s.size();) {
        const std::uint8_t fn = s[at + 1];
        std::size_t len = 0;
        if (fn == 0x03) {
            if (at + 3 > s.size())
                break;
            // Station, function and length byte before the data and two CRC bytes after it make
            // five. One register carries 2 data bytes, so its frame has 7; two registers give 9.
            len = 5u + s[at + 2];
        } else if (fn == 0x06) {
            // An echo has the length of the request it repeats: station, function, register, value
            // and CRC.
            len = 8;
        } else if (fn & 0x80) {
            // Station, function with its top bit set, exception code and CRC.
            len = 5;
        } else {
            // Any other function code leaves the length unknown, so there is no place from which
            // to go on.
            out.whole = false;
            break;
        }
        if (at + len > s.size())
            break;
        Bytes f(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + len));
        // A wrong CRC may also mean that the parser is out of step, for example after stray bytes.
        // Skipping ahead would be a guess, so the stream counts as broken from here.
        if (!crcOk(f)) {
            out.whole = false;
            break;
        }
        out.list.push_back(std::move(f));
        at += len;
    }
    return out;
}

// Picks the i-th register out of a function-03 reply, whose data starts at byte 3 with the high
// byte first. In 01 03 04 00 01 00 02, i = 1 takes bytes 5 and 6 and gives 2. The length is not
// checked, so the caller has to know that the frame holds that many registers.
std::uint16_t valueOf(const Bytes &f, std::size_t i = 0) { return static_cast<std::uint16_t>(f[3 + 2 * i] << 8 | f[4 + 2 * i]); }

// Our own raw end of the simulator's port, for what libmodbus would take for a reply.
class RawLine {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK lets poll() alone decide how long a read waits. The speed is part of the opening
    // because the module is expected to answer only at its own rate.
    RawLine(const std::string &path, speed_t speed) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode with 8 data bits and no parity. Without it the terminal layer would hold bytes
        // back until a newline, echo them, and treat some values as control characters, which
        // binary frames cannot survive.
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~RawLine() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawLine(const RawLine &) = delete;
    RawLine &operator=(const RawLine &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Takes the body without its CRC. The descriptor does not block, so a write can take fewer
    // bytes than offered; that counts as a failure, and the rest is not sent later.
    bool send(const Bytes &body) {
        const Bytes f = sealed(body);
        return ::write(fd_, f.data(), f.size()) == static_cast<ssize_t>(f.size());
    }
    // What arrives until `enough` is satisfied with it, or until the time-out.
    Bytes readUntil(const std::function<bool(const Bytes &)> &enough, int timeoutMs = Patience) {
        // `enough` is called on all bytes so far, the first time on none, so a predicate that
        // accepts an empty vector returns without reading. What came is returned after a time-out
        // too, and a last read may bring more than was needed, so callers check the size
        // themselves.
        Bytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!enough(got)) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, remainingMs(end)) <= 0)
                break;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // The predicate is never satisfied, so this takes the full time even on a silent line. Tests
    // use it to show that something does not come.
    Bytes readFor(int ms) {
        return readUntil([](const Bytes &) { return false; }, ms);
    }
    // What arrives, read by read with the moment of each, until `enough` is satisfied with
    // all of it together, or until the time-out.
    struct Piece {
        // Taken right after the read returned. The bounds of a piece are those of the reads here,
        // so two pieces the sender kept apart can arrive as one on a slow machine.
        Clock::time_point at;
        Bytes bytes;
    };
    std::vector<Piece> readPieces(const std::function<bool(const Bytes &)> &enough, int timeoutMs = Patience) {
        std::vector<Piece> pieces;
        Bytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!enough(got)) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, remainingMs(end)) <= 0)
                break;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                pieces.push_back({Clock::now(), Bytes(buf, buf + n)});
                got.insert(got.end(), buf, buf + n);
            }
        }
        return pieces;
    }
    // Parses everything received again after each read until there are enough frames. It also ends
    // at the first broken frame, so a garbled stream fails a test at once and not after the whole
    // time-out. `count` is a minimum: one read can bring more frames than that, and nothing is
    // kept for the next call.
    std::vector<Bytes> readFrames(std::size_t count, int timeoutMs = Patience) {
        return framesOf(readUntil([count](const Bytes &b) {
                   const Frames f = framesOf(b);
                   return !f.whole || f.list.size() >= count;
               }, timeoutMs)).list;
    }

private:
    int fd_ = -1;
};

// The time of day of a log line, in milliseconds.
std::optional<long> logTime(const std::string &line) {
    // The fields have fixed widths, so 01:02:03.004 becomes ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
    // 3723004. Text without such a beginning gives nullopt. It is a time of day, so only the
    // difference of two lines from the same day means anything.
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &sec, &ms) != 4)
        return std::nullopt;
    return ((h * 60L + m) * 60L + sec) * 1000L + ms;
}

// Where a symbolic link points; empty when path is no link.
std::string linkTarget(const std::string &path) {
    // readlink() does not add a terminating zero, so the string is built from the returned length.
    // A missing path and a plain file make it fail and give an empty string, just as the tests for
    // a user's own file expect.
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// lstat() looks at the link itself. With stat(), a link whose target has gone would count as
// missing, and a leftover entry would go unnoticed.
bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test a temporary folder of its own and a link in it under which the simulator offers
// its port. Tests that need other processes or links create them in the same folder, so runs side
// by side do not meet.
class SimTest : public ::testing::Test {
public:
    // Public because the check functions in the parameter tables are not members of the fixture
    // and could not reach link_.
    const std::string &linkPath() const { return link_; }

protected:
    void SetUp() override {
        // mkdtemp() replaces the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vn47p-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        link_ = dir_ + "/port";
    }
    void TearDown() override {
        // The child has to end before its folder goes, or it would lose its link while still
        // serving it. The folder is then removed whole, with whatever a killed simulator has left
        // behind.
        sim_.stop();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Puts --link in front of the test's own options. A failed ASSERT leaves only this helper, not
    // the test that called it, so the test's next calls run against a simulator that is not there
    // and fail in turn.
    void startSim(std::vector<std::string> args) {
        args.insert(args.begin(), {"--link", link_});
        ASSERT_TRUE(sim_.startListening(args)) << "the simulator did not say it listens";
    }
    // The defaults match a simulator started without line options: 9600 baud, one stop bit,
    // station 1. Tests that expect silence pass a shorter time-out, since each unanswered request
    // costs all of it. A failed open is reported, but the object is still returned.
    std::unique_ptr<Client> client(int baud = 9600, int stop = 1, int slave = 1, int timeoutMs = 1000) {
        auto c = std::make_unique<Client>(link_, baud, stop, slave, timeoutMs);
        EXPECT_TRUE(c->connected()) << "cannot open " << link_;
        return c;
    }

    SimProcess sim_;
    std::string dir_;
    std::string link_;
};

// ---- the register map ----------------------------------------------------------------------

struct ReadCase {
    std::uint16_t reg;
    int lo, hi; // the value, or the range a live value must lie in
};

TEST_F(SimTest, EveryRegisterOfTheMapReadsAsTheModuleIsSet) {
    // The settings are chosen away from the defaults, so a register that ignored its option would
    // show up. The registers hold codes: 19200 baud reads as 6 and even parity as 2.
    startSim({"--address", "7", "--baud", "19200", "--stop", "2", "--parity", "even", "--id", "4660"});
    auto c = client(19200, 2, 7);
    const ReadCase cases[] = {
        {RegTemperature, 150, 350},      {RegAddress, 7, 7},     {RegBaud, 6, 6},       {RegOffset, 0, 0},
        {RegModuleTemperature, 250, 350}, {RegSensorType, 0, 0},  {RegStopBits, 2, 2},   {RegParity, 2, 2},
        {RegAutoSend, 0, 0},             {RegInterval, 10, 10},  {RegProtocol, 0, 0},   {RegHardwareId, 4660, 4660},
    };
    // Temperatures are in tenths of a degree, so 150 to 350 means 15.0 to 35.0. Values are
    // compared as signed numbers because a temperature or an offset can be negative; fixed
    // registers have the same number as both limits.
    for (const auto &k : cases) {
        const auto v = c->read(k.reg);
        ASSERT_TRUE(v) << "register " << k.reg << ": " << modbus_strerror(c->lastError);
        EXPECT_GE(static_cast<std::int16_t>(*v), k.lo) << "register " << k.reg;
        EXPECT_LE(static_cast<std::int16_t>(*v), k.hi) << "register " << k.reg;
    }
    // The detection probe's block of five from 0x0000.
    std::uint16_t block[5] = {};
    // The index into the block is the register address. Address 2 has no constant of its own and
    // is not in the table above; here it has to be readable as part of the block and give 0.
    ASSERT_EQ(modbus_read_registers(c->ctx(), 0, 5, block), 5) << modbus_strerror(errno);
    EXPECT_GE(block[0], 150);
    EXPECT_LE(block[0], 350);
    EXPECT_EQ(block[1], 7);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3], 6);
    EXPECT_EQ(block[4], 0);
}

TEST_F(SimTest, HardwareIdIsRandomWithoutTheOption) {
    // Two starts agree by chance once in 65536.
    std::vector<std::uint16_t> ids;
    // p is local to the loop body, so the first simulator has ended before the second starts. The
    // two links differ all the same, so nothing of the first run can be taken for the second.
    for (const char *name : {"/a", "/b"}) {
        SimProcess p;
        const std::string path = dir_ + name;
        ASSERT_TRUE(p.startListening({"--link", path}));
        Client c(path, 9600, 1, 1);
        const auto id = c.read(RegHardwareId);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    EXPECT_NE(ids[0], ids[1]);
}

struct WriteCase {
    std::uint16_t reg, value;
};

// Uses exchange() and not Client::write() because the bytes of the echo are compared, not just the
// success of the call. None of the writes in the table may change how the station is reached;
// those that do have a test of their own, SimLineWriteTest.
TEST_F(SimTest, WritesAreEchoedAndReadBack) {
    startSim({});
    auto c = client();
    const WriteCase cases[] = {
        {RegOffset, 0xFFF1}, {RegOffset, 127}, {RegSensorType, 1}, {RegInterval, 300}, {RegProtocol, 1},
        {RegParity, 1},      {RegParity, 2},   {RegAutoSend, 0},   {RegOffset, 0},
    };
    for (const auto &k : cases) {
        const Bytes req = writeRequest(1, k.reg, k.value);
        const Bytes echo = c->exchange(req);
        ASSERT_EQ(echo.size(), 8u) << "register " << k.reg;
        // Only the first six bytes are compared, since the request was built without a CRC and
        // libmodbus has already checked the one in the echo.
        EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 6), req) << "register " << k.reg;
        // In the table 0xFFF1 is -15 as a signed number, an offset of -1.5 degrees. It has to read
        // back as the same 16 bits. The last row puts the offset back to 0.
        EXPECT_EQ(c->read(k.reg), k.value) << "register " << k.reg;
    }
}

// An offset of 100 is 10.0 degrees and has to move the next reading by as much. The tolerance of
// 0.3 degrees is for the model's own drift between the two reads.
TEST_F(SimTest, TheOffsetIsPartOfTheTemperature) {
    startSim({});
    auto c = client();
    const auto before = c->read(RegTemperature);
    ASSERT_TRUE(c->write(RegOffset, 100));
    const auto after = c->read(RegTemperature);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(static_cast<std::int16_t>(*after) - static_cast<std::int16_t>(*before), 100, 3);
}

struct ExceptionCase {
    const char *name;
    Bytes request; // without CRC
    int code;
};

class SimExceptionTest : public SimTest, public ::testing::WithParamInterface<ExceptionCase> {};

// The requests go out as raw bytes because some of them, such as a read of no registers, are ones
// a master library would refuse to build. An exception frame repeats the function with its top bit
// set: 0x03 comes back as 0x83.
TEST_P(SimExceptionTest, GetsTheStandardExceptionReply) {
    startSim({});
    auto c = client();
    const auto &k = GetParam();
    const Bytes rsp = c->exchange(k.request);
    ASSERT_EQ(rsp.size(), 5u) << "no exception reply";
    EXPECT_EQ(rsp[0], 1);
    EXPECT_EQ(rsp[1], k.request[1] | 0x80);
    EXPECT_EQ(rsp[2], k.code);
}

// The guards are split into bytes for the raw requests. The wrong-guard cases flip every bit of
// the high byte, so the result differs from the guard whatever its value is.
const std::uint8_t RestartHi = vn47p::build::RestartGuard >> 8, RestartLo = vn47p::build::RestartGuard & 0xFF;
const std::uint8_t ResetHi = vn47p::build::ResetGuard >> 8, ResetLo = vn47p::build::ResetGuard & 0xFF;

// Most cases sit just beyond a limit. An offset of 128 is one more than the largest, 127, and
// 0xFF7F is -129, one less than the smallest. ReadBlockOverAGap asks for seven registers from 0,
// which reaches 0x0006, the address ReadUnknownRegister expects to be refused. The case names
// become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimExceptionTest,
    ::testing::Values(
        ExceptionCase{"ReadUnknownRegister", {1, 3, 0x00, 0x06, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"ReadFarRegister", {1, 3, 0x01, 0x00, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"ReadRestartRegister", {1, 3, 0x00, 0x25, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"ReadBlockOverAGap", {1, 3, 0x00, 0x00, 0, 7}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"ReadNoRegisters", {1, 3, 0x00, 0x00, 0, 0}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"WriteTemperature", {1, 6, 0x00, 0x00, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"WriteHardwareId", {1, 6, 0x00, 0x21, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"WriteUnknownRegister", {1, 6, 0x00, 0x06, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        ExceptionCase{"Baud43000", {1, 6, 0x00, 0x03, 0, 8}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"BaudBeyondList", {1, 6, 0x00, 0x03, 0, 12}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"StopBitsBeyondList", {1, 6, 0x00, 0x08, 0, 3}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"ParityBeyondList", {1, 6, 0x00, 0x09, 0, 3}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"SensorTypeBeyondList", {1, 6, 0x00, 0x07, 0, 2}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"ProtocolNothingSelected", {1, 6, 0x00, 0x0C, 0, 0xFF}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"AutoSendTwo", {1, 6, 0x00, 0x0A, 0, 2}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"IntervalZero", {1, 6, 0x00, 0x0B, 0, 0}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"AddressZero", {1, 6, 0x00, 0x01, 0, 0}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"Address248", {1, 6, 0x00, 0x01, 0, 248}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"OffsetAbove12_7", {1, 6, 0x00, 0x04, 0, 128}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"OffsetBelowMinus12_8", {1, 6, 0x00, 0x04, 0xFF, 0x7F}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"RestartWrongGuard", {1, 6, 0x00, 0x25, static_cast<std::uint8_t>(RestartHi ^ 0xFF), RestartLo},
                      MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"ResetWrongGuard", {1, 6, 0x01, 0x09, static_cast<std::uint8_t>(ResetHi ^ 0xFF), ResetLo},
                      MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        ExceptionCase{"ReadInputRegisters", {1, 4, 0x00, 0x00, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        ExceptionCase{"WriteMultipleRegisters", {1, 0x10, 0x00, 0x0B, 0, 1, 2, 0, 5}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        ExceptionCase{"ReportServerId", {1, 0x11}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- station addresses ---------------------------------------------------------------------

struct StationCase {
    const char *name;
    Bytes request;
    bool answered;
};

class SimStationTest : public SimTest, public ::testing::WithParamInterface<StationCase> {};

// The request bytes carry the station they are meant for, while the client itself is set to 7.
// That lets one client send to the broadcast address and to strangers. Whoever was addressed, an
// answer has to name station 7 as its sender.
TEST_P(SimStationTest, AnswersItsOwnAddressAndBroadcastWithItsOwnAddress) {
    startSim({"--address", "7"});
    // 400 ms is far longer than a reply needs and keeps the cases that expect silence short.
    auto c = client(9600, 1, 7, 400);
    const auto &k = GetParam();
    const Bytes rsp = c->exchange(k.request);
    if (!k.answered) {
        EXPECT_TRUE(rsp.empty());
        return;
    }
    ASSERT_FALSE(rsp.empty()) << modbus_strerror(c->lastError);
    EXPECT_EQ(rsp[0], 7);
    EXPECT_EQ(rsp[1], k.request[1]);
    if (k.request[1] == 0x03) {
        // Byte 5 of the request is the low byte of the register count. Five registers make a reply
        // of 5 + 10 = 15 bytes, with 10 in its length byte.
        ASSERT_EQ(rsp.size(), 5u + 2u * k.request[5]);
        EXPECT_EQ(rsp[2], 2 * k.request[5]);
    } else {
        // Byte 0 is left out because the echo of a broadcast carries the station's own address
        // where the request had 0. The remaining five bytes have to be the same.
        EXPECT_EQ(Bytes(rsp.begin() + 1, rsp.begin() + 6), Bytes(k.request.begin() + 1, k.request.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stations, SimStationTest,
    ::testing::Values(StationCase{"BroadcastProbe", {0, 3, 0, 0, 0, 5}, true},
                      StationCase{"BroadcastRead", {0, 3, 0, 0x21, 0, 1}, true},
                      StationCase{"BroadcastWrite", {0, 6, 0, 0x0B, 0, 20}, true},
                      StationCase{"OwnAddress", {7, 3, 0, 1, 0, 1}, true},
                      StationCase{"OtherAddress", {1, 3, 0, 1, 0, 1}, false},
                      StationCase{"OtherAddressWrite", {9, 6, 0, 0x0B, 0, 20}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- several stations on one line ----------------------------------------------------------

struct BusCase {
    int station;
    std::optional<std::uint16_t> id; // nullopt: nobody answers
};

// One --id is counted up over the stations in the order of the list, so 3, 9 and 247 get 1000,
// 1001 and 1002. The addresses without an answer include neighbours of real ones, which catches a
// comparison that is off by one.
TEST_F(SimTest, SeveralStationsEachAnswerTheirOwnAddressWithTheirOwnRegisters) {
    startSim({"--address", "3,9,247", "--id", "1000"});
    const BusCase cases[] = {{3, 1000}, {9, 1001}, {247, 1002}, {1, std::nullopt}, {4, std::nullopt},
                             {246, std::nullopt}};
    for (const auto &k : cases) {
        auto c = client(9600, 1, k.station, 400);
        // Both sides are optional: silence has to match nullopt exactly, so an unexpected answer
        // fails just as a missing one does.
        EXPECT_EQ(c->read(RegHardwareId), k.id) << "station " << k.station;
        EXPECT_EQ(c->read(RegAddress), k.id ? std::optional<std::uint16_t>(k.station) : std::nullopt)
            << "station " << k.station;
    }
    // A write changes the station it is for and no other.
    auto nine = client(9600, 1, 9);
    // The other two stations are read afterwards with new clients. An offset of 50 on either of
    // them would mean that the stations share their registers.
    ASSERT_TRUE(nine->write(RegOffset, 50));
    EXPECT_EQ(nine->read(RegOffset), 50);
    EXPECT_EQ(client(9600, 1, 3)->read(RegOffset), 0);
    EXPECT_EQ(client(9600, 1, 247)->read(RegOffset), 0);
}

// A raw line is used so that whatever comes is collected and counted. A Modbus master would take
// the first reply and not say whether a second one followed.
TEST_F(SimTest, ABroadcastOnABusIsAnsweredByTheFirstStationAlone) {
    startSim({"--address", "5,6,7", "--id", "200"});
    RawLine line(linkPath(), B9600);
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line.send({0, 3, 0, 0x21, 0, 1}));
    // Long enough for all three replies, were there three.
    const std::vector<Bytes> frames = framesOf(line.readFor(1500)).list;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 5);
    EXPECT_EQ(valueOf(frames[0]), 200);
}

TEST_F(SimTest, StationsWithoutAnIdGetDistinctOnes) {
    // Eight is the largest number of stations the option accepts. Each ID is compared with those
    // gathered before it, so in the end each pair has been compared.
    startSim({"--address", "1,2,3,4,5,6,7,8"});
    std::vector<std::uint16_t> ids;
    for (int station = 1; station <= 8; ++station) {
        const auto id = client(9600, 1, station)->read(RegHardwareId);
        ASSERT_TRUE(id) << "station " << station;
        EXPECT_EQ(std::count(ids.begin(), ids.end(), *id), 0) << "station " << station;
        ids.push_back(*id);
    }
}

// Four frames in a row, one every 0.2 s, all have to come from station 4. If both stations sent, 8
// would show up among them.
TEST_F(SimTest, OnlyTheFirstStationSendsAutomatically) {
    startSim({"--address", "4,8", "--auto-send", "2"});
    RawLine line(linkPath(), B9600);
    ASSERT_TRUE(line.ok());
    const std::vector<Bytes> frames = line.readFrames(4);
    ASSERT_EQ(frames.size(), 4u);
    for (const auto &f : frames)
        EXPECT_EQ(f[0], 4);
}

// ---- a firmware that takes no block reads --------------------------------------------------

struct BlockCase {
    std::uint16_t reg, count;
    int exception; // 0: answered
};

// Exception 2 is "illegal data address". The block of two from register 0 is the telling case: its
// registers exist and are read as part of a block elsewhere, so only the option can be the reason
// for the refusal. A single register is read once more at the end to show that a refusal changes
// nothing.
TEST_F(SimTest, RefusingBlocksAnswersOnlySingleRegisterReads) {
    startSim({"--refuse-blocks", "--address", "2", "--id", "777"});
    auto c = client(9600, 1, 2);
    const BlockCase cases[] = {{RegTemperature, 1, 0}, {RegHardwareId, 1, 0}, {RegTemperature, 6, 2},
                               {RegSensorType, 6, 2},  {RegTemperature, 2, 2}, {RegHardwareId, 1, 0}};
    for (const auto &k : cases) {
        // The count fits in its low byte here, so the high byte is a plain 0.
        const Bytes rsp = c->exchange({2, 3, static_cast<std::uint8_t>(k.reg >> 8), static_cast<std::uint8_t>(k.reg), 0,
                                       static_cast<std::uint8_t>(k.count)});
        const std::string what = "register " + std::to_string(k.reg) + ", count " + std::to_string(k.count);
        if (k.exception) {
            ASSERT_EQ(rsp.size(), 5u) << what;
            EXPECT_EQ(rsp[1], 0x83) << what;
            EXPECT_EQ(rsp[2], k.exception) << what;
        } else {
            ASSERT_EQ(rsp.size(), 7u) << what;
            EXPECT_EQ(rsp[1], 0x03) << what;
        }
    }
    EXPECT_EQ(c->read(RegHardwareId), 777);
    EXPECT_TRUE(c->write(RegOffset, 5));
}

// ---- network ports -------------------------------------------------------------------------

// A TCP client of our own, for RTU frames in a stream.
class TcpLine {
public:
    // Connects to the loopback address only, where the tests make the simulator listen. When that
    // fails the descriptor is closed and set to -1, so ok() answers for both the socket and the
    // connection.
    explicit TcpLine(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TcpLine() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TcpLine(const TcpLine &) = delete;
    TcpLine &operator=(const TcpLine &) = delete;

    bool ok() const { return fd_ >= 0; }
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return. Without
    // it SIGPIPE would end the whole test program. No CRC is added here, which suits Modbus TCP
    // frames; send() adds one for RTU frames over TCP.
    bool sendRaw(const Bytes &b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
    bool send(const Bytes &body) { return sendRaw(sealed(body)); }
    // What arrives within the time, and whether the server closed the connection.
    Bytes readFor(int ms, bool *closed = nullptr, std::size_t enough = SIZE_MAX) {
        // Ends at the first of three events: `enough` bytes, the end of the connection or the end
        // of the time. With the default of SIZE_MAX only the last two count. *closed is set but
        // never cleared, so the caller has to start it at false.
        Bytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < enough) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, remainingMs(end)) <= 0)
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

// The port in "vn47p-sim listening on SCHEME://127.0.0.1:PORT: ...".
int listeningPort(const SimProcess &p, const std::string &scheme) {
    const std::regex line("^vn47p-sim listening on " + scheme + "://127\\.0\\.0\\.1:(\\d+): ");
    for (const auto &l : p.lines()) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            return std::stoi(m[1]);
    }
    return -1;
}

TEST(SimNetwork, RtuFramesOverTcpReachEveryStation) {
    SimProcess sim;
    ASSERT_TRUE(sim.startListening({"--tcp", "0", "--address", "1,2", "--id", "4000", "--baud", "19200"}));
    const int port = listeningPort(sim, "tcp");
    ASSERT_GT(port, 0) << sim.lines().front();
    TcpLine line(port);
    ASSERT_TRUE(line.ok());
    const BusCase cases[] = {{1, 4000}, {2, 4001}, {3, std::nullopt}};
    for (const auto &k : cases) {
        ASSERT_TRUE(line.send({static_cast<std::uint8_t>(k.station), 3, 0, 0x21, 0, 1}));
        // When an answer is due, the wait is generous but ends at its 7th byte. When silence is
        // expected, the full 600 ms are spent on it.
        const Bytes rsp = line.readFor(k.id ? Patience : 600, nullptr, 7);
        if (!k.id) {
            EXPECT_TRUE(rsp.empty()) << "station " << k.station;
            continue;
        }
        ASSERT_EQ(rsp.size(), 7u) << "station " << k.station;
        EXPECT_TRUE(crcOk(rsp));
        EXPECT_EQ(rsp[0], k.station);
        EXPECT_EQ(valueOf(rsp), *k.id);
    }
    // The registers report the line behind the device server: 19200 is code 6.
    ASSERT_TRUE(line.send({1, 3, 0, 0x03, 0, 1}));
    const Bytes baud = line.readFor(Patience, nullptr, 7);
    ASSERT_EQ(baud.size(), 7u);
    EXPECT_EQ(valueOf(baud), 6);
}

// The first client stays connected while a second one tries. The second has to be closed by the
// server, and the first must still get its answers afterwards. Only when the first has gone may a
// new client be served.
TEST(SimNetwork, OneClientAtATimeTheNextOnceTheFirstHasGone) {
    SimProcess sim;
    ASSERT_TRUE(sim.startListening({"--tcp", "127.0.0.1:0", "--log"}));
    const int port = listeningPort(sim, "tcp");
    ASSERT_GT(port, 0);
    const Bytes ask = {1, 3, 0, 0x01, 0, 1};
    {
        TcpLine first(port);
        ASSERT_TRUE(first.ok());
        ASSERT_TRUE(first.send(ask));
        ASSERT_EQ(first.readFor(Patience, nullptr, 7).size(), 7u);
        TcpLine second(port);
        ASSERT_TRUE(second.ok()); // the kernel's queue takes it; the simulator then lets it go
        bool closed = false;
        // With no byte count given, this returns as soon as the server closes the connection. The
        // time-out matters only when it does not.
        second.readFor(Patience, &closed);
        EXPECT_TRUE(closed);
        ASSERT_TRUE(first.send(ask));
        EXPECT_EQ(first.readFor(Patience, nullptr, 7).size(), 7u);
    }
    // Without this wait the next connection could arrive before the simulator has noticed the end
    // of the first one, and would then be turned away like the second.
    ASSERT_TRUE(sim.waitText("the tool closed the port", 0));
    TcpLine next(port);
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next.send(ask));
    EXPECT_EQ(next.readFor(Patience, nullptr, 7).size(), 7u) << "no reply to the next client";
}

// Modbus TCP through libmodbus's own TCP client.
struct UnitCase {
    int unit;
    std::optional<std::uint16_t> id;
};

// One connection is used for all units, with the unit changed between requests. Unit 8 is asked
// again after the silence of unit 9, to show that an unanswered request does not spoil the
// connection.
TEST(SimNetwork, ModbusTcpAnswersByUnitId) {
    SimProcess sim;
    ASSERT_TRUE(sim.startListening({"--modbus-tcp", "0", "--address", "7,8", "--id", "300"}));
    const int port = listeningPort(sim, "modbus-tcp");
    ASSERT_GT(port, 0) << sim.lines().front();
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    // The second number is in microseconds, so the wait is 600 ms. It is spent in full for the
    // unit that does not answer.
    modbus_set_response_timeout(ctx, 0, 600000);
    // Unit 0 and 255 reach the first station, as the line's broadcast does.
    const UnitCase cases[] = {{7, 300}, {8, 301}, {0, 300}, {255, 300}, {9, std::nullopt}, {8, 301}};
    for (const auto &k : cases) {
        modbus_set_slave(ctx, k.unit);
        std::uint16_t v = 0;
        const int n = modbus_read_registers(ctx, RegHardwareId, 1, &v);
        if (!k.id) {
            EXPECT_EQ(n, -1) << "unit " << k.unit;
            // What is left of a reply that never came must not stand in for the next one.
            modbus_flush(ctx);
            continue;
        }
        ASSERT_EQ(n, 1) << "unit " << k.unit << ": " << modbus_strerror(errno);
        EXPECT_EQ(v, *k.id) << "unit " << k.unit;
    }
    modbus_set_slave(ctx, 8);
    std::uint16_t block[6] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 0, 6, block), 6) << modbus_strerror(errno);
    // The index is the register address again, so element 1 is the station address. It has to be
    // 8, the unit just selected, and not that of the first station.
    EXPECT_EQ(block[1], 8);
    ASSERT_EQ(modbus_write_register(ctx, RegOffset, 12), 1) << modbus_strerror(errno);
    std::uint16_t offset = 0;
    ASSERT_EQ(modbus_read_registers(ctx, RegOffset, 1, &offset), 1);
    EXPECT_EQ(offset, 12);
    // An exception comes back as one, under the request's header.
    errno = 0;
    // 0x0006 lies in a gap of the register map. errno was cleared before, so the code found
    // afterwards comes from this call.
    EXPECT_EQ(modbus_read_registers(ctx, 0x0006, 1, &offset), -1);
    EXPECT_EQ(errno, EMBXILADD);
    modbus_close(ctx);
    modbus_free(ctx);
}

// Modbus TCP answers requests and has no place for unasked frames. The simulator is set to send a
// temperature every 0.1 s and stray bytes every 20 ms, so half a second would carry plenty of both
// if they were passed on.
TEST(SimNetwork, ModbusTcpPassesOnRepliesOnly) {
    SimProcess sim;
    ASSERT_TRUE(sim.startListening({"--modbus-tcp", "0", "--auto-send", "1", "--noise-every", "20"}));
    const int port = listeningPort(sim, "modbus-tcp");
    ASSERT_GT(port, 0);
    TcpLine line(port);
    ASSERT_TRUE(line.ok());
    EXPECT_TRUE(line.readFor(500).empty()) << "automatic frames and noise reached the client";
    // Transaction 0x1234, unit 1, read of the address register.
    ASSERT_TRUE(line.sendRaw({0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 1, 0, 1}));
    // The reply repeats the transaction number 0x1234. Its length field is 5: unit, function, byte
    // count and two data bytes. With the six bytes before the unit that makes 11 in all, which is
    // the count the read stops at.
    EXPECT_EQ(line.readFor(Patience, nullptr, 11), (Bytes{0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 1}));
    // A header that is not Modbus TCP's ends the connection.
    ASSERT_TRUE(line.sendRaw({0, 1, 0, 7, 0, 6, 1, 3, 0, 1, 0, 1}));
    bool closed = false;
    line.readFor(Patience, &closed);
    EXPECT_TRUE(closed);
}

TEST(SimNetwork, AnAddressBeyondTheLoopbackIsTakenWithAWarning) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--tcp", "0.0.0.0:0"}));
    EXPECT_TRUE(sim.waitText("not the loopback", 0));
    EXPECT_TRUE(sim.waitLine([](const std::string &l) { return l.rfind("vn47p-sim listening on tcp://0.0.0.0:", 0) == 0; }, 0));
}

// ---- the line ------------------------------------------------------------------------------

struct LineCase {
    int baud, stop;
    bool answered;
};

// The matching settings come first and last. The last case shows that the requests sent at wrong
// settings in between have not left the module deaf. Each wrong case differs from the right
// settings in one point only, the rate or the stop bits.
TEST_F(SimTest, AnswersOnlyWhileTheToolsLineSettingsMatch) {
    startSim({"--baud", "57600", "--stop", "2"});
    const LineCase cases[] = {
        {57600, 2, true}, {9600, 2, false}, {115200, 2, false}, {38400, 2, false},
        {57600, 1, false}, {57600, 2, true},
    };
    for (const auto &k : cases) {
        auto c = client(k.baud, k.stop, 1, 400);
        EXPECT_EQ(c->read(RegAddress).has_value(), k.answered) << k.baud << " baud, " << k.stop << " stop bit(s)";
    }
}

// The first client switches on sending every 0.2 s at the right rate and closes. The second opens
// the port at 19200, while the module still sends at 9600.
TEST_F(SimTest, FramesSentWhileTheSettingsDifferArriveGarbled) {
    startSim({"--log"});
    {
        auto c = client();
        ASSERT_EQ(c->exchange(writeRequest(1, RegInterval, 2)).size(), 8u);
        ASSERT_EQ(c->exchange(writeRequest(1, RegAutoSend, 1)).size(), 8u);
    }
    auto c = client(19200, 1, 1);
    const auto m = sim_.mark();
    const auto i = sim_.waitText("(auto-send; garbled: the tool is at 19200 baud", m);
    ASSERT_TRUE(i);
    pollfd p{c->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, Patience), 1);
    std::uint8_t buf[64];
    const ssize_t n = ::read(c->fd(), buf, sizeof buf);
    ASSERT_GE(n, 7);
    // Copied out of the list, because a reference into it would not survive a later wait.
    const std::string line = sim_.lines()[*i];
    // Cuts the bytes out of the log line: after "TX " come seven pairs of digits with six blanks
    // between them, 7 * 3 - 1 = 20 characters. They are the frame as the module sent it, and what
    // arrived has to differ.
    const Bytes sent = hexBytes(line.substr(line.find("TX ") + 3, 7 * 3 - 1));
    EXPECT_NE(Bytes(buf, buf + 7), sent) << "the frame arrived intact at the wrong rate";
}

struct LineWriteCase {
    const char *name;
    std::uint16_t reg, value;
    int baud, stop, station; // where the module answers afterwards; stop 0: nowhere a PC can reach
};

class SimLineWriteTest : public SimTest, public ::testing::WithParamInterface<LineWriteCase> {};

// The echo must still come with the old settings, or write() would fail. The next read with the
// same client then has to stay unanswered, since by then the rate, the stop bits or the address
// have changed.
TEST_P(SimLineWriteTest, TakesEffectAfterTheEcho) {
    startSim({});
    const auto &k = GetParam();
    {
        auto c = client(9600, 1, 1, 400);
        ASSERT_TRUE(c->write(k.reg, k.value)) << "no echo: " << modbus_strerror(c->lastError);
        EXPECT_FALSE(c->read(k.reg)) << "still answers at the old settings";
    }
    // One and a half stop bits cannot be chosen for a serial port through termios, which knows one
    // and two. The test therefore expects silence with both and has no settings to read the
    // register back with.
    if (k.stop == 0) {
        for (int stop : {1, 2}) {
            auto c = client(9600, stop, 1, 400);
            EXPECT_FALSE(c->read(k.reg)) << stop << " stop bit(s)";
        }
        return;
    }
    // The client follows the module to its new settings. Reading the written register there shows
    // both that the module answers and that it holds the new value.
    auto c = client(k.baud, k.stop, k.station);
    EXPECT_EQ(c->read(k.reg), k.value);
}

INSTANTIATE_TEST_SUITE_P(
    LineWrites, SimLineWriteTest,
    ::testing::Values(LineWriteCase{"Baud4800", RegBaud, 4, 4800, 1, 1},
                      LineWriteCase{"Baud115200", RegBaud, 11, 115200, 1, 1},
                      LineWriteCase{"TwoStopBits", RegStopBits, 2, 9600, 2, 1},
                      LineWriteCase{"OneAndAHalfStopBits", RegStopBits, 1, 9600, 0, 1},
                      LineWriteCase{"Address9", RegAddress, 9, 9600, 1, 9}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- automatic sending ---------------------------------------------------------------------

class SimAutoSendTest : public SimTest, public ::testing::WithParamInterface<int> {};

// Runs with the protocol register at 0 and at 1, and expects the same frame from both: an ordinary
// one-register reply that nobody asked for.
TEST_P(SimAutoSendTest, SendsTheTemperatureAtTheInterval) {
    startSim({"--address", "3"});
    // The time-out of 3 s is well above the interval of 0.5 s, so a frame that comes late on a
    // loaded machine is still received.
    auto c = client(9600, 1, 3, 3000);
    // The protocol and the interval are set before sending is switched on, so the first frame
    // already follows them. An interval of 5 means 5 tenths of a second.
    ASSERT_EQ(c->exchange(writeRequest(3, RegProtocol, static_cast<std::uint16_t>(GetParam()))).size(), 8u);
    ASSERT_EQ(c->exchange(writeRequest(3, RegInterval, 5)).size(), 8u);
    ASSERT_EQ(c->exchange(writeRequest(3, RegAutoSend, 1)).size(), 8u);
    std::vector<Clock::time_point> at;
    for (int i = 0; i < 4; ++i) {
        const Bytes f = c->receive();
        ASSERT_EQ(f.size(), 7u) << "frame " << i << ": " << modbus_strerror(c->lastError);
        at.push_back(Clock::now());
        EXPECT_EQ(f[0], 3);
        EXPECT_EQ(f[1], 3);
        EXPECT_EQ(f[2], 2);
        const auto t = static_cast<std::int16_t>(f[3] << 8 | f[4]);
        EXPECT_GE(t, 150);
        EXPECT_LE(t, 350);
    }
    // Generous bounds around 500 ms: they tell an interval from a flood or a stall.
    for (std::size_t i = 2; i < at.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
        EXPECT_GE(gap, 300);
        EXPECT_LE(gap, 1500);
    }
    // Off: the echo, then silence.
    ASSERT_EQ(c->exchange(writeRequest(3, RegAutoSend, 0)).size(), 8u);
    // 1.5 s are three intervals. If sending went on, a frame would arrive well within that time.
    // exchange() has already passed over those that came before the echo.
    c->setTimeout(1500);
    EXPECT_TRUE(c->receive().empty());
}

INSTANTIATE_TEST_SUITE_P(Protocols, SimAutoSendTest, ::testing::Values(0, 1));

// ---- automatic frames beside replies -------------------------------------------------------

// Bits of one character on the line, 8N1, and what a number of them take in milliseconds.
double lineMs(double chars, int baud) { return chars * 10.0 * 1000.0 / baud; }

struct OrderCase {
    const char *name;
    std::vector<std::string> args;
    int baud;
    speed_t speed;
    Bytes request;  // without CRC; sent as soon as an automatic frame has come
    bool autoFirst; // the automatic frame due next goes before the reply
};

// GoogleTest finds this overload by the type of the parameter and prints the case's name in its
// messages. Without it, it would dump the bytes of the structure. The other parameter types below
// have one for the same reason.
void PrintTo(const OrderCase &k, std::ostream *os) { *os << k.name; }

class SimOrderTest : public SimTest, public ::testing::WithParamInterface<OrderCase> {};

// Waiting for one automatic frame first fixes the moment at which the next falls due, one second
// later. The request sent right after it then meets that frame at a known point: during the
// turnaround in one case, during the reply in the other.
TEST_P(SimOrderTest, AnAutomaticFrameKeepsItsPlaceBesideAReply) {
    const auto &k = GetParam();
    auto args = k.args;
    // The ID 4660 marks the reply. An automatic frame carries a temperature, expected between 150
    // and 350, so its value cannot be confused with it.
    args.insert(args.end(), {"--id", "4660", "--log"});
    startSim(args);
    RawLine line(link_, k.speed);
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.readFrames(1).size(), 1u) << "no automatic frame";
    // The next one falls due one interval after that one.
    const auto m = sim_.mark();
    ASSERT_TRUE(line.send(k.request));
    const std::vector<Bytes> frames = line.readFrames(2);
    ASSERT_EQ(frames.size(), 2u) << "the two frames do not follow each other whole";
    // Only the low byte of the count is needed; the cases ask for one register and for five.
    const std::size_t count = k.request[5];
    // A reply with five registers differs from an automatic frame by its length byte, 10 against
    // 2. With a single register the lengths agree, and the value has to decide.
    const auto isReply = [count](const Bytes &f) {
        return f[2] == 2 * count && (count > 1 || valueOf(f) == 4660);
    };
    const Bytes &first = frames[0], &second = frames[1];
    EXPECT_EQ(isReply(first), !k.autoFirst);
    EXPECT_EQ(isReply(second), k.autoFirst);
    for (const Bytes &f : frames) {
        EXPECT_EQ(f[0], 1);
        EXPECT_EQ(f[1], 3);
    }

    // The simulator says so too, and the second frame came no sooner than 3.5 characters of
    // silence and its own line time after the first.
    const auto rx = sim_.waitText("RX ", m);
    ASSERT_TRUE(rx);
    std::vector<std::string> tx;
    // Collects the first two sending lines after the request's own line. Frames sent before the
    // request are left out by starting there, and `from` moves past each match so that no line
    // counts twice.
    for (std::size_t from = *rx + 1; tx.size() < 2;) {
        const auto i = sim_.waitText("TX ", from);
        ASSERT_TRUE(i);
        tx.push_back(sim_.lines()[*i]);
        from = *i + 1;
    }
    EXPECT_NE(tx[0].find(k.autoFirst ? "(auto-send)" : "(reply)"), std::string::npos) << tx[0];
    EXPECT_NE(tx[1].find(k.autoFirst ? "(reply)" : "(auto-send)"), std::string::npos) << tx[1];
    // The stamps are taken from the log and not from the arrival here, which a loaded machine
    // would blur. For a second frame of 7 bytes at 9600 baud the least distance is 10.5
    // characters, 10.9 ms, less 1 ms; at 300 baud it is 350 ms less 1.
    const auto t0 = logTime(tx[0]), t1 = logTime(tx[1]);
    ASSERT_TRUE(t0 && t1);
    // Less 1 ms for the time stamps' resolution.
    EXPECT_GE(static_cast<double>(*t1 - *t0), lineMs(3.5 + static_cast<double>(second.size()), k.baud) - 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Ordering, SimOrderTest,
    ::testing::Values(
        // Asked just after a frame, answered 1.3 s later: the frame due at 1 s falls within
        // the turnaround, so it goes first, and the reply follows it.
        OrderCase{"DueDuringTheTurnaroundGoesFirst",
                  {"--auto-send", "10", "--turnaround", "1300"}, 9600, B9600, {1, 3, 0, 0x21, 0, 1}, true},
        // At 300 baud five registers take 0.5 s on the line; started 0.25 s after the request
        // has left, the reply is on the line when the frame falls due, which goes after it.
        OrderCase{"DueDuringTheReplyGoesAfterIt",
                  {"--baud", "300", "--auto-send", "10", "--turnaround", "250"}, 300, B300, {1, 3, 0, 0, 0, 5}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the line's own misbehaviour -----------------------------------------------------------

struct LineOptionCase {
    const char *name;
    std::vector<std::string> args;
    speed_t speed;
    // Runs after the simulator has started and the raw line is open. It gets the fixture for the
    // link's path, the process for the log and the line for the bytes.
    std::function<void(SimTest &, SimProcess &, RawLine &)> check;
};

void PrintTo(const LineOptionCase &k, std::ostream *os) { *os << k.name; }

class SimLineOptionTest : public SimTest, public ::testing::WithParamInterface<LineOptionCase> {};

TEST_P(SimLineOptionTest, DoesWhatItSays) {
    auto args = GetParam().args;
    // Added for every case, because the checks look for log lines that the simulator writes only
    // with this option.
    args.push_back("--log");
    startSim(args);
    RawLine line(link_, GetParam().speed);
    ASSERT_TRUE(line.ok());
    GetParam().check(*this, sim_, line);
}

// Milliseconds between two log lines.
long logGap(const std::string &a, const std::string &b) {
    // The order of the two lines does not matter. -1 marks a line without a time stamp, and
    // callers have to leave such a result out before taking a minimum.
    const auto ta = logTime(a), tb = logTime(b);
    return ta && tb ? std::labs(*tb - *ta) : -1;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimLineOptionTest,
    ::testing::Values(
        LineOptionCase{"AutoSendFromTheStart", {"--auto-send", "2"}, B9600,
                       [](SimTest &, SimProcess &, RawLine &line) {
                           const auto frames = line.readFrames(4);
                           ASSERT_EQ(frames.size(), 4u);
                           for (const Bytes &f : frames) {
                               // Station 1, function 3 and two data bytes: an automatic frame has
                               // the form of a reply to a read of one register.
                               EXPECT_EQ(Bytes(f.begin(), f.begin() + 3), (Bytes{1, 3, 2}));
                               EXPECT_GE(static_cast<std::int16_t>(valueOf(f)), 150);
                               EXPECT_LE(static_cast<std::int16_t>(valueOf(f)), 350);
                           }
                           // Registers 0x000A and 0x000B say the same.
                           ASSERT_TRUE(line.send({1, 3, 0, RegAutoSend, 0, 2}));
                           std::vector<Bytes> got;
                           // Automatic frames keep coming between the request and its reply, so
                           // several may have to be read. The reply is the one with four data
                           // bytes, which no automatic frame has.
                           for (int i = 0; i < 4; ++i) {
                               got = line.readFrames(1);
                               if (got.empty() || got[0][2] == 4)
                                   break;
                           }
                           ASSERT_FALSE(got.empty());
                           ASSERT_EQ(got[0].size(), 9u);
                           EXPECT_EQ(valueOf(got[0], 0), 1);
                           EXPECT_EQ(valueOf(got[0], 1), 2);
                       }},
        LineOptionCase{"OtherStation", {"--other-station", "2", "--auto-send", "4"}, B9600,
                       [](SimTest &, SimProcess &s, RawLine &line) {
                           const auto frames = line.readFrames(8);
                           ASSERT_EQ(frames.size(), 8u);
                           // The limits start at the ends of the 16-bit range, so the first value
                           // of each station replaces them.
                           int ours = 0, theirs = 0, lowestOurs = 32767, highestTheirs = -32768;
                           for (std::size_t i = 0; i < frames.size(); ++i) {
                               const Bytes &f = frames[i];
                               ASSERT_EQ(f.size(), 7u);
                               ASSERT_TRUE(f[0] == 1 || f[0] == 2) << int(f[0]);
                               if (i > 0) {
                                   // The two stations send half an interval apart, so their frames
                                   // have to alternate. Eight of them then split into four and
                                   // four.
                                   EXPECT_NE(f[0], frames[i - 1][0]) << "frame " << i << ": not half an interval apart";
                               }
                               const int t = static_cast<std::int16_t>(valueOf(f));
                               if (f[0] == 1)
                                   ++ours, lowestOurs = std::min(lowestOurs, t);
                               else
                                   ++theirs, highestTheirs = std::max(highestTheirs, t);
                           }
                           EXPECT_EQ(ours, 4);
                           EXPECT_EQ(theirs, 4);
                           // The lowest value of the one station is still above the highest of the
                           // other, so the two can be told apart by the temperature as well as by
                           // the address.
                           EXPECT_LT(highestTheirs, lowestOurs) << "the stations' values are alike";
                           // It never answers: three registers would come back as 11 bytes.
                           const auto m = s.mark();
                           // A reply to three registers would have 5 + 6 = 11 bytes, unlike the 7
                           // of an automatic frame. The log has to say that the request was seen
                           // and ignored, and the line must then bring 7-byte frames only.
                           ASSERT_TRUE(line.send({2, 3, 0, 0, 0, 3}));
                           EXPECT_TRUE(s.waitText("(ignored: for station 2)", m));
                           for (const Bytes &f : framesOf(line.readFor(800)).list)
                               EXPECT_EQ(f.size(), 7u);
                       }},
        LineOptionCase{"LateReplyHoldsNoFrameUp", {"--late", "1100", "--auto-send", "2", "--id", "4660"}, B9600,
                       [](SimTest &, SimProcess &s, RawLine &line) {
                           ASSERT_TRUE(line.send({1, 3, 0, 0x21, 0, 1}));
                           int before = 0;
                           bool replied = false;
                           while (!replied) {
                               const auto f = line.readFrames(1);
                               ASSERT_EQ(f.size(), 1u) << "no reply";
                               // The reply has the same length as an automatic frame, so it is
                               // recognised by the hardware ID set for this case. With frames
                               // every 0.2 s, several have to pass before a reply that takes 1.1
                               // s.
                               replied = valueOf(f[0]) == 4660;
                               before += replied ? 0 : 1;
                           }
                           // Five or six fall due in the 1.1 s; three make the point under load.
                           EXPECT_GE(before, 3) << "the automatic frames waited for the late reply";
                           EXPECT_TRUE(s.waitText("(late reply)", 0));
                       }},
        LineOptionCase{"NoiseEveryRegardlessOfFrames", {"--noise-every", "50", "--auto-send", "1"}, B9600,
                       [](SimTest &, SimProcess &s, RawLine &line) {
                           const Bytes got = line.readFor(1000);
                           const std::size_t from = s.mark();
                           // Reads the log on until another automatic frame appears, so that the
                           // lines written during the second on the line are in s.lines() before
                           // they are sorted below.
                           ASSERT_TRUE(s.waitText("(auto-send)", from));
                           std::vector<std::string> noise, autos;
                           for (std::size_t i = 0; i < s.lines().size(); ++i) {
                               const std::string &l = s.lines()[i];
                               // Lines that say "lost" are left out, as those bytes never reached
                               // the port and could not be found among the ones received.
                               if (l.find("(noise") != std::string::npos && l.find("lost") == std::string::npos)
                                   noise.push_back(l);
                               if (l.find("(auto-send)") != std::string::npos)
                                   autos.push_back(l);
                           }
                           // At 50 ms a second has room for twenty bursts. Asking for five leaves
                           // room for a machine under load.
                           EXPECT_GE(noise.size(), 5u);
                           ASSERT_GE(autos.size(), 3u);
                           // Some burst the simulator logged reached us.
                           bool arrived = false;
                           const std::regex hexOf(R"(TX ((?:[0-9A-F]{2} ?)+?) +\(noise\)$)");
                           for (const auto &n : noise) {
                               std::smatch mm;
                               if (std::regex_search(n, mm, hexOf)) {
                                   const Bytes b = hexBytes(mm[1]);
                                   // The bytes of a logged burst have to appear in one piece
                                   // somewhere in what was received. One burst that does is
                                   // enough.
                                   arrived = arrived || std::search(got.begin(), got.end(), b.begin(), b.end()) != got.end();
                               }
                           }
                           EXPECT_TRUE(arrived) << "no stray bytes among the frames";
                           // --noise keeps 600 ms from the module's frames; this does not.
                           long nearest = 1000000;
                           for (const auto &n : noise)
                               for (const auto &a : autos)
                                   if (const long g = logGap(n, a); g >= 0)
                                       nearest = std::min(nearest, g);
                           // The distance is measured from each burst to each automatic frame.
                           // With a frame every 0.1 s, noise that takes no notice of them must
                           // come close to one.
                           EXPECT_LT(nearest, 300);
                       }},
        LineOptionCase{"BurstThenTheAutomaticStream", {"--burst", "2000", "--auto-send", "1", "--baud", "115200"},
                       B115200,
                       [](SimTest &t, SimProcess &s, RawLine &line) {
                           // The 2000 bytes of the burst and the 7 of one automatic frame. The
                           // frame is then cut out at offset 2000 and has to be whole, so the
                           // stream must start right at the end of the burst with no byte missing
                           // or added.
                           const Bytes got = line.readUntil([](const Bytes &b) { return b.size() >= 2007; });
                           ASSERT_GE(got.size(), 2007u);
                           const Bytes first(got.begin() + 2000, got.begin() + 2007);
                           EXPECT_TRUE(crcOk(first)) << "no frame right after the burst";
                           EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), (Bytes{1, 3, 2}));
                           EXPECT_TRUE(s.waitText("(burst; 2000 bytes)", 0));
                           // Only the first open of the port gets it.
                           RawLine again(t.linkPath(), B115200);
                           // Half a second holds about five frames at an interval of 0.1 s. The
                           // stream has to parse as whole from its first byte, so any part of a
                           // second burst would show.
                           const Bytes later = again.readFor(500);
                           const Frames f = framesOf(later);
                           EXPECT_TRUE(f.whole);
                           EXPECT_GE(f.list.size(), 2u);
                       }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- a module as hardware is ---------------------------------------------------------------

// The value of the field "name=..." that follows a frame in the log; nullopt where it has none.
std::optional<std::string> logField(const std::string &line, const std::string &name) {
    // The blank in front and the equals sign behind make the match exact: "t" does not match
    // inside "turnaround=", and "value" does not match "values=".
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return std::nullopt;
    // Skips the blank, the name and the equals sign, hence the length plus 2. The field ends at
    // the next blank; for the last field of a line there is none, and substr() then takes the
    // rest.
    const std::size_t from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}
double logNumber(const std::string &line, const std::string &name) {
    const auto f = logField(line, name);
    return f ? std::stod(*f) : -1e9;
}

// The log lines from `from` on that contain `what`, waiting until there are `count` of them.
std::vector<std::string> logLines(SimProcess &s, const std::string &what, std::size_t count, std::size_t from = 0) {
    // Starts behind the last match each time, so a line is taken once. On a time-out the list is
    // shorter than asked for, which is why callers check its size first.
    std::vector<std::string> out;
    while (out.size() < count) {
        const auto i = s.waitText(what, from);
        if (!i)
            break;
        out.push_back(s.lines()[*i]);
        from = *i + 1;
    }
    return out;
}

// Always for station 1. Register 0x0021 and count 1 give 01 03 00 21 00 01; the CRC is added by
// whoever sends it.
Bytes readRequest(std::uint16_t reg, std::uint16_t count) {
    return {1, 3, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count)};
}

// The first frame from the line that is not an automatic one (which carries one register).
std::optional<Bytes> nextNonAutomatic(RawLine &line) {
    // Passes over frames with function 3 and two data bytes. A reply to a read of one register
    // looks the same and would be passed over too, so callers ask for two registers or wait for an
    // echo. The limit of 20 ends the search when sending never stops.
    for (int i = 0; i < 20; ++i) {
        const auto f = line.readFrames(1);
        if (f.empty())
            return std::nullopt;
        if (!(f[0][1] == 3 && f[0][2] == 2))
            return f[0];
    }
    return std::nullopt;
}

struct TimerCase {
    const char *name;
    std::vector<std::string> args;
    double periodMs;         // what the timer really does
    int jitterPercent;
    std::uint16_t interval;  // what 0x000B says all along
};

void PrintTo(const TimerCase &k, std::ostream *os) { *os << k.name; }

class SimTimerTest : public SimTest, public ::testing::WithParamInterface<TimerCase> {};

// The log's ticks are the model's own: their spacing is exact to the log's millisecond, and
// the jitter keeps each frame inside its band. The line, which a loaded machine delays, is
// held only to loose bounds, and to carrying what the log says it carried.
TEST_P(SimTimerTest, TicksKeepTheRealPeriodAndFramesTheirJitterBand) {
    const auto &k = GetParam();
    auto args = k.args;
    args.push_back("--log");
    startSim(args);
    RawLine line(link_, B9600);
    ASSERT_TRUE(line.ok());
    // Taken after the port was opened, so that the frames compared with the log are those this
    // line could receive. Searching for "(auto-send)" with its closing parenthesis also leaves out
    // frames logged as lost.
    const std::size_t opened = sim_.mark();
    constexpr std::size_t Frames = 10;
    std::vector<Clock::time_point> at;
    std::vector<std::uint16_t> values;
    // Requests in between move nothing: neither a read nor switching it on again.
    bool asked = false, read = false, echoed = false;
    while (at.size() < Frames) {
        const auto f = line.readFrames(1);
        ASSERT_EQ(f.size(), 1u) << "frame " << at.size();
        // Three kinds of frame are expected, told apart by their form: two data bytes for an
        // automatic frame, four for the reply to the block read, and function 6 for the echo.
        if (f[0][1] == 3 && f[0][2] == 2) {
            at.push_back(Clock::now());
            values.push_back(valueOf(f[0]));
        } else if (f[0][1] == 3) {
            ASSERT_EQ(f[0].size(), 9u);
            // The register has to show the nominal interval even where drift or --real-interval
            // makes the timer run at another period.
            EXPECT_EQ(valueOf(f[0], 0), k.interval) << "0x000B";
            EXPECT_EQ(valueOf(f[0], 1), 0) << "0x000C";
            read = true;
            // The write goes out only after the read was answered, so there is one request on the
            // way at a time. It sets the register to the 1 it already holds, which must not
            // restart the timer.
            ASSERT_TRUE(line.send(writeRequest(1, RegAutoSend, 1)));
        } else {
            EXPECT_EQ(f[0], sealed(writeRequest(1, RegAutoSend, 1)));
            echoed = true;
        }
        // After the third frame there are ticks on both sides of the requests, so a shift of the
        // phase would show in the comparison below.
        if (at.size() == 3 && !asked) {
            asked = true;
            ASSERT_TRUE(line.send(readRequest(RegInterval, 2)));
        }
    }
    ASSERT_TRUE(read && echoed) << "the requests went unanswered";
    const auto autos = logLines(sim_, "(auto-send)", Frames, opened);
    ASSERT_EQ(autos.size(), Frames);
    // The log gives times in seconds, so the period is converted. For 200 ms and 25 percent this
    // makes p = 0.2 and band = 0.05: a frame may be due up to 50 ms on either side of its tick.
    const double p = k.periodMs / 1000.0, band = p * k.jitterPercent / 100.0;
    const double first = logNumber(autos[0], "tick");
    double widest = 0;
    for (std::size_t i = 0; i < Frames; ++i) {
        const std::string &l = autos[i];
        // The i-th value received against the i-th line logged. It shows that the two lists run in
        // step, which the checks below depend on.
        EXPECT_EQ(logNumber(l, "value"), values[i]) << "what the log says it sent is not what came: " << l;
        // The ticks keep their phase: a whole number of real periods from the first (more
        // than one apart only where the process slept through a tick).
        const double ticks = (logNumber(l, "tick") - first) / p;
        EXPECT_NEAR((logNumber(l, "tick") - first), std::round(ticks) * p, 0.0015) << l;
        if (i > 0) {
            EXPECT_GT(logNumber(l, "tick"), logNumber(autos[i - 1], "tick")) << l;
        }
        const double off = logNumber(l, "due") - logNumber(l, "tick");
        // The allowance of 1.1 ms is for the two logged times, which are rounded to a millisecond
        // each.
        EXPECT_LE(std::fabs(off), band + 0.0011) << l;
        widest = std::max(widest, std::fabs(off));
        EXPECT_GE(logNumber(l, "t"), logNumber(l, "due") - 0.0011) << "sent before its moment: " << l;
    }
    if (k.jitterPercent > 0) {
        // Ten frames have to include at least one that is off by more than 30 percent of the band,
        // 15 ms of 50 in the case above. The seeds are fixed, so the draws do not change from run
        // to run.
        EXPECT_GT(widest, band * 0.3) << "no jitter to speak of";
    } else {
        EXPECT_LE(widest, 0.0011) << "jitter where none was asked for";
    }
    // On the line: about the real period, whatever 0x000B says.
    const double mean = std::chrono::duration<double>(at.back() - at.front()).count() / (Frames - 1);
    // Ten frames have nine gaps. Jitter can shift the first and the last frame by one band each,
    // so the mean moves by at most 2 * band / 9. With p = 0.2 and band = 0.05 the mean has to lie
    // between 0.139 s and 0.271 s.
    EXPECT_GT(mean, p * 0.75 - 2 * band / (Frames - 1)) << "frames come faster than the timer runs";
    EXPECT_LT(mean, p * 1.3 + 2 * band / (Frames - 1)) << "frames come slower than the timer runs";
}

INSTANTIATE_TEST_SUITE_P(
    Timers, SimTimerTest,
    ::testing::Values(TimerCase{"Exact", {"--auto-send", "2"}, 200, 0, 2},
                      TimerCase{"Jitter25", {"--auto-send", "2", "--jitter", "25", "--seed", "7"}, 200, 25, 2},
                      TimerCase{"DriftSlow", {"--auto-send", "2", "--drift", "10"}, 220, 0, 2},
                      TimerCase{"DriftFastWithJitter", {"--auto-send", "2", "--drift", "-5", "--jitter", "10", "--seed", "3"},
                                190, 10, 2},
                      TimerCase{"RealIntervalApartFromTheRegister", {"--auto-send", "10", "--real-interval", "0.25"}, 250, 0,
                                10}),
    [](const auto &info) { return std::string(info.param.name); });

// One seed, the same run: the hardware ID, the jitter, the cuts and the turnaround.
TEST_F(SimTest, OneSeedRepeatsItsRandomChoices) {
    // What one run drew at random, kept as text and plain numbers so that two runs compare with
    // ==.
    struct Run {
        std::string seedLine;
        std::vector<std::string> draws; // of each automatic frame: its jitter and its pieces
        std::uint16_t id = 0;
        std::string turnaround;
    };
    // Each run has a process of its own on a path of its own and ends with the call. The checks
    // inside are EXPECT because a lambda that returns a value cannot hold an ASSERT.
    auto run = [this](const std::string &seed, const std::string &path) {
        Run r;
        SimProcess p;
        EXPECT_TRUE(p.startListening({"--link", path, "--seed", seed, "--auto-send", "1", "--jitter", "25", "--chunks",
                                      "2-3", "--turnaround", "0-50", "--log"}));
        // Without the closing parenthesis the text also matches frames logged as lost. Nobody has
        // opened the port yet, and the draws are the same whether a frame is received or not.
        const auto autos = logLines(p, "(auto-send", 6);
        EXPECT_EQ(autos.size(), 6u);
        for (const auto &l : autos) {
            char off[32];
            // The distance from the tick is kept and not the moment itself, since the times would
            // depend on when the run started. Three decimals match the log's milliseconds.
            std::snprintf(off, sizeof off, "%.3f", logNumber(l, "due") - logNumber(l, "tick"));
            r.draws.push_back(std::string(off) + " " + logField(l, "chunks").value_or("?"));
        }
        // The 13 characters cut off are the time stamp and the blank after it, hh:mm:ss.mmm, which
        // differ from run to run.
        if (const auto i = p.waitText("-- seed ", 0))
            r.seedLine = p.lines()[*i].substr(13);
        // Asked only now: a reply draws pieces from the same stream as the automatic frames.
        RawLine line(path, B9600);
        EXPECT_TRUE(line.send(readRequest(RegHardwareId, 1)));
        if (const auto m = p.waitText("(reply", 0)) {
            r.id = static_cast<std::uint16_t>(logNumber(p.lines()[*m], "values"));
            r.turnaround = logField(p.lines()[*m], "turnaround").value_or("?");
        }
        return r;
    };
    // Two runs with the same seed have to agree in each draw. The third has a neighbouring seed
    // and has to differ, which shows that the seed is used at all.
    const Run a = run("1234", dir_ + "/a"), b = run("1234", dir_ + "/b"), c = run("1235", dir_ + "/c");
    EXPECT_EQ(a.seedLine, "-- seed 1234: --seed 1234 repeats this run's random choices");
    EXPECT_EQ(a.draws, b.draws);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.turnaround, b.turnaround);
    EXPECT_NE(a.draws, c.draws);
    EXPECT_NE(a.id, c.id);
    // Without --seed one is drawn, and said.
    SimProcess p;
    ASSERT_TRUE(p.startListening({"--link", dir_ + "/d", "--log"}));
    EXPECT_TRUE(p.waitLine([](const std::string &l) { return std::regex_search(l, std::regex(R"(-- seed \d+: --seed \d+ )")); }, 0));
}

struct ChunkCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<int> counts; // the numbers of pieces that show over the replies
};

void PrintTo(const ChunkCase &k, std::ostream *os) { *os << k.name; }

class SimChunkTest : public SimTest, public ::testing::WithParamInterface<ChunkCase> {};

// Looks at the same replies from two sides: on the line the bytes have to arrive whole and in
// order though spread over time, and in the log the sizes of the pieces have to add up to the
// frame.
TEST_P(SimChunkTest, RepliesArriveInPiecesYetWhole) {
    auto args = GetParam().args;
    args.insert(args.end(), {"--id", "4660", "--log"});
    startSim(args);
    RawLine line(link_, B9600);
    ASSERT_TRUE(line.ok());
    constexpr int Replies = 12;
    // Counts pieces that came clearly apart. One in twelve replies is enough, because a busy
    // reader can find several pieces waiting at once.
    int apart = 0;
    for (int i = 0; i < Replies; ++i) {
        ASSERT_TRUE(line.send(readRequest(RegHardwareId, 1)));
        const auto pieces = line.readPieces([](const Bytes &b) { return b.size() >= 7; });
        Bytes whole;
        for (const auto &piece : pieces)
            whole.insert(whole.end(), piece.bytes.begin(), piece.bytes.end());
        ASSERT_EQ(whole.size(), 7u) << "reply " << i;
        EXPECT_TRUE(crcOk(whole)) << "reply " << i;
        EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 3), (Bytes{1, 3, 2}));
        EXPECT_EQ(valueOf(whole), 4660);
        // The gap is 20 ms; a reader slowed by its machine may take two pieces at once.
        for (std::size_t k = 1; k < pieces.size(); ++k)
            if (pieces[k].at - pieces[k - 1].at >= std::chrono::milliseconds(10))
                ++apart;
    }
    EXPECT_GT(apart, 0) << "every reply came in one piece";
    const auto replies = logLines(sim_, "(reply)", Replies);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(Replies));
    std::vector<int> counts;
    for (const auto &l : replies) {
        const auto chunks = logField(l, "chunks");
        ASSERT_TRUE(chunks) << l;
        // The field lists the sizes joined by plus signs. "3+2+2" gives n = 3 and sum = 7, the
        // length of a one-register reply. Each piece has to hold at least one byte.
        int sum = 0, n = 0;
        std::stringstream in(*chunks);
        for (std::string part; std::getline(in, part, '+'); ++n) {
            EXPECT_GE(std::stoi(part), 1) << l;
            sum += std::stoi(part);
        }
        EXPECT_EQ(sum, 7) << l;
        EXPECT_EQ(logField(l, "gap"), "20") << l;
        // Keeps each number of pieces once. After sorting, the list has to equal the expected one,
        // so for "2-3" both 2 and 3 must have been drawn and nothing else.
        if (std::find(counts.begin(), counts.end(), n) == counts.end())
            counts.push_back(n);
    }
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, GetParam().counts);
    // libmodbus, with its byte time-out above the gap, takes the reply as one frame.
    line.readFor(100);
    Client c(link_, 9600, 1, 1);
    // 200 ms is ten times the gap of 20 ms. With a byte time-out below the gap libmodbus would
    // give up in the middle of the reply, which the "Split" case shows.
    c.setByteTimeout(200);
    EXPECT_EQ(c.read(RegHardwareId), 4660) << modbus_strerror(c.lastError);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, SimChunkTest,
    ::testing::Values(ChunkCase{"Three", {"--chunks", "3", "--chunk-gap", "20", "--seed", "5"}, {3}},
                      ChunkCase{"TwoOrThree", {"--chunks", "2-3", "--chunk-gap", "20", "--seed", "5"}, {2, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

struct TurnaroundCase {
    const char *name;
    std::vector<std::string> args;
    int lo, hi; // ms
};

void PrintTo(const TurnaroundCase &k, std::ostream *os) { *os << k.name; }

class SimTurnaroundTest : public SimTest, public ::testing::WithParamInterface<TurnaroundCase> {};

// Each reply's turnaround is drawn within the range, and no reply comes sooner than its own.
TEST_P(SimTurnaroundTest, EachReplyTakesItsOwnWithinTheRange) {
    const auto &k = GetParam();
    auto args = k.args;
    args.insert(args.end(), {"--id", "4660", "--log"});
    startSim(args);
    RawLine line(link_, B9600);
    ASSERT_TRUE(line.ok());
    constexpr int Replies = 8;
    std::vector<double> measured;
    for (int i = 0; i < Replies; ++i) {
        ASSERT_TRUE(line.send(readRequest(RegHardwareId, 1)));
        // Taken once the request has been handed over. The measured time runs from here to the
        // first piece of the reply.
        const auto sent = Clock::now();
        const auto pieces = line.readPieces([](const Bytes &b) { return b.size() >= 7; });
        ASSERT_FALSE(pieces.empty()) << "reply " << i;
        measured.push_back(std::chrono::duration<double, std::milli>(pieces.front().at - sent).count());
    }
    // "(reply)" or "(late reply)", each delivered whole.
    const auto replies = logLines(sim_, "reply)  ", Replies);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(Replies));
    std::vector<double> drawn;
    for (int i = 0; i < Replies; ++i) {
        // The drawn time has to lie in the range, both ends included. It is also a lower limit for
        // the measured one: with t = 20, request and reply add 15 characters at 9600 baud, 15.6
        // ms, so the first bytes may not come before 34.6 ms.
        const double t = logNumber(replies[i], "turnaround");
        EXPECT_GE(t, k.lo) << replies[i];
        EXPECT_LE(t, k.hi) << replies[i];
        // Its bytes come once the line has carried them: the request, the turnaround, the reply.
        EXPECT_GE(measured[i], t + lineMs(8 + 7, 9600) - 1.0) << replies[i];
        drawn.push_back(t);
    }
    const auto [least, most] = std::minmax_element(drawn.begin(), drawn.end());
    // With a fixed turnaround the smallest and the largest are the same by design, so a spread is
    // asked for only where there is a range.
    if (k.lo < k.hi) {
        EXPECT_LT(*least, *most) << "the same turnaround for every reply";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Turnarounds, SimTurnaroundTest,
    ::testing::Values(TurnaroundCase{"Range", {"--turnaround", "20-200", "--seed", "11"}, 20, 200},
                      TurnaroundCase{"Long", {"--turnaround", "150"}, 150, 150},
                      TurnaroundCase{"LateRange", {"--late", "100-120", "--seed", "2"}, 100, 120}),
    [](const auto &info) { return std::string(info.param.name); });

// Reads 0x000A and 0x000B as one block: its reply cannot be taken for an automatic frame.
std::optional<std::pair<std::uint16_t, std::uint16_t>> autoRegisters(RawLine &line) {
    // Gives the switch and the interval in that order. Any answer that is not nine bytes long, an
    // exception for instance, gives nullopt like silence does.
    if (!line.send(readRequest(RegAutoSend, 2)))
        return std::nullopt;
    const auto f = nextNonAutomatic(line);
    if (!f || f->size() != 9)
        return std::nullopt;
    return std::make_pair(valueOf(*f, 0), valueOf(*f, 1));
}

// Counts by form alone, so a reply to a read of one register would count as well. The callers send
// no such read.
std::size_t automaticFrames(const std::vector<Bytes> &frames) {
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [](const Bytes &f) { return f[1] == 3 && f[2] == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    // Automatic sending that does not follow 0x000A, in both directions.
    Rogue, SimLineOptionTest,
    ::testing::Values(
        LineOptionCase{"OnAlthoughTheRegisterReads0", {"--rogue-auto-send", "on", "--real-interval", "0.2"}, B9600,
                  [](SimTest &, SimProcess &s, RawLine &line) {
                      // The interval register keeps its default of 10, one second, though the
                      // frames really come every 0.2 s, and the switch reads 0 while frames are
                      // coming.
                      EXPECT_EQ(automaticFrames(line.readFrames(3)), 3u);
                      EXPECT_EQ(autoRegisters(line), std::make_pair(std::uint16_t{0}, std::uint16_t{10}));
                      // A write of 0 is taken and stops nothing.
                      ASSERT_TRUE(line.send(writeRequest(1, RegAutoSend, 0)));
                      const auto echo = nextNonAutomatic(line);
                      ASSERT_TRUE(echo);
                      EXPECT_EQ(echo->size(), 8u);
                      // Three more frames after the echo of the 0 show that the write was accepted
                      // and yet stopped nothing.
                      EXPECT_EQ(automaticFrames(line.readFrames(3)), 3u);
                      EXPECT_TRUE(s.waitText("-- automatic sending goes on by itself, whatever 0x000A says (it reads 0)", 0));
                  }},
        LineOptionCase{"BeginsOnItsOwnLater", {"--rogue-after", "1.5", "--real-interval", "0.2"}, B9600,
                  [](SimTest &, SimProcess &s, RawLine &line) {
                      // Its timer starts 1.5 s after the start, the first frame 0.2 s later.
                      EXPECT_TRUE(framesOf(line.readFor(1000)).list.empty()) << "sent before its time";
                      EXPECT_EQ(autoRegisters(line), std::make_pair(std::uint16_t{0}, std::uint16_t{10}));
                      EXPECT_GE(automaticFrames(line.readFrames(2)), 2u);
                      const auto began = s.waitText("-- automatic sending goes on by itself", 0);
                      const auto first = s.waitText("(auto-send", 0);
                      ASSERT_TRUE(began && first);
                      // Compares positions in the log: the announcement has to stand before the
                      // first frame.
                      EXPECT_LT(*began, *first);
                      EXPECT_EQ(autoRegisters(line), std::make_pair(std::uint16_t{0}, std::uint16_t{10}));
                  }},
        LineOptionCase{"StopsWhileTheRegisterReads1", {"--rogue-auto-send", "off", "--auto-send", "2", "--rogue-after", "1.2"}, B9600,
                  [](SimTest &, SimProcess &s, RawLine &line) {
                      const auto stop = s.waitText("-- automatic sending stops by itself for good; 0x000A still reads 1", 0);
                      ASSERT_TRUE(stop);
                      // Counts frames logged before the stop, received or lost. It shows that
                      // sending was on at first, so that the silence afterwards means something.
                      std::size_t before = 0;
                      for (std::size_t i = 0; i < *stop; ++i)
                          before += s.lines()[i].find("(auto-send") != std::string::npos ? 1 : 0;
                      EXPECT_GE(before, 1u) << "it never sent";
                      // Lets a last frame that is still on its way arrive and be dropped before
                      // the registers are read.
                      line.readFor(100);
                      EXPECT_EQ(autoRegisters(line), std::make_pair(std::uint16_t{1}, std::uint16_t{2}));
                      // Switched on again, it still sends nothing.
                      ASSERT_TRUE(line.send(writeRequest(1, RegAutoSend, 1)));
                      const auto echo = nextNonAutomatic(line);
                      ASSERT_TRUE(echo);
                      EXPECT_EQ(echo->size(), 8u);
                      // At an interval of 0.2 s, 1.5 s would hold seven frames. The log is
                      // searched too, so a frame that was sent but lost would also be found.
                      EXPECT_TRUE(framesOf(line.readFor(1500)).list.empty()) << "sent after it stopped";
                      for (std::size_t i = *stop; i < s.lines().size(); ++i)
                          EXPECT_EQ(s.lines()[i].find("(auto-send"), std::string::npos) << s.lines()[i];
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// A register the firmware lacks is refused alone and within any block that covers it.
TEST_F(SimTest, MissingRegistersAreRefusedAloneAndWithinABlock) {
    startSim({"--missing-register", "0x0021,4", "--log"});
    auto c = client();
    // Registers 0x0021 and 4 are the missing ones. Five registers from 0 include 4 and are
    // refused, while four from 0 end at 3 and are answered. Two from 0x0020 reach 0x0021 and are
    // refused as well.
    const struct {
        Bytes request;
        int exception; // 0: answered
    } cases[] = {
        {readRequest(RegHardwareId, 1), 2},      {readRequest(RegOffset, 1), 2},
        {readRequest(RegTemperature, 5), 2},     {readRequest(RegBaud, 2), 2},
        {readRequest(RegTemperature, 4), 0},     {readRequest(RegModuleTemperature, 1), 0},
        {writeRequest(1, RegOffset, 5), 2},      {writeRequest(1, RegInterval, 5), 0},
        {readRequest(RegInterval, 2), 0},        {readRequest(0x0020, 2), 2},
    };
    for (const auto &k : cases) {
        const Bytes rsp = c->exchange(k.request);
        ASSERT_FALSE(rsp.empty()) << "no answer to " << int(k.request[1]) << " at " << int(k.request[3]);
        if (k.exception) {
            EXPECT_EQ(rsp[1], k.request[1] | 0x80) << int(k.request[3]);
            ASSERT_EQ(rsp.size(), 5u);
            EXPECT_EQ(rsp[2], k.exception) << int(k.request[3]);
        } else {
            EXPECT_EQ(rsp[1], k.request[1]) << int(k.request[3]);
        }
    }
    EXPECT_TRUE(sim_.waitText("(reply)  exception=2 turnaround=0", 0));
}

// A module does not know that its master has gone: a reply in the making goes out, to whoever
// has the port by then, or to nobody.
TEST_F(SimTest, AReplyInFlightIsSentAfterTheToolHasGone) {
    startSim({"--turnaround", "1500", "--id", "4660", "--log"});
    {
        // The request has to be logged as received before the line goes out of scope. Closing
        // earlier could drop it unread, and no reply would be under way at all.
        RawLine gone(link_, B9600);
        ASSERT_TRUE(gone.send(readRequest(RegHardwareId, 1)));
        ASSERT_TRUE(sim_.waitText("RX 01 03 00 21", 0));
    }
    {
        RawLine next(link_, B9600);
        // The next owner of the port has sent nothing, so the frame it gets can only be the answer
        // to the request of the one before. The turnaround of 1.5 s leaves time for the change.
        const auto f = next.readFrames(1);
        ASSERT_EQ(f.size(), 1u) << "the reply in flight was dropped";
        EXPECT_EQ(valueOf(f[0]), 4660);
        EXPECT_TRUE(sim_.waitText("(reply)  reg=0x0021 values=4660 turnaround=1500", 0));
    }

    const auto m = sim_.mark();
    {
        // The same again, but now nobody opens the port afterwards. The reply still has to be made
        // at its time, and the log has to say that it was lost.
        RawLine gone(link_, B9600);
        ASSERT_TRUE(gone.send(readRequest(RegHardwareId, 1)));
        ASSERT_TRUE(sim_.waitText("RX 01 03 00 21", m));
    }
    EXPECT_TRUE(sim_.waitText("(reply; lost: the tool has the port closed)  reg=0x0021 values=4660", m));
}

// ---- restart and reset ---------------------------------------------------------------------

TEST_F(SimTest, ResetWithinTwoSecondsOfTheStartRestoresTheLine) {
    startSim({"--address", "5", "--baud", "19200", "--stop", "2", "--parity", "odd", "--log"});
    {
        auto c = client(19200, 2, 5);
        // Sent right after the start, while the reset is still allowed. The echo comes at the old
        // settings, which is why this client can still take it.
        ASSERT_TRUE(c->write(RegReset, vn47p::build::ResetGuard)) << modbus_strerror(c->lastError);
    }
    // The module takes its new line once its echo has left at the old one: a request sooner
    // would meet the old rate, as on a real line.
    ASSERT_TRUE(sim_.waitText("communication parameters reset", 0));
    // The module has to be back at 9600 baud, station 1, whatever it was started with. That this
    // client gets an answer at all already shows the rate and the address.
    auto c = client(9600, 1, 1);
    EXPECT_EQ(c->read(RegAddress), 1);
    EXPECT_EQ(c->read(RegBaud), 5);
    EXPECT_EQ(c->read(RegParity), 0);
    EXPECT_EQ(c->read(RegStopBits), 0);
}

TEST_F(SimTest, ResetLaterIsRefusedUntilARestart) {
    startSim({"--address", "5", "--baud", "19200", "--log"});
    // Waiting for the log line is surer than sleeping for two seconds, since the window is counted
    // by the simulator and not by the test.
    ASSERT_TRUE(sim_.waitText("-- reset window closed", 0));
    auto c = client(19200, 1, 5);
    EXPECT_FALSE(c->write(RegReset, vn47p::build::ResetGuard));
    // The refusal is exception 1, "illegal function", and the registers read next have to be
    // unchanged.
    EXPECT_EQ(c->lastError, EMBXILFUN);
    EXPECT_EQ(c->read(RegAddress), 5);
    EXPECT_EQ(c->read(RegBaud), 6);

    // The restart keeps the registers and opens the window again.
    ASSERT_TRUE(c->write(RegOffset, 12));
    // The mark keeps the search to lines from the restart on.
    const auto m = sim_.mark();
    ASSERT_TRUE(c->write(RegRestart, vn47p::build::RestartGuard)) << modbus_strerror(c->lastError);
    ASSERT_TRUE(sim_.waitText("-- restarted", m));
    // The same client goes on working at 19200 baud and station 5, so the restart must not have
    // touched the line settings. The offset of 12 written before has to be there too.
    EXPECT_EQ(c->read(RegOffset), 12);
    EXPECT_EQ(c->read(RegAddress), 5);
    ASSERT_TRUE(c->write(RegReset, vn47p::build::ResetGuard)) << modbus_strerror(c->lastError);
    auto after = client(9600, 1, 1);
    EXPECT_EQ(after->read(RegAddress), 1);
}

// ---- faults --------------------------------------------------------------------------------

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    // Runs with the simulator started and a default client connected. The client is passed by
    // reference, so a check may change its time-outs without affecting other cases.
    std::function<void(SimTest &, SimProcess &, Client &)> check;
};

class SimFaults : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

// A reply 700 ms after its request: taken by a patient master, missed by a hasty one.
void checkSlowReply(SimTest &, SimProcess &s, Client &c) {
    c.setTimeout(3000);
    EXPECT_TRUE(c.read(RegAddress));
    c.setTimeout(200);
    // The second read gives up after 200 ms, before the reply of 700 ms is due. The log then has
    // to show that the reply was sent though nobody waited for it.
    const auto m = s.mark();
    EXPECT_FALSE(c.read(RegAddress));
    EXPECT_EQ(c.lastError, ETIMEDOUT);
    EXPECT_TRUE(s.waitText("TX ", m)) << "the late reply never went out";
}

TEST_P(SimFaults, DoWhatTheySay) {
    auto args = GetParam().args;
    args.push_back("--log");
    startSim(args);
    auto c = client();
    GetParam().check(*this, sim_, *c);
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimFaults,
    ::testing::Values(
        FaultCase{"None", {}, [](SimTest &, SimProcess &, Client &c) { EXPECT_TRUE(c.read(RegAddress)); }},
        FaultCase{"NoReply", {"--no-reply"},
                  [](SimTest &, SimProcess &, Client &c) {
                      // Silence has to look the same for a read and for a write. The time-out is
                      // cut to 0.5 s because both run into it.
                      c.setTimeout(500);
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, ETIMEDOUT);
                      EXPECT_FALSE(c.write(RegInterval, 5));
                      EXPECT_EQ(c.lastError, ETIMEDOUT);
                  }},
        FaultCase{"Exception", {"--exception", "6"},
                  [](SimTest &, SimProcess &, Client &c) {
                      EXPECT_FALSE(c.read(RegAddress));
                      // Exception 6 is "server device busy", which libmodbus reports as EMBXSBUSY.
                      // The option answers any request with it, a valid write included.
                      EXPECT_EQ(c.lastError, EMBXSBUSY);
                      EXPECT_FALSE(c.write(RegInterval, 5));
                      EXPECT_EQ(c.lastError, EMBXSBUSY);
                  }},
        FaultCase{"CrcErrors", {"--crc-errors", "100"},
                  [](SimTest &, SimProcess &, Client &c) {
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, EMBBADCRC);
                  }},
        FaultCase{"Delay", {"--delay", "700"}, checkSlowReply},
        FaultCase{"Split", {"--split", "600"},
                  [](SimTest &, SimProcess &s, Client &c) {
                      // The pieces come 600 ms apart. With 3 s allowed between two bytes the reply
                      // is read as one frame; with 150 ms the same reply has to break off.
                      c.setByteTimeout(3000);
                      EXPECT_TRUE(c.read(RegAddress));
                      c.setByteTimeout(150);
                      const auto m = s.mark();
                      EXPECT_FALSE(c.read(RegAddress)) << "the reply came in one piece";
                      EXPECT_TRUE(s.waitText("split, 600 ms apart", m));
                  }},
        FaultCase{"Noise", {"--noise"},
                  [](SimTest &, SimProcess &s, Client &c) {
                      // Stray bytes arrive, each burst too short to be a frame, and they are
                      // what the simulator says it sent.
                      pollfd p{c.fd(), POLLIN, 0};
                      ASSERT_EQ(poll(&p, 1, Patience), 1) << "no stray bytes";
                      std::uint8_t buf[64];
                      // One read may hold one burst or several, or part of one, so the bytes are
                      // compared with the log as a stream and not burst by burst.
                      const ssize_t n = ::read(c.fd(), buf, sizeof buf);
                      ASSERT_GT(n, 0);
                      Bytes sent;
                      std::size_t from = 0;
                      const std::regex noise(R"(TX ((?:[0-9A-F]{2} ?)+) +\(noise\)$)");
                      // Adds up the bytes of the logged bursts until the ones received appear
                      // among them in one piece. Each round waits for a further noise line, and
                      // the ASSERT ends the loop when none comes.
                      for (;;) {
                          const auto i = s.waitText("(noise)", from);
                          ASSERT_TRUE(i);
                          std::smatch m;
                          const std::string line = s.lines()[*i];
                          ASSERT_TRUE(std::regex_search(line, m, noise)) << line;
                          std::string hex = m[1];
                          // The expression takes the blank after the last byte into the group; it
                          // is removed so that only pairs and single separators are left.
                          while (!hex.empty() && hex.back() == ' ')
                              hex.pop_back();
                          const Bytes b = hexBytes(hex);
                          // A frame needs at least four bytes, so a burst of up to three can never
                          // pass for one.
                          EXPECT_LE(b.size(), 3u);
                          sent.insert(sent.end(), b.begin(), b.end());
                          from = *i + 1;
                          if (std::search(sent.begin(), sent.end(), buf, buf + n) != sent.end())
                              break;
                      }
                      // Throws away noise that has come in the meantime. Left in the buffer, it
                      // would be read as the beginning of the next reply.
                      modbus_flush(c.ctx());
                      EXPECT_TRUE(c.read(RegAddress)) << "noise spoilt a reply: " << modbus_strerror(c.lastError);
                  }},
        FaultCase{"Turnaround", {"--turnaround", "700"}, checkSlowReply},
        FaultCase{"Late", {"--late", "1100"},
                  [](SimTest &, SimProcess &s, Client &c) {
                      // The wait of vn47p-cli and the window at 9600 baud.
                      c.setTimeout(1032);
                      const auto m = s.mark();
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, ETIMEDOUT);
                      ASSERT_TRUE(s.waitText("(late reply)", m)) << "the late reply never went out";
                      // The reply to the first request has arrived by now, unread. Without the
                      // flush it would be taken for the answer to the next request.
                      modbus_flush(c.ctx());
                      c.setTimeout(3000);
                      EXPECT_EQ(c.read(RegAddress), 1);
                  }},
        FaultCase{"EchoMismatch", {"--echo-mismatch"},
                  [](SimTest &, SimProcess &s, Client &c) {
                      // The raw bytes of the echo are needed here, so the request goes through
                      // exchange(). The write asks for 55 and the echo has to carry 10, the value
                      // the register holds.
                      const Bytes echo = c.exchange(writeRequest(1, RegInterval, 55));
                      ASSERT_EQ(echo.size(), 8u);
                      EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 4), (Bytes{1, 6, 0, RegInterval}));
                      EXPECT_EQ(echo[4] << 8 | echo[5], 10) << "the echo carries the register's own value";
                      EXPECT_TRUE(s.waitText("echo mismatch: 10 for 55", 0));
                      EXPECT_EQ(c.read(RegInterval), 10) << "the write was carried out";
                  }},
        FaultCase{"BadEchoCrc", {"--bad-echo-crc"},
                  [](SimTest &, SimProcess &s, Client &c) {
                      EXPECT_FALSE(c.write(RegInterval, 55));
                      EXPECT_EQ(c.lastError, EMBBADCRC);
                      EXPECT_TRUE(s.waitText("echo CRC spoiled", 0));
                      // Clears what is left of the spoiled echo. The value read next shows that
                      // the write was carried out though its echo was unusable.
                      modbus_flush(c.ctx());
                      EXPECT_EQ(c.read(RegInterval), 55) << "the write was not carried out";
                  }},
        FaultCase{"TemperatureNoise", {"--temperature-noise", "30"},
                  [](SimTest &, SimProcess &, Client &c) {
                      std::vector<int> seen;
                      for (int i = 0; i < 20; ++i) {
                          const auto t = c.read(RegTemperature);
                          ASSERT_TRUE(t) << modbus_strerror(c.lastError);
                          seen.push_back(static_cast<std::int16_t>(*t));
                      }
                      const auto [lo, hi] = std::minmax_element(seen.begin(), seen.end());
                      // The noise of 30 tenths widens the expected range on both sides, to 120 at
                      // the bottom and 380 at the top.
                      EXPECT_GE(*lo, 150 - 30);
                      EXPECT_LE(*hi, 350 + 30);
                      // The model drifts by a tenth in seconds; twenty reads with +-3 degrees of
                      // noise all alike happen once in 61^19.
                      EXPECT_GT(*hi - *lo, 0) << "no noise";
                      // The noise spans at most 2 * 30 = 60 tenths, and 2 more are for the model's
                      // own change during the twenty reads.
                      EXPECT_LE(*hi - *lo, 2 * 30 + 2) << "more than the noise asked for";
                  }},
        FaultCase{"SensorError", {"--sensor-error"},
                  [](SimTest &, SimProcess &, Client &c) {
                      // -2048 as an unsigned 16-bit number is 0xF800. Only the sensor's reading is
                      // affected; the module's own temperature still has to be readable.
                      EXPECT_EQ(c.read(RegTemperature), static_cast<std::uint16_t>(-2048));
                      EXPECT_TRUE(c.read(RegModuleTemperature));
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- bytes sent while the tool has the port closed ------------------------------------------

enum class Stale { SentWhileClosed, UnreadAtClose, UnreadAtQuickReopen };

class SimStaleTest : public SimTest, public ::testing::WithParamInterface<Stale> {
protected:
    // What a fresh open of the port finds queued, with the simulator held still.
    ssize_t queuedAtOpen(int reopenedFd = -1) {
        // A running simulator could put a new automatic frame into the port between the open and
        // the read, and that frame would look like an old one. It has to be continued below,
        // whatever was found.
        sim_.signal(SIGSTOP);
        const int fd = reopenedFd >= 0 ? reopenedFd : ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(fd, &t);
        // Outside raw mode the terminal would keep bytes back until a newline, and a queued frame
        // would go unseen.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        std::uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        sim_.signal(SIGCONT);
        return n;
    }
};

TEST_P(SimStaleTest, AFreshOpenFindsNoOldFrames) {
    startSim({"--log"});
    auto c = client(9600, 1, 1, 3000);
    // One second between frames leaves time to close the port and look at it before the next one.
    // The case that waits for lost frames uses 0.2 s instead, to have them soon.
    const bool longInterval = GetParam() != Stale::SentWhileClosed;
    ASSERT_EQ(c->exchange(writeRequest(1, RegInterval, longInterval ? 10 : 2)).size(), 8u);
    ASSERT_EQ(c->exchange(writeRequest(1, RegAutoSend, 1)).size(), 8u);
    std::size_t m = 0;
    switch (GetParam()) {
    case Stale::SentWhileClosed:
        ASSERT_EQ(c->receive().size(), 7u);
        // Closes the port while sending goes on. The two waits after it let frames fall due with
        // nobody there, and the open that follows must find none of them.
        c.reset();
        m = sim_.mark();
        ASSERT_TRUE(sim_.waitText("auto-send; lost: the tool has the port closed", m));
        ASSERT_TRUE(sim_.waitText("auto-send; lost: the tool has the port closed", sim_.mark()));
        EXPECT_EQ(queuedAtOpen(), -1);
        break;
    case Stale::UnreadAtClose: {
        // Waits until a frame lies in the port and leaves it there. Closing then abandons unread
        // bytes, and the simulator has to report that it discarded them.
        pollfd p{c->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, Patience), 1);
        m = sim_.mark();
        c.reset();
        ASSERT_TRUE(sim_.waitText("unread byte(s) discarded", m));
        EXPECT_EQ(queuedAtOpen(), -1);
        break;
    }
    case Stale::UnreadAtQuickReopen: {
        pollfd p{c->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, Patience), 1);
        m = sim_.mark();
        c.reset();
        // Opened again at once, so the simulator may notice the close only when the port is
        // already in use again. The old bytes have to be gone for this open too, and the
        // descriptor is handed to queuedAtOpen(), which closes it.
        const int fd = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sim_.waitText("unread byte(s) discarded", m));
        EXPECT_EQ(queuedAtOpen(fd), -1);
        break;
    }
    }
    // And the module still serves the next open.
    auto again = client();
    // Switching sending off needs an answer from the module, so this shows that it still serves
    // after being stopped, continued and reopened.
    EXPECT_TRUE(again->exchange(writeRequest(1, RegAutoSend, 0)).size() == 8u);
}

INSTANTIATE_TEST_SUITE_P(Port, SimStaleTest,
                         ::testing::Values(Stale::SentWhileClosed, Stale::UnreadAtClose, Stale::UnreadAtQuickReopen),
                         [](const auto &info) {
                             switch (info.param) {
                             case Stale::SentWhileClosed: return std::string("SentWhileClosed");
                             case Stale::UnreadAtClose: return std::string("UnreadAtClose");
                             default: return std::string("UnreadAtQuickReopen");
                             }
                         });

// Two opens at once, as a tool that looks at the node before its port opens it: inotify merges
// the two events into one while the simulator has not read them, and the first close must not
// be taken for the tool's going.
TEST_F(SimTest, AnOpenMergedWithAnotherStillServesTheToolAfterTheFirstCloses) {
    startSim({"--log"});
    // Both opens happen while the simulator is held, so it finds them together when it goes on.
    sim_.signal(SIGSTOP);
    const int look = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    auto c = client();
    sim_.signal(SIGCONT);
    ASSERT_TRUE(sim_.waitText("-- the tool opened the port", 0));
    const std::size_t m = sim_.mark();
    ::close(look);
    EXPECT_EQ(c->read(RegAddress), std::optional<std::uint16_t>(1));
    c.reset();
    // The index of the close and that of the request are compared at the end. The close of the
    // first descriptor must not have been logged before the request of the client that stayed.
    const std::optional<std::size_t> closed = sim_.waitText("-- the tool closed the port", m);
    ASSERT_TRUE(closed);
    const std::optional<std::size_t> read = sim_.waitText(" RX ", m);
    ASSERT_TRUE(read);
    EXPECT_LT(*read, *closed) << "the read came after the close";
}

// ---- the port's entry, the log and the command line -----------------------------------------

class SimComEntryTest : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimComEntryTest, RegistersTheComPortAndRemovesItOnTheSignal) {
    // The folder does not exist yet, not even its parent, so the simulator has to create the path
    // itself.
    const std::string ports = dir_ + "/ports/nested";
    ASSERT_TRUE(sim_.startListening({"--com", "3"}, {"VN47P_PORTS_DIR=" + ports}));
    const std::string entry = ports + "/com3";
    // Filled with zeros and read with one byte less than its size, so the text ends with a zero,
    // which readlink() does not supply.
    char target[256] = {};
    ASSERT_GT(readlink(entry.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    EXPECT_NE(sim_.lines().back().find(entry), std::string::npos);
    {
        Client c(entry, 9600, 1, 1);
        ASSERT_TRUE(c.connected());
        EXPECT_TRUE(c.read(RegAddress));
    }
    sim_.signal(GetParam());
    const int status = sim_.waitExit();
    ASSERT_NE(status, -1);
    // A normal exit with status 0 means that the signal was handled. A process ended by the signal
    // itself would fail WIFEXITED and could not have removed its entry and lock file.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists(entry)) << "the entry is still there";
    EXPECT_FALSE(exists(ports + "/.com3.lock")) << "the lock file is still there";
}

INSTANTIATE_TEST_SUITE_P(Signals, SimComEntryTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

TEST_F(SimTest, LogShowsEachRequestAndReplyAsTimeStampedHex) {
    // 43981 is 0xABCD, so the two bytes of the value are easy to find in the logged reply.
    startSim({"--log", "--id", "43981"});
    auto c = client();
    ASSERT_EQ(c->read(RegHardwareId), 0xABCD);
    const std::regex rx(R"(^\d\d:\d\d:\d\d\.\d{3} RX 01 03 00 21 00 01 D4 00$)");
    // What it carried and when follows the parenthesis, so that counting "(reply)" still counts replies.
    const std::regex tx(R"(^\d\d:\d\d:\d\d\.\d{3} TX 01 03 02 AB CD [0-9A-F]{2} [0-9A-F]{2}  \(reply\)  )"
                        R"(reg=0x0021 values=43981 turnaround=0 t=\d+\.\d{3}$)");
    const auto r = sim_.waitLine([&](const std::string &l) { return std::regex_match(l, rx); }, 0);
    ASSERT_TRUE(r);
    // Starts at the line of the request, so the reply has to be logged after it.
    EXPECT_TRUE(sim_.waitLine([&](const std::string &l) { return std::regex_match(l, tx); }, *r));
}

// A killed simulator leaves its link behind, and the kernel hands the next pseudo-terminal the
// lowest free number, usually the one that link names: the link looks alive, yet it is stale.
TEST_F(SimTest, ARestartAfterSigkillTakesTheSameComNumber) {
    const std::string ports = dir_ + "/ports", entry = ports + "/com6";
    const std::vector<std::string> env{"VN47P_PORTS_DIR=" + ports};
    {
        SimProcess killed;
        ASSERT_TRUE(killed.startListening({"--com", "6"}, env));
        // SIGKILL leaves the process no chance to remove its link, which is the state the second
        // start needs. The check of the link below makes sure that it is really there.
        killed.signal(SIGKILL);
        const int status = killed.waitExit();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    ASSERT_FALSE(linkTarget(entry).empty()) << "SIGKILL left no link to test with";
    ASSERT_TRUE(sim_.startListening({"--com", "6"}, env))
        << (sim_.lines().empty() ? std::string("no output") : sim_.lines().back());
    EXPECT_EQ(linkTarget(entry).rfind("/dev/pts/", 0), 0u);
    Client c(entry, 9600, 1, 1);
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.read(RegAddress));
}

// The second simulator has to end with status 1 and name the pid of the first. The link must be
// unchanged, and the first has to go on answering through it.
TEST_F(SimTest, AComNumberThatALiveSimulatorServesIsRefused) {
    const std::string ports = dir_ + "/ports", entry = ports + "/com4";
    const std::vector<std::string> env{"VN47P_PORTS_DIR=" + ports};
    ASSERT_TRUE(sim_.startListening({"--com", "4"}, env));
    const std::string target = linkTarget(entry);
    SimProcess second;
    ASSERT_TRUE(second.start({"--com", "4"}, env));
    const int status = second.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // waitExit() has already read the output to its end, so a time-out of 0 is enough to search
    // it.
    EXPECT_TRUE(second.waitText("belongs to a running vn47p-sim (pid " + std::to_string(sim_.pid()) + ")", 0, 0));
    EXPECT_EQ(linkTarget(entry), target);
    Client c(entry, 9600, 1, 1);
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.read(RegAddress)) << "the first simulator lost its port";
}

// What may sit at the entry before a start, and whether the simulator may take its place.
struct EarlierEntry {
    const char *name;
    std::string record; // the lock file beside the entry ("pid\ntarget\n"), none when empty
    std::string link;   // the entry as a link to this, or a plain file when empty
    bool taken;
};

void PrintTo(const EarlierEntry &k, std::ostream *os) { *os << k.name; }

class SimEarlierEntryTest : public SimTest, public ::testing::WithParamInterface<EarlierEntry> {};

// Lays out what an earlier run or a user could have left, then starts the simulator on top of it.
// The entry may be replaced only where the record names the same target as the link. Otherwise the
// start has to fail and leave the entry alone.
TEST_P(SimEarlierEntryTest, OnlyADeadSimulatorsLinkIsReplaced) {
    const auto &k = GetParam();
    const std::string ports = dir_ + "/ports", entry = ports + "/com5";
    ASSERT_EQ(mkdir(ports.c_str(), 0755), 0);
    if (!k.record.empty())
        std::ofstream(ports + "/.com5.lock") << k.record;
    if (k.link.empty())
        std::ofstream(entry) << "somebody's\n";
    else
        ASSERT_EQ(symlink(k.link.c_str(), entry.c_str()), 0);

    const std::vector<std::string> env{"VN47P_PORTS_DIR=" + ports};
    if (k.taken) {
        ASSERT_TRUE(sim_.startListening({"--com", "5"}, env))
            << (sim_.lines().empty() ? std::string("no output") : sim_.lines().back());
        EXPECT_EQ(linkTarget(entry).rfind("/dev/pts/", 0), 0u);
        return;
    }
    ASSERT_TRUE(sim_.start({"--com", "5"}, env));
    const int status = sim_.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(sim_.waitText("already exists and no vn47p-sim owns it", 0, 0));
    // For a plain file linkTarget() gives an empty string, which is also what the case holds as
    // its link, so one comparison serves links and files.
    EXPECT_EQ(linkTarget(entry), k.link) << "the entry was changed";
    EXPECT_TRUE(exists(entry));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SimEarlierEntryTest,
    ::testing::Values(
        // The record names what the link points at: the trace of a killed simulator, whether
        // or not its pseudo-terminal is still there.
        EarlierEntry{"DeadSimulatorsDanglingLink", "4242\n/dev/pts/4095\n", "/dev/pts/4095", true},
        EarlierEntry{"DeadSimulatorsLiveLookingLink", "4242\n/dev/ptmx\n", "/dev/ptmx", true},
        // A user's link to an unplugged adapter: the tool keeps it as the port, so must we.
        EarlierEntry{"UsersDanglingLink", "", "/dev/serial/by-id/usb-unplugged-port0", false},
        EarlierEntry{"UsersLink", "", "/dev/null", false},
        EarlierEntry{"UsersFile", "", "", false},
        // Replaced by the user after the simulator died.
        EarlierEntry{"RecordOfAnotherTarget", "4242\n/dev/pts/4095\n", "/dev/null", false},
        EarlierEntry{"RecordCutShort", "4242\n/dev/pt", "/dev/pt", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The ports folder, from the environment: the simulator and the tool's port map agree on it.
struct FolderCase {
    const char *name;
    std::vector<std::pair<const char *, std::string>> env; // values with @ for the test's folder
    std::string folder;
};

void PrintTo(const FolderCase &k, std::ostream *os) { *os << k.name; }

class SimPortsFolderTest : public SimTest, public ::testing::WithParamInterface<FolderCase> {
protected:
    // Replaces the first @ only, which is enough for paths that begin with it. The folder is known
    // only once the test runs, so the table cannot hold it.
    std::string expand(std::string text) const {
        if (const auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, dir_);
        return text;
    }
};

TEST_P(SimPortsFolderTest, IsTheOneTheToolReads) {
    const auto &k = GetParam();
    const std::string entry = expand(k.folder) + "/com3";
    std::vector<std::string> env;
    // The same pairs go to the child through env and into this process through these objects,
    // which live until the end of the test. portsDirectory() runs here and the simulator there,
    // and both have to reach the same folder.
    std::vector<std::unique_ptr<vn47p::test::ScopedEnv>> here;
    for (const auto &[name, value] : k.env) {
        env.push_back(std::string(name) + "=" + expand(value));
        here.push_back(std::make_unique<vn47p::test::ScopedEnv>(name, QByteArray::fromStdString(expand(value))));
    }
    EXPECT_EQ(vn47p::portsDirectory().toStdString() + "/com3", entry) << "the tool's port map";
    ASSERT_TRUE(sim_.startListening({"--com", "3"}, env))
        << (sim_.lines().empty() ? std::string("no output") : sim_.lines().back());
    EXPECT_NE(sim_.lines().back().find("(" + entry + ")"), std::string::npos) << sim_.lines().back();
    EXPECT_EQ(linkTarget(entry).rfind("/dev/pts/", 0), 0u) << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Environment, SimPortsFolderTest,
    ::testing::Values(
        FolderCase{"XdgConfigHome",
                   {{"VN47P_PORTS_DIR", ""}, {"XDG_CONFIG_HOME", "@/xdg"}, {"HOME", "@/home"}},
                   "@/xdg/vn47p-debug/ports"},
        FolderCase{"HomeWithoutXdg",
                   {{"VN47P_PORTS_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "@/home"}},
                   "@/home/.config/vn47p-debug/ports"},
        FolderCase{"RelativeXdgIsIgnored",
                   {{"VN47P_PORTS_DIR", ""}, {"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "@/home"}},
                   "@/home/.config/vn47p-debug/ports"},
        FolderCase{"PortsDirFirst",
                   {{"VN47P_PORTS_DIR", "@/own"}, {"XDG_CONFIG_HOME", "@/xdg"}, {"HOME", "@/home"}},
                   "@/own"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the command line ----------------------------------------------------------------------

// Everything parseOptions decided, in one comparable line.
std::string describe(const vn47p::sim::ParseResult &r) {
    const auto &o = r.options;
    // A dash stands for an option that was not given, which keeps it apart from one given as 0.
    auto opt = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string("-"); };
    std::string s = r.error.empty() ? "" : "error: " + r.error + "; ";
    s += "help " + std::to_string(r.help) + ", com " + opt(o.com) + ", link '" + o.link + "', address " +
         std::to_string(o.address) + ", baud " + std::to_string(o.baudCode) + ", parity " +
         std::to_string(o.parityCode) + ", stop " + std::to_string(o.stopCode) + ", id " +
         (o.id ? std::to_string(*o.id) : "-") + ", sensor " + std::to_string(o.sensorError) + ", auto-send " +
         opt(o.autoSendTenths) + ", temperature-noise " + std::to_string(o.temperatureNoise) + ", other-station " +
         opt(o.otherStation) + ", no-reply " + std::to_string(o.noReply) + ", turnaround " +
         std::to_string(o.turnaroundMs) + ", late " + std::to_string(o.late) + ", split " + opt(o.splitMs) +
         ", crc " + std::to_string(o.crcErrorPercent) + ", noise " + std::to_string(o.noise) + ", noise-every " +
         std::to_string(o.noiseEveryMs) + ", exception " + std::to_string(o.exceptionCode) + ", echo-mismatch " +
         std::to_string(o.echoMismatch) + ", bad-echo-crc " + std::to_string(o.badEchoCrc) + ", flood " +
         std::to_string(o.floodBytes) + ", burst " + std::to_string(o.burstBytes) + ", log " + std::to_string(o.log);
    s += ", stations";
    for (const int a : o.addresses)
        s += " " + std::to_string(a);
    s += ", refuse-blocks " + std::to_string(o.refuseBlocks) + ", net " + std::to_string(static_cast<int>(o.net)) +
         " " + o.listenHost + " " + std::to_string(o.listenPort) + " " + std::to_string(o.listenHostGiven);
    s += ", turnaround-max " + std::to_string(o.turnaroundMaxMs) + ", missing";
    for (const int r : o.missingRegisters)
        s += " " + std::to_string(r);
    s += ", jitter " + std::to_string(o.jitterPercent) + ", drift " + std::to_string(o.driftHundredths) +
         ", real-interval " + opt(o.realIntervalMs) + ", rogue " + std::to_string(static_cast<int>(o.rogue)) + " " +
         opt(o.rogueAfterMs) + ", chunks " + std::to_string(o.chunksMin) + "-" + std::to_string(o.chunksMax) + " gap " +
         std::to_string(o.chunkGapMs) + ", seed " + (o.seed ? std::to_string(*o.seed) : "-");
    return s;
}

TEST(SimOptions, EveryValueCanFollowAnEqualsSign) {
    using vn47p::sim::parseOptions;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--com", "12"},          {"--link", "/tmp/a=b"},    {"--address", "7"},           {"--baud", "56000"},
        {"--parity", "odd"},      {"--stop", "2"},           {"--id", "43981"},            {"--delay", "250"},
        {"--split", "40"},        {"--crc-errors", "30"},    {"--exception", "6"},         {"--flood", "300"},
        {"--auto-send", "5"},     {"--turnaround", "80"},    {"--temperature-noise", "3"}, {"--other-station", "9"},
        {"--late", "1100"},       {"--noise-every", "100"},  {"--burst", "25000"},          {"--address", "3,4,5"},
        {"--tcp", "5020"},        {"--modbus-tcp", "127.0.0.2:502"}, {"--tcp", "[::1]:7"},
        {"--turnaround", "5-80"}, {"--jitter", "25"},        {"--drift", "-1.5"},          {"--real-interval", "0.3"},
        {"--rogue-auto-send", "off"}, {"--rogue-after", "2.5"}, {"--chunks", "2-3"},      {"--chunk-gap", "7"},
        {"--seed", "4294967295"}, {"--missing-register", "0x0021,5"},
    };
    // The result without any option. Each value in the table has to change something, since a
    // parser that ignored an option would otherwise pass by treating both spellings alike.
    const std::string defaults = describe(parseOptions({}));
    for (const auto &[option, value] : cases) {
        const std::string apart = describe(parseOptions({option, value}));
        // The value with an equals sign has to give the same result as the value in an argument of
        // its own. "/tmp/a=b" shows that only the first equals sign separates.
        EXPECT_EQ(describe(parseOptions({option + "=" + value})), apart) << option;
        EXPECT_NE(apart, defaults) << option << " changed nothing";
        EXPECT_EQ(apart.find("error"), std::string::npos) << apart;
    }
}

TEST(SimOptions, NumbersAreDecimal) {
    using vn47p::sim::parseOptions;
    // Leading zeros must not switch to octal: "010" is 10 and not 8. They must not count towards a
    // length limit either, as the long form of 247 shows.
    const struct {
        std::vector<std::string> args;
        std::string has; // in describe()
    } taken[] = {
        {{"--com", "010"}, "com 10,"},          {{"--id", "00042"}, "id 42,"},
        {{"--delay", "007"}, "turnaround 7,"},  {{"--address", "0000000000247"}, "address 247,"},
        {{"--auto-send", "01"}, "auto-send 1,"},
    };
    for (const auto &k : taken) {
        const std::string d = describe(parseOptions(k.args));
        EXPECT_NE(d.find(k.has), std::string::npos) << d;
        EXPECT_EQ(d.find("error"), std::string::npos) << d;
    }
    // Forms that number parsers often let through: a base prefix, a sign, blanks around the
    // number, an exponent, a fraction, and a number of twenty digits that is too large for 64
    // bits.
    const std::vector<std::vector<std::string>> refused = {
        {"--com", "0x10"},   {"--id", "0xABCD"},  {"--address", "+5"},        {"--address", " 5"},
        {"--address", "5 "}, {"--com", "1e1"},    {"--com", "\xEF\xBC\x91"},  {"--flood", "-1"},
        {"--turnaround", "99999999999999999999"}, {"--split", "1.5"},         {"--crc-errors", ""},
    };
    for (const auto &args : refused)
        EXPECT_FALSE(parseOptions(args).error.empty()) << args[0] << " " << args[1];
}

// Each message names the range of its option; both ends are taken and one past each is not.
TEST(SimOptions, TheLimitsAMessageNamesAreTheRealOnes) {
    using vn47p::sim::parseOptions;
    // Takes the two limits out of the message itself, so the test follows when a range is changed
    // and fails when only the text or only the check is.
    const std::regex range(R"(from (\d+) to (\d+))");
    int checked = 0;
    for (const std::string &name : vn47p::sim::optionNames()) {
        // --address 9 lets --other-station take 1.
        const auto error = parseOptions({"--address", "9", name, "x"}).error;
        std::smatch m;
        if (!std::regex_search(error, m, range))
            continue;
        ++checked;
        const long lo = std::stol(m[1]), hi = std::stol(m[2]);
        auto parse = [&](long v) { return parseOptions({"--address", "9", name, std::to_string(v)}).error; };
        EXPECT_EQ(parse(lo), "") << name;
        EXPECT_EQ(parse(hi), "") << name;
        EXPECT_NE(parse(hi + 1), "") << name;
        // Below a lower limit of 0 comes -1, which is no longer a plain decimal number, so that
        // side is left out.
        if (lo > 0) {
            EXPECT_NE(parse(lo - 1), "") << name;
        }
        EXPECT_NE(parse(hi + 1).find("from " + std::to_string(lo) + " to " + std::to_string(hi)), std::string::npos);
    }
    // If the wording of the messages changed, the expression would match nothing and the loop
    // would check nothing. This keeps that from passing unnoticed.
    EXPECT_GT(checked, 0);
}

TEST(SimOptions, AMessageQuotesAtMostSixtyCharactersEscaped) {
    using vn47p::sim::parseOptions;
    // The first case counts the two dashes: 2 + 58 letters make the sixty characters quoted. In
    // one string the literal is split before "abc" because a hexadecimal escape in C++ runs on as
    // long as hexadecimal digits follow, and a, b and c are such digits.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--" + std::string(100, 'a')}, "unknown option '--" + std::string(58, 'a') + "'..."},
        {{"x\x01\n\t\x7F"}, "unexpected argument 'x\\x01\\n\\t\\x7F'"},
        {{"\xFF\xE4\xB8\xAD\xE6\x96"}, "unexpected argument '\\xFF\xE4\xB8\xAD\\xE6\\x96'"},
        {{"a'b\\c"}, "unexpected argument 'a\\'b\\\\c'"},
        {{"\xE2\x80\xAE" "abc"}, "unexpected argument '\\u202Eabc'"},
        {{"\xC2\x85"}, "unexpected argument '\\u0085'"},
        {{"--com", "1\x1B[31m"}, "--com needs a port number from 1 to 100, not '1\\x1B[31m'"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(parseOptions(k.args).error, k.error);
    // Sixty characters, not sixty bytes.
    std::string chinese;
    // Each of these characters takes three bytes, so a limit counted in bytes would cut after
    // twenty of them.
    for (int i = 0; i < 70; ++i)
        chinese += "\xE4\xB8\xAD";
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "\xE4\xB8\xAD";
    EXPECT_EQ(parseOptions({chinese}).error, "unexpected argument '" + sixty + "'...");
}

TEST(SimOptions, AddressesAndListeningPortsAreReadAsDocumented) {
    using vn47p::sim::parseOptions;
    const struct {
        std::vector<std::string> args;
        std::string has; // in describe(), or the start of the error
    } cases[] = {
        {{"--address", "9"}, "address 9,"},
        {{"--address", "9,3,200"}, "address 9,"},
        {{"--address", "9,3,200"}, "stations 9 3 200,"},
        {{"--address", "1,2,3,4,5,6,7,8"}, "stations 1 2 3 4 5 6 7 8,"},
        {{"--tcp", "5020"}, "net 1 127.0.0.1 5020 0"},
        {{"--modbus-tcp", "localhost:0"}, "net 2 127.0.0.1 0 1"},
        {{"--tcp", "0.0.0.0:502"}, "net 1 0.0.0.0 502 1"},
        {{"--modbus-tcp", "[::1]:1502"}, "net 2 ::1 1502 1"},
        {{"--refuse-blocks"}, "refuse-blocks 1"},
        {{"--address", "3,3"}, "error: --address lists station 3 twice"},
        {{"--address", "1,2,3,4,5,6,7,8,9"}, "error: --address takes at most 8 stations, not 9"},
        {{"--address", "1,,2"}, "error: --address needs a station address from 1 to 247"},
        {{"--address", "1,"}, "error: --address needs a station address from 1 to 247"},
        {{"--address", "1,248"}, "error: --address needs a station address from 1 to 247"},
        {{"--address", "3,4", "--other-station", "4"}, "error: --other-station needs an address other"},
        {{"--tcp", "example.com:5020"}, "error: --tcp needs [ADDRESS:]PORT"},
        {{"--tcp", "65536"}, "error: --tcp needs [ADDRESS:]PORT"},
        {{"--tcp", ":5020"}, "error: --tcp needs [ADDRESS:]PORT"},
        {{"--modbus-tcp", "::1:5020"}, "error: --modbus-tcp needs [ADDRESS:]PORT"},
        {{"--tcp", "1", "--modbus-tcp", "2"}, "error: use either --tcp or --modbus-tcp"},
        {{"--tcp", "1", "--link", "/tmp/x"}, "error: --tcp serves over the network"},
        {{"--com", "3", "--modbus-tcp", "2"}, "error: --modbus-tcp serves over the network"},
    };
    for (const auto &k : cases) {
        const std::string d = describe(parseOptions(k.args));
        // An expected error has to stand at the very beginning of the description. Any other text
        // may be anywhere in it.
        if (k.has.rfind("error", 0) == 0)
            EXPECT_EQ(d.rfind(k.has, 0), 0u) << d;
        else
            EXPECT_NE(d.find(k.has), std::string::npos) << d;
    }
}

// The module's imperfections: ranges, decimal fractions, register lists and what each option
// implies when it comes alone.
TEST(SimOptions, ImperfectionsAreReadAsDocumented) {
    using vn47p::sim::parseOptions;
    // The values show the units: a drift of -1.5 percent is kept as -150 hundredths, and 0.3
    // seconds as 300 ms. Some options imply others: --rogue-after alone switches sending on, and
    // --chunk-gap alone cuts into 2 to 3 pieces. A register listed twice is kept once, so
    // "5,0x000a,0X0B,5" gives 5 10 11.
    const struct {
        std::vector<std::string> args;
        std::string has; // in describe(), or the start of the error
    } cases[] = {
        {{"--turnaround", "150"}, "turnaround 150, late 0,"},
        {{"--turnaround", "150"}, "turnaround-max 150,"},
        {{"--turnaround", "5-80"}, "turnaround 5, late 0,"},
        {{"--turnaround", "5-80"}, "turnaround-max 80,"},
        {{"--late", "1100-1200"}, "turnaround 1100, late 1,"},
        {{"--delay", "7-7"}, "turnaround-max 7,"},
        {{"--turnaround", "5-"}, "error: --turnaround needs milliseconds from 0 to 600000, or a range"},
        {{"--turnaround", "-5"}, "error: --turnaround needs milliseconds"},
        {{"--turnaround", "5-600001"}, "error: --turnaround needs milliseconds"},
        {{"--turnaround", "5-80", "--late", "9"}, "error: --turnaround and --late set the same time"},
        {{"--drift", "3"}, "drift 300,"},
        {{"--drift", "-1.5"}, "drift -150,"},
        {{"--drift", "0.25"}, "drift 25,"},
        {{"--drift", "20"}, "drift 2000,"},
        {{"--drift", "20.01"}, "error: --drift needs a percentage from -20 to 20, with at most 2 decimals"},
        {{"--drift", "1.234"}, "error: --drift needs"},
        {{"--drift", "+3"}, "error: --drift needs"},
        {{"--drift", "3."}, "error: --drift needs"},
        {{"--drift", ".5"}, "error: --drift needs"},
        {{"--real-interval", "0.3"}, "real-interval 300,"},
        {{"--real-interval", "6553.5"}, "real-interval 6553500,"},
        {{"--real-interval", "0.001"}, "real-interval 1,"},
        {{"--real-interval", "-1"}, "error: --real-interval needs seconds from 0.001 to 6553.5"},
        {{"--real-interval", "0.0005"}, "error: --real-interval needs"},
        {{"--jitter", "25"}, "jitter 25,"},
        {{"--rogue-auto-send", "on"}, "rogue 1 -,"},
        {{"--rogue-auto-send", "off"}, "rogue 2 -,"},
        {{"--rogue-after", "1.5"}, "rogue 1 1500,"},
        {{"--rogue-auto-send", "off", "--rogue-after", "4"}, "rogue 2 4000,"},
        {{"--rogue-auto-send", "ON"}, "error: --rogue-auto-send needs on or off"},
        {{"--chunks", "3"}, "chunks 3-3 gap 4,"},
        {{"--chunks", "2-3", "--chunk-gap", "0"}, "chunks 2-3 gap 0,"},
        {{"--chunk-gap", "9"}, "chunks 2-3 gap 9,"},
        {{"--chunks", "0"}, "error: --chunks needs a number of pieces from 1 to 8"},
        {{"--chunks", "1", "--split", "5"}, "split 5,"},
        {{"--chunks", "2", "--split", "5"}, "error: --split and --chunks both cut"},
        {{"--seed", "0"}, "seed 0"},
        {{"--missing-register", "0x0021"}, "missing 33,"},
        {{"--missing-register", "5,0x000a,0X0B,5"}, "missing 5 10 11,"},
        {{"--missing-register", "0x"}, "error: --missing-register needs register addresses"},
        {{"--missing-register", "0x12345"}, "error: --missing-register needs"},
        {{"--missing-register", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
         "error: --missing-register takes at most 16 registers, not 17"},
        {{"--drift", "1", "--real-interval", "1"}, "error: --drift and --real-interval both set"},
    };
    for (const auto &k : cases) {
        const std::string d = describe(parseOptions(k.args));
        if (k.has.rfind("error", 0) == 0)
            EXPECT_EQ(d.rfind(k.has, 0), 0u) << d;
        else
            EXPECT_NE(d.find(k.has), std::string::npos) << k.has << " in " << d;
    }
}

TEST_F(SimTest, HelpStartsWithItsUsageLine) {
    SimProcess p;
    ASSERT_TRUE(p.start({"--help"}));
    const int status = p.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(p.lines().empty());
    EXPECT_EQ(p.lines()[0].rfind("Usage: vn47p-sim ", 0), 0u) << p.lines()[0];
}

// A file that cannot be opened gives an empty string and no error, so callers have to check for
// that.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The help, the manual page and the README each describe every option there is.
TEST(SimOptions, EveryOptionIsDocumented) {
    const std::string help = vn47p::sim::usageText();
    const std::string man = readText(VN47P_SOURCE_DIR "/man/vn47p-sim.1");
    const std::string readme = readText(VN47P_SOURCE_DIR "/tools/sim/README.md");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(readme.empty());
    for (const std::string &name : vn47p::sim::optionNames()) {
        // The blank or newline after the name makes the match exact; otherwise --noise would be
        // found in the line for --noise-every.
        EXPECT_TRUE(std::regex_search(help, std::regex("\n  " + name + "[ \n]"))) << name << " in --help";
        // The manual page writes a hyphen as a backslash and a hyphen, so the name is converted
        // before the search. In the expression below each backslash is doubled once more, because
        // there a single one would be an escape.
        std::string roff;
        for (const char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_TRUE(std::regex_search(man, std::regex("\n\\.[BIR]+ " + std::regex_replace(roff, std::regex(R"(\\)"), R"(\\)") +
                                                      "[ \n\"]")))
            << name << " in the manual page";
        EXPECT_NE(readme.find("| `" + name), std::string::npos) << name << " in the README";
    }
    EXPECT_NE(man.find(".BR vn47p\\-cli (1)"), std::string::npos) << "SEE ALSO";
}

// The SimOptions tests compare the spellings in the parser. This one shows that a simulator
// started that way really serves with the values; 4660 is 0x1234.
TEST_F(SimTest, ServesWithEveryValueAfterAnEqualsSign) {
    ASSERT_TRUE(sim_.startListening({"--link=" + link_, "--address=7", "--baud=19200", "--stop=2", "--id=4660"}));
    auto c = client(19200, 2, 7);
    EXPECT_EQ(c->read(RegAddress), 7);
    EXPECT_EQ(c->read(RegHardwareId), 0x1234);
}

TEST_F(SimTest, RefusesABadCommandLineInTwoLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--baud", "43000"}, {"--baud", "1234"}, {"--stop", "1.5"}, {"--parity", "mark"}, {"--address", "0"},
        {"--address", "248"}, {"--com", "0"}, {"--crc-errors", "101"}, {"--exception", "0"}, {"--com", "1", "--link", "x"},
        {"--frobnicate"}, {"--com"}, {"--com=1", "--link=x"}, {"--address="}, {"--link="}, {"--log=yes"},
        {"--noise=1"}, {"--baud=fast"}, {"com1"}, {"--com", "0x10"}, {"--id", "0xABCD"}, {"--auto-send", "0"},
        {"--other-station", "1"}, {"--late", "1100", "--delay", "5"}, {"--echo-mismatch=1"}, {"--burst", "-1"},
        {"--frob\nnicate\x01"}, {"--parity", std::string(200, '\n')}, {"--address", "2,2"},
        {"--tcp", "host:1"}, {"--tcp", "1", "--com", "2"}, {"--refuse-blocks=1"},
        {"--turnaround", "80-5"}, {"--jitter", "26"}, {"--drift", "3", "--real-interval", "0.3"},
        {"--rogue-auto-send", "maybe"}, {"--chunks", "3", "--split", "4"}, {"--chunk-gap", "51"},
        {"--real-interval", "0"}, {"--seed", "4294967296"}, {"--missing-register", "0x10000"},
    };
    for (const auto &args : bad) {
        SimProcess p;
        ASSERT_TRUE(p.start(args));
        const int status = p.waitExit();
        const std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
        // Status 2 is for a bad command line, apart from the 1 that the tests for an occupied port
        // entry expect.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << what;
        // Some arguments contain newlines, one of them two hundred. The message has to quote them
        // escaped, or it would spill over more than its one line.
        ASSERT_EQ(p.lines().size(), 2u) << what;
        EXPECT_EQ(p.lines()[0].rfind("vn47p-sim: ", 0), 0u) << p.lines()[0];
        EXPECT_GT(p.lines()[0].size(), std::string("vn47p-sim: ").size()) << what;
        EXPECT_EQ(p.lines()[1], "Try 'vn47p-sim --help'.") << what;
    }
}

} // namespace
