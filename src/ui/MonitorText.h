#pragma once
// The texts the monitor's own menu writes: the time stamp in front of a label line, the count
// line, and the name a saved log is offered under.
#include "device/LineStats.h"

#include <QDateTime>
#include <QString>
#include <QTime>

namespace vn47p {

// "09:41:07.215 ": goes in front of a label line, never in front of a frame's hex text.
QString MonitorTimeStamp(const QTime &t);

// "统计: 发送 5, 应答 3, 无应答 1, 校验错误 1, 异常应答 1, 往返 平均 23 ms, 最大 41 ms";
// the mean is rounded to the nearest millisecond, and with no round trip measured yet both
// figures read "-".
QString StatsLine(const device::LineStats &s);

// "监视记录-20240501-094107.txt"
QString ProposedLogName(const QDateTime &when);

} // namespace vn47p
