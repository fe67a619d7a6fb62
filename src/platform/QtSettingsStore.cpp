#include "Settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace vn47p {

namespace {
QString executableBaseName() {
    const QString name = QCoreApplication::instance()
                             ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                             : QString();
    // Without a name QSettings would share one anonymous file among every program.
    return name.isEmpty() ? QStringLiteral("vn47p-debug") : name;
}

QString keyOf(const QString &section, const QString &key) { return section + QLatin1Char('/') + key; }
} // namespace

QtSettingsStore::QtSettingsStore() : m_app(executableBaseName()) {}

QtSettingsStore::QtSettingsStore(const QString &appName) : m_app(appName) {}

QString QtSettingsStore::read(const QString &section, const QString &key, const QString &defaultValue) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, m_app, m_app);
    return s.value(keyOf(section, key), defaultValue).toString();
}

void QtSettingsStore::write(const QString &section, const QString &key, const QString &value) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, m_app, m_app);
    s.setValue(keyOf(section, key), value);
}

} // namespace vn47p
