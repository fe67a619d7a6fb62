/*
 * Forwards a target to the opener, doing nothing when the opener or target is missing.
 */
#include "ModOpenFile.h"

#include "platform/UrlOpener.h"

namespace vn47p {

void ShellOpen(IUrlOpener *opener, const QString &target, const QString &workingDir, int showMode) {
    if (!opener || target.isEmpty())
        return;
    opener->open(target, workingDir, showMode);
}

} // namespace vn47p
