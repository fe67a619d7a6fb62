/*
 * Works out where a module's line stands after an acknowledged write of its settings, and builds
 * the no-reply texts and the starting rate position. FollowUpOfEcho applies the one echoed
 * register to a copy of the PC's line, compares the result with that line and asks PcCanUse
 * whether the port could follow. LineSettingsText and StopText supply the wording. No state is
 * kept between calls.
 */
#include "device/LineAdvice.h"

#include "BuildSettings.h"
#include "device/Device.h"
#include "serial/Global.h"

namespace vn47p::device {

namespace {

QString StopText(int tenths) {
    if (tenths % 10 == 0)
        return QString::number(tenths / 10);
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

// High byte first. f[at + 1] is read without a check, so the caller must have tested the length.
std::uint16_t Word(const ByteFrame &f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }

} // namespace

QString LineSettingsText(const LineSettings &s) {
    return QStringLiteral("%1, %2, %3 停止位, 站地址 %4")
        .arg(s.rate)
        .arg(ParityItems().value(s.parity, QStringLiteral("?")), StopText(s.stopTenths))
        .arg(s.address);
}

bool PcCanUse(const LineSettings &s) {
    return BaudItems().contains(QString::number(s.rate)) && GetBaudCode(s.rate) >= 0 && s.parity >= 0 &&
           s.parity <= 2 && (s.stopTenths == 10 || s.stopTenths == 20);
}

std::optional<LineFollowUp> FollowUpOfEcho(const ByteFrame &request, const ByteFrame &reply, const LineSettings &pc,
                                           int station) {
    // An echo is the request's own station (or the module's, for a broadcast), function 06,
    // register and value; its CRC was checked where it was taken.
    if (request.size() < 6 || reply.size() < 6 || request[1] != 0x06 || reply[1] != 0x06)
        return std::nullopt;
    const std::uint16_t reg = Word(reply, 2), value = Word(reply, 4);
    if (Word(request, 2) != reg)
        return std::nullopt;
    // The echo tells of one register, so the other settings are taken over from the PC's open
    // port. The station comes from the reply because a broadcast request carries 0.
    LineSettings m{pc.rate, pc.parity, pc.stopTenths, reply[0]};
    switch (reg) {
    case RegAddress:
        if (value < MinStationAddress || value > MaxStationAddress)
            return std::nullopt;
        m.address = value;
        break;
    case RegBaud: {
        bool ok = false;
        // A position past the list yields an empty string, toInt then clears ok, and the echo
        // gives no follow-up.
        const int rate = BaudItems().value(value).toInt(&ok);
        if (!ok)
            return std::nullopt;
        m.rate = rate;
        break;
    }
    case RegStopBits:
        if (value > 2)
            return std::nullopt;
        // Codes 0, 1 and 2 become 10, 15 and 20 tenths.
        m.stopTenths = 10 + 5 * value;
        break;
    case RegParity:
        if (value > 2)
            return std::nullopt;
        m.parity = value;
        break;
    case RegReset:
        if (value != build::ResetGuard)
            return std::nullopt;
        // This replaces the station taken from the reply as well: the module is back at address 1.
        m = FactoryLine;
        break;
    default: return std::nullopt;
    }

    LineFollowUp out;
    out.module = m;
    const QString line = QStringLiteral("模块现在使用 ") + LineSettingsText(m);
    out.hint = line;
    // The address is left out here because a changed one matters only if the window talks to a
    // particular station, which the next test decides.
    const bool sameLine = m.rate == pc.rate && m.parity == pc.parity && m.stopTenths == pc.stopTenths;
    if (sameLine && (station == 0 || station == m.address))
        return out;
    if (!PcCanUse(m)) {
        out.kind = LineFollowUp::Kind::Tell;
        // With 1.5 stop bits and an unusable rate together, the text names the stop bits alone.
        const QString what = m.stopTenths == 15 ? StopText(m.stopTenths) + QStringLiteral(" 停止位")
                                                : QString::number(m.rate) + QStringLiteral(" 波特率");
        out.text = line + QStringLiteral(". PC 端不能设置 ") + what + QStringLiteral(", 无法按此重新打开串口.");
        return out;
    }
    out.kind = LineFollowUp::Kind::Ask;
    out.text = line + QStringLiteral(". 是否按此重新打开串口?");
    return out;
}

QString NoReplyText(int port, std::int32_t rate, int parity, int stopBits, int station) {
    static const char *const parityNames[] = {"None", "Odd", "Even"};
    const QString parityName = parity >= 0 && parity <= 2 ? QLatin1String(parityNames[parity]) : QStringLiteral("?");
    return QStringLiteral("无应答 (COM%1 %2 %3 %4, 站地址 %5)")
        .arg(port)
        .arg(rate)
        .arg(parityName)
        .arg(stopBits)
        .arg(station);
}

QString NoReplyAdvice() {
    return QStringLiteral("连续 %1 次无应答: 请检查接线 (RS-485 的 A/B 是否接反), PC 的波特率, 校验和停止位"
                          "是否与模块一致, 站地址是否正确; 不知道模块的设置时, 可用 vn47p-cli scan 查找模块")
        .arg(NoReplyRun::AdviceAfter);
}

// With 12 entries, " 7 " gives 7 and "12" gives 0, while blank text gives 5.
int PcRatePositionAtLoad(const QString &stored, int listSize) {
    if (stored.trimmed().isEmpty())
        return FallbackBaudPos;
    bool ok = false;
    const int pos = stored.trimmed().toInt(&ok);
    return ok && pos >= 0 && pos < listSize ? pos : 0;
}

} // namespace vn47p::device
