/*
 * Lays out and paints one client's section of the report: a header, two throughput bars, a line
 * per cycle and, for a failed client with a message, the wrapped error. measureClientSection()
 * works out tops and heights first, and paintClientSection() draws from that layout, so the two
 * must agree on styles, gaps and text. Positions count from the section's top edge, and the
 * painter takes a visible band in the same terms, which lets a long section be drawn a piece at a
 * time.
 */
#include "report/ReportPalette.h"
#include "report/ReportSections.h"
#include "report/ReportText.h"

#include "core/Format.h"

#include <QPainterPath>

#include <algorithm>
#include <optional>

using namespace ReportPalette;

namespace ReportSections {

namespace {

// TextStyle holds plain values and a colour but no QFont, so these constants can be built before
// the application object that Qt's fonts need.
const TextStyle hostStyle{10, QFont::Bold, Design::standard, reportTitleText};
const TextStyle countStyle{8, QFont::Normal, Design::standard, reportMutedText};
const TextStyle badgeStyle{7, QFont::Bold, Design::standard, Qt::white};
const TextStyle cycleLabelStyle{8, QFont::Bold, Design::standard, reportTitleText};
const TextStyle writeStyle{7.5, QFont::Normal, Design::monospaced, reportWriteColor};
const TextStyle readStyle{7.5, QFont::Normal, Design::monospaced, reportReadColor};
const TextStyle latencyStyle{6.5, QFont::Normal, Design::monospaced, reportMutedText};
const TextStyle errorStyle{8, QFont::Normal, Design::standard, reportFailureRed};

constexpr double colourBarWidth = 4;
constexpr double contentLeft = colourBarWidth + 8;
constexpr double contentRightPadding = 10;
constexpr double verticalPadding = 8;
constexpr double spacing = 4;

// The 2 added to the badge are the 1 above and the 1 below its text inside the capsule. They count
// for a successful client too, so the header's height does not depend on the outcome.
double headerHeight() {
    return std::max({ReportFonts::lineHeight(hostStyle), ReportFonts::lineHeight(countStyle),
                     ReportFonts::lineHeight(badgeStyle) + 2});
}

double cycleLineHeight() {
    return 2 + std::max({ReportFonts::lineHeight(cycleLabelStyle), ReportFonts::lineHeight(writeStyle),
                         ReportFonts::lineHeight(latencyStyle)}) + 2;
}

// A section 500 wide leaves 500 - 12 - 10 = 478; one narrower than its two margins leaves 0
// instead of a negative width.
double contentWidth(double width) { return std::max(0.0, width - contentLeft - contentRightPadding); }

// Measuring and painting both take the message from here: with different texts the wrapped lines
// would no longer match errorHeight.
QString errorText(const FinalResultPayload& client) {
    return client.errorMessage ? Format::displayText(*client.errorMessage, 2000) : QString();
}

// A failed client without a message gets the badge alone, and a message on a successful client is
// not shown.
bool showsError(const FinalResultPayload& client) { return !client.success && client.errorMessage.has_value(); }

void paintHeader(QPainter& painter, const FinalResultPayload& client, double x, double top, double width) {
    const double h = headerHeight();
    const double centre = top + h / 2;
    // The badge sits at the trailing edge; the host name takes what is left.
    double right = x + width;
    // The capsule is 5 wider than its text on either side. With x = 12 and width = 478, a badge 40
    // wide starts at 450 and leaves `right` at 442, 8 short of it.
    if (!client.success) {
        const QString badge = QStringLiteral("FAILED");
        const double badgeWidth = ReportFonts::textWidth(badgeStyle, badge) + 10;
        const double badgeHeight = ReportFonts::lineHeight(badgeStyle) + 2;
        const QRectF capsule(right - badgeWidth, centre - badgeHeight / 2, badgeWidth, badgeHeight);
        QPainterPath path;
        path.addRoundedRect(capsule, badgeHeight / 2, badgeHeight / 2);
        painter.fillPath(path, reportFailureRed);
        ReportFonts::drawLine(painter, badgeStyle, capsule.left() + 5, capsule.top() + 1, badge);
        right = capsule.left() - 8;
    }
    const QString count = ReportText::cycleCountText(client.cycleResults.size());
    const double countWidth = ReportFonts::textWidth(countStyle, count);
    // The count is never cut, so its width comes off the host name's room first: 442 - 12 - 8 - 50
    // = 372 for a count 50 wide.
    const double hostRoom = std::max(0.0, right - x - 8 - countWidth);
    const QString host = Format::displayText(client.hostname);
    ReportFonts::drawLine(painter, hostStyle, x, centre - ReportFonts::lineHeight(hostStyle) / 2, host, hostRoom);
    // The count follows the name as drawn, cut or whole, so a short name keeps it close by.
    const double hostWidth = std::min(ReportFonts::textWidth(hostStyle, host), hostRoom);
    ReportFonts::drawLine(painter, countStyle, x + hostWidth + 8, centre - ReportFonts::lineHeight(countStyle) / 2,
                          count);
}

void paintCycleLine(QPainter& painter, const CycleResultPayload& cycle, const QRectF& rect, bool shaded) {
    if (shaded) {
        QPainterPath path;
        path.addRoundedRect(rect, 2, 2);
        painter.fillPath(path, withOpacity(reportCardBackground, 0.5));
    }
    const double centre = rect.center().y();
    // Without a width the text is drawn whole; a room worked out as negative is no room.
    const auto line = [&](const TextStyle& style, double x, const QString& text, std::optional<double> maxWidth) {
        ReportFonts::drawLine(painter, style, x, centre - ReportFonts::lineHeight(style) / 2, text,
                              maxWidth ? std::max(0.0, *maxWidth) : -1.0);
    };
    double x = rect.left() + 6;
    const QString label = QStringLiteral("C") + QString::number(cycle.cycleNumber);
    line(cycleLabelStyle, x, label, std::nullopt);
    // The label's frame is 16 wide; a long cycle number widens it instead of being cut.
    x += std::max(16.0, ReportFonts::textWidth(cycleLabelStyle, label)) + 5;
    const QString latency =
        cycle.writePhase ? QStringLiteral("lat ") + Format::fixed(cycle.writePhase->latencyTotal, 0) + QStringLiteral("ms")
                         : QString();
    // A peer's or a file's figure may run to hundreds of digits: the two figures share
    // the room left of the latency and are cut with "…" rather than run off the card.
    const double end = rect.right() - 6 - (latency.isEmpty() ? 0 : ReportFonts::textWidth(latencyStyle, latency) + 8);
    if (cycle.writePhase) {
        const QString text = QStringLiteral("W: ") + Format::fixed(cycle.writePhase->throughputMBps, 1);
        // With both figures, W may take half of what remains after the gap of 5: of 205 points it
        // gets 100. R then gets everything W left over, so a W only 60 wide gives R 205 - 65 =
        // 140.
        const double room = cycle.readPhase ? (end - x - 5) / 2 : end - x;
        line(writeStyle, x, text, room);
        x += std::min(ReportFonts::textWidth(writeStyle, text), std::max(0.0, room)) + 5;
    }
    if (cycle.readPhase)
        line(readStyle, x, QStringLiteral("R: ") + Format::fixed(cycle.readPhase->throughputMBps, 1), end - x);
    if (cycle.writePhase)
        ReportFonts::drawLineRightAligned(painter, latencyStyle, rect.right() - 6,
                                          centre - ReportFonts::lineHeight(latencyStyle) / 2, latency);
}

}  // namespace

ClientSectionLayout measureClientSection(const FinalResultPayload& client, double width, double padding) {
    ClientSectionLayout layout;
    // A negative padding, or one that is not a number, counts as 0.
    layout.padding = padding > 0 ? padding : 0;
    double y = layout.padding + verticalPadding + headerHeight() + spacing + metricBarRowHeight();
    // The gap above a line belongs to its step, so after n lines y is exactly the bottom of the
    // last one, and with no cycles it stays at the bottom of the bars.
    layout.cycleStep = spacing + cycleLineHeight();
    layout.cycleHeight = cycleLineHeight();
    layout.cyclesTop = y + spacing;
    y += static_cast<double>(client.cycleResults.size()) * layout.cycleStep;
    if (showsError(client)) {
        layout.errorTop = y + spacing;
        // Wraps at the same contentWidth() that paintClientSection() draws with. wrappedHeight()
        // gives at least one line, so a height above 0 there marks an error to draw.
        layout.errorHeight = ReportFonts::wrappedHeight(errorStyle, errorText(client), contentWidth(width));
        y = layout.errorTop + layout.errorHeight;
    }
    layout.height = y + verticalPadding;
    return layout;
}

void paintClientSection(QPainter& painter, const FinalResultPayload& client, const ClientSectionLayout& layout,
                        double width, ReportMetrics::WriteRead scales, const QColor& colour, double visibleTop,
                        double visibleBottom) {
    const QRectF frame(0, layout.padding, width, layout.height - layout.padding);
    drawCard(painter, frame, 6, Qt::white, reportBorder, visibleTop, visibleBottom);
    // The bar is cut to the band plus 4 points at each end. Its corners have a radius of 2, so the
    // rounding at a cut falls outside the band and pieces painted one after another join straight.
    // Outside the band the height comes out negative and nothing is drawn.
    QRectF bar(frame.left(), std::max(frame.top(), visibleTop - 4), colourBarWidth, 0);
    bar.setBottom(std::min(frame.bottom(), visibleBottom + 4));
    if (bar.height() > 0) {
        QPainterPath path;
        path.addRoundedRect(bar, 2, 2);
        painter.fillPath(path, colour);
    }

    const double x = contentLeft;
    const double inner = contentWidth(width);
    double y = frame.top() + verticalPadding;
    if (y + headerHeight() >= visibleTop) paintHeader(painter, client, x, y, inner);
    y += headerHeight() + spacing;
    // Two bars with a gap of 8 share the width: (478 - 8) / 2 = 235 each.
    const double rowWidth = (inner - 8) / 2;
    paintMetricBarRow(painter, QRectF(x, y, rowWidth, metricBarRowHeight()), QStringLiteral("W"), reportWriteColor,
                      ReportMetrics::barFraction(client.averageWriteThroughput, scales.write),
                      client.averageWriteThroughput);
    paintMetricBarRow(painter, QRectF(x + rowWidth + 8, y, rowWidth, metricBarRowHeight()), QStringLiteral("R"),
                      reportReadColor, ReportMetrics::barFraction(client.averageReadThroughput, scales.read),
                      client.averageReadThroughput);
    // Lines are equally high: the visible ones follow from the band directly.
    const std::size_t count = client.cycleResults.size();
    std::size_t first = 0;
    if (visibleTop > layout.cyclesTop)
        first = std::min(count, static_cast<std::size_t>((visibleTop - layout.cyclesTop) / layout.cycleStep));
    for (std::size_t i = first; i < count; ++i) {
        const double top = layout.cyclesTop + static_cast<double>(i) * layout.cycleStep;
        if (top > visibleBottom) break;
        paintCycleLine(painter, client.cycleResults[i], QRectF(x, top, inner, layout.cycleHeight), i % 2 == 0);
    }
    if (layout.errorHeight > 0)
        ReportFonts::drawWrapped(painter, errorStyle, QRectF(x, layout.errorTop, inner, layout.errorHeight),
                                 errorText(client));
}

}  // namespace ReportSections
