#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>

// Where a popover opens: under its anchor, centred on it, moved sideways to stay on
// the screen; above the anchor when there is no room below.
QPoint popoverPosition(const QRect& anchorGlobal, const QSize& popoverSize, const QRect& screen, int gap = 4);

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
    // frame narrower than the text would like).
    void fitToContent();
    QWidget* anchor() const { return m_anchor; }

signals:
    void hidden();

protected:
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
};
