#pragma once

#include <QScrollArea>

// A scroll area as tall as its content, up to a limit; beyond it, it scrolls. Its
// content fills its width (no horizontal scrolling) and shows the background of what
// holds it. Tab goes to its rows, which it scrolls into view, and never stops on the
// area itself.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget* parent, int heightLimit = QWIDGETSIZE_MAX);
    QSize sizeHint() const override;
    // Shorter than its content when the room is short, but never below a few rows.
    QSize minimumSizeHint() const override;

private:
    int m_heightLimit;
};
