/*
 * Converts a wall-clock time to a local QDateTime, replacing NaN and clamping before it rounds
 * down to whole milliseconds.
 */
#include "core/WallClockDate.h"

#include <algorithm>
#include <cmath>

QDateTime localDateTime(WallTime time) {
    constexpr double earliest = -62135596800.0;  // 0001-01-01 00:00:00 UTC
    constexpr double latest = 253402300799.0;    // 9999-12-31 23:59:59 UTC
    double seconds = secondsSince1970(time);
    // Must precede the clamp: NaN compares false with both bounds and would pass through it.
    if (std::isnan(seconds)) seconds = 0;
    seconds = std::clamp(seconds, earliest, latest);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1000.0)));
}
