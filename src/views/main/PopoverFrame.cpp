#include "views/main/PopoverFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

QPoint popoverPosition(const QRect& anchorGlobal, const QSize& popoverSize, const QRect& screen, int gap) {
    int x = anchorGlobal.center().x() - popoverSize.width() / 2;
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - popoverSize.width()));
    int y = anchorGlobal.bottom() + 1 + gap;
    if (y + popoverSize.height() > screen.bottom() + 1) {
        const int above = anchorGlobal.top() - gap - popoverSize.height();
        if (above >= screen.top()) y = above;
    }
    return {x, y};
}

PopoverFrame::PopoverFrame(QWidget* anchor) : QFrame(anchor, Qt::Popup), m_anchor(anchor) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(false);
}

void PopoverFrame::fitToContent() {
    if (layout()) layout()->activate();
    QSize size = sizeHint().boundedTo(maximumSize()).expandedTo(minimumSize());
    if (layout() && layout()->hasHeightForWidth())
        size.setHeight(std::max(layout()->totalHeightForWidth(size.width()), minimumHeight()));
    resize(size);
}

void PopoverFrame::popUp() {
    fitToContent();
    if (m_anchor) {
        const QRect anchorGlobal(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        const QScreen* screen = m_anchor->screen() ? m_anchor->screen() : QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 10000, 10000);
        move(popoverPosition(anchorGlobal, size(), available));
    }
    show();
}

void PopoverFrame::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit hidden();
}

void PopoverFrame::mousePressEvent(QMouseEvent* event) {
    // A click on the opening button only closes the popover: it must not reach the
    // button and open it again.
    if (!rect().contains(event->position().toPoint()) && m_anchor) {
        const QRect anchorGlobal(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        if (anchorGlobal.contains(event->globalPosition().toPoint())) setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

void PopoverFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.25f);
    p.setPen(border);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
