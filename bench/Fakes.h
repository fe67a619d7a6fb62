#pragma once
// Stand-ins for the parts of the host a benchmark does not measure: no serial ports, settings
// that keep nothing (or only the rate to start at), no URL opener, message boxes that stay
// silent or only print their text.
#include "platform/Platform.h"

#include <QString>

#include <cstdio>

namespace vn47p::bench {

class NoPorts : public ISerialLib {
public:
    int sio_open(int) override { return SIO_BADPORT; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return SIO_BADPORT; }
    int sio_flowctrl(int, int) override { return SIO_BADPORT; }
    int sio_DTR(int, int) override { return SIO_BADPORT; }
    int sio_RTS(int, int) override { return SIO_BADPORT; }
    long sio_getbaud(int) override { return 0; }
    int sio_read(int, char *, int) override { return 0; }
    int sio_write(int, const char *, int) override { return SIO_BADPORT; }
    int sio_SetWriteTimeouts(int, unsigned long) override { return 0; }
    int sio_GetWriteTimeouts(int, unsigned long &t) override {
        t = 0;
        return 0;
    }
};

class NoSettings : public ISettingsStore {
public:
    QString read(const QString &, const QString &, const QString &d) override { return d; }
    void write(const QString &, const QString &, const QString &) override {}
};

// Knows only the place of the rate to start at in the list, so a run leaves the user's own
// remembered settings untouched.
class RateOnlySettings : public ISettingsStore {
public:
    QString baudPos;
    QString read(const QString &, const QString &key, const QString &d) override {
        return key == QLatin1String("Baudrate") ? baudPos : d;
    }
    void write(const QString &, const QString &, const QString &) override {}
};

class NoUrl : public IUrlOpener {
public:
    void open(const QString &, const QString &, int) override {}
};

class NoBoxes : public IMessageBoxes {
public:
    void show(QWidget *, const QString &, const QString &, MsgIcon) override {}
};

// A box in a run against a real port means something went wrong: its text goes to standard
// error under the program's name.
class PrintBoxes : public IMessageBoxes {
public:
    explicit PrintBoxes(const char *program) : m_program(program) {}
    void show(QWidget *, const QString &text, const QString &, MsgIcon) override {
        std::fprintf(stderr, "%s: message box: %s\n", m_program, qPrintable(text));
    }

private:
    const char *m_program;
};

} // namespace vn47p::bench
