/*
 * Implements a button that draws no frame or text of its own: the widgets in its row supply the
 * label and its size, and painting adds only a translucent highlight and the focus ring. Enter and
 * leave events set a hover flag and request a repaint, which combines that flag with the pressed
 * and enabled state.
 */
#include "views/main/ToolbarItemButton.h"

#include "views/graphs/GraphsAppearance.h"
#include "views/main/MainViewLook.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>

ToolbarItemButton::ToolbarItemButton(QWidget* parent) : QAbstractButton(parent), m_row(new QHBoxLayout(this)) {
    m_row->setContentsMargins(6, 3, 6, 3);
    m_row->setSpacing(4);
    setCursor(Qt::PointingHandCursor);
    // Tab can focus the button but a click does not, so clicking leaves the keyboard focus where
    // it was.
    setFocusPolicy(Qt::TabFocus);
}

void ToolbarItemButton::addLabelWidget(QWidget* widget) {
    // Mouse events pass through to the button, so a press on a label counts as a press on the
    // button.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

QSize ToolbarItemButton::sizeHint() const { return m_row->sizeHint(); }
QSize ToolbarItemButton::minimumSizeHint() const { return m_row->minimumSize(); }

// The location's tooltip holds its path, which may look like markup.
bool ToolbarItemButton::event(QEvent* event) {
    return MainViewLook::showPlainToolTip(*this, event) || QAbstractButton::event(event);
}

void ToolbarItemButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel per side, so a 40 by 20 button gets a 39 by 19 shape.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if ((m_hovered || isDown()) && isEnabled()) {
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(isDown() ? 0.16f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(shape, 5, 5);
    }
    GraphsAppearance::paintFocusRing(p, *this, shape, 5);
}

void ToolbarItemButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToolbarItemButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QWidget* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    MainViewLook::setTextAlpha(*line, 0.15);
    line->setFixedHeight(1);
    return line;
}
