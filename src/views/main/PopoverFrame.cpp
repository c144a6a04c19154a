/*
 * Sizes a popup frame to its content and places it beside its anchor widget. popUp calls
 * fitToContent first, because the position depends on the final size, then moves and shows the
 * frame. fitToContent may also run while the frame is open, and then moves it only if it has left
 * the available screen area. The anchor and the yielding part are guarded pointers that turn null
 * when their widget is destroyed, so they are tested before use.
 */
#include "views/main/PopoverFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

QPoint popoverPosition(const QRect& anchorGlobal, const QSize& popoverSize, const QRect& screen, int gap) {
    int x = anchorGlobal.center().x() - popoverSize.width() / 2;
    // QRect::right() is the last column inside, hence the + 1: on columns 0 to 999 a popover 200
    // wide starts at 800 at most. The left edge is applied last, so it wins for a popover wider
    // than the screen.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - popoverSize.width()));
    int y = anchorGlobal.bottom() + 1 + gap;
    if (y + popoverSize.height() > screen.bottom() + 1) {
        // When there is no room above either, y keeps the place below.
        const int above = anchorGlobal.top() - gap - popoverSize.height();
        if (above >= screen.top()) y = above;
    }
    return {x, y};
}

PopoverFrame::PopoverFrame(QWidget* anchor) : QFrame(anchor, Qt::Popup), m_anchor(anchor) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(false);
}

QRect PopoverFrame::anchorGlobal() const {
    return m_anchor ? QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size()) : QRect();
}

QRect PopoverFrame::availableGeometry() const {
    const QScreen* screen = m_anchor && m_anchor->screen() ? m_anchor->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 10000, 10000);
}

int PopoverFrame::roomOnScreen() const {
    const QRect screen = availableGeometry();
    if (!m_anchor) return screen.height();
    const QRect anchor = anchorGlobal();
    const int below = screen.bottom() - anchor.bottom() - popoverGap;
    const int above = anchor.top() - popoverGap - screen.top();
    return std::max({below, above, 0});
}

QSize PopoverFrame::contentSize() {
    if (layout()) layout()->activate();
    QSize size = sizeHint().boundedTo(maximumSize()).expandedTo(minimumSize());
    if (layout() && layout()->hasHeightForWidth())
        size.setHeight(std::max(layout()->totalHeightForWidth(size.width()), minimumHeight()));
    return size;
}

void PopoverFrame::fitToContent() {
    // Lifts the cap left by an earlier fit; without this the part could not grow back.
    if (m_yielding) m_yielding->setMaximumHeight(QWIDGETSIZE_MAX);
    QSize size = contentSize();
    const int room = roomOnScreen();
    if (m_yielding && m_yielding->isVisibleTo(this) && size.height() > room) {
        const int natural = m_yielding->sizeHint().height();
        // The part loses just the overflow: content 900 high, room 700 and a natural height of 500
        // give 300, though never less than its minimum hint.
        m_yielding->setMaximumHeight(
            std::max(m_yielding->minimumSizeHint().height(), natural - (size.height() - room)));
        size = contentSize();
    }
    resize(size);
    // Grown past the screen's edge while open: back to where a popover of this size opens.
    if (isVisible() && m_anchor && !availableGeometry().contains(geometry()))
        move(popoverPosition(anchorGlobal(), size, availableGeometry()));
}

void PopoverFrame::popUp() {
    fitToContent();
    if (m_anchor) move(popoverPosition(anchorGlobal(), size(), availableGeometry()));
    show();
}

void PopoverFrame::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit hidden();
}

void PopoverFrame::mousePressEvent(QMouseEvent* event) {
    // A click on the opening button only closes the popover: it must not reach the
    // button and open it again.
    if (!rect().contains(event->position().toPoint()) && m_anchor &&
        anchorGlobal().contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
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
