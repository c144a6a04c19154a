/*
 * Places timeline markers on a plot by time across and by stack position up and down. placeMarkers
 * drives the rest: it groups the markers, finds one x for a group from markerXPosition, and
 * spreads the group's dots with markerStackOffset. Times are in seconds since 1970, and
 * effectiveReferenceTime picks a right edge that suits the referenceTime argument.
 */
#include "views/graphs/chart/MarkerLayout.h"

#include <algorithm>
#include <cmath>

namespace MarkerLayout {

double effectiveReferenceTime(std::optional<double> referenceTime, std::optional<double> newestPoint, double now) {
    if (referenceTime) return *referenceTime;
    if (newestPoint) return *newestPoint;
    return now;
}

double markerXPosition(double markerTime, double width, double referenceTime, double timeWindow) {
    const double start = referenceTime - timeWindow;
    if (markerTime < start) return -1;
    if (markerTime > referenceTime) return width + 1;
    // With a width of 600, a window of 60 and a reference time of 1000, a marker at 970 lies at (1
    // − 30 / 60) × 600 = 300.
    return (1 - (referenceTime - markerTime) / timeWindow) * width;
}

double markerStackOffset(int index, int count) {
    // Returning here also keeps half above zero for the division below.
    if (count <= 1) return 0;
    const double spread = std::min(6.0 * count, 60.0);
    const int half = count / 2;
    const double step = spread / half;
    // An odd group has a dot on the centre line: three dots stand at −18, 0 and 18. An even group
    // leaves the centre free: four dots have a step of 24 / 2 = 12 and stand, by index, at −12,
    // −24, 12 and 24.
    if (count % 2 == 1) return (index - half) * step;
    if (index < half) return -(index + 1) * step;
    return (index - half + 1) * step;
}

std::map<QString, std::vector<TimelineMarker>> groupMarkersByHalfSecond(const std::vector<TimelineMarker>& markers) {
    std::map<QString, std::vector<TimelineMarker>> groups;
    for (const TimelineMarker& marker : markers) {
        // Buckets have fixed edges: 10.4 s gives 20 and 10.6 s gives 21, so these two are not
        // stacked together.
        const double bucket = std::floor(2 * secondsSince1970(marker.timestamp));
        const long long number = std::isfinite(bucket) ? static_cast<long long>(std::clamp(bucket, -9e18, 9e18)) : 0;
        groups[QString::number(number)].push_back(marker);
    }
    return groups;
}

std::vector<PlacedMarker> placeMarkers(const std::vector<TimelineMarker>& markers, double width, double height,
                                       double referenceTime, double timeWindow) {
    std::vector<PlacedMarker> placed;
    // The negated comparison also catches NaN; a window of zero would divide by zero in
    // markerXPosition.
    if (!(timeWindow > 0) || !std::isfinite(timeWindow)) return placed;
    for (const auto& [key, group] : groupMarkersByHalfSecond(markers)) {
        if (group.empty()) continue;
        const double x = markerXPosition(secondsSince1970(group.front().timestamp), width, referenceTime, timeWindow);
        // The −1 and width + 1 that markerXPosition returns for times outside the window fail this
        // test, and so does NaN.
        if (!(x >= 0 && x <= width)) continue;
        const int count = static_cast<int>(group.size());
        for (int i = 0; i < count; ++i)
            placed.push_back({group[static_cast<std::size_t>(i)], QPointF(x, height / 2 + markerStackOffset(i, count))});
    }
    return placed;
}

}  // namespace MarkerLayout
