/*
 * Implements the fade, focus and popup helpers of the panel and the graph, and the controls they
 * paint by hand. A hover fade is wired to its callback once by makeHoverFade(), then sent towards
 * 0 or 1 by runHoverFade() as often as the hover state changes. The buttons keep their look in
 * plain fields: a setter stores the value and asks for a repaint, and paintEvent() combines it
 * with the enabled, checked or pressed state that QAbstractButton tracks.
 */
#include "views/graphs/GraphControls.h"

#include "views/graphs/GraphsAppearance.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

// The effect is made at the first call and reused later. The widget owns it, and
// setGraphicsEffect() deletes an effect of another kind that was there before.
void setFadedOpacity(QWidget* widget, double opacity, bool present) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
    // A fully opaque widget paints directly: cheaper, and sharp.
    effect->setEnabled(opacity < 1);
    // At opacity 0 a control is hidden, unless `present` is true: then it stays visible to Qt,
    // though nothing of it is seen, because Tab skips hidden widgets.
    widget->setVisible(opacity > 0 || present);
}

QVariantAnimation* makeHoverFade(QObject* owner, std::function<void(double)> apply) {
    auto* fade = new QVariantAnimation(owner);
    fade->setEasingCurve(GraphsAppearance::easeInOut());
    // With `owner` as the context, the callback is dropped along with it, so `apply` may capture
    // the owner.
    QObject::connect(fade, &QVariantAnimation::valueChanged, owner,
                     [apply = std::move(apply)](const QVariant& v) { apply(v.toDouble()); });
    return fade;
}

// The caller passes the progress it shows now, so a fade turned round midway does not jump: from
// 0.4 with `shown` false it runs 0.4 to 0, over the full duration.
void runHoverFade(QVariantAnimation& fade, double from, bool shown, const std::function<void(double)>& apply) {
    // Stopping comes before the early return, or a fade still running would overwrite the end
    // value applied there.
    fade.stop();
    const double to = shown ? 1.0 : 0.0;
    const int duration = GraphsAppearance::duration(200);
    // Nothing to fade still has to be applied: the caller may have changed what the two
    // ends show (a panel becoming a client's), and an animation between equal values
    // reports no value at all.
    if (duration == 0 || from == to) {
        apply(to);
        return;
    }
    fade.setStartValue(from);
    fade.setEndValue(to);
    fade.setDuration(duration);
    fade.start();
}

// parentWidget() crosses window borders, so the climb leads from the popup through its parents to
// the view that opened it. With no popup open the loop never starts and the answer is false.
bool ownsActivePopup(const QWidget& owner) {
    // A popup is a window of its own, so QWidget::isAncestorOf() does not reach it.
    for (const QWidget* widget = QApplication::activePopupWidget(); widget; widget = widget->parentWidget())
        if (widget == &owner) return true;
    return false;
}

// Links neighbours pairwise: A, B, C gives A to B, then B to C. The pairs go front to back because
// each call places its second widget right after its first.
void setTabChain(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* next : widgets) {
        if (previous) QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

// A child of the owner, so it goes away with it. `entered` runs again whenever the focus moves
// between two controls inside the owner, so it must bear repeated calls; `left` runs once, when a
// held focus ends.
KeyboardFocusWithin::KeyboardFocusWithin(QWidget& owner, std::function<void()> entered, std::function<void()> left)
    : QObject(&owner) {
    connect(qApp, &QApplication::focusChanged, this,
            [this, &owner, entered = std::move(entered), left = std::move(left)](QWidget*, QWidget* now) {
        // A focus that arrives while a button is down is a click's.
        const bool wasHeld = m_held;
        // `now` is null when the application loses the focus, which counts as leaving.
        // isAncestorOf() is false for the owner itself, so only its descendants count. The field
        // is set before the callbacks, which can therefore rely on held().
        m_held = now && owner.isAncestorOf(now) && QGuiApplication::mouseButtons() == Qt::NoButton &&
                 GraphsAppearance::showsKeyboardFocus(*now);
        if (m_held) entered();
        else if (wasHeld) left();
    });
}

MiniSwitch::MiniSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void MiniSwitch::setTint(const QColor& tint) {
    m_tint = tint;
    update();
}

void MiniSwitch::setOpacity(double opacity) {
    if (m_opacity == opacity) return;
    m_opacity = opacity;
    update();
}

void MiniSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity * (isEnabled() ? 1.0 : 0.5));
    // The 26 by 16 track is centred in the 44 by 24 frame, from (9, 4) to (35, 20). The focus
    // ring, 3 further out, still fits inside.
    const QRectF track(width() / 2.0 - 13, height() / 2.0 - 8, 26, 16);
    const bool dark = GraphsAppearance::appearanceOf(*this) == Appearance::dark;
    const QColor off = dark ? QColor(90, 90, 95) : QColor(210, 210, 214);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? m_tint : off);
    p.drawRoundedRect(track, 8, 8);
    // The 12 wide knob keeps 2 from the track's end: its left edge is at 11 when off and at 35 -
    // 14 = 21 when on.
    const double knobX = isChecked() ? track.right() - 14 : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(knobX, track.top() + 2, 12, 12));
    GraphsAppearance::paintFocusRing(p, *this, track.adjusted(-3, -3, 3, 3), 11);
}

CapsuleButton::CapsuleButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(GraphsAppearance::font(13));
}

void CapsuleButton::setBackground(const QColor& color) {
    m_background = color;
    update();
}

// Leaves 20 on either side of the text: 60 wide gives 100 by 36.
QSize CapsuleButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 40, 36};
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The capsule is 36 high whatever the widget's height, so the radius of 18 makes the ends half
    // circles.
    const QRectF box(0, 0, width(), 36);
    p.setPen(Qt::NoPen);
    QColor fill = m_background;
    if (isDown()) fill = fill.darker(115);
    p.setBrush(fill);
    p.drawRoundedRect(box, 18, 18);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(box, Qt::AlignCenter, text());
    GraphsAppearance::paintFocusRing(p, *this, box, 18);
}

SymbolButton::SymbolButton(Symbol symbol, QWidget* parent) : QAbstractButton(parent), m_symbol(symbol) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(Symbol symbol) {
    m_symbol = symbol;
    update();
}

void SymbolButton::setColors(const QColor& foreground, const QColor& background) {
    m_foreground = foreground;
    m_background = background;
    update();
}

void SymbolButton::setOpacity(double opacity) {
    if (m_opacity == opacity) return;
    m_opacity = opacity;
    update();
}

// The text form adds 10 padding on each side and 14 for the symbol and its gap: a text 60 wide
// gives 94 by 24.
QSize SymbolButton::sizeHint() const {
    if (text().isEmpty()) return {30, 30};
    return {fontMetrics().horizontalAdvance(text()) + 20 + 14, 24};
}

// Shapes scale with the shorter side of `box` around its centre, while pen widths are fixed. The
// painter's state is saved and restored, so the caller's pen and brush survive.
void SymbolButton::paintSymbol(QPainter& p, Symbol symbol, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const double s = std::min(box.width(), box.height());
    switch (symbol) {
    case Symbol::zoomOut:
    case Symbol::zoomIn: {
        const double r = s * 0.3;
        // The lens sits up and left of the centre to make room for the handle, which starts just
        // outside the circle: 0.72 r on both axes is about 1.02 r away.
        const QPointF lens = c - QPointF(s * 0.08, s * 0.08);
        p.drawEllipse(lens, r, r);
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(lens + QPointF(r * 0.72, r * 0.72), lens + QPointF(r * 1.55, r * 1.55));
        p.setPen(pen);
        p.drawLine(lens - QPointF(r * 0.5, 0), lens + QPointF(r * 0.5, 0));
        if (symbol == Symbol::zoomIn) p.drawLine(lens - QPointF(0, r * 0.5), lens + QPointF(0, r * 0.5));
        break;
    }
    case Symbol::expand:
    case Symbol::collapse: {
        const double r = s * 0.36;
        // `d` is the arrow's direction scaled to 0.2 s. Its x and y parts, drawn back from the
        // tip, make a right-angled head on a diagonal arrow. `from` and `to` must differ, since
        // their distance is the divisor.
        auto arrow = [&](QPointF from, QPointF to) {
            p.drawLine(from, to);
            const QPointF d = (to - from) / std::hypot((to - from).x(), (to - from).y()) * (s * 0.2);
            p.drawLine(to, to - QPointF(d.x(), 0));
            p.drawLine(to, to - QPointF(0, d.y()));
        };
        // Expanding points from near the centre out to two opposite corners; collapsing starts at
        // those corners and points inwards.
        if (symbol == Symbol::expand) {
            arrow(c + QPointF(-r * 0.2, r * 0.2), c + QPointF(-r, r));
            arrow(c + QPointF(r * 0.2, -r * 0.2), c + QPointF(r, -r));
        } else {
            arrow(c + QPointF(-r, r), c + QPointF(-r * 0.15, r * 0.15));
            arrow(c + QPointF(r, -r), c + QPointF(r * 0.15, -r * 0.15));
        }
        break;
    }
    case Symbol::play: {
        QPainterPath triangle;
        triangle.moveTo(c + QPointF(-s * 0.3, -s * 0.4));
        triangle.lineTo(c + QPointF(s * 0.4, 0));
        triangle.lineTo(c + QPointF(-s * 0.3, s * 0.4));
        triangle.closeSubpath();
        p.fillPath(triangle, color);
        break;
    }
    case Symbol::info: {
        const double r = s * 0.45;
        p.setPen(QPen(color, 1.2));
        p.drawEllipse(c, r, r);
        p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(0, -r * 0.05), c + QPointF(0, r * 0.5));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(c + QPointF(0, -r * 0.45), r * 0.12, r * 0.12);
        break;
    }
    }
    p.restore();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity * (isEnabled() ? 1.0 : 0.4));
    const QRectF box = rect();
    // A default QColor is invalid, so a button given no background paints just its symbol and
    // text.
    if (m_background.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? m_background.darker(110) : m_background);
        p.drawRoundedRect(box, m_radius, m_radius);
    }
    GraphsAppearance::paintFocusRing(p, *this, box, m_radius);
    if (text().isEmpty()) {
        // The info symbol fills its small frame; the others sit in a padded square.
        const double side = std::min(box.width(), box.height()) * (m_symbol == Symbol::info ? 1.0 : 0.62);
        // In a 30 by 30 button the side is 18.6, or the full 30 for the info symbol.
        paintSymbol(p, m_symbol, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), m_foreground);
        return;
    }
    // Symbol (10) and text (11 medium), 4 apart, centred, 10 padding on the sides.
    QFont f = GraphsAppearance::font(11, QFont::Medium);
    p.setFont(f);
    const double textWidth = QFontMetricsF(f).horizontalAdvance(text());
    const double total = 10 + 4 + textWidth;
    const double left = box.center().x() - total / 2;
    paintSymbol(p, m_symbol, QRectF(left, box.center().y() - 5, 10, 10), m_foreground);
    p.setPen(m_foreground);
    // Starts past the symbol and the gap; the 2 extra pixels leave slack for rounding.
    p.drawText(QRectF(left + 14, 0, textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void PopupAwareComboBox::hidePopup() {
    // Read before the base class closes the list, after which it would be false every time. The
    // signal follows the closing, so a slot sees the state without the list.
    const bool listShown = view() && view()->window()->isVisible();
    QComboBox::hidePopup();
    if (listShown) emit popupHidden();
}
