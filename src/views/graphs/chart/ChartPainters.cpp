#include "views/graphs/chart/ChartPainters.h"

#include "views/graphs/chart/ChartAxes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

namespace ChartPainters {

QFont captionFont() {
    QFont font;
    font.setPixelSize(10);
    return font;
}

namespace {

// A grid line one point wide, from `start` along one axis, snapped to whole device
// pixels. At a fractional pixel ratio (150 %) a point is 1.5 pixels, and an unsnapped
// line covers one pixel or two by where it falls: the grid looked uneven.
struct Snap {
    double scale = 1;   // device pixels per point along the axis
    double offset = 0;  // device position of the point 0
    bool usable = false;

    double pixels() const { return std::max(1.0, std::round(scale)); }
    double width() const { return usable ? pixels() / scale : 1; }
    // The line at `at`, kept inside the plot that ends at `end`: the last line stands on
    // the plot's far edge and must not lose a pixel to it.
    double start(double at, double end) const {
        if (!usable) return at;
        const double last = std::floor(end * scale + offset + 1e-9) - pixels();
        return (std::min(std::round(at * scale + offset), last) - offset) / scale;
    }
};

std::array<Snap, 2> deviceSnaps(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    // Rotated or sheared painters keep the plain one-point line.
    if (t.type() > QTransform::TxScale || !(t.m11() > 0) || !(t.m22() > 0)) return {};
    return {Snap{t.m11(), t.dx(), true}, Snap{t.m22(), t.dy(), true}};
}

}  // namespace

void paintGrid(QPainter& painter, const QRectF& rect, double minVerticalSpacing, int horizontalDivisions,
               const QColor& lineColor) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(lineColor);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto [across, down] = deviceSnaps(painter);
    for (double x : ChartAxes::verticalGridLines(rect.width(), minVerticalSpacing))
        painter.drawRect(QRectF(across.start(rect.left() + std::round(x), rect.right()), rect.top(), across.width(),
                                rect.height()));
    for (double y : ChartAxes::horizontalGridLines(rect.height(), horizontalDivisions))
        painter.drawRect(QRectF(rect.left(), down.start(rect.top() + std::round(y), rect.bottom()), rect.width(),
                                down.width()));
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
        const double width = metrics.horizontalAdvance(label.text) + 2;
        // The outer labels are centred on the plot's edges; a long one ("-1m36s") would reach past the
        // strip and lose its sign to the widget's clip, so it is moved in just far enough to show whole.
        const double left = std::clamp(strip.left() + 12 + label.x - width / 2, strip.left(),
                                       std::max(strip.left(), strip.right() - width));
        const QRectF box(left, strip.top() + 4, width, 20);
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

// Each byte of a pixel times a / 255, rounded.
inline QRgb byteMul(QRgb x, uint a) {
    uint t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// src-over of one premultiplied colour at `coverage` (0 … 1) onto a pixel.
inline void blend(QRgb& pixel, QRgb colour, double coverage) {
    const QRgb source = byteMul(colour, static_cast<uint>(coverage * 255 + 0.5));
    pixel = source + byteMul(pixel, 255 - qAlpha(source));
}

inline QRgb* pixelAt(uchar* bits, qsizetype stride, int row, int column) {
    return reinterpret_cast<QRgb*>(bits + stride * row) + column;
}

// The image a painter draws straight onto, when its pixels may be written directly: a
// premultiplied or opaque 32-bit image, no clip, a plain translation, full opacity,
// source-over. Otherwise (a PDF, a widget, a clipped or transformed painter) null.
QImage* directTarget(QPainter& painter) {
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return nullptr;
    if (painter.hasClipping() || painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    const QTransform& t = painter.worldTransform();
    if (t.type() > QTransform::TxTranslate) return nullptr;
    return image;
}

// Fills each area of `line` onto `target` column by column, from the outline to the
// baseline; `origin` and `clip` are device pixels, the line is in logical pixels.
void fillColumns(QImage& target, const ChartLines::ChartLine& line, QPointF origin, const QRect& clip, double baseline,
                 QRgb colour, qreal ratio) {
    if (!line.closed || clip.isEmpty()) return;
    const double base = baseline * ratio + origin.y();
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const QRgb inside = colour;
    const uint keep = 255 - qAlpha(colour);
    for (const ChartLines::Polyline& area : line.subpaths) {
        if (area.size() < 3) continue;
        // The outline runs left to right between the first and the last point, which lie
        // on the baseline: each pixel column is filled from the outline to the baseline.
        const int first = std::max(clip.left(), static_cast<int>(std::floor(area.front().x() * ratio + origin.x())));
        const int last = std::min(clip.right(), static_cast<int>(std::ceil(area.back().x() * ratio + origin.x())) - 1);
        std::size_t segment = 1;
        for (int column = first; column <= last; ++column) {
            const double x = (column - origin.x() + 0.5) / ratio;
            while (segment + 2 < area.size() && area[segment + 1].x() < x) ++segment;
            const QPointF a = area[segment];
            const QPointF b = area[std::min(segment + 1, area.size() - 2)];
            double y = a.y();
            if (b.x() > a.x() && x > a.x()) y = a.y() + (b.y() - a.y()) * std::min(1.0, (x - a.x()) / (b.x() - a.x()));
            const double edge = y * ratio + origin.y();
            const double top = std::min(edge, base), bottom = std::max(edge, base);
            const int from = std::max(clip.top(), static_cast<int>(std::floor(top)));
            const int to = std::min(clip.bottom() + 1, static_cast<int>(std::ceil(bottom)));
            for (int row = from; row < to; ++row) {
                // Coverage of the row by [top, bottom): partial at the outline's ends.
                QRgb& pixel = *pixelAt(bits, stride, row, column);
                if (row >= top && row + 1 <= bottom) {
                    pixel = inside + byteMul(pixel, keep);
                    continue;
                }
                const double coverage = std::min<double>(row + 1, bottom) - std::max<double>(row, top);
                if (coverage > 0) blend(pixel, colour, std::min(coverage, 1.0));
            }
        }
    }
}

// One piece of a stroke: a segment with flat ends, or the round join at a corner,
// reduced to what a vertical scan needs: between `left` and `right` a scan at x meets
// it from max(loA + slopeA·x, loB + slopeB·x) to min(hiA + slopeA·x, hiB + slopeB·x);
// a join is a disc instead.
struct StrokePiece {
    double left, right;
    double slopeA, loA, hiA;
    double slopeB, loB, hiB;
    double cx, cy;
    bool disc;
};

constexpr double unbounded = std::numeric_limits<double>::infinity();

StrokePiece segmentPiece(QPointF a, QPointF b, double half) {
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    const double dx = (b.x() - a.x()) / length, dy = (b.y() - a.y()) / length;
    StrokePiece piece{};
    const double reach = std::abs(dy) * half;
    piece.left = std::min(a.x(), b.x()) - reach;
    piece.right = std::max(a.x(), b.x()) + reach;
    // Along the segment: 0 ≤ d·(p − a) ≤ length.
    if (dy != 0) {
        piece.slopeA = -dx / dy;
        const double y0 = a.y() + (0 + dx * a.x()) / dy, y1 = a.y() + (length + dx * a.x()) / dy;
        piece.loA = std::min(y0, y1);
        piece.hiA = std::max(y0, y1);
    } else {
        piece.loA = -unbounded;
        piece.hiA = unbounded;
        piece.left = std::max(piece.left, std::min(a.x(), b.x()));
        piece.right = std::min(piece.right, std::max(a.x(), b.x()));
    }
    // Across it: |n·(p − a)| ≤ half with n = (−dy, dx).
    if (dx != 0) {
        piece.slopeB = dy / dx;
        const double y0 = a.y() + (-half - dy * a.x()) / dx, y1 = a.y() + (half - dy * a.x()) / dx;
        piece.loB = std::min(y0, y1);
        piece.hiB = std::max(y0, y1);
    } else {
        piece.loB = -unbounded;
        piece.hiB = unbounded;
        piece.left = std::max(piece.left, a.x() - half);
        piece.right = std::min(piece.right, a.x() + half);
    }
    return piece;
}

StrokePiece joinPiece(QPointF centre, double half) {
    StrokePiece piece{};
    piece.left = centre.x() - half;
    piece.right = centre.x() + half;
    piece.cx = centre.x();
    piece.cy = centre.y();
    piece.disc = true;
    return piece;
}

// Where the piece crosses the vertical line at x: an empty span (lo ≥ hi) when it does
// not. Returned by value: spans handed back through references were stored and loaded
// again through memory, a stall in the loop every stroke spends its time in.
struct Span {
    double lo, hi;
};

inline Span crossing(const StrokePiece& piece, double x, double half) {
    if (x < piece.left || x > piece.right) return {0, 0};
    if (piece.disc) {
        const double dx = x - piece.cx;
        const double h = std::sqrt(std::max(0.0, half * half - dx * dx));
        return {piece.cy - h, piece.cy + h};
    }
    return {std::max(piece.loA + piece.slopeA * x, piece.loB + piece.slopeB * x),
            std::min(piece.hiA + piece.slopeA * x, piece.hiB + piece.slopeB * x)};
}

// Strokes `points` (logical pixels) `width` wide onto `target` with flat ends and round
// corners, column by column. Each pixel's coverage comes from four vertical scans of
// its column, every scan measuring exactly how much of the pixel the stroke's union
// covers, so a pixel two pieces share is inked once. Qt's own stroker re-scans the
// whole outline for every band of rows, which for a long run's tall outlines costs
// seconds instead of milliseconds.
void strokeColumns(QImage& target, std::span<const QPointF> points, QPointF origin, const QRect& clip, double width,
                   QRgb colour, qreal ratio) {
    if (points.size() < 2 || clip.isEmpty() || !(width > 0)) return;
    const double half = width * ratio / 2;
    std::vector<StrokePiece> pieces;
    pieces.reserve(points.size() * 2);
    const auto device = [&](QPointF p) { return QPointF(p.x() * ratio + origin.x(), p.y() * ratio + origin.y()); };
    // Only the pieces that reach the clip's columns: a strip of a wide plot skips the rest.
    const double reachLeft = clip.left() - half, reachRight = clip.right() + 1 + half;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF a = device(points[i]), b = device(points[i + 1]);
        if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) continue;
        if (std::max(a.x(), b.x()) < reachLeft || std::min(a.x(), b.x()) > reachRight) continue;
        if (a != b) pieces.push_back(segmentPiece(a, b, half));
        if (i > 0) pieces.push_back(joinPiece(a, half));
    }
    if (pieces.empty()) return;
    // Pieces by the first column they reach, then swept left to right.
    std::sort(pieces.begin(), pieces.end(), [](const StrokePiece& a, const StrokePiece& b) { return a.left < b.left; });
    // Per row of the current column: the coverage of rows the stroke cuts, and the
    // change in the count of scans that cover rows whole.
    std::vector<float> partial(static_cast<std::size_t>(target.height()) + 1, 0.0f);
    std::vector<float> delta(static_cast<std::size_t>(target.height()) + 1, 0.0f);
    const uint keep = 255 - qAlpha(colour);
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    std::vector<std::size_t> active;
    // Where the pieces meet each of a column's four scans.
    constexpr double offsets[4] = {0.125, 0.375, 0.625, 0.875};
    std::array<std::vector<std::pair<double, double>>, 4> spans;
    std::size_t next = 0;
    const int firstColumn = std::max(clip.left(), static_cast<int>(std::floor(pieces.front().left)));
    for (int column = firstColumn; column <= clip.right(); ++column) {
        while (next < pieces.size() && pieces[next].left < column + 1) active.push_back(next++);
        std::erase_if(active, [&](std::size_t i) { return pieces[i].right < column; });
        if (active.empty()) {
            if (next == pieces.size()) break;
            continue;
        }
        int top = clip.bottom() + 1, bottom = clip.top() - 1;
        // Where each scan meets the stroke, while each meets it in one run at most: the
        // coverage then changes only at a few rows, and a tall stroke's rows in between
        // are inked in one tight loop each.
        int runFrom[4], runTo[4];
        int runs = 0;
        bool single = true;
        for (auto& scan : spans) scan.clear();
        for (std::size_t i : active)
            for (int k = 0; k < 4; ++k) {
                const Span span = crossing(pieces[i], column + offsets[k], half);
                if (span.lo < span.hi) spans[k].emplace_back(span.lo, span.hi);
            }
        for (auto& scan : spans) {
            if (scan.size() > 1) std::sort(scan.begin(), scan.end());
            int runsOfScan = 0;
            for (std::size_t s = 0; s < scan.size();) {
                double lo = scan[s].first, hi = scan[s].second;
                for (++s; s < scan.size() && scan[s].first <= hi; ++s) hi = std::max(hi, scan[s].second);
                lo = std::max(lo, static_cast<double>(clip.top()));
                hi = std::min(hi, static_cast<double>(clip.bottom() + 1));
                if (!(lo < hi)) continue;
                // Both lie within the clip, whose rows are not negative: truncation is the floor.
                const int from = static_cast<int>(lo);
                int to = static_cast<int>(hi);
                if (to < hi) ++to;
                top = std::min(top, from);
                bottom = std::max(bottom, to - 1);
                if (++runsOfScan == 1 && runs < 4) {
                    runFrom[runs] = from;
                    runTo[runs++] = to;
                } else {
                    single = false;
                }
                if (to - from == 1) {
                    partial[static_cast<std::size_t>(from)] += static_cast<float>((hi - lo) * 0.25);
                    continue;
                }
                // The rows in between are covered whole: counted once at each end of the run.
                partial[static_cast<std::size_t>(from)] += static_cast<float>((from + 1 - lo) * 0.25);
                partial[static_cast<std::size_t>(to - 1)] += static_cast<float>((hi - (to - 1)) * 0.25);
                delta[static_cast<std::size_t>(from + 1)] += 0.25f;
                delta[static_cast<std::size_t>(to - 1)] -= 0.25f;
            }
        }
        float run = 0;
        // One row where the coverage may change.
        const auto step = [&](int row) {
            const auto r = static_cast<std::size_t>(row);
            run += delta[r];
            const float c = run + partial[r];
            if (c > 0.999f) *pixelAt(bits, stride, row, column) = colour + byteMul(*pixelAt(bits, stride, row, column), keep);
            else if (c > 0) blend(*pixelAt(bits, stride, row, column), colour, c);
            partial[r] = delta[r] = 0;
        };
        if (!single || bottom - top < 8) {
            for (int row = top; row <= bottom; ++row) step(row);
            delta[static_cast<std::size_t>(bottom) + 1] = 0;
            continue;
        }
        // The rows where a run starts, ends or has its first whole row, in order.
        int marks[12];
        int count = 0;
        for (int k = 0; k < runs; ++k)
            for (const int row : {runFrom[k], runFrom[k] + 1, runTo[k] - 1}) {
                if (row >= runTo[k] || std::find(marks, marks + count, row) != marks + count) continue;
                int at = count++;
                for (; at > 0 && marks[at - 1] > row; --at) marks[at] = marks[at - 1];
                marks[at] = row;
            }
        for (int m = 0; m < count; ++m) {
            step(marks[m]);
            const int next = m + 1 < count ? marks[m + 1] : marks[m] + 1;
            // Between two marked rows the coverage stays what it was at the first.
            if (run > 0.999f) {
                for (int row = marks[m] + 1; row < next; ++row) {
                    QRgb& pixel = *pixelAt(bits, stride, row, column);
                    pixel = colour + byteMul(pixel, keep);
                }
            } else if (run > 0) {
                const QRgb source = byteMul(colour, static_cast<uint>(run * 255 + 0.5));
                const uint rest = 255 - qAlpha(source);
                for (int row = marks[m] + 1; row < next; ++row) {
                    QRgb& pixel = *pixelAt(bits, stride, row, column);
                    pixel = source + byteMul(pixel, rest);
                }
            }
        }
    }
}

QRgb premultiplied(const QColor& color) { return color.rgba64().premultiplied().toArgb32(); }

// The device pixels of `plot` on `target`, for a painter that only translates.
QRect deviceClip(const QImage& target, const QPainter& painter, const QRectF& plot, qreal ratio) {
    const QPointF offset(painter.worldTransform().dx(), painter.worldTransform().dy());
    const QRectF device((plot.topLeft() + offset) * ratio, plot.size() * ratio);
    return device.toAlignedRect().intersected(QRect(QPoint(0, 0), target.size()));
}

QPointF deviceOrigin(const QPainter& painter, const QRectF& plot, qreal ratio) {
    return (plot.topLeft() + QPointF(painter.worldTransform().dx(), painter.worldTransform().dy())) * ratio;
}

}  // namespace

ChartLines::Polyline joinedOutline(const ChartLines::ChartLine& line) {
    // One outline with the same ink: the areas meet on the centre line.
    ChartLines::Polyline joined;
    for (const ChartLines::Polyline& points : line.subpaths) joined.insert(joined.end(), points.begin(), points.end());
    return joined;
}

QImage areaLayer(const ChartLines::ChartLine& line, QSizeF size, double baseline, const QColor& color, qreal ratio) {
    const QSize pixels((size * ratio).toSize());
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    if (pixels.isEmpty()) return layer;
    fillColumns(layer, line, QPointF(0, 0), QRect(QPoint(0, 0), pixels), baseline, premultiplied(color), ratio);
    return layer;
}

void paintChartLine(QPainter& painter, const QRectF& plot, const ChartLines::DirectionSeries& series,
                    const Window& window, bool writes, const LineStyle& style) {
    paintChartLine(painter, plot,
                   ChartLines::testChartLine(series, timeAxis(plot, window), valueAxis(plot, window), writes), style);
}

void paintChartLine(QPainter& painter, const QRectF& plot, const ChartLines::ChartLine& line, const LineStyle& style) {
    if (style.fill && line.closed) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        if (QImage* target = directTarget(painter)) {
            // Straight onto the image: the raster engine's fill costs grow with every tall
            // edge, and a long run has hundreds of phases.
            fillColumns(*target, line, deviceOrigin(painter, plot, ratio), deviceClip(*target, painter, plot, ratio),
                        plot.height() / 2, premultiplied(*style.fill), ratio);
        } else {
            QImage layer = areaLayer(line, plot.size(), plot.height() / 2, *style.fill, ratio);
            layer.setDevicePixelRatio(ratio);
            painter.drawImage(plot.topLeft(), layer);
        }
    }
    if (style.stroke) paintPolyline(painter, plot, joinedOutline(line), *style.stroke);
}

void paintPolyline(QPainter& painter, const QRectF& plot, std::span<const QPointF> line, const QPen& pen) {
    if (line.size() < 2) return;
    if (QImage* target = directTarget(painter)) {
        const qreal ratio = target->devicePixelRatioF();
        strokeColumns(*target, line, deviceOrigin(painter, plot, ratio), deviceClip(*target, painter, plot, ratio),
                      pen.widthF(), premultiplied(pen.color()), ratio);
        return;
    }
    QPolygonF polyline;
    for (const QPointF& point : line) polyline << point + plot.topLeft();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(polyline);
    painter.restore();
}

void paintOnLayer(QPainter& painter, const QRectF& plot, const std::function<void(QPainter&, const QRectF&)>& paint) {
    const QTransform device = painter.deviceTransform();
    // Straight on the image when it can take it. A device that is not made of pixels (a
    // PDF drawn to directly keeps its lines as lines) and a rotated or sheared painter
    // (none of ours) are drawn through Qt as they are.
    const int type = painter.device() ? painter.device()->devType() : QInternal::UnknownDevice;
    const bool pixels = type == QInternal::Image || type == QInternal::Pixmap || type == QInternal::Widget;
    if (directTarget(painter) || !pixels || device.type() > QTransform::TxScale || !(device.m11() > 0) ||
        device.m11() != device.m22()) {
        paint(painter, plot);
        return;
    }
    const qreal scale = device.m11();
    const QSize size(static_cast<int>(std::ceil(plot.width() * scale)), static_cast<int>(std::ceil(plot.height() * scale)));
    if (size.isEmpty()) return;
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter onLayer(&layer);
        paint(onLayer, QRectF(QPointF(0, 0), plot.size()));
    }
    // On whole device pixels, copied as they are.
    const QPointF corner = device.map(plot.topLeft());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(device.inverted().map(QPointF(std::round(corner.x()), std::round(corner.y()))), layer);
    painter.restore();
}

int stripsFor(const QImage& image) {
    // A strip narrower than this costs more in hand-over than it saves.
    constexpr int narrowest = 96;
    return std::clamp(image.width() / narrowest, 1, std::max(1, QThread::idealThreadCount()));
}

void paintInStrips(QImage& image, int strips, const std::function<void(QPainter&, ChartLines::DrawnRange)>& paint) {
    if (image.isNull()) return;
    // Taken once, here: bits() detaches a shared image, which the strips must not race to do.
    uchar* const bits = image.bits();
    const int pixelBytes = image.depth() / 8;
    strips = std::clamp(strips, 1, image.width());
    std::vector<int> edges;
    for (int i = 0; i <= strips; ++i) edges.push_back(static_cast<int>(static_cast<qint64>(image.width()) * i / strips));
    std::vector<int> indices(static_cast<std::size_t>(strips));
    std::iota(indices.begin(), indices.end(), 0);
    const qreal ratio = image.devicePixelRatio();
    const auto paintStrip = [&](int i) {
        const int left = edges[static_cast<std::size_t>(i)], right = edges[static_cast<std::size_t>(i) + 1];
        // A view of the image's own pixels: the strips share the buffer, never a column.
        QImage strip(bits + static_cast<qsizetype>(left) * pixelBytes, right - left, image.height(), image.bytesPerLine(),
                     image.format());
        strip.setDevicePixelRatio(ratio);
        QPainter painter(&strip);
        painter.translate(-left / ratio, 0);
        paint(painter, strips == 1 ? ChartLines::DrawnRange{} : ChartLines::DrawnRange{left / ratio, right / ratio});
    };
    if (strips == 1) {
        paintStrip(0);
        return;
    }
    QtConcurrent::blockingMap(indices, paintStrip);
}

}  // namespace ChartPainters
