#include "PortHints.h"

#include "platform/PortText.h"

namespace vn47p {

QString HolderHint(const SioHolder &holder) {
    if (holder.pid <= 0)
        return {};
    if (holder.name.empty())
        return QStringLiteral("pid %1").arg(holder.pid);
    return QStringLiteral("程序 %1, pid %2").arg(QString::fromStdString(holder.name)).arg(holder.pid);
}

QString BusyHint(const SioPortInfo &why) {
    const QString holder = HolderHint({why.holderPid, why.holderName});
    if (!why.staleLock.empty()) {
        const QString file = QString::fromStdString(why.staleLock);
        return QStringLiteral("设备被占用: 锁文件 %1 由已结束的进程%2留下, 请以 root 身份或用 sudo 删除: %3")
            .arg(file, holder.isEmpty() ? QString() : QStringLiteral(" (") + holder + QStringLiteral(") "),
                 QString::fromStdString(RemoveLockCommand(why.staleLock)));
    }
    return holder.isEmpty() ? QStringLiteral("设备被占用") : QStringLiteral("设备被占用 (") + holder + QLatin1Char(')');
}

QString BusyTip(const SioPortInfo &why) {
    if (!why.staleLock.empty())
        return QStringLiteral("占用: 锁文件 %1 由已结束的进程留下").arg(QString::fromStdString(why.staleLock));
    const QString holder = HolderHint({why.holderPid, why.holderName});
    return holder.isEmpty() ? QStringLiteral("占用") : QStringLiteral("占用: ") + holder;
}

QString OtherReaderHint(const SioHolder &other) {
    const QString holder = HolderHint(other);
    return QStringLiteral("另一个程序可能正在读取此串口%1, 模块的应答会被它读走; 请关闭那个程序")
        .arg(holder.isEmpty() ? QString() : QStringLiteral(" (") + holder + QLatin1Char(')'));
}

} // namespace vn47p
