/*
 * Chooses one installed typeface for Chinese text and builds fonts from it. SongFont goes through
 * SongFamily, so its fonts share that choice.
 */
#include "SongFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace vn47p {

QString SongFamily() {
    // Worked out at the first call and kept for the run, so a font installed later goes unnoticed.
    // The application object must exist by then.
    static const QString chosen = [] {
        const QStringList preferred = {"SimSun", "NSimSun", "宋体", "AR PL UMing CN", "AR PL UMing TW",
                                       "Noto Serif CJK SC", "Source Han Serif SC", "AR PL SungtiL GB",
                                       "WenQuanYi Zen Hei", "Noto Sans CJK SC"};
        const QStringList installed = QFontDatabase::families();
        // The order of preferred decides, not that of the installed list.
        for (const QString &f : preferred)
            if (installed.contains(f, Qt::CaseInsensitive))
                return f;
        // Any face that can write Simplified Chinese beats boxes.
        for (const QString &f : QFontDatabase::families(QFontDatabase::SimplifiedChinese))
            return f;
        return QStringLiteral("SimSun");
    }();
    return chosen;
}

QFont SongFont(double pointSize, bool bold) {
    QFont f(SongFamily());
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

} // namespace vn47p
