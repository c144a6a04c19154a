#include "views/graphs/chart/ChartPainters.h"

#include "views/graphs/chart/ChartAxes.h"

#include <QFontMetricsF>
#include <QPainter>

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

void paintChartLine(QPainter& painter, const QRectF& plot, const ChartLines::DirectionSeries& series,
                    const Window& window, bool writes, const LineStyle& style) {
    const ChartLines::ChartLine line = ChartLines::testChartLine(series, timeAxis(plot, window), valueAxis(plot, window), writes);
    const QPainterPath path = toPath(line, plot.topLeft());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (style.fill && line.closed) painter.fillPath(path, *style.fill);
    if (style.stroke) painter.strokePath(path, *style.stroke);
    painter.restore();
}

void paintTrafficLine(QPainter& painter, const QRectF& plot, std::span<const Corvidlink::NetworkTrafficSample> samples,
                      const Window& window, bool outbound, const QPen& pen) {
    const ChartLines::Polyline line =
        ChartLines::networkTrafficLine(samples, timeAxis(plot, window), valueAxis(plot, window), outbound);
    if (line.size() < 2) return;
    QPainterPath path;
    path.moveTo(line.front() + plot.topLeft());
    for (std::size_t i = 1; i < line.size(); ++i) path.lineTo(line[i] + plot.topLeft());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(path, pen);
    painter.restore();
}

}  // namespace ChartPainters
