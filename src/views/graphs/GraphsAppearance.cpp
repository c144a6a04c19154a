/*
 * Picks colours, fonts and animation lengths for widgets, and keeps chosen widgets in step with
 * palette changes. A palette is built from one table of dark and light colours; later the look is
 * read back from a widget's own Window colour, so no current appearance is stored. Two file-wide
 * flags hold the remaining state: one turns animation lengths to zero, the other pins the
 * fixed-pitch font once the fixed look is applied. Styled segment buttons rely on the palette
 * follower to rewrite their style sheet.
 */
#include "views/graphs/GraphsAppearance.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace GraphsAppearance {

namespace {
bool g_animations = true;
// Set by applyFixedLook and not cleared again, so the fixed look lasts for the rest of the
// process.
bool g_fixedLook = false;
}

namespace {

// Each role's colour in the dark look and in the light one.
struct RoleColors {
    QPalette::ColorRole role;
    QColor dark, light;
};

const std::vector<RoleColors>& roleColors() {
    static const QColor darkText(235, 235, 240), lightText(28, 28, 30);
    static const std::vector<RoleColors> table{
        {QPalette::Window, QColor(30, 30, 32), QColor(246, 246, 246)},
        {QPalette::WindowText, darkText, lightText},
        {QPalette::Base, QColor(40, 40, 43), Qt::white},
        {QPalette::AlternateBase, QColor(48, 48, 52), QColor(244, 245, 245)},
        {QPalette::Text, darkText, lightText},
        {QPalette::Button, QColor(58, 58, 62), QColor(252, 252, 252)},
        {QPalette::ButtonText, darkText, lightText},
        {QPalette::ToolTipBase, QColor(58, 58, 62), QColor(255, 255, 240)},
        {QPalette::ToolTipText, darkText, lightText},
        {QPalette::PlaceholderText, QColor(140, 140, 146), QColor(150, 150, 155)},
        {QPalette::Highlight, QColor(10, 132, 255), QColor(0, 122, 255)},
        {QPalette::HighlightedText, Qt::white, Qt::white},
        {QPalette::Light, QColor(80, 80, 85), Qt::white},
        {QPalette::Midlight, QColor(66, 66, 70), QColor(235, 235, 235)},
        {QPalette::Mid, QColor(50, 50, 54), QColor(200, 200, 200)},
        {QPalette::Dark, QColor(20, 20, 22), QColor(160, 160, 160)},
        {QPalette::Shadow, Qt::black, QColor(100, 100, 100)},
    };
    return table;
}

}  // namespace

// Focus alone is not enough: the attribute sits on the top-level window and tells that focus was
// moved by keyboard, so a mouse click need not bring up a ring.
bool showsKeyboardFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius) {
    if (!showsKeyboardFocus(widget)) return;
    painter.save();
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(widget.palette().color(QPalette::Highlight), 2));
    // The 2 pixel pen is centred on its path, so the path moves in by 1 to keep the stroke inside
    // the shape. The corner shrinks with it: radius 8 becomes 7, and 0.5 is held at 0.
    const double inner = std::max(0.0, radius - 1);
    painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), inner, inner);
    painter.restore();
}

QPalette palette(Appearance appearance) {
    QPalette p;
    const bool dark = appearance == Appearance::dark;
    // Without a colour group, setColor fills the active, inactive and disabled groups alike, so
    // the disabled texts must be set after this loop or they would be overwritten.
    for (const RoleColors& entry : roleColors()) p.setColor(entry.role, dark ? entry.dark : entry.light);
    // Disabled texts: one colour for the three text roles.
    const QColor disabled = dark ? QColor(120, 120, 125) : QColor(160, 160, 165);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

void applyFixedLook(Appearance appearance) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont base(QStringLiteral("DejaVu Sans"));
    base.setPixelSize(13);
    QApplication::setFont(base);
    // Set after the style, so the table's colours are the ones that stay in force.
    QApplication::setPalette(palette(appearance));
    g_fixedLook = true;
}

QFont fixedPitchFont() {
    // The platform's choice follows whatever fonts the machine has installed; a fixed
    // look must not.
    if (g_fixedLook) {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        return f;
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

Appearance appearanceOf(const QWidget& widget) {
    // The table's Window colours fall well to either side: 30, 30, 32 has lightness 31 and reads
    // as dark, 246 reads as light.
    return widget.palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

QColor named(const QWidget& widget, NamedColor color) { return namedColor(color, appearanceOf(widget)); }

QColor primaryText(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }

QColor secondaryText(const QWidget& widget) {
    QColor c = primaryText(widget);
    c.setAlphaF(0.5);
    return c;
}

namespace {

// Runs a callback at each palette change of one widget. It is that widget's child, so it is
// deleted with it and needs no other owner.
class PaletteFollower : public QObject {
public:
    PaletteFollower(QWidget& widget, std::function<void()> apply) : QObject(&widget), m_apply(std::move(apply)) {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A palette change raised by the callback itself arrives while the flag is set and is
        // skipped; otherwise the two could call each other without end.
        if (event->type() == QEvent::PaletteChange && !m_applying) {
            m_applying = true;  // applying may set the widget's own palette
            m_apply();
            m_applying = false;
        }
        // The event is only observed, so the widget still handles it.
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

}  // namespace

// Give the segment its parent before this call: the holder is chosen once, and a later move to
// another parent would leave it following the old one.
void styleAsSegment(QPushButton& segment) {
    segment.setCheckable(true);
    segment.setAutoDefault(false);
    // A style sheet reads palette(...) once, when the button is polished, and a button
    // with one hears of no palette change: the colours are written out from the palette
    // of the widget holding the segment, anew each time it changes.
    QWidget& holder = segment.parentWidget() ? *segment.parentWidget() : static_cast<QWidget&>(segment);
    // The follower belongs to the holder and may outlive the button, hence the guarded pointer.
    // The holder reference stays valid because the follower dies with it.
    followPalette(holder, [button = QPointer<QPushButton>(&segment), &holder] {
        if (!button) return;
        const QPalette p = holder.palette();
        const auto c = [&](QPalette::ColorRole role) { return p.color(role).name(QColor::HexArgb); };
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; padding: 2px 8px; background: %2; color: %3; }"
                           "QPushButton:checked { background: %4; color: %5; border-color: %4; }"
                           "QPushButton:disabled { color: %1; }")
                .arg(c(QPalette::Mid), c(QPalette::Button), c(QPalette::ButtonText), c(QPalette::Highlight),
                     c(QPalette::HighlightedText)));
    });
}

void followPalette(QWidget& widget, std::function<void()> apply) {
    // Runs before the move below, which would leave the function empty. Each call adds another
    // follower; earlier ones stay.
    apply();
    new PaletteFollower(widget, std::move(apply));
}

QFont font(int pixelSize, QFont::Weight weight) {
    // Starts from the application font, so the family follows the fixed look, but a font already
    // handed out does not change later.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont caption() { return font(10); }
QFont footnote() { return font(10); }
QFont headline() { return font(13, QFont::Bold); }

void setAnimationsEnabled(bool enabled) { g_animations = enabled; }
bool animationsEnabled() { return g_animations; }
// With animations off, 200 becomes 0, so callers need no separate branch.
int duration(int milliseconds) { return g_animations ? milliseconds : 0; }

QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at 0, 0 and must end at 1, 1. Its control points mirror each other, so it
    // speeds up and slows down equally and is halfway at half time.
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace GraphsAppearance
