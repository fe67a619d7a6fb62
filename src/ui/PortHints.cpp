/*
 * Turns what is known of a port in the way into Chinese sentences for the operator. HolderHint
 * describes the process, and its empty result tells the callers to leave out the bracketed part.
 * BusyHint and BusyTip test the same fields in the same order: a stale lock first, then a lock
 * with a host, then a lock without one, and last the bare holder. Keep the two in step, or the
 * list and the message will disagree about one port.
 */
#include "PortHints.h"

#include "platform/PortText.h"

namespace vn47p {

QString HolderHint(const SioHolder &holder) {
    // Without a positive pid nothing is said, even if a name is known.
    if (holder.pid <= 0)
        return {};
    if (holder.name.empty())
        return QStringLiteral("pid %1").arg(holder.pid);
    return QStringLiteral("程序 %1, pid %2").arg(QString::fromStdString(holder.name)).arg(holder.pid);
}

QString BusyHint(const SioPortInfo &why) {
    const QString holder = HolderHint({why.holderPid, why.holderName});
    // Tested ahead of lockFile, so a stale lock is described as stale even when both fields are
    // filled.
    if (!why.staleLock.empty()) {
        const QString file = QString::fromStdString(why.staleLock);
        // The three texts go in by one arg call, so a percent sign in the path is not taken for a
        // place marker.
        return QStringLiteral("设备被占用: 锁文件 %1 由已结束的进程%2留下, 请以 root 身份或用 sudo 删除: %3")
            .arg(file, holder.isEmpty() ? QString() : QStringLiteral(" (") + holder + QStringLiteral(") "),
                 QString::fromStdString(RemoveLockCommand(why.staleLock)));
    }
    if (!why.lockFile.empty()) {
        const QString file = QString::fromStdString(why.lockFile);
        const QString remove = QString::fromStdString(RemoveLockCommand(why.lockFile));
        if (!why.lockHost.empty())
            return QStringLiteral("设备被占用: 锁文件 %1 由另一台主机 %2 上的进程%3建立, 本机无法查看该进程; "
                                  "如果那里已没有程序使用此串口, 请删除它: %4")
                .arg(file, QString::fromStdString(why.lockHost),
                     holder.isEmpty() ? QString() : QStringLiteral(" (") + holder + QStringLiteral(") "), remove);
        // Reached with a lock file but no host. The limit is kept in milliseconds and shown in
        // whole seconds.
        return QStringLiteral("设备被占用: 锁文件 %1 中没有进程号 (空的或无法读取), 满 %2 秒之前按占用处理; "
                              "如果没有程序使用此串口, 请删除它: %3")
            .arg(file)
            .arg(UnreadableLockStaleMs / 1000)
            .arg(remove);
    }
    return holder.isEmpty() ? QStringLiteral("设备被占用") : QStringLiteral("设备被占用 (") + holder + QLatin1Char(')');
}

QString BusyTip(const SioPortInfo &why) {
    if (!why.staleLock.empty())
        return QStringLiteral("占用: 锁文件 %1 由已结束的进程留下").arg(QString::fromStdString(why.staleLock));
    const QString holder = HolderHint({why.holderPid, why.holderName});
    if (!why.lockFile.empty() && !why.lockHost.empty())
        return QStringLiteral("占用: 另一台主机 %1 上的进程%2")
            .arg(QString::fromStdString(why.lockHost),
                 holder.isEmpty() ? QString() : QStringLiteral(" (") + holder + QLatin1Char(')'));
    if (!why.lockFile.empty())
        return QStringLiteral("占用: 锁文件 %1 中没有进程号").arg(QString::fromStdString(why.lockFile));
    return holder.isEmpty() ? QStringLiteral("占用") : QStringLiteral("占用: ") + holder;
}

QString OtherReaderHint(const SioHolder &other) {
    const QString holder = HolderHint(other);
    return QStringLiteral("另一个程序可能正在读取此串口%1, 模块的应答会被它读走; 请关闭那个程序")
        .arg(holder.isEmpty() ? QString() : QStringLiteral(" (") + holder + QLatin1Char(')'));
}

QString BadUrlHint(const SioPortInfo &why) {
    return QStringLiteral("文件 %1 不是有效的网络端口: %2; 应为一行 tcp://主机:端口 或 modbus-tcp://主机:端口")
        .arg(QString::fromStdString(why.device),
             QString::fromStdString(BadUrlReason(why.badUrl, why.text, Words::Chinese)));
}

} // namespace vn47p
