#pragma once

#include "report/PDFReportContentView.h"
#include "testrun/ReportData.h"

#include <QAbstractScrollArea>

#include <memory>

// The report on screen: laid out at the view's width and scrolled vertically; each
// repaint draws only the band that shows.
class ReportScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `series`: the graph's series of `data` when already smoothed (else smoothed here).
    explicit ReportScrollView(std::shared_ptr<const ReportData> data, QWidget* parent = nullptr,
                              std::shared_ptr<const PDFGraphView::Series> series = nullptr);

    // The layout at the current width (for tests and the sheet).
    const PDFReportContentView& report() const { return *m_report; }
    const std::shared_ptr<const PDFGraphView::Series>& graphSeries() const { return m_series; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    std::shared_ptr<const ReportData> m_data;
    std::unique_ptr<PDFReportContentView> m_report;
    // Smoothed once for the sheet: a new width lays the report out again, not its graph's
    // series, and an export takes them as they are.
    std::shared_ptr<const PDFGraphView::Series> m_series;
};
