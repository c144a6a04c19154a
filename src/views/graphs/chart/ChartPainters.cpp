#include "views/graphs/chart/ChartPainters.h"

#include "views/graphs/chart/ChartAxes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace ChartPainters {

QFont captionFont() {
    QFont font;
    font.setPixelSize(10);
    return font;
}

void paintGrid(QPainter& painter, const QRectF& rect, double minVerticalSpacing, int horizontalDivisions,
               const QColor& lineColor) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(lineColor);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (double x : ChartAxes::verticalGridLines(rect.width(), minVerticalSpacing))
        painter.drawRect(QRectF(rect.left() + std::round(x), rect.top(), 1, rect.height()));
    for (double y : ChartAxes::horizontalGridLines(rect.height(), horizontalDivisions))
        painter.drawRect(QRectF(rect.left(), rect.top() + std::round(y), rect.width(), 1));
    painter.restore();
}

void paintYAxisLabels(QPainter& painter, const QRectF& plot, std::optional<double> maxY, const TextStyle& style) {
    const std::vector<QString> labels = ChartAxes::yAxisLabels(maxY);
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color);
    const QFontMetricsF metrics(style.font);
    const double lineHeight = metrics.height();
    const double step = (plot.height() - lineHeight) / 8;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].isEmpty()) continue;
        const QRectF box(plot.left() + 4, plot.top() + step * static_cast<double>(i), plot.width() - 4, lineHeight);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, labels[i]);
    }
    painter.restore();
}

void paintTimeLabels(QPainter& painter, const QRectF& strip, double timeWindow, bool isRunningTest,
                     double minLabelSpacing, const TextStyle& style) {
    const double inner = strip.width() - 24;
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color);
    const QFontMetricsF metrics(style.font);
    for (const ChartAxes::TimeLabel& label : ChartAxes::timeLabels(inner, timeWindow, isRunningTest, minLabelSpacing)) {
        const double width = metrics.horizontalAdvance(label.text);
        const QRectF box(strip.left() + 12 + label.x - width / 2 - 1, strip.top() + 4, width + 2, 20);
        painter.drawText(box, Qt::AlignCenter, label.text);
    }
    painter.restore();
}

ChartLines::TimeAxis timeAxis(const QRectF& plot, const Window& window) {
    return {window.referenceTime, window.timeWindow, plot.width()};
}

ChartLines::ValueAxis valueAxis(const QRectF& plot, const Window& window) {
    return {plot.height() / 2, window.maxY.value_or(0)};
}

QPainterPath toPath(const ChartLines::ChartLine& line, QPointF origin) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const ChartLines::Polyline& points : line.subpaths) {
        if (points.empty()) continue;
        path.moveTo(points.front() + origin);
        for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i] + origin);
        if (line.closed) path.closeSubpath();
    }
    return path;
}

QPen outlinePen(const QColor& color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

namespace {

// src-over of one premultiplied colour at `coverage` onto a pixel.
inline void blend(QRgb& pixel, QRgb colour, double coverage) {
    const int a = static_cast<int>(qAlpha(colour) * coverage + 0.5);
    if (a <= 0) return;
    const int r = static_cast<int>(qRed(colour) * coverage + 0.5);
    const int g = static_cast<int>(qGreen(colour) * coverage + 0.5);
    const int b = static_cast<int>(qBlue(colour) * coverage + 0.5);
    const int keep = 255 - a;
    pixel = qRgba(r + qRed(pixel) * keep / 255, g + qGreen(pixel) * keep / 255, b + qBlue(pixel) * keep / 255,
                  a + qAlpha(pixel) * keep / 255);
}

}  // namespace

QImage areaLayer(const ChartLines::ChartLine& line, QSizeF size, double baseline, const QColor& color, qreal ratio) {
    const QSize pixels((size * ratio).toSize());
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    if (!line.closed || pixels.isEmpty()) return layer;
    const QRgb colour = color.rgba64().premultiplied().toArgb32();
    const double base = baseline * ratio;
    for (const ChartLines::Polyline& area : line.subpaths) {
        if (area.size() < 3) continue;
        // The outline runs left to right between the first and the last point, which lie
        // on the baseline: each pixel column is filled from the outline to the baseline.
        const int first = std::max(0, static_cast<int>(std::floor(area.front().x() * ratio)));
        const int last = std::min(pixels.width() - 1, static_cast<int>(std::ceil(area.back().x() * ratio)) - 1);
        std::size_t segment = 1;
        for (int column = first; column <= last; ++column) {
            const double x = (column + 0.5) / ratio;
            while (segment + 2 < area.size() && area[segment + 1].x() < x) ++segment;
            const QPointF a = area[segment];
            const QPointF b = area[std::min(segment + 1, area.size() - 2)];
            double y = a.y();
            if (b.x() > a.x() && x > a.x()) y = a.y() + (b.y() - a.y()) * std::min(1.0, (x - a.x()) / (b.x() - a.x()));
            const double edge = y * ratio;
            const double top = std::min(edge, base), bottom = std::max(edge, base);
            const int from = std::max(0, static_cast<int>(std::floor(top)));
            const int to = std::min(pixels.height(), static_cast<int>(std::ceil(bottom)));
            for (int row = from; row < to; ++row) {
                // Coverage of the row by [top, bottom): partial at the outline's end.
                const double coverage = std::min<double>(row + 1, bottom) - std::max<double>(row, top);
                if (coverage <= 0) continue;
                blend(reinterpret_cast<QRgb*>(layer.scanLine(row))[column], colour, std::min(coverage, 1.0));
            }
        }
    }
    return layer;
}

void paintChartLine(QPainter& painter, const QRectF& plot, const ChartLines::DirectionSeries& series,
                    const Window& window, bool writes, const LineStyle& style) {
    const ChartLines::ChartLine line = ChartLines::testChartLine(series, timeAxis(plot, window), valueAxis(plot, window), writes);
    painter.save();
    if (style.fill && line.closed) {
        // Filled column by column: the raster engine's polygon fill costs grow with every
        // tall edge, and a long run has hundreds of phases.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QImage layer = areaLayer(line, plot.size(), plot.height() / 2, *style.fill, ratio);
        layer.setDevicePixelRatio(ratio);
        painter.drawImage(plot.topLeft(), layer);
    }
    if (style.stroke) {
        // Areas joined along the centre line: one outline with the same ink.
        QPolygonF joined;
        for (const ChartLines::Polyline& points : line.subpaths)
            for (const QPointF& point : points) joined << point + plot.topLeft();
        if (joined.size() >= 2) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(*style.stroke);
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(joined);
        }
    }
    painter.restore();
}

void paintTrafficLine(QPainter& painter, const QRectF& plot, std::span<const Corvidlink::NetworkTrafficSample> samples,
                      const Window& window, bool outbound, const QPen& pen) {
    const ChartLines::Polyline line =
        ChartLines::networkTrafficLine(samples, timeAxis(plot, window), valueAxis(plot, window), outbound);
    if (line.size() < 2) return;
    QPolygonF polyline;
    for (const QPointF& point : line) polyline << point + plot.topLeft();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(polyline);
    painter.restore();
}

}  // namespace ChartPainters
