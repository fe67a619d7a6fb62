#include "MonitorText.h"

namespace vn47p {

QString MonitorTimeStamp(const QTime &t) { return t.toString(QStringLiteral("hh:mm:ss.zzz ")); }

QString StatsLine(const device::LineStats &s) {
    QString mean = QStringLiteral("-");
    QString max = QStringLiteral("-");
    if (s.rttCount > 0) {
        const std::uint64_t n = static_cast<std::uint64_t>(s.rttCount);
        mean = QString::number((s.rttSumMs + n / 2) / n) + QStringLiteral(" ms");
        max = QString::number(s.rttMaxMs) + QStringLiteral(" ms");
    }
    return QStringLiteral("统计: 发送 %1, 应答 %2, 无应答 %3, 校验错误 %4, 异常应答 %5, 往返 平均 %6, 最大 %7, 不符 %8")
        .arg(QString::number(s.sent), QString::number(s.replies), QString::number(s.noReply),
             QString::number(s.crcErrors), QString::number(s.exceptions), mean, max, QString::number(s.mismatches));
}

QString ProposedLogName(const QDateTime &when) {
    return when.toString(QStringLiteral("'监视记录-'yyyyMMdd-hhmmss'.txt'"));
}

} // namespace vn47p
