#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// The wedge of a used fraction in `rect`: from the right-hand point of the circle,
// growing clockwise on screen; 0 is empty, 1 the full disc. The fraction is held to
// [0, 1] (NaN counts as 0).
QPainterPath pieSlicePath(const QRectF& rect, double fraction);

// The pie of a volume's used space in a 30 x 30 box: the read colour's disc at 0.3,
// the write colour's wedge from 12 o'clock clockwise, and a white hole in the middle.
void paintStoragePie(QPainter& painter, const QRectF& rect, double usedFraction, const QColor& write, const QColor& read);
// The grey disc shown while a volume's sizes are unknown.
void paintStoragePlaceholder(QPainter& painter, const QRectF& rect, const QColor& gray);
