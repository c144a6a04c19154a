#pragma once

#include "core/WallClock.h"
#include "testrun/TestRecords.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <cstddef>
#include <vector>

// The live graph's pieces as the report draws them: grid, value labels, time labels,
// chart areas and the client colours, in the report's fixed colours.
namespace GraphPainterAdapter {

struct Series {
    double maxY;  // MB/s that fill half the plot
    double timeWindow;  // seconds
    WallTime referenceTime;  // right edge
};

double timeLabelsHeight();
void paintGrid(QPainter& painter, const QRectF& plot);
void paintValueLabels(QPainter& painter, const QRectF& plot, double maxY);
void paintTimeLabels(QPainter& painter, const QRectF& rect, double timeWindow, WallTime referenceTime);
// One operation's area (writes above the centre line, reads below), filled or outlined.
void fillArea(QPainter& painter, const QRectF& plot, const Series& series, const std::vector<TestData>& points,
              bool writes, const QColor& colour);
void outlineArea(QPainter& painter, const QRectF& plot, const Series& series, const std::vector<TestData>& points,
                 bool writes, const QColor& colour, double lineWidth);

}  // namespace GraphPainterAdapter

// The colour of the client at `index` in the report's host order.
QColor clientColour(std::size_t index);
