#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>

// Where a popover opens: under its anchor, centred on it, moved sideways to stay on
// the screen; above the anchor when there is no room below.
constexpr int popoverGap = 4;
QPoint popoverPosition(const QRect& anchorGlobal, const QSize& popoverSize, const QRect& screen, int gap = popoverGap);

// A popover: a frame in a popup window next to the button that opened it. It closes
// on a click outside it or Escape; a click on its own button closes it without
// opening it again.
class PopoverFrame : public QFrame {
    Q_OBJECT
public:
    explicit PopoverFrame(QWidget* anchor);
    // Sizes the frame to its content and shows it at its place.
    void popUp();
    // Sizes the frame to its content: its preferred width within its limits, and the
    // height its content needs at that width (text that wraps takes more lines in a
    // frame narrower than the text would like). Content taller than the screen has room
    // for, under or over the anchor, takes the height of the yielding part away.
    void fitToContent();
    QWidget* anchor() const { return m_anchor; }
    // The part (a scrolling list) that gives up height when the whole would not fit on
    // the screen; the rest of the content keeps its own.
    void setYieldingPart(QWidget* part) { m_yielding = part; }
    // The tallest the frame can be and still lie on the anchor's screen, under the anchor
    // or over it.
    int roomOnScreen() const;

signals:
    void hidden();

protected:
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect anchorGlobal() const;
    QRect availableGeometry() const;
    QSize contentSize();

    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_yielding;
};
