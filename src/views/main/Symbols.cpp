/*
 * Draws each symbol as shapes in a fixed square box and renders it into a transparent pixmap at
 * the size and pixel ratio asked for. symbolPixmap() sets up the scale and calls drawInBox();
 * paintSymbol(), the button icons and SymbolView all go through it. The detour over a pixmap
 * matters for symbols with holes, because clearing pixels directly on a widget would also remove
 * what lies behind the symbol. SymbolView works out its colour at each paint, while a button's
 * icon is a finished picture that has to be made again when the appearance changes.
 */
#include "views/main/Symbols.h"

#include "views/graphs/GraphsAppearance.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace {

// Everything is drawn in a 24 x 24 box and scaled.
constexpr double box = 24.0;

// Round caps also turn drawPoint() into a round dot as wide as the pen, which the bullets of the
// list symbol rely on.
QPen strokePen(const QColor& color, double width = 2.0) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Strokes what follows with `width` and leaves its inside open.
void outline(QPainter& p, const QColor& color, double width) {
    p.setPen(strokePen(color, width));
    p.setBrush(Qt::NoBrush);
}

// Fills what follows without a stroke.
void solid(QPainter& p, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
}

// The ring of the circled symbols.
void circleOutline(QPainter& p, const QColor& color) {
    outline(p, color, 1.7);
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
}

// The closed outline through `corners`.
QPainterPath closedPath(std::initializer_list<QPointF> corners) {
    // The last edge is added here, so callers name each corner once and do not repeat the first.
    QPainterPath path;
    path.addPolygon(QPolygonF(corners));
    path.closeSubpath();
    return path;
}

// Makes the pixels of `path` transparent, so that whatever the pixmap is later drawn on shows
// through. The black has no effect in this mode. The target needs an alpha channel, which
// symbolPixmap() provides by its transparent fill, and the restore keeps the mode from reaching
// later shapes.
void cutOut(QPainter& p, const QPainterPath& path) {
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(path, Qt::black);
    p.restore();
}

// Runs from the lower left corner over the three tips to the lower right corner; the base is the
// edge that closedPath() adds.
QPainterPath crownPath() {
    return closedPath({{3.5, 18}, {2.5, 7.5}, {8, 12}, {12, 5}, {16, 12}, {21.5, 7.5}, {20.5, 18}});
}

// Coordinates are units of the box with y growing downwards. The painter must already carry the
// scale, and pen widths scale along with the shapes, so line weights keep their proportion at
// every size.
void drawInBox(QPainter& p, Symbol symbol, const QColor& color) {
    p.setRenderHint(QPainter::Antialiasing);
    switch (symbol) {
    case Symbol::folder:
        outline(p, color, 1.8);
        p.drawPath(closedPath({{2.5, 6.5}, {9.5, 6.5}, {11.5, 8.5}, {21.5, 8.5}, {21.5, 19}, {2.5, 19}}));
        p.drawLine(QPointF(2.5, 11), QPointF(21.5, 11));
        break;
    case Symbol::chevronDown:
        p.setPen(strokePen(color, 3.0));
        p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(12, 16), QPointF(19, 9)}));
        break;
    case Symbol::warningTriangleFill: {
        // The stroke has the colour of the fill and serves to round the corners. Half of its width
        // lies outside the path, so the base at 20.5 reaches down to 21.25.
        p.setPen(strokePen(color, 1.5));
        p.setBrush(color);
        p.drawPath(closedPath({{12, 2.5}, {22.5, 20.5}, {1.5, 20.5}}));
        QPainterPath mark;
        mark.addRoundedRect(QRectF(10.8, 8, 2.4, 7.5), 1.2, 1.2);
        mark.addEllipse(QPointF(12, 17.8), 1.4, 1.4);
        cutOut(p, mark);
        break;
    }
    case Symbol::copy:
        outline(p, color, 1.7);
        p.drawRoundedRect(QRectF(8, 7, 12, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 3.5), QPointF(15, 3.5), QPointF(15, 4.5)}));
        break;
    case Symbol::speedometer:
    case Symbol::appSpeedometer: {
        // drawArc() counts in sixteenths of a degree, counter-clockwise from 3 o'clock. The plain
        // gauge sweeps 240 degrees from -30 to 210, which leaves a gap of 120 degrees at the
        // bottom. The application's picture splits the same sweep at 12 o'clock, 90 to 210 on the
        // left and -30 to 90 on the right, and uses `color` for the needle and hub alone.
        const QRectF ring(3, 4, 18, 18);
        if (symbol == Symbol::appSpeedometer) {
            p.setPen(strokePen(QColor::fromRgbF(0.95f, 0.55f, 0.2f), 3.2));
            p.drawArc(ring, 90 * 16, 120 * 16);
            p.setPen(strokePen(QColor::fromRgbF(0.2f, 0.7f, 0.72f), 3.2));
            p.drawArc(ring, -30 * 16, 120 * 16);
        } else {
            p.setPen(strokePen(color, 2.0));
            p.drawArc(ring, -30 * 16, 240 * 16);
        }
        p.setPen(strokePen(color, 2.2));
        p.drawLine(QPointF(12, 13), QPointF(16.5, 8.5));
        solid(p, color);
        p.drawEllipse(QPointF(12, 13), 2, 2);
        break;
    }
    case Symbol::crown:
        outline(p, color, 1.7);
        p.drawPath(crownPath());
        p.drawLine(QPointF(4, 21), QPointF(20, 21));
        break;
    case Symbol::crownFill:
        p.setPen(strokePen(color, 1.2));
        p.setBrush(color);
        p.drawPath(crownPath());
        p.drawRoundedRect(QRectF(3.5, 19.5, 17, 2.2), 1, 1);
        break;
    case Symbol::desktopComputer:
        outline(p, color, 1.7);
        p.drawRoundedRect(QRectF(2.5, 3.5, 19, 13), 1.8, 1.8);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
        break;
    case Symbol::checkmark:
        p.setPen(strokePen(color, 3.0));
        p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(10, 18), QPointF(19.5, 6)}));
        break;
    case Symbol::xmarkCircle:
        circleOutline(p, color);
        p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
        p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        break;
    case Symbol::plusCircle:
        circleOutline(p, color);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
        p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        break;
    case Symbol::antenna:
        outline(p, color, 1.8);
        p.drawLine(QPointF(12, 12), QPointF(12, 21));
        // The waves are pairs of 90-degree arcs, 135 to 225 degrees on the left and -45 to 45 on
        // the right, on two circles around (12, 12) with radii 5.5 and 9.5.
        p.drawArc(QRectF(6.5, 6.5, 11, 11), 135 * 16, 90 * 16);
        p.drawArc(QRectF(6.5, 6.5, 11, 11), -45 * 16, 90 * 16);
        p.drawArc(QRectF(2.5, 2.5, 19, 19), 135 * 16, 90 * 16);
        p.drawArc(QRectF(2.5, 2.5, 19, 19), -45 * 16, 90 * 16);
        solid(p, color);
        p.drawEllipse(QPointF(12, 12), 2.2, 2.2);
        break;
    case Symbol::ellipsisCircle:
        circleOutline(p, color);
        solid(p, color);
        for (double x : {7.5, 12.0, 16.5}) p.drawEllipse(QPointF(x, 12), 1.5, 1.5);
        break;
    case Symbol::saveArrowDown:
    case Symbol::exportArrowUp: {
        outline(p, color, 1.7);
        p.drawPolyline(QPolygonF({QPointF(8, 9), QPointF(4.5, 9), QPointF(4.5, 21), QPointF(19.5, 21), QPointF(19.5, 9),
                                  QPointF(16, 9)}));
        const bool down = symbol == Symbol::saveArrowDown;
        // Both arrows share the tray, whose top edge is left open between x 8 and 16 for the
        // shaft. The down shaft ends at 15, the tip of its head; the up shaft ends at 4, just
        // short of its tip at 3.
        p.drawLine(QPointF(12, down ? 2.5 : 4), QPointF(12, down ? 15 : 16));
        if (down) p.drawPolyline(QPolygonF({QPointF(8.5, 11.5), QPointF(12, 15), QPointF(15.5, 11.5)}));
        else p.drawPolyline(QPolygonF({QPointF(8.5, 6.5), QPointF(12, 3), QPointF(15.5, 6.5)}));
        break;
    }
    case Symbol::gear: {
        QPainterPath teeth;
        const int count = 8;
        // Sixteen steps of 22.5 degrees alternate between the tooth radius 10.5 and the gap radius
        // 8. Each step covers 9 degrees to either side of its angle, so step 0 spans -9 to 9 and
        // step 1 spans 13.5 to 31.5; the 4.5 degrees between them become the slanted flank.
        for (int i = 0; i < count * 2; ++i) {
            const double angle = M_PI * 2 * i / (count * 2);
            const double r = (i % 2 == 0) ? 10.5 : 8.0;
            const double a0 = angle - M_PI / (count * 2) * 0.8;
            const double a1 = angle + M_PI / (count * 2) * 0.8;
            const QPointF p0(12 + r * std::cos(a0), 12 + r * std::sin(a0));
            const QPointF p1(12 + r * std::cos(a1), 12 + r * std::sin(a1));
            if (i == 0) teeth.moveTo(p0);
            else teeth.lineTo(p0);
            teeth.lineTo(p1);
        }
        teeth.closeSubpath();
        solid(p, color);
        p.drawPath(teeth);
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 3.6, 3.6);
        cutOut(p, hole);
        break;
    }
    case Symbol::listBulletRectangle:
        outline(p, color, 1.6);
        p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
        for (double y : {8.5, 12.0, 15.5}) {
            p.drawLine(QPointF(9.5, y), QPointF(18, y));
            p.drawPoint(QPointF(6.3, y));
        }
        break;
    }
}

}  // namespace

QPixmap symbolPixmap(Symbol symbol, const QColor& color, QSizeF size, qreal devicePixelRatio) {
    // Rounded up so that a fractional size is not cut off, and at least one pixel so that the
    // painter never gets a null pixmap: 13 units at a ratio of 1.25 are 16.25, hence 17 pixels.
    const QSize pixels(std::max(1, int(std::ceil(size.width() * devicePixelRatio))),
                       std::max(1, int(std::ceil(size.height() * devicePixelRatio))));
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    // Set before the painter begins, so the painter works in logical units and the lines below
    // need not multiply by the ratio.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pixmap);
    const double side = std::min(size.width(), size.height());
    // Centres the square box in the size: 30 by 20 gives a side of 20 and a shift of 5 to the
    // right.
    p.translate((size.width() - side) / 2, (size.height() - side) / 2);
    p.scale(side / box, side / box);
    drawInBox(p, symbol, color);
    return pixmap;
}

void paintSymbol(QPainter& painter, const QRectF& rect, Symbol symbol, const QColor& color) {
    // The pixmap is made at the ratio of the device it lands on, so it is not stretched on a dense
    // screen; a painter without a device counts as 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(rect.topLeft(), symbolPixmap(symbol, color, rect.size(), ratio));
}

SymbolView::SymbolView(Symbol symbol, QColor color, int size, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_color(color), m_size(size) {
    setFixedSize(size, size);
    // Clicks pass through to the widget below, so a symbol placed inside a clickable control does
    // not swallow them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void setSymbolIcon(QAbstractButton& button, Symbol symbol, ColorOf color, int size) {
    // The colour and the pixel ratio are read inside the function, so each call uses the values of
    // that moment. It refers to the button and is valid only as long as the button lives.
    GraphsAppearance::followPalette(button, [&button, symbol, color = std::move(color), size] {
        button.setIcon(QIcon(symbolPixmap(symbol, color(button), QSizeF(size, size), button.devicePixelRatioF())));
    });
}

// The empty QColor merely fills the slot: paintEvent() prefers m_colorOf while it is set.
SymbolView::SymbolView(Symbol symbol, ColorOf color, int size, QWidget* parent)
    : SymbolView(symbol, QColor(), size, parent) {
    m_colorOf = std::move(color);
}

void SymbolView::setSymbol(Symbol symbol) {
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(const QColor& color) {
    m_textOpacity = -1;
    m_colorOf = nullptr;
    if (m_color == color) return;
    m_color = color;
    update();
}

void SymbolView::followTextColor(double opacity) {
    m_textOpacity = opacity;
    update();
}

QSize SymbolView::sizeHint() const { return QSize(m_size, m_size); }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour has three sources in rising priority: the stored one, the colour function, and
    // the window text once m_textOpacity is 0 or more. The opacity multiplies the alpha the
    // palette colour already has, so 0.5 on an alpha of 0.8 gives 0.4.
    QColor color = m_colorOf ? m_colorOf(*this) : m_color;
    if (m_textOpacity >= 0) {
        color = palette().color(QPalette::WindowText);
        color.setAlphaF(float(color.alphaF() * m_textOpacity));
    }
    paintSymbol(p, QRectF(rect()), m_symbol, color);
}
