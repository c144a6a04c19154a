#include "views/graphs/GraphsAppearance.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

namespace GraphsAppearance {

namespace {
bool g_animations = true;
}

QPalette palette(Appearance appearance) {
    QPalette p;
    if (appearance == Appearance::dark) {
        const QColor window(30, 30, 32), base(40, 40, 43), text(235, 235, 240), button(58, 58, 62);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, QColor(48, 48, 52));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, button);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, QColor(58, 58, 62));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(140, 140, 146));
        p.setColor(QPalette::Highlight, QColor(10, 132, 255));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Light, QColor(80, 80, 85));
        p.setColor(QPalette::Midlight, QColor(66, 66, 70));
        p.setColor(QPalette::Mid, QColor(50, 50, 54));
        p.setColor(QPalette::Dark, QColor(20, 20, 22));
        p.setColor(QPalette::Shadow, Qt::black);
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 125));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 125));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 125));
    } else {
        const QColor window(246, 246, 246), text(28, 28, 30);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(244, 245, 245));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(252, 252, 252));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, QColor(255, 255, 240));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
        p.setColor(QPalette::Highlight, QColor(0, 122, 255));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Light, Qt::white);
        p.setColor(QPalette::Midlight, QColor(235, 235, 235));
        p.setColor(QPalette::Mid, QColor(200, 200, 200));
        p.setColor(QPalette::Dark, QColor(160, 160, 160));
        p.setColor(QPalette::Shadow, QColor(100, 100, 100));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 165));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 160, 165));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 165));
    }
    return p;
}

void applyFixedLook(Appearance appearance) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont base(QStringLiteral("DejaVu Sans"));
    base.setPixelSize(13);
    QApplication::setFont(base);
    QApplication::setPalette(palette(appearance));
}

Appearance appearanceOf(const QWidget& widget) {
    return widget.palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

QColor named(const QWidget& widget, NamedColor color) { return namedColor(color, appearanceOf(widget)); }

QColor primaryText(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }

QColor secondaryText(const QWidget& widget) {
    QColor c = primaryText(widget);
    c.setAlphaF(0.5);
    return c;
}

QFont font(int pixelSize, QFont::Weight weight) {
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
int duration(int milliseconds) { return g_animations ? milliseconds : 0; }

QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace GraphsAppearance
