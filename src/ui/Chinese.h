#pragma once
class QApplication;

namespace vn47p {

// Every text of the program is Chinese, so the toolkit's own texts (standard buttons, the edit
// menu, the file dialog) are too, whatever the user's locale: Qt's Chinese catalogue from Qt's
// own translations folder. Windows that set no font of their own, such as message boxes, tool
// tips and menus, get the Song face at the toolkit's size. Returns whether the catalogue was
// found; without it the standard texts stay English. Calling it again changes nothing.
bool InstallChinese(QApplication &app);

} // namespace vn47p
