#pragma once
#include <QFont>
#include <QString>

namespace vn47p {

// The Song typeface the layouts are drawn in: SimSun where installed, otherwise an installed
// Song/Ming CJK face, so that every Chinese text renders.
QString SongFamily();
QFont SongFont(double pointSize, bool bold = false);

} // namespace vn47p
