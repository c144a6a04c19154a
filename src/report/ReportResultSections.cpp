/*
 * Measures and paints the summary cards at the top and the results card with its bars, cycle rows
 * and failure text. It also supplies the bar row that client sections draw with. Heights are
 * worked out by one function and used up by another, so each pair has to add the same gaps and
 * line heights in the same order. The results card keeps its tops and heights in a layout made by
 * measureResultsCard(), from which paintResultsCard() picks the cycle rows inside the visible
 * band.
 */
#include "report/ReportPalette.h"
#include "report/ReportSections.h"
#include "report/ReportText.h"

#include "core/Format.h"

#include <QPainterPath>

#include <algorithm>

using namespace ReportPalette;

namespace ReportSections {

TextStyle barLabelStyle(const QColor& color) { return {7, QFont::Bold, Design::standard, color}; }
TextStyle barValueStyle() { return {7, QFont::Medium, Design::monospaced, reportValueText}; }

namespace {

constexpr double cardPadding = 10;

// The first 0.8 is the colour's opacity, the second the extra points after each letter.
TextStyle summaryTitleStyle(const QColor& accent) {
    return {7, QFont::Bold, Design::standard, withOpacity(accent, 0.8), 0.8};
}
const TextStyle summaryValueStyle{26, QFont::Bold, Design::standard, reportValueText};
const TextStyle summaryUnitStyle{10, QFont::Medium, Design::standard, reportMutedText};
const TextStyle cycleTitleStyle{9, QFont::Bold, Design::standard, reportTitleText};
TextStyle phaseThroughputStyle(const QColor& color) { return {9, QFont::Medium, Design::monospaced, color}; }
const TextStyle detailStyle{7.5, QFont::Normal, Design::monospaced, reportMutedText};
const TextStyle failureStyle{9, QFont::Normal, Design::standard, reportFailureRed};

double summaryCardHeight() {
    return 10 + ReportFonts::lineHeight(summaryTitleStyle(Qt::black)) + 2 + ReportFonts::lineHeight(summaryValueStyle) +
           10;
}

void paintSummaryCard(QPainter& painter, const QRectF& rect, const QString& title, double value, const QColor& accent,
                      const QColor& tint) {
    drawCard(painter, rect, 6, tint, withOpacity(accent, 0.3), rect.top(), rect.bottom());
    const double x = rect.left() + 14;
    const double width = rect.width() - 28;
    const TextStyle titleStyle = summaryTitleStyle(accent);
    double y = rect.top() + 10;
    ReportFonts::drawLine(painter, titleStyle, x, y, title.toUpper(), width);
    y += ReportFonts::lineHeight(titleStyle) + 2;
    // Value and unit share their first baseline.
    const QString unit = QStringLiteral("MB/s");
    const double unitWidth = ReportFonts::textWidth(summaryUnitStyle, unit);
    const QString number = Format::fixed(value, 2);
    // The unit and the gap of 3 are set aside first, so a long number is cut before it pushes
    // "MB/s" out of the card. In a card 235 wide the inner width is 207; with a unit 26 wide the
    // number may take 178.
    const double valueRoom = std::max(0.0, width - 3 - unitWidth);
    ReportFonts::drawLine(painter, summaryValueStyle, x, y, number, valueRoom);
    const double baseline = y + ReportFonts::ascent(summaryValueStyle);
    const double numberWidth = std::min(ReportFonts::textWidth(summaryValueStyle, number), valueRoom);
    // The unit's top is found backwards from the shared baseline: at y = 20 and a value ascent of
    // 24 the baseline is 44, and a unit ascent of 9 puts its top at 35.
    ReportFonts::drawLine(painter, summaryUnitStyle, x + numberWidth + 3, baseline - ReportFonts::ascent(summaryUnitStyle),
                          unit);
}

// Must match paintCycleRow(): 4 above, a header as high as its tallest item, one detail line with
// a gap of 1 per present phase, 4 below. The 5.0 is the height of the throughput dot.
double cycleRowHeight(const CycleResult& cycle) {
    const double header = std::max({ReportFonts::lineHeight(cycleTitleStyle),
                                     ReportFonts::lineHeight(phaseThroughputStyle(Qt::black)), 5.0});
    double height = 4 + header + 4;
    if (cycle.writePhase) height += 1 + ReportFonts::lineHeight(detailStyle);
    if (cycle.readPhase) height += 1 + ReportFonts::lineHeight(detailStyle);
    return height;
}

// A dot and "%.2f MB/s" in at most `room` points, the text cut with "…" past it; gives
// the width taken.
double paintPhaseThroughput(QPainter& painter, double x, double centreY, double throughput, const QColor& colour,
                            double room) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(x, centreY - 2.5, 5, 5));
    const TextStyle style = phaseThroughputStyle(colour);
    const QString text = Format::fixed(throughput, 2) + QStringLiteral(" MB/s");
    // The dot of 5 and its gap of 2 come off the room. With a room of 60 a text of 80 is cut to
    // 53, and 60 is returned. A room under 7 still gets the dot, and 7 is returned.
    const double textRoom = std::max(0.0, room - 5 - 2);
    ReportFonts::drawLine(painter, style, x + 5 + 2, centreY - ReportFonts::lineHeight(style) / 2, text, textRoom);
    return 5 + 2 + std::min(ReportFonts::textWidth(style, text), textRoom);
}

void paintCycleRow(QPainter& painter, const CycleResult& cycle, const QRectF& rect, bool evenRow) {
    QPainterPath path;
    path.addRoundedRect(rect, 3, 3);
    painter.fillPath(path, evenRow ? QColor(Qt::white) : withOpacity(reportCardBackground, 0.5));
    const double x = rect.left() + 8;
    const double width = rect.width() - 16;
    const double header = std::max({ReportFonts::lineHeight(cycleTitleStyle),
                                     ReportFonts::lineHeight(phaseThroughputStyle(Qt::black)), 5.0});
    double y = rect.top() + 4;
    const double centre = y + header / 2;
    const QString title = QStringLiteral("Cycle ") + QString::number(cycle.cycleNumber);
    ReportFonts::drawLine(painter, cycleTitleStyle, x, centre - ReportFonts::lineHeight(cycleTitleStyle) / 2, title);
    double cursor = x + ReportFonts::textWidth(cycleTitleStyle, title);
    // A file's figure may run to hundreds of digits: the two throughputs share the room
    // right of the title and are cut with "…" rather than run off the card.
    const double end = x + width;
    if (cycle.writePhase) {
        // Each throughput has a gap of 6 before it, hence the 12 for two. With 212 points left of
        // the row, each may take 100; a write that needs only 70 moves the cursor by 76 and leaves
        // 212 - 76 - 6 = 130 to the read.
        const double room = cycle.readPhase ? (end - cursor - 12) / 2 : end - cursor - 6;
        cursor += 6 + paintPhaseThroughput(painter, cursor + 6, centre, cycle.writePhase->throughput, reportWriteColor,
                                           room);
    }
    if (cycle.readPhase)
        paintPhaseThroughput(painter, cursor + 6, centre, cycle.readPhase->throughput, reportReadColor,
                             end - cursor - 6);
    // y now stands at the header's bottom. The write line moves it on only when there is one, so a
    // lone read line takes the first place.
    y += header;
    if (cycle.writePhase) {
        ReportFonts::drawLine(painter, detailStyle, x, y + 1,
                              ReportText::phaseDetailLine(QStringLiteral("W"), *cycle.writePhase), width);
        y += 1 + ReportFonts::lineHeight(detailStyle);
    }
    if (cycle.readPhase)
        ReportFonts::drawLine(painter, detailStyle, x, y + 1,
                              ReportText::phaseDetailLine(QStringLiteral("R"), *cycle.readPhase), width);
}

QString resultsTitle(const ReportData& data) {
    return data.isSwarmTest ? QStringLiteral("Controller — ") + Format::displayText(data.controllerHostname)
                            : QStringLiteral("Test Results");
}

// Unlike a client section, a failed run without a message still gets a line of text. Measuring and
// painting both call this, so the wrapped height fits what is drawn.
QString failureText(const PerformanceTestResult& result) {
    return result.errorMessage ? Format::displayText(QString::fromStdString(*result.errorMessage), 2000)
                               : QStringLiteral("Test failed");
}

}  // namespace

double summaryRowHeight(const ReportData& data) {
    const ReportMetrics::SummaryValues summary = ReportMetrics::summaryValues(data);
    // 0 stands for "no row", on the same test that makes paintSummaryRow() return early.
    return summary.values.write > 0 || summary.values.read > 0 ? summaryCardHeight() : 0;
}

void paintSummaryRow(QPainter& painter, const ReportData& data, double width) {
    const ReportMetrics::SummaryValues summary = ReportMetrics::summaryValues(data);
    const bool write = summary.values.write > 0;
    const bool read = summary.values.read > 0;
    if (!write && !read) return;
    // Two cards in 480 points are (480 - 10) / 2 = 235 wide, the second starting at 245. A single
    // card takes the whole width, and x stays 0 for a read card on its own.
    const double cardWidth = write && read ? (width - 10) / 2 : width;
    double x = 0;
    if (write) {
        paintSummaryCard(painter, QRectF(x, 0, cardWidth, summaryCardHeight()), summary.writeTitle,
                         summary.values.write, reportWriteColor, reportWriteTint);
        x += cardWidth + 10;
    }
    if (read)
        paintSummaryCard(painter, QRectF(x, 0, cardWidth, summaryCardHeight()), summary.readTitle, summary.values.read,
                         reportReadColor, reportReadTint);
}

// The 6.0 is the height of the bar itself, which counts if both fonts are lower.
double metricBarRowHeight() {
    return std::max({ReportFonts::lineHeight(barLabelStyle(Qt::black)), 6.0, ReportFonts::lineHeight(barValueStyle())});
}

void paintMetricBarRow(QPainter& painter, const QRectF& rect, const QString& label, const QColor& color,
                       double fraction, double value) {
    const double centre = rect.center().y();
    const TextStyle labelStyle = barLabelStyle(color);
    const double labelWidth = ReportFonts::textWidth(labelStyle, label);
    // The label is centred in a column of 10, so "W" and "R", whose widths differ, leave their
    // bars starting at the same distance.
    ReportFonts::drawLine(painter, labelStyle, rect.left() + (10 - labelWidth) / 2,
                          centre - ReportFonts::lineHeight(labelStyle) / 2, label);
    // What remains between the label column and the value column of 28, with a gap of 4 on either
    // side: a row 235 wide has a bar of 189, and a fraction of 0.5 fills 94.5 of it. A row too
    // narrow for its columns gets a bar of width 0.
    const QRectF bar(rect.left() + 10 + 4, centre - 3, std::max(0.0, rect.width() - 10 - 4 - 4 - 28), 6);
    QPainterPath track;
    track.addRoundedRect(bar, 2, 2);
    painter.fillPath(track, reportBarTrack);
    const double filled = bar.width() * std::clamp(fraction, 0.0, 1.0);
    if (filled > 0) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(bar.left(), bar.top(), filled, bar.height()), 2, 2);
        painter.fillPath(fill, color);
    }
    ReportFonts::drawLineRightAligned(painter, barValueStyle(), rect.right(),
                                      centre - ReportFonts::lineHeight(barValueStyle()) / 2, Format::fixed(value, 0),
                                      28);
}

// y is the bottom of what has been placed so far, and each part adds its own gap above itself. A
// part that is left out therefore leaves no hole. Only the failure text depends on `width`.
ResultsCardLayout measureResultsCard(const ReportData& data, double width) {
    ResultsCardLayout layout;
    if (!data.testResult) return layout;
    const PerformanceTestResult& result = *data.testResult;
    double y = cardPadding + ReportFonts::lineHeight(cardTitleStyle()) + 2;
    const ReportMetrics::WriteRead means = ReportMetrics::phaseMeans(result);
    // barsTop is set only when there is a bar to show, and paintResultsCard() takes a top of 0 or
    // more as the sign to draw.
    if (means.write > 0 || means.read > 0) {
        layout.barsTop = y + 4;
        y = layout.barsTop + metricBarRowHeight();
    }
    layout.cycleTops.reserve(result.cycleResults.size());
    layout.cycleHeights.reserve(result.cycleResults.size());
    // One entry per cycle in both vectors, in the order of cycleResults, so an index means the
    // same row in each. If y is 60 and a row is 30 high, its top is 64 and the next one's 98.
    for (const CycleResult& cycle : result.cycleResults) {
        layout.cycleTops.push_back(y + 4);
        layout.cycleHeights.push_back(cycleRowHeight(cycle));
        y = layout.cycleTops.back() + layout.cycleHeights.back();
    }
    if (!result.success) {
        layout.failureTop = y + 4 + 2;
        // The same width as `inner` in paintResultsCard(); another would break the lines
        // differently from what was measured.
        layout.failureHeight = ReportFonts::wrappedHeight(failureStyle, failureText(result), width - 2 * cardPadding);
        y = layout.failureTop + layout.failureHeight;
    }
    layout.height = y + cardPadding;
    return layout;
}

// `layout` must have been measured from the same data and width, as rows are looked up in the
// record by their index in the layout.
void paintResultsCard(QPainter& painter, const ReportData& data, const ResultsCardLayout& layout, double width,
                      double visibleTop, double visibleBottom) {
    if (!data.testResult) return;
    const PerformanceTestResult& result = *data.testResult;
    drawCard(painter, QRectF(0, 0, width, layout.height), 6, reportCardBackground, reportBorder, visibleTop,
             visibleBottom);
    const double x = cardPadding;
    const double inner = width - 2 * cardPadding;
    ReportFonts::drawLine(painter, cardTitleStyle(), x, cardPadding, resultsTitle(data), inner);
    if (layout.barsTop >= 0) {
        const ReportMetrics::WriteRead means = ReportMetrics::phaseMeans(result);
        const ReportMetrics::WriteRead scale = ReportMetrics::barScale(data, means);
        const bool both = means.write > 0 && means.read > 0;
        // A kind whose mean is 0 has no bar, and the other then takes the full inner width; `left`
        // moves on only past a bar that was drawn.
        const double rowWidth = both ? (inner - 8) / 2 : inner;
        double left = x;
        if (means.write > 0) {
            paintMetricBarRow(painter, QRectF(left, layout.barsTop, rowWidth, metricBarRowHeight()), QStringLiteral("W"),
                              reportWriteColor, ReportMetrics::barFraction(means.write, scale.write), means.write);
            left += rowWidth + 8;
        }
        if (means.read > 0)
            paintMetricBarRow(painter, QRectF(left, layout.barsTop, rowWidth, metricBarRowHeight()), QStringLiteral("R"),
                              reportReadColor, ReportMetrics::barFraction(means.read, scale.read), means.read);
    }
    // Only the rows the slice shows.
    auto it = std::upper_bound(layout.cycleTops.begin(), layout.cycleTops.end(), visibleTop);
    if (it != layout.cycleTops.begin()) --it;
    for (; it != layout.cycleTops.end(); ++it) {
        // Later rows start lower still, so none of them can show.
        if (*it > visibleBottom) break;
        const auto index = static_cast<std::size_t>(it - layout.cycleTops.begin());
        paintCycleRow(painter, result.cycleResults[index], QRectF(x, *it, inner, layout.cycleHeights[index]),
                      index % 2 == 0);
    }
    if (layout.failureTop >= 0)
        ReportFonts::drawWrapped(painter, failureStyle, QRectF(x, layout.failureTop, inner, layout.failureHeight),
                                 failureText(result));
}

}  // namespace ReportSections
