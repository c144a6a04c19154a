#pragma once

#include "report/PDFGraphView.h"
#include "testrun/ReportData.h"

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>

class QWidget;

// What writing a report gave: the file's path, or why there is no file.
struct PdfExportOutcome {
    std::optional<QString> path;  // set when the file was written
    QString error;  // what went wrong, for the alert; empty on success
    int pages = 0;
};

// Turns the report of one test into a PDF: US Letter pages, each holding one lossless
// picture (two pixels per point) of the next slice of the report, 36 points from every
// edge. The file is written atomically: it appears whole or not at all, and an earlier
// file at that place stays untouched on failure. Logs its outcome with the prefix
// "PDFReportExporter: ". Main thread.
//
// For the window (menu command, toolbar, detail sheet):
//   PDFReportExporter(viewModel.files().makeReportData()).exportReport(window);
// For tools and tests, without a panel:
//   PdfExportOutcome outcome = PDFReportExporter(data).writeReport("/tmp/report.pdf");
class PDFReportExporter {
public:
    // `data` must outlive the exporter.
    explicit PDFReportExporter(const ReportData& data, double pageWidth = 612, double pageHeight = 792,
                               double margin = 36);

    // Shows the save panel over `parent` ("Export Benchmark Report", proposing
    // "Vellumtide-Report-<test time>.pdf"), writes the file there and gives its path.
    // Nothing when the user cancels; on failure an alert says why.
    std::optional<QString> exportReport(QWidget* parent);

    // The graph's series of the data, already smoothed (a sheet's): the export takes them
    // instead of smoothing its own.
    void setGraphSeries(std::shared_ptr<const PDFGraphView::Series> series) { m_series = std::move(series); }

    // Writes the report to `path` without asking.
    PdfExportOutcome writeReport(const QString& path) const;

    // The extra space above client sections that keeps each one off a page break.
    std::map<int, double> clientPageBreakPadding() const;
    // The report's height when only its first `clientCount` clients (host-name order)
    // remain in it.
    double measureContentHeight(std::size_t clientCount) const;

    // Reports longer than this are refused instead of blocking the window for minutes.
    static constexpr int maximumPages = 500;

    double contentWidth() const { return m_pageWidth - 2 * m_margin; }
    double bodyHeight() const { return m_pageHeight - 2 * m_margin; }

private:
    const ReportData& m_data;
    std::shared_ptr<const PDFGraphView::Series> m_series;
    double m_pageWidth;
    double m_pageHeight;
    double m_margin;
};
