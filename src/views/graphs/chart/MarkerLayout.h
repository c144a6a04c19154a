#pragma once

#include "engine/TimelineMarker.h"

#include <QPointF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

// Where the graph puts the dots of a run's timeline events: one vertical stack across
// the centre line for all events of the same half second.
namespace MarkerLayout {

// The time at the plot's right edge: the fixed reference time of a finished run, else
// the newest chart point, else now.
double effectiveReferenceTime(std::optional<double> referenceTime, std::optional<double> newestPoint, double now);

// x of a marker on a plot of this width: −1 before the window, width + 1 after it.
double markerXPosition(double markerTime, double width, double referenceTime, double timeWindow);

// Vertical offset of dot `index` in a group of `count`, negative above the centre line;
// the outermost dots lie 6 × count (at most 60) from it.
double markerStackOffset(int index, int count);

// Markers by the number of the half second they fall in (decimal text of
// floor(2 × seconds since 1970)); each group in input order, keys in ascending text order.
std::map<QString, std::vector<TimelineMarker>> groupMarkersByHalfSecond(const std::vector<TimelineMarker>& markers);

struct PlacedMarker {
    TimelineMarker marker;
    QPointF centre;
};
// Every dot that stands inside the plot, in drawing order (later keys above earlier
// ones). A group is placed whole at its first marker's x, or left out whole.
std::vector<PlacedMarker> placeMarkers(const std::vector<TimelineMarker>& markers, double width, double height,
                                       double referenceTime, double timeWindow);

}  // namespace MarkerLayout
