/*
 * Turns plot sizes and time windows into grid line positions, label texts and zoom steps, as plain
 * functions that keep no state. Vertical lines and time labels take their number from the room
 * available, horizontal lines from a given number of divisions. Both kinds of line share one
 * spreading step, which needs a count of at least 2.
 */
#include "views/graphs/chart/ChartAxes.h"

#include "views/graphs/chart/DisplayNumbers.h"

#include <algorithm>
#include <cmath>

namespace ChartAxes {

namespace {
// The result is never below 2, because callers divide by count - 1. The negated test also catches
// a NaN spacing, and the cap is applied before the cast so a tiny spacing cannot overflow int. 300
// over 80 gives 3.
int countFor(double length, double spacing) {
    if (!(spacing > 0) || !std::isfinite(length) || length <= 0) return 2;
    const double n = std::floor(length / spacing);
    return n >= 2 ? static_cast<int>(std::min(n, 100000.0)) : 2;
}

// Positions are left or top edges, so the line's own width is taken off first: length 100, 3 lines
// of width 1 give 0, 49.5 and 99.
std::vector<double> evenlySpread(double length, int count, double lineWidth) {
    std::vector<double> positions;
    positions.reserve(static_cast<std::size_t>(count));
    const double free = std::max(0.0, length - lineWidth);
    for (int i = 0; i < count; ++i) positions.push_back(free * i / (count - 1));
    return positions;
}
}  // namespace

std::vector<double> verticalGridLines(double width, double minSpacing, double lineWidth) {
    return evenlySpread(width, countFor(width, minSpacing), lineWidth);
}

std::vector<double> horizontalGridLines(double height, int divisions, double lineWidth) {
    return evenlySpread(height, std::max(divisions, 1) + 1, lineWidth);
}

std::vector<QString> yAxisLabels(std::optional<double> maxY) {
    static const double factors[9] = {1, 0.75, 0.5, 0.25, 0, 0.25, 0.5, 0.75, 1};
    std::vector<QString> labels;
    const bool usable = maxY && std::isfinite(*maxY) && *maxY > 0;
    for (double f : factors) {
        if (f == 0) labels.push_back(QStringLiteral("0"));
        else labels.push_back(usable ? wholeNumberText(*maxY * f) : QString());
    }
    return labels;
}

QString formatSecondsAgo(std::int64_t s) {
    if (s <= 59) return QStringLiteral("-%1s").arg(s);
    if (s < 3600) {
        if (s % 60 != 0) return QStringLiteral("-%1m%2s").arg(s / 60).arg(s % 60);
        return QStringLiteral("-%1m").arg(s / 60);
    }
    // Leftover seconds are dropped from an hour on, so 3659 reads "-1h", not "-1h0m".
    if (s % 3600 < 60) return QStringLiteral("-%1h").arg(s / 3600);
    return QStringLiteral("-%1h%2m").arg(s / 3600).arg((s % 3600) / 60);
}

std::vector<TimeLabel> timeLabels(double width, double timeWindow, bool isRunningTest, double minLabelSpacing) {
    // Also the upper bound of the clamp below, which needs it to be at least 2. A 5 s window with
    // room for 14 gets 6.
    int count = countFor(width, minLabelSpacing);
    // Labels read in whole seconds: closer than a second apart, two of them would show
    // the same time at different places (a 5 s window over 14 labels read -5s, -5s,
    // -4s, -4s ...). A short window gets fewer labels instead.
    if (std::isfinite(timeWindow) && timeWindow >= 0)
        count = std::clamp(static_cast<int>(std::min(std::floor(timeWindow), 100000.0)) + 1, 2, count);
    const double w = std::isfinite(width) ? std::max(width, 0.0) : 0;
    std::vector<TimeLabel> labels;
    labels.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TimeLabel label;
        label.x = w * i / (count - 1);
        if (i == count - 1) {
            label.text = isRunningTest ? QStringLiteral("Now") : QStringLiteral("End");
        } else {
            // A 60 s window with 4 labels gives 60, 40 and 20 before the end label.
            const double seconds = timeWindow * (count - 1 - i) / (count - 1);
            label.text = formatSecondsAgo(roundedWholeNumber(std::isfinite(seconds) ? seconds : 0));
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

double zoomedOut(double window, double maxDuration) { return std::min(window * 1.5, maxDuration); }
double zoomedIn(double window, double minDuration) { return std::max(window / 1.5, minDuration); }
bool canZoomOut(double window, double maxDuration) { return window < maxDuration; }
bool canZoomIn(double window, double minDuration) { return window > minDuration; }

QString windowText(double window) { return wholeNumberText(window) + u's'; }

// Values under minZoomWindow pass unchanged: 3 stays 3, and canZoomIn is then false.
double sanitizedWindow(double window) {
    return (std::isfinite(window) && window > 0 && window <= maxZoomWindow) ? window : 60.0;
}

}  // namespace ChartAxes
