#pragma once

#include "report/ReportFonts.h"
#include "report/ReportMetrics.h"
#include "testrun/ReportData.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <vector>

// The sections of the report, each measured for a width (measure step) and painted in
// its own coordinates, origin at its top left (paint step). `visibleTop` and
// `visibleBottom` bound what the caller's slice shows, in the same coordinates:
// sections with many rows paint only those rows.
namespace ReportSections {

using ReportFonts::Design;
using ReportFonts::TextStyle;

// Text styles shared by several sections.
TextStyle cardTitleStyle();
TextStyle barLabelStyle(const QColor& color);
TextStyle barValueStyle();

// A rounded card: fill and 0.5-point outline. Corners far outside the visible band are
// not drawn, so a card thousands of points high costs what its visible part costs.
void drawCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border,
              double visibleTop, double visibleBottom);

// ---- Banner, configuration and network cards --------------------------------------
inline constexpr double bannerHeight = 72;
void paintBanner(QPainter& painter, const ReportData& data, double width);

struct InfoRow {
    QString label;
    QString value;
};
std::vector<InfoRow> configurationRows(const ReportData& data);
std::vector<InfoRow> networkRows(const ReportData& data);
double infoCardHeight(const std::vector<InfoRow>& rows, double width);
void paintInfoCard(QPainter& painter, const QString& title, const std::vector<InfoRow>& rows, const QRectF& rect);

// ---- Summary row and results card --------------------------------------------------
double summaryRowHeight(const ReportData& data);  // 0 without a card
void paintSummaryRow(QPainter& painter, const ReportData& data, double width);

// One metric bar row: label, track and fill, value.
double metricBarRowHeight();
void paintMetricBarRow(QPainter& painter, const QRectF& rect, const QString& label, const QColor& color,
                       double fraction, double value);

struct ResultsCardLayout {
    double height = 0;
    double barsTop = -1;  // -1: no bar rows
    std::vector<double> cycleTops;  // one per cycle row, in card coordinates
    std::vector<double> cycleHeights;
    double failureTop = -1;  // -1: no failure text
    double failureHeight = 0;
};
ResultsCardLayout measureResultsCard(const ReportData& data, double width);
void paintResultsCard(QPainter& painter, const ReportData& data, const ResultsCardLayout& layout, double width,
                      double visibleTop, double visibleBottom);

// ---- Client sections ---------------------------------------------------------------
struct ClientSectionLayout {
    double padding = 0;  // white space above the framed section
    double height = 0;  // padding included
    // The cycle lines, equally high and evenly spaced, in section coordinates (padding
    // included): line i spans [cyclesTop + i * cycleStep, ... + cycleHeight).
    double cyclesTop = 0;
    double cycleStep = 0;
    double cycleHeight = 0;
    double errorTop = 0;
    double errorHeight = 0;  // 0: no error text
};
ClientSectionLayout measureClientSection(const FinalResultPayload& client, double width, double padding);
void paintClientSection(QPainter& painter, const FinalResultPayload& client, const ClientSectionLayout& layout,
                        double width, ReportMetrics::WriteRead scales, const QColor& colour, double visibleTop,
                        double visibleBottom);

}  // namespace ReportSections
