#pragma once

#include "report/PDFGraphView.h"
#include "report/ReportSections.h"
#include "testrun/ReportData.h"

#include <QPainter>
#include <QRectF>
#include <QStringList>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

// The whole report of one test, laid out at one width: header banner, configuration and
// network cards, graph, summary cards, results card and, for a swarm run, one section
// per client in host-name order. The constructor measures (every section's place);
// paint() draws any horizontal band of it, so a report of any length is drawn in
// slices and never as one tall picture.
//
//   PDFReportContentView report(data, 540);
//   QImage page = ...;  // 72 dpi, any scale
//   report.paint(painter, 720 * pageIndex, 720);
class PDFReportContentView {
public:
    static constexpr std::size_t allClients = static_cast<std::size_t>(-1);

    // `data` must outlive the view. `clientPageBreakPadding` adds white space above
    // client section i (counted in host-name order); `clientLimit` keeps only the first
    // clients in that order (the exporter's measuring passes).
    PDFReportContentView(const ReportData& data, double width, std::map<int, double> clientPageBreakPadding = {},
                         std::size_t clientLimit = allClients);

    double width() const { return m_width; }
    // The report's height in points, its 20-point bottom padding included.
    double height() const { return m_height; }

    // Paints the band [top, top + height) with the painter's origin at the band's top
    // left. The painter should be clipped to the band. Any thread, once prepareToPaint()
    // has run on the main thread; one band at a time.
    void paint(QPainter& painter, double top, double height) const;
    // Smooths the graph's series (paint() does it on first use otherwise).
    void prepareToPaint() const;
    // The graph's series once smoothed (null before), and series of the same data smoothed
    // elsewhere: on a worker, or for the same report at another width.
    const std::shared_ptr<const PDFGraphView::Series>& graphSeries() const { return m_graphSeries; }
    void setGraphSeries(std::shared_ptr<const PDFGraphView::Series> series) { m_graphSeries = std::move(series); }

    enum class Section { banner, cards, graph, summary, results, client };
    struct Block {
        Section section;
        QRectF rect;  // in report coordinates
        std::size_t client = 0;  // for client sections: index in host-name order
    };
    const std::vector<Block>& blocks() const { return m_blocks; }
    // What a page break should not cut, top to bottom: each section, inside the results
    // card each cycle's lines and the failure text, and inside a client section each
    // line (for a section taller than a page).
    std::vector<std::pair<double, double>> keptSpans() const;
    // The white space that pushes a client section to a new page, from the block above
    // it to the section's frame: no page should start inside it.
    std::vector<std::pair<double, double>> pageBreakSpacers() const;
    // Where a client section's lines are; `client` is its index in host-name order.
    const ReportSections::ClientSectionLayout& clientLayout(std::size_t client) const {
        return m_clientLayouts[client];
    }

    static constexpr double bottomPadding = 20;

private:
    void paintBlock(QPainter& painter, const Block& block, double visibleTop, double visibleBottom) const;

    const ReportData& m_data;
    double m_width;
    QStringList m_colourOrder;
    std::vector<Block> m_blocks;
    std::vector<double> m_blockBottoms;
    std::vector<ReportSections::InfoRow> m_configurationRows;
    std::vector<ReportSections::InfoRow> m_networkRows;
    ReportSections::ResultsCardLayout m_results;
    std::vector<const FinalResultPayload*> m_clients;
    std::vector<ReportSections::ClientSectionLayout> m_clientLayouts;
    ReportMetrics::WriteRead m_clientScales;
    double m_height = 0;
    // Smoothed on the first paint of the graph, not by the measuring passes.
    mutable std::shared_ptr<const PDFGraphView::Series> m_graphSeries;
};
