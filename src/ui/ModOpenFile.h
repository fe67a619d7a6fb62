#pragma once
// Hands a target to the desktop's default handler.
#include <QString>

namespace vn47p {

class IUrlOpener;

// Opens target with its default handler; workingDir may be empty. The outcome is not
// reported: a target that nothing opens leaves the caller as it was.
void ShellOpen(IUrlOpener *opener, const QString &target, const QString &workingDir, int showMode);

} // namespace vn47p
