// monitor: every frame on the line with a time stamp. No master library can do this, so the
// port is read raw through QSerialPort and its bytes are cut into frames by the codec's splitter.
#include "Commands.h"
#include "Line.h"

#include "codec/FrameSplitter.h"
#include "platform/PortCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTime>

#include <cstdio>

namespace vn47p::cli {

namespace {

// Bytes that have waited this long for the rest of a frame are not part of one: the window's
// idle gap.
constexpr qint64 QuietMs = 100;
// How often Ctrl+C and the end of --seconds are looked at while the line is silent.
constexpr qint64 SliceMs = 50;

void PrintPiece(const FrameSplitter::Piece &piece) {
    const std::string stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
    const std::string hex = GetHEXString(piece.bytes);
    std::printf("%s  %s%s\n", stamp.c_str(), piece.kind == FrameSplitter::Kind::Noise ? "noise: " : "", hex.c_str());
    std::fflush(stdout);
}

QSerialPort::Parity QtParity(Parity p) {
    switch (p) {
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

// Access and other programs' locks were looked at before the open, so QSerialPort's permission
// error is the exclusive claim of another open, as the window's serial layer reads it.
SioPortInfo QtOpenFailure(const QSerialPort &port) {
    SioPortInfo why;
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError: why.reason = SIO_R_NODEVICE; break;
    case QSerialPort::PermissionError: why.reason = SIO_R_BUSY; break;
    default:
        why.reason = SIO_R_OTHER;
        why.text = port.errorString().toStdString();
        break;
    }
    return why;
}

} // namespace

int RunMonitor(const Invocation &inv, int argc, char **argv) {
    PortName name;
    if (int rc = ResolvePort(inv, name); rc != ExitDone)
        return rc;
    QCoreApplication app(argc, argv);  // QSerialPort's notifiers want one

    const SioPortInfo why = CheckDevice(QString::fromStdString(name.path));
    if (why.reason != SIO_R_NONE) {
        Complain("cannot open " + name.where + ": " + OpenFailureText(why));
        return ExitPort;
    }
    QSerialPort port;
    // The device under its own name, so that QSerialPort's lock file is the one others look for.
    port.setPortName(QString::fromStdString(why.device));
    port.setBaudRate(inv.line.baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QtParity(inv.line.parity));
    port.setStopBits(inv.line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // Only listening: nothing is ever written.
    if (!port.open(QIODevice::ReadOnly)) {
        Complain("cannot open " + name.where + ": " + OpenFailureText(QtOpenFailure(port)));
        return ExitPort;
    }

    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = inv.secondsMs ? *inv.secondsMs : -1;
    qint64 lastArrival = 0;
    FrameSplitter splitter;
    while (!g_interrupted && (endMs < 0 || clock.elapsed() < endMs)) {
        const qint64 slice = endMs < 0 ? SliceMs : std::max<qint64>(1, std::min(SliceMs, endMs - clock.elapsed()));
        if (port.waitForReadyRead(static_cast<int>(slice)) || port.bytesAvailable() > 0) {
            const QByteArray data = port.readAll();
            splitter.Append(reinterpret_cast<const std::uint8_t *>(data.constData()), static_cast<std::size_t>(data.size()));
            lastArrival = clock.elapsed();
            while (const std::optional<FrameSplitter::Piece> piece = splitter.Next())
                PrintPiece(*piece);
            continue;
        }
        if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError) {
            Complain(name.where + " stopped working: " + port.errorString().toStdString());
            return ExitPort;
        }
        port.clearError();
        if (splitter.Size() > 0 && clock.elapsed() - lastArrival >= QuietMs)
            PrintPiece({FrameSplitter::Kind::Noise, splitter.TakeRest()});
    }
    if (splitter.Size() > 0)
        PrintPiece({FrameSplitter::Kind::Noise, splitter.TakeRest()});
    return ExitDone;
}

} // namespace vn47p::cli
