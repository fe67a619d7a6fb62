#include "WindowPlace.h"

#include <algorithm>
#include <limits>

namespace vn47p {

namespace {

int Clamp(int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

// The corner moved as little as needed for the whole window to be on the screen (its top left
// first, where it is larger than the screen).
QPoint OnScreen(QPoint p, const QSize &size, const QRect &screen) {
    return {Clamp(p.x(), screen.left(), screen.right() + 1 - size.width()),
            Clamp(p.y(), screen.top(), screen.bottom() + 1 - size.height())};
}

enum Side { Right, Left, Below, Above };

// The window of `size` on `side` of main, slid along main's edge onto the screen.
QRect On(Side side, const QRect &main, const QSize &size, const QRect &screen, int gap) {
    QPoint p;
    switch (side) {
    case Right: p = {main.right() + 1 + gap, main.top()}; break;
    case Left: p = {main.left() - gap - size.width(), main.top()}; break;
    case Below: p = {main.left(), main.bottom() + 1 + gap}; break;
    case Above: p = {main.left(), main.top() - gap - size.height()}; break;
    }
    if (side == Right || side == Left)
        p.setY(Clamp(p.y(), screen.top(), screen.bottom() + 1 - size.height()));
    else
        p.setX(Clamp(p.x(), screen.left(), screen.right() + 1 - size.width()));
    return QRect(p, size);
}

// The room the screen leaves on side of main.
QSize Room(Side side, const QRect &main, const QRect &screen, int gap) {
    switch (side) {
    case Right: return {screen.right() - main.right() - gap, screen.height()};
    case Left: return {main.left() - screen.left() - gap, screen.height()};
    case Below: return {screen.width(), screen.bottom() - main.bottom() - gap};
    case Above: return {screen.width(), main.top() - screen.top() - gap};
    }
    return {};
}

bool Clear(const QRect &r, const QRect &main, const QRect &screen) {
    return screen.contains(r) && !r.intersects(main);
}

} // namespace

QRect PlaceBeside(const QRect &main, const QSize &size, const QSize &least, const QRect &screen, int gap) {
    const Side sides[] = {Right, Left, Below, Above};
    for (Side side : sides)
        if (const QRect r = On(side, main, size, screen, gap); Clear(r, main, screen))
            return r;
    // Smaller, on the side with the most room, where that leaves it at least its least size.
    QRect best;
    long long bestArea = 0;
    for (Side side : sides) {
        const QSize fit = size.boundedTo(Room(side, main, screen, gap)).boundedTo(screen.size());
        if (fit.width() < least.width() || fit.height() < least.height())
            continue;
        const QRect r = On(side, main, fit, screen, gap);
        const long long area = static_cast<long long>(fit.width()) * fit.height();
        if (Clear(r, main, screen) && area > bestArea) {
            best = r;
            bestArea = area;
        }
    }
    if (bestArea > 0)
        return best;
    long long leastCovered = std::numeric_limits<long long>::max();
    for (Side side : sides) {
        const QRect r(OnScreen(On(side, main, size, screen, gap).topLeft(), size, screen), size);
        const QRect covered = r.intersected(main);
        const long long area = covered.isEmpty() ? 0 : static_cast<long long>(covered.width()) * covered.height();
        if (area < leastCovered) {
            leastCovered = area;
            best = r;
        }
    }
    return best;
}

} // namespace vn47p
