/*
 * Satisfies the report's graph interface with fixed answers: the paint calls leave the painter
 * untouched, the time labels claim a height of 14, and the client colour is the same for each
 * index.
 */
#include "report/GraphPieces.h"

#include "report/ReportPalette.h"

// Stand-ins until the live graph's painters are available.
namespace GraphPainterAdapter {

double timeLabelsHeight() { return 14; }
void paintGrid(QPainter&, const QRectF&) {}
void paintValueLabels(QPainter&, const QRectF&, double) {}
void paintTimeLabels(QPainter&, const QRectF&, double, WallTime) {}
void fillArea(QPainter&, const QRectF&, const Series&, const std::vector<TestData>&, bool, const QColor&) {}
void outlineArea(QPainter&, const QRectF&, const Series&, const std::vector<TestData>&, bool, const QColor&, double) {}

}  // namespace GraphPainterAdapter

QColor clientColour(std::size_t) { return ReportPalette::reportMutedText; }
