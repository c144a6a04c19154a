/*
 * Sizes a scroll area by its content, so that a layout gives it the content's full height up to
 * the limit and it scrolls only beyond that.
 */
#include "views/main/FittingScrollArea.h"

#include <algorithm>

FittingScrollArea::FittingScrollArea(QWidget* parent, int heightLimit) : QScrollArea(parent), m_heightLimit(heightLimit) {
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
}

QSize FittingScrollArea::sizeHint() const {
    const int content = widget() ? widget()->sizeHint().height() : 0;
    // With a limit of 380 and no frame, content 300 high gives 300, and content 900 high gives
    // 380.
    return QSize(QScrollArea::sizeHint().width(), std::min(content + 2 * frameWidth(), m_heightLimit));
}

QSize FittingScrollArea::minimumSizeHint() const { return QSize(0, std::min(sizeHint().height(), 120)); }
