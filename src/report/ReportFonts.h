#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>

// Text of the report. The report is laid out in points and always painted on devices
// of 72 dots per inch (its page images and the sheet's tiles), so a font of point size
// s is s points high; DejaVu keeps every machine's pages alike.
namespace ReportFonts {

enum class Design { standard, monospaced };

struct TextStyle {
    double size = 10;
    QFont::Weight weight = QFont::Normal;
    Design design = Design::standard;
    QColor color;
    double tracking = 0;  // extra space after each letter, points
};

QFont font(const TextStyle& style);
QFontMetricsF metrics(const TextStyle& style);

// Height of one line and width of `text` in `style`.
double lineHeight(const TextStyle& style);
double textWidth(const TextStyle& style, const QString& text);
// The first baseline below a line's top.
double ascent(const TextStyle& style);

// Height of `text` wrapped to `width` (at word boundaries, else anywhere).
double wrappedHeight(const TextStyle& style, const QString& text, double width);

// One line at (x, top), cut with "…" when wider than `maxWidth`.
void drawLine(QPainter& painter, const TextStyle& style, double x, double top, const QString& text,
              double maxWidth = -1);
// One line whose right edge is at `right`.
void drawLineRightAligned(QPainter& painter, const TextStyle& style, double right, double top, const QString& text,
                          double maxWidth = -1);
// `text` wrapped into `rect` as wrappedHeight() measures it.
void drawWrapped(QPainter& painter, const TextStyle& style, const QRectF& rect, const QString& text);

// The device every measurement refers to: 72 dots per inch.
const QPaintDevice& referenceDevice();

}  // namespace ReportFonts
