#include "views/main/StoragePie.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

QPainterPath pieSlicePath(const QRectF& rect, double fraction) {
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    QPainterPath path;
    if (fraction <= 0) return path;
    const QPointF centre = rect.center();
    const double radius = std::min(rect.width(), rect.height()) / 2;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    path.moveTo(centre);
    path.lineTo(centre.x() + radius, centre.y());
    // Qt's angles grow counter-clockwise on screen: a negative sweep turns clockwise.
    path.arcTo(circle, 0, -fraction * 360.0);
    path.closeSubpath();
    return path;
}

namespace {

// The ellipse of `rect` filled with `color`, smoothed, without an outline.
void fillDisc(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    painter.restore();
}

// `color` at 30 % of its opacity: the pie's empty part.
QColor faint(QColor color) {
    color.setAlphaF(color.alphaF() * 0.3f);
    return color;
}

}  // namespace

void paintStoragePie(QPainter& painter, const QRectF& rect, double usedFraction, const QColor& write, const QColor& read) {
    fillDisc(painter, rect, faint(read));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Turned a quarter back so the wedge starts at 12 o'clock.
    painter.translate(rect.center());
    painter.rotate(-90);
    painter.translate(-rect.center());
    painter.fillPath(pieSlicePath(rect, usedFraction), write);
    painter.restore();
    const QPointF centre = rect.center();
    fillDisc(painter, QRectF(centre.x() - 6, centre.y() - 6, 12, 12), QColor::fromRgbF(1, 1, 1, 0.6f));
}

void paintStoragePlaceholder(QPainter& painter, const QRectF& rect, const QColor& gray) {
    fillDisc(painter, rect, faint(gray));
}
