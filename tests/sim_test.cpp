// vn47p-sim driven over a real pseudo-terminal by libmodbus, an independent Modbus peer.
#include "BuildSettings.h"
#include "SimOptions.h"
#include "platform/PortMap.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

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

int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The simulator as a child process whose standard output and error we read line by line.
class SimProcess {
public:
    ~SimProcess() { stop(); }

    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> argStore{VN47P_SIM_PATH};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // getenv() takes the first of two equal names, so these override the inherited ones.
        std::vector<std::string> envStore(env);
        for (char **e = environ; *e; ++e)
            envStore.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid_, VN47P_SIM_PATH, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        out_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Starts the simulator and waits for the line that says it listens.
    bool startListening(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        return start(args, env) && waitLine([](const std::string &l) { return l.rfind("vn47p-sim listening on ", 0) == 0; }, 0);
    }

    std::size_t mark() const { return lines_.size(); }

    // The index of the first line from `from` on that satisfies pred, or nullopt at the time-out.
    std::optional<std::size_t> waitLine(const std::function<bool(const std::string &)> &pred, std::size_t from,
                                        int timeoutMs = Patience) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (std::size_t i = from;; ) {
            for (; i < lines_.size(); ++i)
                if (pred(lines_[i]))
                    return i;
            if (!readSome(remainingMs(end)))
                return std::nullopt;
        }
    }
    std::optional<std::size_t> waitText(const std::string &text, std::size_t from, int timeoutMs = Patience) {
        return waitLine([&text](const std::string &l) { return l.find(text) != std::string::npos; }, from, timeoutMs);
    }

    const std::vector<std::string> &lines() const { return lines_; }
    pid_t pid() const { return pid_; }

    void signal(int sig) {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    // Waits for the end of its output, then reaps it; gives the wait status or -1.
    int waitExit(int timeoutMs = Patience) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_ && readSome(remainingMs(end))) {
        }
        if (!eof_ || pid_ <= 0)
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return status;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            if (waitExit(5000) == -1 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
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
    bool readSome(int timeoutMs) {
        if (out_ < 0 || eof_)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool eof_ = false;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A libmodbus RTU master on the simulator's port.
class Client {
public:
    Client(const std::string &path, int baud, int stopBits, int slave, int timeoutMs = 1000) {
        ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, stopBits);
        if (!ctx_)
            return;
        modbus_set_slave(ctx_, slave);
        connected_ = modbus_connect(ctx_) == 0;
        setTimeout(timeoutMs);
    }
    ~Client() {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }
    modbus_t *ctx() { return ctx_; }
    int fd() { return modbus_get_socket(ctx_); }

    void setTimeout(int ms) { modbus_set_response_timeout(ctx_, ms / 1000, (ms % 1000) * 1000); }
    void setByteTimeout(int ms) { modbus_set_byte_timeout(ctx_, ms / 1000, (ms % 1000) * 1000); }

    // The value, or nullopt with the failure's errno in lastError.
    std::optional<std::uint16_t> read(std::uint16_t reg) {
        std::uint16_t v = 0;
        if (modbus_read_registers(ctx_, reg, 1, &v) == 1)
            return v;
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
        if (!send(body))
            return {};
        for (int i = 0; i <= skip; ++i) {
            Bytes f = receive();
            if (f.empty() || f[1] == body[1] || f[1] == (body[1] | 0x80))
                return f;
        }
        return {};
    }

    int lastError = 0;

private:
    modbus_t *ctx_ = nullptr;
    bool connected_ = false;
};

Bytes writeRequest(int station, std::uint16_t reg, std::uint16_t value) {
    return {static_cast<std::uint8_t>(station), 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes hexBytes(const std::string &text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Where a symbolic link points; empty when path is no link.
std::string linkTarget(const std::string &path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vn47p-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        link_ = dir_ + "/port";
    }
    void TearDown() override {
        sim_.stop();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void startSim(std::vector<std::string> args) {
        args.insert(args.begin(), {"--link", link_});
        ASSERT_TRUE(sim_.startListening(args)) << "the simulator did not say it listens";
    }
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
    startSim({"--address", "7", "--baud", "19200", "--stop", "2", "--parity", "even", "--id", "4660"});
    auto c = client(19200, 2, 7);
    const ReadCase cases[] = {
        {RegTemperature, 150, 350},      {RegAddress, 7, 7},     {RegBaud, 6, 6},       {RegOffset, 0, 0},
        {RegModuleTemperature, 250, 350}, {RegSensorType, 0, 0},  {RegStopBits, 2, 2},   {RegParity, 2, 2},
        {RegAutoSend, 0, 0},             {RegInterval, 10, 10},  {RegProtocol, 0, 0},   {RegHardwareId, 4660, 4660},
    };
    for (const auto &k : cases) {
        const auto v = c->read(k.reg);
        ASSERT_TRUE(v) << "register " << k.reg << ": " << modbus_strerror(c->lastError);
        EXPECT_GE(static_cast<std::int16_t>(*v), k.lo) << "register " << k.reg;
        EXPECT_LE(static_cast<std::int16_t>(*v), k.hi) << "register " << k.reg;
    }
    // The detection probe's block of five from 0x0000.
    std::uint16_t block[5] = {};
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
        EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 6), req) << "register " << k.reg;
        EXPECT_EQ(c->read(k.reg), k.value) << "register " << k.reg;
    }
}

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

const std::uint8_t RestartHi = vn47p::build::RestartGuard >> 8, RestartLo = vn47p::build::RestartGuard & 0xFF;
const std::uint8_t ResetHi = vn47p::build::ResetGuard >> 8, ResetLo = vn47p::build::ResetGuard & 0xFF;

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

TEST_P(SimStationTest, AnswersItsOwnAddressAndBroadcastWithItsOwnAddress) {
    startSim({"--address", "7"});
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
        ASSERT_EQ(rsp.size(), 5u + 2u * k.request[5]);
        EXPECT_EQ(rsp[2], 2 * k.request[5]);
    } else {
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

// ---- the line ------------------------------------------------------------------------------

struct LineCase {
    int baud, stop;
    bool answered;
};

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
    const std::string line = sim_.lines()[*i];
    const Bytes sent = hexBytes(line.substr(line.find("TX ") + 3, 7 * 3 - 1));
    EXPECT_NE(Bytes(buf, buf + 7), sent) << "the frame arrived intact at the wrong rate";
}

struct LineWriteCase {
    const char *name;
    std::uint16_t reg, value;
    int baud, stop, station; // where the module answers afterwards; stop 0: nowhere a PC can reach
};

class SimLineWriteTest : public SimTest, public ::testing::WithParamInterface<LineWriteCase> {};

TEST_P(SimLineWriteTest, TakesEffectAfterTheEcho) {
    startSim({});
    const auto &k = GetParam();
    {
        auto c = client(9600, 1, 1, 400);
        ASSERT_TRUE(c->write(k.reg, k.value)) << "no echo: " << modbus_strerror(c->lastError);
        EXPECT_FALSE(c->read(k.reg)) << "still answers at the old settings";
    }
    if (k.stop == 0) {
        for (int stop : {1, 2}) {
            auto c = client(9600, stop, 1, 400);
            EXPECT_FALSE(c->read(k.reg)) << stop << " stop bit(s)";
        }
        return;
    }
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

TEST_P(SimAutoSendTest, SendsTheTemperatureAtTheInterval) {
    startSim({"--address", "3"});
    auto c = client(9600, 1, 3, 3000);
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
    c->setTimeout(1500);
    EXPECT_TRUE(c->receive().empty());
}

INSTANTIATE_TEST_SUITE_P(Protocols, SimAutoSendTest, ::testing::Values(0, 1));

// ---- restart and reset ---------------------------------------------------------------------

TEST_F(SimTest, ResetWithinTwoSecondsOfTheStartRestoresTheLine) {
    startSim({"--address", "5", "--baud", "19200", "--stop", "2", "--parity", "odd"});
    {
        auto c = client(19200, 2, 5);
        ASSERT_TRUE(c->write(RegReset, vn47p::build::ResetGuard)) << modbus_strerror(c->lastError);
    }
    auto c = client(9600, 1, 1);
    EXPECT_EQ(c->read(RegAddress), 1);
    EXPECT_EQ(c->read(RegBaud), 5);
    EXPECT_EQ(c->read(RegParity), 0);
    EXPECT_EQ(c->read(RegStopBits), 0);
}

TEST_F(SimTest, ResetLaterIsRefusedUntilARestart) {
    startSim({"--address", "5", "--baud", "19200", "--log"});
    ASSERT_TRUE(sim_.waitText("-- reset window closed", 0));
    auto c = client(19200, 1, 5);
    EXPECT_FALSE(c->write(RegReset, vn47p::build::ResetGuard));
    EXPECT_EQ(c->lastError, EMBXILFUN);
    EXPECT_EQ(c->read(RegAddress), 5);
    EXPECT_EQ(c->read(RegBaud), 6);

    // The restart keeps the registers and opens the window again.
    ASSERT_TRUE(c->write(RegOffset, 12));
    const auto m = sim_.mark();
    ASSERT_TRUE(c->write(RegRestart, vn47p::build::RestartGuard)) << modbus_strerror(c->lastError);
    ASSERT_TRUE(sim_.waitText("-- restarted", m));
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
    std::function<void(SimTest &, SimProcess &, Client &)> check;
};

class SimFaults : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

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
                      c.setTimeout(500);
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, ETIMEDOUT);
                      EXPECT_FALSE(c.write(RegInterval, 5));
                      EXPECT_EQ(c.lastError, ETIMEDOUT);
                  }},
        FaultCase{"Exception", {"--exception", "6"},
                  [](SimTest &, SimProcess &, Client &c) {
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, EMBXSBUSY);
                      EXPECT_FALSE(c.write(RegInterval, 5));
                      EXPECT_EQ(c.lastError, EMBXSBUSY);
                  }},
        FaultCase{"CrcErrors", {"--crc-errors", "100"},
                  [](SimTest &, SimProcess &, Client &c) {
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, EMBBADCRC);
                  }},
        FaultCase{"Delay", {"--delay", "700"},
                  [](SimTest &, SimProcess &s, Client &c) {
                      c.setTimeout(3000);
                      EXPECT_TRUE(c.read(RegAddress));
                      c.setTimeout(200);
                      const auto m = s.mark();
                      EXPECT_FALSE(c.read(RegAddress));
                      EXPECT_EQ(c.lastError, ETIMEDOUT);
                      EXPECT_TRUE(s.waitText("TX ", m)) << "the late reply never went out";
                  }},
        FaultCase{"Split", {"--split", "600"},
                  [](SimTest &, SimProcess &s, Client &c) {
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
                      const ssize_t n = ::read(c.fd(), buf, sizeof buf);
                      ASSERT_GT(n, 0);
                      Bytes sent;
                      std::size_t from = 0;
                      const std::regex noise(R"(TX ((?:[0-9A-F]{2} ?)+) +\(noise\)$)");
                      for (;;) {
                          const auto i = s.waitText("(noise)", from);
                          ASSERT_TRUE(i);
                          std::smatch m;
                          const std::string line = s.lines()[*i];
                          ASSERT_TRUE(std::regex_search(line, m, noise)) << line;
                          std::string hex = m[1];
                          while (!hex.empty() && hex.back() == ' ')
                              hex.pop_back();
                          const Bytes b = hexBytes(hex);
                          EXPECT_LE(b.size(), 3u);
                          sent.insert(sent.end(), b.begin(), b.end());
                          from = *i + 1;
                          if (std::search(sent.begin(), sent.end(), buf, buf + n) != sent.end())
                              break;
                      }
                      modbus_flush(c.ctx());
                      EXPECT_TRUE(c.read(RegAddress)) << "noise spoilt a reply: " << modbus_strerror(c.lastError);
                  }},
        FaultCase{"SensorError", {"--sensor-error"},
                  [](SimTest &, SimProcess &, Client &c) {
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
        sim_.signal(SIGSTOP);
        const int fd = reopenedFd >= 0 ? reopenedFd : ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(fd, &t);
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
    const bool longInterval = GetParam() != Stale::SentWhileClosed;
    ASSERT_EQ(c->exchange(writeRequest(1, RegInterval, longInterval ? 10 : 2)).size(), 8u);
    ASSERT_EQ(c->exchange(writeRequest(1, RegAutoSend, 1)).size(), 8u);
    std::size_t m = 0;
    switch (GetParam()) {
    case Stale::SentWhileClosed:
        ASSERT_EQ(c->receive().size(), 7u);
        c.reset();
        m = sim_.mark();
        ASSERT_TRUE(sim_.waitText("auto-send; lost: the tool has the port closed", m));
        ASSERT_TRUE(sim_.waitText("auto-send; lost: the tool has the port closed", sim_.mark()));
        EXPECT_EQ(queuedAtOpen(), -1);
        break;
    case Stale::UnreadAtClose: {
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
        const int fd = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sim_.waitText("unread byte(s) discarded", m));
        EXPECT_EQ(queuedAtOpen(fd), -1);
        break;
    }
    }
    // And the module still serves the next open.
    auto again = client();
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

// ---- the port's entry, the log and the command line -----------------------------------------

class SimComEntryTest : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimComEntryTest, RegistersTheComPortAndRemovesItOnTheSignal) {
    const std::string ports = dir_ + "/ports/nested";
    ASSERT_TRUE(sim_.startListening({"--com", "3"}, {"VN47P_PORTS_DIR=" + ports}));
    const std::string entry = ports + "/com3";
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists(entry)) << "the entry is still there";
    EXPECT_FALSE(exists(ports + "/.com3.lock")) << "the lock file is still there";
}

INSTANTIATE_TEST_SUITE_P(Signals, SimComEntryTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto &info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST_F(SimTest, LogShowsEachRequestAndReplyAsTimeStampedHex) {
    startSim({"--log", "--id", "0xABCD"});
    auto c = client();
    ASSERT_EQ(c->read(RegHardwareId), 0xABCD);
    const std::regex rx(R"(^\d\d:\d\d:\d\d\.\d{3} RX 01 03 00 21 00 01 D4 00$)");
    const std::regex tx(R"(^\d\d:\d\d:\d\d\.\d{3} TX 01 03 02 AB CD [0-9A-F]{2} [0-9A-F]{2}  \(reply\)$)");
    const auto r = sim_.waitLine([&](const std::string &l) { return std::regex_match(l, rx); }, 0);
    ASSERT_TRUE(r);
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

TEST_F(SimTest, AComNumberThatALiveSimulatorServesIsRefused) {
    const std::string ports = dir_ + "/ports", entry = ports + "/com4";
    const std::vector<std::string> env{"VN47P_PORTS_DIR=" + ports};
    ASSERT_TRUE(sim_.startListening({"--com", "4"}, env));
    const std::string target = linkTarget(entry);
    SimProcess second;
    ASSERT_TRUE(second.start({"--com", "4"}, env));
    const int status = second.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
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
    std::string s = r.error.empty() ? "" : "error: " + r.error + "; ";
    s += "help " + std::to_string(r.help) + ", com " + (o.com ? std::to_string(*o.com) : "-") + ", link '" + o.link +
         "', address " + std::to_string(o.address) + ", baud " + std::to_string(o.baudCode) + ", parity " +
         std::to_string(o.parityCode) + ", stop " + std::to_string(o.stopCode) + ", id " +
         (o.id ? std::to_string(*o.id) : "-") + ", sensor " + std::to_string(o.sensorError) + ", no-reply " +
         std::to_string(o.noReply) + ", delay " + std::to_string(o.delayMs) + ", split " +
         (o.splitMs ? std::to_string(*o.splitMs) : "-") + ", crc " + std::to_string(o.crcErrorPercent) + ", noise " +
         std::to_string(o.noise) + ", exception " + std::to_string(o.exceptionCode) + ", flood " +
         std::to_string(o.floodBytes) + ", log " + std::to_string(o.log);
    return s;
}

TEST(SimOptions, EveryValueCanFollowAnEqualsSign) {
    using vn47p::sim::parseOptions;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--com", "12"},     {"--link", "/tmp/a=b"}, {"--address", "7"}, {"--baud", "56000"},
        {"--parity", "odd"}, {"--stop", "2"},        {"--id", "0xABCD"}, {"--delay", "250"},
        {"--split", "40"},   {"--crc-errors", "30"}, {"--exception", "6"}, {"--flood", "300"},
    };
    const std::string defaults = describe(parseOptions({}));
    for (const auto &[option, value] : cases) {
        const std::string apart = describe(parseOptions({option, value}));
        EXPECT_EQ(describe(parseOptions({option + "=" + value})), apart) << option;
        EXPECT_NE(apart, defaults) << option << " changed nothing";
        EXPECT_EQ(apart.find("error"), std::string::npos) << apart;
    }
}

TEST_F(SimTest, ServesWithEveryValueAfterAnEqualsSign) {
    ASSERT_TRUE(sim_.startListening({"--link=" + link_, "--address=7", "--baud=19200", "--stop=2", "--id=0x1234"}));
    auto c = client(19200, 2, 7);
    EXPECT_EQ(c->read(RegAddress), 7);
    EXPECT_EQ(c->read(RegHardwareId), 0x1234);
}

TEST_F(SimTest, RefusesABadCommandLineInTwoLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--baud", "43000"}, {"--baud", "1234"}, {"--stop", "1.5"}, {"--parity", "mark"}, {"--address", "0"},
        {"--address", "248"}, {"--com", "0"}, {"--crc-errors", "101"}, {"--exception", "0"}, {"--com", "1", "--link", "x"},
        {"--frobnicate"}, {"--com"}, {"--com=1", "--link=x"}, {"--address="}, {"--link="}, {"--log=yes"},
        {"--noise=1"}, {"--baud=fast"}, {"com1"},
    };
    for (const auto &args : bad) {
        SimProcess p;
        ASSERT_TRUE(p.start(args));
        const int status = p.waitExit();
        const std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << what;
        ASSERT_EQ(p.lines().size(), 2u) << what;
        EXPECT_EQ(p.lines()[0].rfind("vn47p-sim: ", 0), 0u) << p.lines()[0];
        EXPECT_GT(p.lines()[0].size(), std::string("vn47p-sim: ").size()) << what;
        EXPECT_EQ(p.lines()[1], "Try 'vn47p-sim --help'.") << what;
    }
}

} // namespace
