#include "Chinese.h"

#include "SongFont.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

namespace vn47p {

namespace {
const char kTranslatorName[] = "vn47p_qtbase_zh_CN";
}

bool InstallChinese(QApplication &app) {
    if (app.findChild<QTranslator *>(QLatin1String(kTranslatorName), Qt::FindDirectChildrenOnly))
        return true;

    // Setting the application's font drops the per-class fonts a desktop theme may have given
    // (a message box's label, a tool tip, a menu), so they all follow this one.
    QFont song = QApplication::font();
    song.setFamilies({SongFamily()});
    QApplication::setFont(song);

    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *qt = new QTranslator(&app);
    if (!qt->load(QStringLiteral("qtbase_zh_CN"), dir)) {
        delete qt;
        qWarning("vn47p-debug: qtbase_zh_CN.qm not found in %s; the toolkit's own texts stay English",
                 qPrintable(dir));
        return false;
    }
    qt->setObjectName(QLatin1String(kTranslatorName));
    app.installTranslator(qt);
    return true;
}

} // namespace vn47p
