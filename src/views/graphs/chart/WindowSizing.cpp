/*
 * Caps width and height separately: without a frame, a 1000 × 800 minimum on a 1366 × 700 free
 * area becomes 1000 × 700.
 */
#include "views/graphs/chart/WindowSizing.h"

#include <QScreen>

QSize minimumSizeOnScreen(const QSize& minimum, const QScreen* screen, const QMargins& frame) {
    if (!screen) return minimum;
    return minimum.boundedTo(screen->availableGeometry().marginsRemoved(frame).size());
}
