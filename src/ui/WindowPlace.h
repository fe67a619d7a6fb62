#pragma once
// Where a second window of the program goes when it first opens: beside the main one, not
// wherever the window manager would drop it (often on top of the main window's controls).
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vn47p {

// The frame geometry for a window of frame size `size` (at least `least`) next to `main` (a
// frame geometry) on a screen whose free area is `screen`: to its right where it fits, else to
// its left, else below, else above; where it fits beside it only made smaller, the side with
// the most room, the window as large as that room allows; where it fits nowhere beside it, its
// own size at the place on the screen that covers the least of the main window. Its top (or
// left) edge is lined up with the main window's and moved only as far as the screen needs.
QRect PlaceBeside(const QRect &main, const QSize &size, const QSize &least, const QRect &screen, int gap = 8);

} // namespace vn47p
