#pragma once
// The per-user settings store: application name, section and key, decimal text values.
#include <QString>

namespace vn47p {

class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    virtual QString read(const QString &section, const QString &key, const QString &defaultValue) = 0;
    virtual void write(const QString &section, const QString &key, const QString &value) = 0;
};

// QSettings in the user scope, organisation and application both named after the running
// executable's file name without extension, so a renamed copy finds no remembered settings.
class QtSettingsStore : public ISettingsStore {
public:
    QtSettingsStore();                              // application name from the executable
    explicit QtSettingsStore(const QString &appName);
    QString read(const QString &section, const QString &key, const QString &defaultValue) override;
    void write(const QString &section, const QString &key, const QString &value) override;
    QString appName() const { return m_app; }

private:
    QString m_app;
};

} // namespace vn47p
