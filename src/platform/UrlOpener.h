#pragma once
// Hands a target to the desktop's default handler.
#include <QString>
#include <QUrl>

namespace vn47p {

inline constexpr int SW_SHOWNOACTIVATE = 4;

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // workingDir may be empty; showMode is a hint the platform may not honour. No result.
    virtual void open(const QString &target, const QString &workingDir, int showMode) = 0;
};

// The web address a target names: a bare host ("www.example.com") becomes http://...;
// anything that is not an http or https address gives an invalid QUrl and is not opened.
QUrl desktopUrlFor(const QString &target);

class DesktopUrlOpener : public IUrlOpener {
public:
    void open(const QString &target, const QString &workingDir, int showMode) override;
};

} // namespace vn47p
