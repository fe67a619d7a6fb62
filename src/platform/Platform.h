#pragma once
// Everything the program takes from the host, bundled so windows receive it in one piece.
#include "FileDialog.h"
#include "MessageBox.h"
#include "SerialLib.h"
#include "Settings.h"
#include "TimeSource.h"
#include "UrlOpener.h"

namespace vn47p {

struct Platform {
    ISerialLib *serial = nullptr;
    ITimeSource *time = nullptr;
    ISettingsStore *settings = nullptr;
    IUrlOpener *url = nullptr;
    IMessageBoxes *messages = nullptr;
    IFileDialogs *files = nullptr;
};

} // namespace vn47p
