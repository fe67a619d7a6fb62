#pragma once
// One serial line to the module, with libmodbus as the master: it sets the port up, sends a
// request and takes the reply as soon as its Modbus length is complete.
#include "CliOptions.h"
#include "codec/Codec.h"
#include "platform/SerialLib.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _modbus modbus_t;

namespace vn47p::cli {

struct Outcome {
    enum class Kind {
        Reply,       // the frame that answers the request
        Exception,   // the module refused: exceptionCode
        NoAnswer,    // nothing that answers it within the wait
        Garbled,     // bytes that failed the CRC check ended the wait, as a spoiled reply does
        PortFailed,  // the port stopped working: err
    };
    Kind kind = Kind::NoAnswer;
    ByteFrame frame;  // Reply and Exception: the whole frame, CRC included
    int exceptionCode = 0;
    int err = 0;
};

class Line {
public:
    // nullptr when the port cannot be opened and set up; why then says why. What the window
    // would see without opening (no device, no rights, another program's lock) stops it first.
    static std::unique_ptr<Line> Open(const std::string &path, const LineSettings &settings, SioPortInfo &why);
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Sends request with its CRC and waits up to waitMs for the frame that answers it. Frames
    // that cannot be that answer (another station's, an echo of something else, a frame the
    // module sends unasked while a write awaits its echo) are passed over and the wait goes on.
    // The module's unasked temperature frame looks like the reply to any read of one register,
    // and when it comes first the real reply follows it at once. With doubt, an answer it gives
    // above 0 is held while the wait goes on for up to graceMs: an answer of no doubt is taken
    // at once, else the least doubtful held one (the first of equals) when the grace is over.
    Outcome Exchange(const ByteFrame &request, int waitMs, const std::function<int(const ByteFrame &)> &doubt = {},
                     int graceMs = 0);

    const LineSettings &settings() const { return m_settings; }

private:
    Line(modbus_t *ctx, const LineSettings &settings) : m_ctx(ctx), m_settings(settings) {}
    modbus_t *m_ctx;
    LineSettings m_settings;
};

// Why a port would not open, in the words of the window's hint line.
std::string OpenFailureText(const SioPortInfo &why);
// What an errno of an open means for it.
SioPortInfo OpenFailure(int err);
// Whether an open failed only because the device is not there (yet).
inline bool DeviceMissing(const SioPortInfo &why) { return why.reason == SIO_R_NODEVICE; }

} // namespace vn47p::cli
