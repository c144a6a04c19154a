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

void paintStoragePie(QPainter& painter, const QRectF& rect, double usedFraction, const QColor& write, const QColor& read) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor disc = read;
    disc.setAlphaF(disc.alphaF() * 0.3f);
    painter.setBrush(disc);
    painter.drawEllipse(rect);
    // Turned a quarter back so the wedge starts at 12 o'clock.
    painter.translate(rect.center());
    painter.rotate(-90);
    painter.translate(-rect.center());
    painter.fillPath(pieSlicePath(rect, usedFraction), write);
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.6f));
    painter.drawEllipse(rect.center(), 6, 6);
    painter.restore();
}

void paintStoragePlaceholder(QPainter& painter, const QRectF& rect, const QColor& gray) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = gray;
    fill.setAlphaF(fill.alphaF() * 0.3f);
    painter.setBrush(fill);
    painter.drawEllipse(rect);
    painter.restore();
}
