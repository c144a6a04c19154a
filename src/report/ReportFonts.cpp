/*
 * Turns the report's text styles into Qt fonts, measures text with them and draws it. Measurements
 * go through one reference device instead of the screen, so a layout does not depend on the
 * display's resolution. Single lines are placed by their top edge and may be cut to a width;
 * wrapped text goes through the same layOut() for measuring and for drawing.
 */
#include "report/ReportFonts.h"

#include <QImage>
#include <QTextLayout>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace ReportFonts {

const QPaintDevice& referenceDevice() {
    // 2835 dots per metre × 0.0254 is 72.009 dots per inch. At a screen's usual 96, a 10 point
    // font would measure as about 13.3 units. The static is built once, even if two threads ask
    // first together.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(2835);  // 72 dpi: one point is one unit
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

QFont font(const TextStyle& style) {
    QFont f(style.design == Design::monospaced ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    // The hint steers Qt's choice of a substitute where the DejaVu family is not installed.
    f.setStyleHint(style.design == Design::monospaced ? QFont::Monospace : QFont::SansSerif);
    f.setPointSizeF(style.size);
    f.setWeight(style.weight);
    f.setKerning(true);
    if (style.tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking);
    return f;
}

QFontMetricsF metrics(const TextStyle& style) {
    return QFontMetricsF(font(style), const_cast<QPaintDevice*>(&referenceDevice()));
}

namespace {

struct LineMetrics {
    double height;
    double ascent;
};

// Long reports ask for the same few styles' line heights thousands of times.
LineMetrics lineMetrics(const TextStyle& style) {
    // Pages of an export are painted on a worker while the main thread lays out.
    static std::mutex mutex;
    static std::map<std::tuple<double, int, int, double>, LineMetrics> cache;
    const std::lock_guard lock(mutex);
    // The key holds what font() reads from a style; colour is left out because it changes no
    // measurement. A new TextStyle field that affects the font must join the key, or styles would
    // share wrong heights.
    const auto key = std::make_tuple(style.size, static_cast<int>(style.weight), static_cast<int>(style.design),
                                     style.tracking);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const QFontMetricsF m = metrics(style);
        it = cache.emplace(key, LineMetrics{m.height(), m.ascent()}).first;
    }
    // Returned by value, so no caller touches the map after the lock is released.
    return it->second;
}

}  // namespace

double lineHeight(const TextStyle& style) { return lineMetrics(style).height; }
double ascent(const TextStyle& style) { return lineMetrics(style).ascent; }
double textWidth(const TextStyle& style, const QString& text) { return metrics(style).horizontalAdvance(text); }

namespace {

// Lays `text` out in lines of `width`; gives the height taken.
double layOut(QTextLayout& layout, double width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before height() is asked, since setting it is what fills the
        // line. The floor of 1 covers a zero or negative width.
        line.setLineWidth(std::max(width, 1.0));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QString elided(const TextStyle& style, const QString& text, double maxWidth) {
    // Only a negative width means "no limit"; 0 is a real limit.
    if (maxWidth < 0) return text;
    return metrics(style).elidedText(text, Qt::ElideRight, maxWidth);
}

void drawAt(QPainter& painter, const TextStyle& style, QPointF baseline, const QString& text) {
    painter.setFont(font(style));
    painter.setPen(style.color);
    painter.drawText(baseline, text);
}

}  // namespace

double wrappedHeight(const TextStyle& style, const QString& text, double width) {
    QTextLayout layout(text, font(style), const_cast<QPaintDevice*>(&referenceDevice()));
    // Never less than one line, so an empty text still takes up a line's height.
    return std::max(layOut(layout, width), lineHeight(style));
}

void drawLine(QPainter& painter, const TextStyle& style, double x, double top, const QString& text, double maxWidth) {
    // drawText() takes the baseline, not the top: a line at top 20 with an ascent of 9 is drawn at
    // 29.
    drawAt(painter, style, QPointF(x, top + ascent(style)), elided(style, text, maxWidth));
}

void drawLineRightAligned(QPainter& painter, const TextStyle& style, double right, double top, const QString& text,
                          double maxWidth) {
    // Cut first, then measured: a text of 80 cut to 50 must start at right - 50 to end at the
    // edge.
    const QString shown = elided(style, text, maxWidth);
    drawAt(painter, style, QPointF(right - textWidth(style, shown), top + ascent(style)), shown);
}

void drawWrapped(QPainter& painter, const TextStyle& style, const QRectF& rect, const QString& text) {
    QTextLayout layout(text, font(style), const_cast<QPaintDevice*>(&referenceDevice()));
    // The rect's width must be the one given to wrappedHeight(), or lines break elsewhere. Its
    // height does not clip.
    layOut(layout, rect.width());
    painter.setPen(style.color);
    layout.draw(&painter, rect.topLeft());
}

}  // namespace ReportFonts
