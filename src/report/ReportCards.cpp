/*
 * Draws the banner and the label-and-value cards of the report, and the rounded frame behind a
 * card. Card content is first turned into rows of finished text, then measured by infoCardHeight()
 * and drawn by paintInfoCard(). Those two walk the same paddings, gaps and rowHeight() values, so
 * a spacing changed in one must be changed in the other or the text no longer fits its frame. No
 * state is kept between calls: everything comes from the arguments and goes to the painter.
 */
#include "report/ReportPalette.h"
#include "report/ReportSections.h"
#include "report/ReportText.h"

#include "core/Format.h"
#include "engine/TestOptions.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace ReportPalette;

namespace ReportSections {

TextStyle cardTitleStyle() { return {10, QFont::Bold, Design::standard, reportTitleText}; }

// A card much taller than the visible band is shortened before the path is built, leaving radius +
// 2 points beyond each edge so that the false corners stay out of sight. With radius 6 and a band
// from 720 to 1440, a card from 100 to 2000 is drawn from 712 to 1448 and shows only straight
// sides in the band.
void drawCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border,
              double visibleTop, double visibleBottom) {
    QRectF shape = rect;
    const double reach = radius + 2;
    if (shape.top() < visibleTop - reach) shape.setTop(visibleTop - reach);
    if (shape.bottom() > visibleBottom + reach) shape.setBottom(visibleBottom + reach);
    // A card well outside the band ends up inverted by the clamping: one from 100 to 200 with the
    // band starting at 720 gets top 712 and height -512.
    if (shape.height() <= 0) return;
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    if (fill.alpha() > 0) painter.fillPath(path, fill);
    // An invalid colour, such as a default-constructed QColor, means no outline.
    if (border.isValid()) {
        // The outline lies just inside the card, so a card that starts a page draws
        // nothing on the page before.
        QPainterPath outline;
        // Half of the 0.5-point pen falls on either side of the path, so an inset of 0.25 puts the
        // stroke's outer edge exactly on the card's edge.
        outline.addRoundedRect(shape.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
        QPen pen(border, 0.5);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(outline, pen);
    }
}

namespace {

const TextStyle labelStyle{8.5, QFont::Normal, Design::standard, reportLabelText};
const TextStyle valueStyle{8.5, QFont::Medium, Design::standard, reportValueText};
constexpr double cardPadding = 10;
constexpr double labelWidth = 72;

// The label takes one line while the value may wrap, so the taller of the two decides. The extra
// point is the half point that paintInfoCard() leaves above and below the text.
double rowHeight(const InfoRow& row, double valueWidth) {
    return 1 + std::max(ReportFonts::lineHeight(labelStyle), ReportFonts::wrappedHeight(valueStyle, row.value, valueWidth));
}

// A gauge face standing in for the application's logo: an open ring and a needle.
void paintLogo(QPainter& painter, const QRectF& rect) {
    // Saved and restored so that the pen, brush and antialiasing set here do not reach the
    // banner's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = rect.adjusted(3, 3, -3, -3);
    QPen track(QColor(255, 255, 255, 70), 3, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(track);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: this one runs
    // from -45 to 225 degrees and leaves a 90-degree gap at the bottom.
    painter.drawArc(ring, -45 * 16, 270 * 16);
    QPen arc(reportWriteColor, 3, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // The negative span runs clockwise, from 135 down to -15 degrees, over part of the track.
    painter.drawArc(ring, 135 * 16, -150 * 16);
    QPen needle(Qt::white, 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(needle);
    const QPointF centre = ring.center();
    const double angle = qDegreesToRadians(30.0);
    // The sine is negated because y grows downwards; the needle points to the upper right.
    painter.drawLine(centre, centre + QPointF(std::cos(angle), -std::sin(angle)) * ring.width() * 0.38);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(centre, 2, 2);
    painter.restore();
}

}  // namespace

// Draws from (0, 0), so the painter's origin must already be at the banner's top left.
void paintBanner(QPainter& painter, const ReportData& data, double width) {
    const double h = bannerHeight;
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, reportBannerStart);
    gradient.setColorAt(1, reportBannerEnd);
    painter.fillRect(QRectF(0, 0, width, h), gradient);

    QPainterPath stripe;
    stripe.moveTo(0.65 * width, 0);
    stripe.lineTo(0.75 * width, 0);
    stripe.lineTo(0.6 * width, h);
    stripe.lineTo(0.5 * width, h);
    stripe.closeSubpath();
    painter.fillPath(stripe, withOpacity(Qt::white, 0.03));

    const TextStyle name{22, QFont::Bold, Design::standard, Qt::white};
    const TextStyle subtitle{13, QFont::Medium, Design::standard, withOpacity(Qt::white, 0.7)};
    const TextStyle date{10, QFont::Medium, Design::monospaced, withOpacity(Qt::white, 0.85)};
    const TextStyle location{8, QFont::Normal, Design::standard, withOpacity(Qt::white, 0.5)};

    // The title column: logo and name, subtitle; centred in the banner's height.
    constexpr double logoSize = 32;
    // The row is as high as the taller of logo and name, and each is centred in it.
    const double titleRow = std::max(logoSize, ReportFonts::lineHeight(name));
    const double titleColumn = titleRow + 3 + ReportFonts::lineHeight(subtitle);
    const double titleTop = (h - titleColumn) / 2;
    const double left = 24;
    paintLogo(painter, QRectF(left, titleTop + (titleRow - logoSize) / 2, logoSize, logoSize));
    const double nameLeft = left + logoSize + 10;
    ReportFonts::drawLine(painter, name, nameLeft, titleTop + (titleRow - ReportFonts::lineHeight(name)) / 2,
                          QStringLiteral("Vellumtide"));
    ReportFonts::drawLine(painter, subtitle, left, titleTop + titleRow + 3, QStringLiteral("Performance Report"));

    // The timestamp column, trailing-aligned, takes what the title leaves.
    const double titleWidth = std::max(logoSize + 10 + ReportFonts::textWidth(name, QStringLiteral("Vellumtide")),
                                       ReportFonts::textWidth(subtitle, QStringLiteral("Performance Report")));
    const double right = width - 24;
    // Never negative, even when a narrow banner leaves nothing beside the title. At width 540 it
    // is 484 less the title's width.
    const double room = std::max(0.0, right - (left + titleWidth + 8));
    const double stampColumn = ReportFonts::lineHeight(date) + 2 + ReportFonts::lineHeight(location);
    const double stampTop = (h - stampColumn) / 2;
    ReportFonts::drawLineRightAligned(painter, date, right, stampTop, ReportText::reportDateText(data.testTimestamp),
                                      room);
    ReportFonts::drawLineRightAligned(painter, location, right, stampTop + ReportFonts::lineHeight(date) + 2,
                                      Format::displayText(data.testLocation, 1024), room);
}

std::vector<InfoRow> configurationRows(const ReportData& data) {
    const TestConfiguration& c = data.testConfig;
    return {
        {QStringLiteral("Chunk Size"), label(c.selectedFileSize)},
        {QStringLiteral("Queue Depth"), QString::number(c.queueDepth)},
        {QStringLiteral("Bytes/Cycle"), ReportText::bytesPerCycleText(c)},
        {QStringLiteral("Cycles"), QString::number(c.totalCycles)},
        {QStringLiteral("Cache"), c.disableCache ? QStringLiteral("Disabled") : QStringLiteral("Enabled")},
        {QStringLiteral("Phases"), ReportText::phasesText(c)},
    };
}

// A value that is absent gives no row, so the list may be empty and the card's height varies with
// the data.
std::vector<InfoRow> networkRows(const ReportData& data) {
    std::vector<InfoRow> rows;
    const auto add = [&](const char* label, const std::optional<QString>& value) {
        if (value) rows.push_back({QString::fromLatin1(label), Format::displayText(*value)});
    };
    add("Interface", data.networkInterface);
    add("Speed", data.networkSpeed);
    if (data.interfaceMTU) rows.push_back({QStringLiteral("MTU"), QString::number(*data.interfaceMTU)});
    add("Protocol", data.networkProtocol);
    add("Server", data.serverName);
    add("Share", data.shareName);
    return rows;
}

double infoCardHeight(const std::vector<InfoRow>& rows, double width) {
    const double valueWidth = width - 2 * cardPadding - labelWidth;
    double height = cardPadding + ReportFonts::lineHeight(cardTitleStyle()) + 2;
    // Besides dropping the gap under the title, this check keeps size() - 1 from wrapping round to
    // a huge unsigned number. Gaps lie only between rows: six rows have five, 10 points in all.
    if (!rows.empty()) {
        height += 4;
        for (const InfoRow& row : rows) height += rowHeight(row, valueWidth);
        height += 2 * static_cast<double>(rows.size() - 1);
    }
    return height + cardPadding;
}

// `rect` should have the height infoCardHeight() gives for the same rows and width, since rows are
// not checked against its bottom. The frame is drawn whole, with the card itself as the visible
// band.
void paintInfoCard(QPainter& painter, const QString& title, const std::vector<InfoRow>& rows, const QRectF& rect) {
    drawCard(painter, rect, 6, reportCardBackground, reportBorder, rect.top(), rect.bottom());
    const double x = rect.left() + cardPadding;
    const double valueWidth = rect.width() - 2 * cardPadding - labelWidth;
    double y = rect.top() + cardPadding;
    ReportFonts::drawLine(painter, cardTitleStyle(), x, y, title, rect.width() - 2 * cardPadding);
    y += ReportFonts::lineHeight(cardTitleStyle()) + 2 + 4;
    for (const InfoRow& row : rows) {
        const double h = rowHeight(row, valueWidth);
        ReportFonts::drawLine(painter, labelStyle, x, y + 0.5, row.label, labelWidth);
        ReportFonts::drawWrapped(painter, valueStyle, QRectF(x + labelWidth, y + 0.5, valueWidth, h - 1), row.value);
        y += h + 2;
    }
}

}  // namespace ReportSections
