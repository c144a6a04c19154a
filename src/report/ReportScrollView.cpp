/*
 * Shows a report in a scrolling widget by keeping one laid-out content view and painting the
 * exposed slice of it on demand. The constructor and each resize go through relayout, which builds
 * a new content view for the viewport's width, gives it the kept graph series and fits the scroll
 * bar to the new height. Painting then combines that layout with the scroll position.
 */
#include "report/ReportScrollView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

ReportScrollView::ReportScrollView(std::shared_ptr<const ReportData> data, QWidget* parent,
                                   std::shared_ptr<const PDFGraphView::Series> series)
    : QAbstractScrollArea(parent), m_data(std::move(data)), m_series(std::move(series)) {
    if (!m_series) m_series = PDFGraphView::Series::of(*m_data);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(20);
    relayout();
}

void ReportScrollView::relayout() {
    const double width = std::max(1, viewport()->width());
    m_report = std::make_unique<PDFReportContentView>(*m_data, width);
    m_report->setGraphSeries(m_series);
    const int height = static_cast<int>(std::ceil(m_report->height()));
    // A report 1000 high in a viewport of 600 scrolls from 0 to 400; one that fits gets the range
    // 0 to 0, which hides the bar.
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
}

void ReportScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ReportScrollView::paintEvent(QPaintEvent* event) {
    // The report measures in points on 72-dpi devices; it is painted into a tile of
    // that kind at the screen's pixel ratio and shown one point per logical pixel.
    const QRect area = event->rect();
    const double ratio = devicePixelRatioF();
    QImage tile(area.size() * ratio, QImage::Format_RGB32);
    tile.setDotsPerMeterX(2835);
    tile.setDotsPerMeterY(2835);
    tile.fill(Qt::white);
    {
        QPainter painter(&tile);
        painter.scale(ratio, ratio);
        painter.translate(-area.left(), 0);
        painter.setClipRect(QRectF(area.left(), 0, area.width(), area.height()));
        // The vertical offset goes in here, not into the translation above: scrolled to 300 with
        // an exposed top of 40, the slice starts at 340.
        m_report->paint(painter, verticalScrollBar()->value() + area.top(), area.height());
    }
    // Set only after painting: a painter opened on a tile that already had the ratio would scale
    // by it a second time.
    tile.setDevicePixelRatio(ratio);
    QPainter painter(viewport());
    painter.drawImage(area.topLeft(), tile);
}
