/*
 * Lays the report out as one tall column of blocks and paints a chosen horizontal band of it. The
 * constructor measures the sections and stores their rectangles, so page cutting and painting work
 * from the same geometry. keptSpans() gives the stretches a page break should leave whole, and
 * pageBreakSpacers() the white gaps that padding opens above client sections. paint() visits just
 * the blocks that meet its band, and the graph's series are made when first needed and then kept.
 */
#include "report/PDFReportContentView.h"

#include "views/graphs/chart/NamedColors.h"
#include "report/ReportPalette.h"

#include <algorithm>

using namespace ReportSections;

namespace {

constexpr double sidePadding = 24;
constexpr double topPadding = 14;
constexpr double spacing = 10;
constexpr double graphCardPadding = 8;

}  // namespace

PDFReportContentView::PDFReportContentView(const ReportData& data, double width,
                                           std::map<int, double> clientPageBreakPadding, std::size_t clientLimit)
    : m_data(data), m_width(width), m_colourOrder(ReportMetrics::colourOrder(data)) {
    // A width below 48 gives an inner width of 0 rather than a negative one.
    const double inner = std::max(0.0, width - 2 * sidePadding);
    m_blocks.push_back({Section::banner, QRectF(0, 0, width, bannerHeight)});
    double y = bannerHeight + topPadding;
    // Appends a block at `y` and moves `y` to its bottom. The first block after the banner gets no
    // spacing, because topPadding already separates the two.
    const auto place = [&](Section section, double height, std::size_t client = 0) {
        if (m_blocks.size() > 1) y += spacing;
        m_blocks.push_back({section, QRectF(sidePadding, y, inner, height), client});
        y += height;
    };

    m_configurationRows = configurationRows(data);
    if (data.isNetworkLocation) m_networkRows = networkRows(data);
    // Two cards share the row when there is a network: a width of 600 leaves 552 inside, and each
    // card gets (552 - 10) / 2 = 271. paintBlock() has to split the row the same way, since the
    // heights are measured for this width.
    const double cardWidth = data.isNetworkLocation ? (inner - spacing) / 2 : inner;
    double cardsHeight = infoCardHeight(m_configurationRows, cardWidth);
    // The row takes the height of the taller card, so the next block clears both.
    if (data.isNetworkLocation) cardsHeight = std::max(cardsHeight, infoCardHeight(m_networkRows, cardWidth));
    place(Section::cards, cardsHeight);

    place(Section::graph, PDFGraphView(data, m_colourOrder).height() + 2 * graphCardPadding);
    // A summary without height is left out altogether, as placing it would still add the spacing.
    if (const double summary = summaryRowHeight(data); summary > 0) place(Section::summary, summary);
    if (data.testResult) {
        m_results = measureResultsCard(data, inner);
        place(Section::results, m_results.height);
    }
    if (data.isSwarmTest && data.clientResults) {
        m_clients = ReportMetrics::clientList(*data.clientResults, clientLimit);
        m_clientScales = ReportMetrics::clientScales(m_clients);
        m_clientLayouts.reserve(m_clients.size());
        // `i` indexes m_clients and m_clientLayouts alike and is stored in the block, so the two
        // lists must stay in step. The padding map uses the same positions; a client without an
        // entry gets none.
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            const auto padding = clientPageBreakPadding.find(static_cast<int>(i));
            m_clientLayouts.push_back(measureClientSection(
                *m_clients[i], inner, padding == clientPageBreakPadding.end() ? 0.0 : padding->second));
            place(Section::client, m_clientLayouts.back().height, i);
        }
    }
    m_height = y + bottomPadding;
    // The bottoms are kept in block order, rising down the page, which the binary search in
    // paint() depends on.
    m_blockBottoms.reserve(m_blocks.size());
    for (const Block& block : m_blocks) m_blockBottoms.push_back(block.rect.bottom());
}

std::vector<std::pair<double, double>> PDFReportContentView::keptSpans() const {
    std::vector<std::pair<double, double>> spans;
    for (const Block& block : m_blocks) {
        const double top = block.rect.top();
        switch (block.section) {
        case Section::results:
            // The card as a whole gets no span, so a page may end between two cycles but not
            // inside one.
            for (std::size_t i = 0; i < m_results.cycleTops.size() && i < m_results.cycleHeights.size(); ++i)
                spans.emplace_back(top + m_results.cycleTops[i], top + m_results.cycleTops[i] + m_results.cycleHeights[i]);
            // A negative failureTop means there is no failure part to keep together.
            if (m_results.failureTop >= 0)
                spans.emplace_back(top + m_results.failureTop, top + m_results.failureTop + m_results.failureHeight);
            break;
        case Section::client: {
            // The white space above a section may end a page; the framed section may not.
            // A section taller than a page is cut between its lines instead (the cutter
            // passes over a span taller than a page), its header and bars going with the
            // first line and the frame's foot with the last one, so that no page holds
            // only a piece of the frame.
            const ClientSectionLayout& layout = m_clientLayouts[block.client];
            // Remembers where this client's spans begin, to tell below whether the whole-section
            // span was followed by smaller ones.
            const std::size_t first = spans.size();
            spans.emplace_back(top + layout.padding, block.rect.bottom());
            const std::size_t lines = m_clients[block.client]->cycleResults.size();
            // For a block from 100 to 400 with padding 20, cyclesTop 80, cycleStep 30 and
            // cycleHeight 25, two lines give 120 to 205 and 210 to 235. Without an error part, the
            // second is then stretched to 400 to take in the frame's foot.
            for (std::size_t i = 0; i < lines; ++i) {
                const double lineTop = top + layout.cyclesTop + static_cast<double>(i) * layout.cycleStep;
                spans.emplace_back(i == 0 ? top + layout.padding : lineTop, lineTop + layout.cycleHeight);
            }
            if (layout.errorHeight > 0)
                spans.emplace_back(top + layout.errorTop, top + layout.errorTop + layout.errorHeight);
            // With neither lines nor an error there is just the whole-section span, which already
            // reaches the bottom.
            if (spans.size() > first + 1) spans.back().second = block.rect.bottom();
            break;
        }
        // Banner, cards, graph and summary are each kept whole.
        default:
            spans.emplace_back(top, block.rect.bottom());
        }
    }
    return spans;
}

std::vector<std::pair<double, double>> PDFReportContentView::pageBreakSpacers() const {
    std::vector<std::pair<double, double>> spacers;
    // Starts at 1 because a spacer is measured from the block before; block 0 is the banner.
    for (std::size_t i = 1; i < m_blocks.size(); ++i) {
        const Block& block = m_blocks[i];
        if (block.section != Section::client || !(m_clientLayouts[block.client].padding > 0)) continue;
        // Covers the normal spacing as well as the padding: a padding of 30 gives a spacer 40
        // high, ending where the client's frame begins.
        spacers.emplace_back(m_blocks[i - 1].rect.bottom(), block.rect.top() + m_clientLayouts[block.client].padding);
    }
    return spacers;
}

void PDFReportContentView::prepareToPaint() const {
    // Made once and reused for later bands, so changes to the report data after this point do not
    // reach the graph's lines. Calling it ahead of paint() moves the smoothing work to a moment
    // the caller picks.
    if (!m_graphSeries) m_graphSeries = PDFGraphView::Series::of(m_data);
}

void PDFReportContentView::paint(QPainter& painter, double top, double height) const {
    const double bottom = top + height;
    // The painter's origin is the band's top left corner, not the report's, so the fill starts at
    // 0 whatever `top` is.
    painter.fillRect(QRectF(0, 0, m_width, height), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Blocks are in top-to-bottom order: start at the first one that reaches the band.
    auto it = std::upper_bound(m_blockBottoms.begin(), m_blockBottoms.end(), top);
    for (auto index = static_cast<std::size_t>(it - m_blockBottoms.begin()); index < m_blocks.size(); ++index) {
        const Block& block = m_blocks[index];
        // A block that starts exactly at the band's bottom is left to the next band, just as the
        // search above passes over one that ends exactly at `top`.
        if (block.rect.top() >= bottom) break;
        painter.save();
        // Each block paints in its own coordinates, so a band deep in a long report
        // never hands the painter huge numbers.
        painter.translate(block.rect.left(), block.rect.top() - top);
        // The visible range is handed over in the block's own coordinates: for a block at 500 and
        // a band from 800 to 1000 it is 300 to 500.
        paintBlock(painter, block, top - block.rect.top(), bottom - block.rect.top());
        painter.restore();
    }
}

void PDFReportContentView::paintBlock(QPainter& painter, const Block& block, double visibleTop,
                                      double visibleBottom) const {
    const double w = block.rect.width();
    switch (block.section) {
    case Section::banner:
        // Holds the banner's painting inside its own height; the restore() in paint() lifts the
        // clip again.
        painter.setClipRect(QRectF(0, 0, w, bannerHeight), Qt::IntersectClip);
        paintBanner(painter, m_data, w);
        break;
    case Section::cards: {
        const double cardWidth = m_data.isNetworkLocation ? (w - spacing) / 2 : w;
        paintInfoCard(painter, QStringLiteral("Test Configuration"), m_configurationRows,
                      QRectF(0, 0, cardWidth, infoCardHeight(m_configurationRows, cardWidth)));
        if (m_data.isNetworkLocation)
            paintInfoCard(painter, QStringLiteral("Network"), m_networkRows,
                          QRectF(cardWidth + spacing, 0, cardWidth, infoCardHeight(m_networkRows, cardWidth)));
        break;
    }
    case Section::graph: {
        const QRectF card(0, 0, w, block.rect.height());
        drawCard(painter, card, 6, Qt::white, ReportPalette::reportBorder, visibleTop, visibleBottom);
        // Makes the series now if nobody did so before, so the pointer used below is set.
        prepareToPaint();
        const PDFGraphView graph(m_data, m_colourOrder);
        graph.paint(painter, card.adjusted(graphCardPadding, graphCardPadding, -graphCardPadding, -graphCardPadding),
                    *m_graphSeries);
        break;
    }
    case Section::summary:
        paintSummaryRow(painter, m_data, w);
        break;
    case Section::results:
        paintResultsCard(painter, m_data, m_results, w, visibleTop, visibleBottom);
        break;
    case Section::client: {
        const FinalResultPayload& client = *m_clients[block.client];
        // Looked up by host name in the same order the graph uses, so a client's section and its
        // line in the graph share a colour.
        const QColor colour = clientOverlayColor(ReportMetrics::colourIndex(m_colourOrder, client.hostname));
        paintClientSection(painter, client, m_clientLayouts[block.client], w, m_clientScales, colour, visibleTop,
                           visibleBottom);
        break;
    }
    }
}
