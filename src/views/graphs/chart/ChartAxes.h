#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Where the chart's grid lines and axis labels go, and the zoom steps of its window.
// Positions are in logical pixels from the left or top edge of the area given.
namespace ChartAxes {

// Vertical grid lines: width / minSpacing of them (at least 2), the first on the left
// edge, the last on the right edge (a line is lineWidth wide), the rest evenly spread.
std::vector<double> verticalGridLines(double width, double minSpacing, double lineWidth = 1);
// Horizontal grid lines: divisions + 1, from the top edge to the bottom edge.
std::vector<double> horizontalGridLines(double height, int divisions, double lineWidth = 1);

// The nine throughput labels from top to bottom: maxY, ¾, ½, ¼, "0" and back to maxY
// (whole MB/s, truncated). Without a usable maximum only the centre "0" is given and
// the others are empty.
std::vector<QString> yAxisLabels(std::optional<double> maxY);

// "-45s", "-1m30s", "-2m", "-1h", "-1h30m".
QString formatSecondsAgo(std::int64_t seconds);

struct TimeLabel {
    double x = 0;  // centre of the text
    QString text;
};
// The time labels under a plot of this width: width / minLabelSpacing of them (at
// least 2), the first at the left edge standing for the whole window, the last at the
// right edge reading "Now" while a test runs and "End" otherwise. Seconds are rounded
// to the nearest whole second; a window shorter than the count in seconds gets one
// label per whole second at the most, as whole-second texts any closer would repeat.
std::vector<TimeLabel> timeLabels(double width, double timeWindow, bool isRunningTest, double minLabelSpacing);

// The zoom controls' limits and steps (factor 1.5).
inline constexpr double minZoomWindow = 5;
inline constexpr double maxZoomWindow = 86400;
double zoomedOut(double window, double maxDuration = maxZoomWindow);
double zoomedIn(double window, double minDuration = minZoomWindow);
bool canZoomOut(double window, double maxDuration = maxZoomWindow);
bool canZoomIn(double window, double minDuration = minZoomWindow);
// "60s": the window in whole seconds.
QString windowText(double window);
// A stored window that is not finite or outside (0, 86400] becomes 60.
double sanitizedWindow(double window);

}  // namespace ChartAxes
