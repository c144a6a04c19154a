#pragma once

#include "views/graphs/chart/ChartLines.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

// The chart pieces the live graph and the report both draw, as functions of a
// painter, the rectangle to draw in and the data. One logical pixel per point.
namespace ChartPainters {

struct TextStyle {
    QFont font;
    QColor color;
};
// The caption font: 10 pixels.
QFont captionFont();

// Grid lines (1 pixel, lineColor) across `rect`: vertical ones at least minVerticalSpacing
// apart, horizontalDivisions + 1 horizontal ones from top to bottom.
void paintGrid(QPainter& painter, const QRectF& rect, double minVerticalSpacing, int horizontalDivisions,
               const QColor& lineColor);

// The nine mirrored throughput labels down the leading edge of the plot, 4 pixels in.
void paintYAxisLabels(QPainter& painter, const QRectF& plot, std::optional<double> maxY, const TextStyle& style);

// The height the time labels take under the plot.
inline constexpr double timeLabelsHeight = 20;
// The time labels in a strip under the plot (the strip as wide as the plot, 12 pixels
// kept free on either side, text centred 14 pixels below its top).
void paintTimeLabels(QPainter& painter, const QRectF& strip, double timeWindow, bool isRunningTest,
                     double minLabelSpacing, const TextStyle& style);

// The time and value scale of one plot.
struct Window {
    double referenceTime = 0;  // seconds since 1970 at the right edge
    double timeWindow = 60;
    std::optional<double> maxY;  // none: nothing but the centre line
};

// One direction's areas (filled, and/or outlined with `stroke`) inside `plot`, whose
// centre line is the baseline. Outlines are drawn joined along the centre line, so an
// outline also runs along the centre line between two phases.
struct LineStyle {
    std::optional<QColor> fill;
    std::optional<QPen> stroke;
};
void paintChartLine(QPainter& painter, const QRectF& plot, const ChartLines::DirectionSeries& series,
                    const Window& window, bool writes, const LineStyle& style);
// The same for a line already found for `plot` (testChartLine with timeAxis and valueAxis).
void paintChartLine(QPainter& painter, const QRectF& plot, const ChartLines::ChartLine& line, const LineStyle& style);

// The filled areas of a chart line as an image of `size` (logical pixels at `ratio`):
// each pixel column filled from the outline to the baseline, the outline's pixel
// covered in part.
QImage areaLayer(const ChartLines::ChartLine& line, QSizeF size, double baseline, const QColor& color, qreal ratio);

// A polyline in `plot`'s coordinates (a traffic line, a chart line's joined outline), stroked.
void paintPolyline(QPainter& painter, const QRectF& plot, std::span<const QPointF> line, const QPen& pen);
// What stroking a chart line draws: its areas' outlines joined along the centre line.
ChartLines::Polyline joinedOutline(const ChartLines::ChartLine& line);

// Calls `paint` with a painter and the rectangle it should draw `plot` in, then puts what
// it drew in `plot` on `painter`. A painter that cannot take the chart painters' pixels
// directly (a clip, a scale: a page or a tile drawn at twice the size) gets a layer of
// `plot`'s device pixels to draw on, so a long run's outlines never go through Qt's own
// stroker, which re-scans every tall outline for each band of rows. On a device that is
// not made of pixels (a PDF) `paint` draws through Qt.
void paintOnLayer(QPainter& painter, const QRectF& plot, const std::function<void(QPainter&, const QRectF&)>& paint);

// Paints `image` in `strips` side-by-side strips of columns at once, on Qt's global
// thread pool and the calling thread, and returns when all are done. Each call of
// `paint` gets a painter on its own strip in the image's logical coordinates, and the
// strip's x range in them (what lies outside is clipped away; unbounded for one strip). The
// painters above write a strip's pixels exactly as they would write the whole image's,
// so the result does not depend on the number of strips; anything else painted this
// way must hold to that too (text does not: draw it afterwards).
void paintInStrips(QImage& image, int strips, const std::function<void(QPainter&, ChartLines::DrawnRange)>& paint);
// The strips worth painting `image` in on this machine.
int stripsFor(const QImage& image);

// The pen of an outline: flat ends, mitred joins (limit 10), no dash.
QPen outlinePen(const QColor& color, double width);

// The chart line as a path at `origin` (closed areas filled by the non-zero rule).
QPainterPath toPath(const ChartLines::ChartLine& line, QPointF origin);

// The line's geometry in plot coordinates (exposed for the views' hit tests and tests).
ChartLines::TimeAxis timeAxis(const QRectF& plot, const Window& window);
ChartLines::ValueAxis valueAxis(const QRectF& plot, const Window& window);

}  // namespace ChartPainters
