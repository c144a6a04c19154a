#pragma once

#include "views/graphs/chart/NamedColors.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QPalette>

#include <functional>

class QPainter;
class QPushButton;
class QRectF;
class QWidget;

// The look the graphs views paint with: the light and dark palettes, the appearance a
// widget is shown in, the platform's text styles by pixel size, and whether
// animations run (renders and tests show every animation at its end).
namespace GraphsAppearance {

QPalette palette(Appearance appearance);
// Fusion, DejaVu Sans 13 pixels (DejaVu Sans Mono for fixed pitch) and the palette,
// for the whole application (the development harness and the tests; the application
// shell sets its own look). Widgets take their fonts when they are made: apply it first.
void applyFixedLook(Appearance appearance);
// The platform's fixed-pitch font; DejaVu Sans Mono once the fixed look is applied.
QFont fixedPitchFont();

// Dark when the widget's window colour is dark.
Appearance appearanceOf(const QWidget& widget);
QColor named(const QWidget& widget, NamedColor color);
// Window text at half strength.
QColor secondaryText(const QWidget& widget);
QColor primaryText(const QWidget& widget);

// Runs `apply` now and again whenever the widget's palette follows a new application
// palette (the appearance switched while the window is open). For colours a widget hands
// on (a child's palette, an icon, a styled button) rather than reads as it paints. A
// widget with a style sheet hears of no change: follow the widget that holds it.
void followPalette(QWidget& widget, std::function<void()> apply);

// Makes `segment` one segment of a segmented picker: checkable, the chosen one filled with
// the highlight colour. Fusion marks a checked button only by a shade of grey a step off
// its neighbours' (hard to tell in light, next to invisible in dark). The colours follow
// the palette of the widget holding `segment` (its parent, which it must have by then).
void styleAsSegment(QPushButton& segment);

// Whether the widget shows that it has the keyboard focus: it has the focus and the
// window's last focus change came from the keyboard (a click focuses without a ring).
bool showsKeyboardFocus(const QWidget& widget);
// The focus ring of a control its owner paints: two pixels of the highlight colour just
// inside `shape`, a rounded rectangle of corner `radius`, while the ring is due.
void paintFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius);

// Text styles: body 13, headline 13 bold, callout 12, footnote and caption 10.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont caption();
QFont footnote();
QFont headline();

void setAnimationsEnabled(bool enabled);
bool animationsEnabled();
// A duration in milliseconds, or 0 when animations are off.
int duration(int milliseconds);
// The platform's ease-in-out: a cubic Bezier through (0.42, 0) and (0.58, 1), slower
// at both ends than Qt's quadratic curve.
QEasingCurve easeInOut();

}  // namespace GraphsAppearance
