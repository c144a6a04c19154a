/*
 * Draws the report's throughput graph in two stages: Series::of() smooths the points of the run
 * and its clients, then paint() stacks a caption, the plot, the time labels and a second caption.
 * Inside the plot the filled run areas come first, the client outlines over them and the legend on
 * top. The labels and the lines use the same maximum and time window, which keeps them in
 * agreement.
 */
#include "report/PDFGraphView.h"

#include "core/Format.h"
#include "report/ReportFonts.h"
#include "report/ReportMetrics.h"
#include "report/ReportPalette.h"
#include "report/ReportText.h"
#include "testrun/TestRunRules.h"
#include "views/graphs/chart/ChartPainters.h"
#include "views/graphs/chart/NamedColors.h"

#include <QPainterPath>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

using namespace ReportPalette;
using ReportFonts::Design;
using ReportFonts::TextStyle;

namespace {

const TextStyle writeCaption{8, QFont::Medium, Design::standard, reportWriteColor};
const TextStyle readCaption{8, QFont::Medium, Design::standard, reportReadColor};
const TextStyle legendStyle{7.5, QFont::Medium, Design::standard, reportValueText};

// The extra 1 is the gap below the upper caption and above the lower one, where paint() adds it by
// hand.
double captionHeight() { return ReportFonts::lineHeight(writeCaption) + 1; }

// Axis labels in the live graph's caption size, in the report's own colours.
ChartPainters::TextStyle axisLabelStyle() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    return {font, reportMutedText};
}

}  // namespace

std::shared_ptr<const PDFGraphView::Series> PDFGraphView::Series::of(const ReportData& data) {
    // A long swarm run has a dozen series of tens of thousands of points, each smoothed on
    // its own: side by side on the pool.
    auto series = std::make_shared<Series>();
    // Pairs a source with a target of its own, so no two tasks write to the same series.
    std::vector<std::pair<const std::vector<TestData>*, ChartLines::ChartSeries*>> work{{&data.chartData, &series->run}};
    // The map entries are made here, before the pool starts. A std::map does not move its elements
    // when it grows, so the pointers taken earlier stay valid.
    for (const auto& [host, points] : data.clientOverlayData) work.emplace_back(&points, &series->clients[host]);
    // Returns once the whole list is done, so the pointers into `data` are needed only during this
    // call.
    QtConcurrent::blockingMap(work, [](const auto& item) { *item.second = ChartLines::ChartSeries::fromPoints(*item.first); });
    return series;
}

PDFGraphView::PDFGraphView(const ReportData& data, QStringList colourOrder, double graphHeight)
    : m_data(data),
      m_colourOrder(std::move(colourOrder)),
      m_graphHeight(graphHeight),
      m_maxY(ReportMetrics::safeMaxY(data.maxY)),
      m_timeWindow(ReportMetrics::safeTimeWindow(data.timeWindow)) {}

double PDFGraphView::height() const {
    // Has to add up the same parts that paint() stacks, or the lower caption would fall outside
    // the height a caller reserved.
    return captionHeight() + m_graphHeight + ChartPainters::timeLabelsHeight + captionHeight();
}

QRectF PDFGraphView::plotRect(const QRectF& rect) const {
    return QRectF(rect.left(), rect.top() + captionHeight(), rect.width(), m_graphHeight);
}

void PDFGraphView::paint(QPainter& painter, const QRectF& rect, const Series& series) const {
    ReportFonts::drawLine(painter, writeCaption, rect.left() + 4, rect.top(), QStringLiteral("Capture"));
    const QRectF plot = plotRect(rect);
    painter.fillRect(plot, withOpacity(reportReadTint, 0.3));
    painter.save();
    // Cuts lines and an overlong legend at the plot's edge while keeping a clip the caller has
    // set. It is lifted again before the time labels, which lie below the plot.
    painter.setClipRect(plot, Qt::IntersectClip);
    paintPlot(painter, plot, series);
    painter.restore();
    const QRectF labels(rect.left(), plot.bottom(), rect.width(), ChartPainters::timeLabelsHeight);
    ChartPainters::paintTimeLabels(painter, labels, m_timeWindow, false, 80, axisLabelStyle());
    ReportFonts::drawLine(painter, readCaption, rect.left() + 4, labels.bottom() + 1, QStringLiteral("Playback"));
}

void PDFGraphView::paintPlot(QPainter& painter, const QRectF& plot, const Series& series) const {
    ChartPainters::paintGrid(painter, plot, 60, 10, withOpacity(reportBorder, 0.7));
    ChartPainters::paintYAxisLabels(painter, plot, m_maxY, axisLabelStyle());
    // Starting 0.25 above the centre lays the 0.5 high line evenly across it.
    painter.fillRect(QRectF(plot.left(), plot.center().y() - 0.25, plot.width(), 0.5), reportBorder);

    const QStringList hosts = TestRunRules::sortedByScalars(m_data.clientOverlayData);
    ChartPainters::paintOnLayer(painter, plot, [&](QPainter& layer, const QRectF& area) {
        const ChartPainters::Window window{secondsSince1970(m_data.referenceTime), m_timeWindow, m_maxY};
        for (const bool writes : {true, false}) {
            // The run is filled without an outline and the clients are outlined without a fill, so
            // both stay visible where they overlap.
            const QColor fill = namedColor(writes ? NamedColor::warm : NamedColor::cool);
            ChartPainters::paintChartLine(layer, area, series.run.direction(writes), window, writes,
                                          {withOpacity(fill, 0.5), std::nullopt});
        }
        for (const QString& host : hosts) {
            const auto entry = series.clients.find(host);
            if (entry == series.clients.end()) continue;
            // The colour follows the host's place in the report's order, not in this loop, so it
            // matches the legend.
            const QPen pen = ChartPainters::outlinePen(
                withOpacity(clientOverlayColor(ReportMetrics::colourIndex(m_colourOrder, host)), 0.7), 1.5);
            for (const bool writes : {true, false})
                ChartPainters::paintChartLine(layer, area, entry->second.direction(writes), window, writes,
                                              {std::nullopt, pen});
        }
    });
    if (!hosts.isEmpty()) paintLegend(painter, plot, hosts);
}

void PDFGraphView::paintLegend(QPainter& painter, const QRectF& plot, const QStringList& hosts) const {
    const double rowHeight = std::max(5.0, ReportFonts::lineHeight(legendStyle));
    // The box grows to fit; beyond the plot it is cut by the plot's edge, so only the
    // rows that can show are measured and drawn.
    const auto visibleRows = static_cast<qsizetype>(std::max(0.0, (plot.height() - 12 - 10) / (rowHeight + 2)) + 1);
    // In a plot 200 high with rows of 10, (200 - 22) / 12 + 1 is cut to 15, so of 20 hosts the
    // first 15 are drawn.
    const qsizetype shown = std::min(hosts.size(), visibleRows);
    double textWidth = 0;
    QStringList names;
    for (qsizetype i = 0; i < shown; ++i) {
        names << Format::displayText(hosts[i], 64);
        textWidth = std::max(textWidth, ReportFonts::textWidth(legendStyle, names.back()));
    }
    // One very long name may not widen the box over more than about half the plot; drawLine()
    // below is handed the same limit.
    textWidth = std::min(textWidth, plot.width() / 2);
    // Left inset, dot, gap, text and right inset; the drawing below steps through the same
    // numbers.
    const double boxWidth = 5 + 5 + 4 + textWidth + 5;
    // Counts all the hosts, not just the shown ones, so that an overlong list can be told by a
    // height beyond the plot's. Three rows of 10 give 5 + 30 + 4 + 5 = 44.
    const double boxHeight = 5 + static_cast<double>(hosts.size()) * rowHeight +
                             2 * static_cast<double>(hosts.size() - 1) + 5;
    QRectF box(plot.right() - 6 - boxWidth, plot.top() + 6, boxWidth, std::min(boxHeight, plot.height()));
    QPainterPath path;
    // An overlong box starts 6 below the plot's top and is as tall as the plot, so it ends 6 below
    // the plot; 8 more push its rounded corners further past the clip, and the box looks cut off
    // rather than closed.
    path.addRoundedRect(box.adjusted(0, 0, 0, boxHeight > plot.height() ? 8 : 0), 4, 4);
    painter.fillPath(path, withOpacity(Qt::white, 0.9));
    painter.strokePath(path, QPen(reportBorder, 0.5));
    double y = box.top() + 5;
    for (qsizetype i = 0; i < shown; ++i) {
        const double centre = y + rowHeight / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(clientOverlayColor(ReportMetrics::colourIndex(m_colourOrder, hosts[i])));
        painter.drawEllipse(QRectF(box.left() + 5, centre - 2.5, 5, 5));
        ReportFonts::drawLine(painter, legendStyle, box.left() + 5 + 5 + 4,
                              centre - ReportFonts::lineHeight(legendStyle) / 2, names[i], textWidth);
        y += rowHeight + 2;
    }
}
