#include "views/graphs/chart/ChartAxes.h"
#include "views/graphs/chart/ChartPainters.h"
#include "views/graphs/chart/NamedColors.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

using namespace ChartPainters;

namespace {

TestData point(double t, const char* op, double throughput, std::int64_t phase) {
    return {QUuid::createUuid(), fromSecondsSince1970(t), op, throughput, 0, phase};
}

QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Close to `expected` once blended over white at `alpha`.
bool looksLike(QColor actual, QColor expected, double alpha, int tolerance = 6) {
    auto blend = [&](int c) { return static_cast<int>(c * alpha + 255 * (1 - alpha) + 0.5); };
    return std::abs(actual.red() - blend(expected.red())) <= tolerance &&
           std::abs(actual.green() - blend(expected.green())) <= tolerance &&
           std::abs(actual.blue() - blend(expected.blue())) <= tolerance;
}

bool isWarmish(QColor c) { return c.red() > c.blue() + 40; }

// Phases with tall edges, a gap, shallow and steep slopes, and values past full scale.
std::vector<TestData> zigzagPhases() {
    std::vector<TestData> points;
    std::int64_t phase = 0;
    for (int start = 942; start < 1000; start += 7) {
        ++phase;
        for (int i = 0; i < 5; ++i)
            points.push_back(point(start + i * 1.1, "write", 30 + 25 * ((i * 7 + start) % 5) + (phase == 3 ? 80 : 0), phase));
        points.push_back(point(start + 0.5, "read", 40 + 10 * (phase % 3), phase + 100));
        points.push_back(point(start + 4.5, "read", 60, phase + 100));
    }
    return points;
}

ChartLines::Polyline outboundLine(std::span<const Corvidlink::NetworkTrafficSample> samples, const QRectF& plot,
                                  const Window& window) {
    return ChartLines::networkTrafficLine(samples, timeAxis(plot, window), valueAxis(plot, window), true);
}

std::vector<Corvidlink::NetworkTrafficSample> wavyTraffic() {
    std::vector<Corvidlink::NetworkTrafficSample> samples;
    for (int i = 0; i < 120; ++i) samples.emplace_back(941 + i * 0.5, 0, 0, false, (i % 9) * 12.0, (i % 4) * 30.0);
    return samples;
}

}  // namespace

TEST(ChartPainters, GridLinesStandWhereTheRuleSaysAndNowhereElse) {
    QImage image = blank(601, 281);
    {
        QPainter painter(&image);
        paintGrid(painter, QRectF(0, 0, 601, 281), 60, 10, Qt::black);
    }
    const auto columns = ChartAxes::verticalGridLines(601, 60);
    const int probeY = 7;  // between two horizontal lines
    for (double x : columns) EXPECT_EQ(image.pixelColor(static_cast<int>(std::round(x)), probeY), QColor(Qt::black)) << x;
    // Halfway between two columns there is no line.
    EXPECT_EQ(image.pixelColor(static_cast<int>((columns[0] + columns[1]) / 2), probeY), QColor(Qt::white));
    for (double y : ChartAxes::horizontalGridLines(281, 10))
        EXPECT_EQ(image.pixelColor(30, static_cast<int>(std::round(y))), QColor(Qt::black)) << y;
}

// At 150 % a point is one and a half pixels: every grid line must still be as wide as
// every other, whole device pixels, however it falls.
TEST(ChartPainters, GridLinesAreEvenAtAFractionalPixelRatio) {
    for (const double ratio : {1.25, 1.5, 1.75}) {
        const QSizeF plot(600, 280);
        QImage image = blank(static_cast<int>(std::ceil(plot.width() * ratio)),
                             static_cast<int>(std::ceil(plot.height() * ratio)));
        image.setDevicePixelRatio(ratio);
        {
            QPainter painter(&image);
            paintGrid(painter, QRectF(QPointF(0, 0), plot), 60, 10, Qt::black);
        }
        // The widths of the dark runs along a line of pixels.
        const auto runs = [](const std::vector<bool>& dark) {
            std::vector<int> widths;
            int run = 0;
            for (std::size_t i = 0; i <= dark.size(); ++i) {
                if (i < dark.size() && dark[i]) ++run;
                else if (run > 0) widths.push_back(std::exchange(run, 0));
            }
            return widths;
        };
        const int between = static_cast<int>(14 * ratio);  // a row and a column with no crossing line
        std::vector<bool> row, column;
        for (int x = 0; x < image.width(); ++x) row.push_back(image.pixelColor(x, between) == QColor(Qt::black));
        for (int y = 0; y < image.height(); ++y) column.push_back(image.pixelColor(between, y) == QColor(Qt::black));
        const int expected = std::max(1, static_cast<int>(std::round(ratio)));
        const std::vector<int> across = runs(row), down = runs(column);
        EXPECT_EQ(across.size(), ChartAxes::verticalGridLines(600, 60).size()) << ratio;
        EXPECT_EQ(down.size(), ChartAxes::horizontalGridLines(280, 10).size()) << ratio;
        for (int width : across) EXPECT_EQ(width, expected) << "vertical line at ratio " << ratio;
        for (int width : down) EXPECT_EQ(width, expected) << "horizontal line at ratio " << ratio;
    }
}

TEST(ChartPainters, WriteAreaFillsAboveTheCentreLineOnly) {
    // Phase 3 holds figures below zero, as only a crafted result file can.
    const auto series = ChartLines::ChartSeries::fromPoints(
        {point(970, "write", 80, 1), point(980, "write", 80, 1), point(990, "write", 80, 1), point(970, "read", 40, 2),
         point(990, "read", 40, 2), point(945, "write", -100, 3), point(950, "write", -500, 3),
         point(955, "write", -1e6, 3)});
    const QRectF plot(10, 10, 600, 200);
    const Window window{1000, 60, 100.0};
    const QColor warm = namedColor(NamedColor::warm);
    const QColor cool = namedColor(NamedColor::cool);
    QImage image = blank(620, 220);
    {
        QPainter painter(&image);
        QColor w = warm, c = cool;
        w.setAlphaF(0.5);
        c.setAlphaF(0.5);
        paintChartLine(painter, plot, series.writes, window, true, {w, std::nullopt});
        paintChartLine(painter, plot, series.reads, window, false, {c, std::nullopt});
    }
    // Under the write point at 980 s (x = 400), between the centre (y 110) and 80 % up (y 30).
    EXPECT_TRUE(looksLike(image.pixelColor(410, 60), warm, 0.5)) << image.pixelColor(410, 60).name().toStdString();
    // Above the write value: nothing.
    EXPECT_EQ(image.pixelColor(410, 25), QColor(Qt::white));
    // Under the read points (40 % down: y 110..150).
    EXPECT_TRUE(looksLike(image.pixelColor(410, 130), cool, 0.5));
    EXPECT_EQ(image.pixelColor(410, 160), QColor(Qt::white));
    // Nothing warm anywhere below the centre line.
    for (int y = 112; y < 220; ++y)
        for (int x = 0; x < 620; x += 3) ASSERT_FALSE(isWarmish(image.pixelColor(x, y))) << x << "," << y;
}

TEST(ChartPainters, UnusableMaximumLeavesThePlotEmpty) {
    const auto series = ChartLines::ChartSeries::fromPoints({point(990, "write", 80, 1), point(995, "write", 80, 1)});
    QImage image = blank(200, 100);
    {
        QPainter painter(&image);
        paintChartLine(painter, QRectF(0, 0, 200, 100), series.writes, {1000, 60, std::nullopt},
                       true, {QColor(Qt::red), std::nullopt});
        paintChartLine(painter, QRectF(0, 0, 200, 100), series.writes, {1000, std::nan(""), 50.0}, true,
                       {QColor(Qt::red), std::nullopt});
    }
    for (int y = 0; y < 100; y += 2)
        for (int x = 0; x < 200; x += 2) ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::white));
}

TEST(ChartPainters, LabelsAreDrawnInTheirColour) {
    QImage image = blank(400, 300);
    {
        QPainter painter(&image);
        paintYAxisLabels(painter, QRectF(0, 0, 400, 280), 125.0, {captionFont(), Qt::red});
        paintTimeLabels(painter, QRectF(0, 280, 400, 20), 60, true, 80, {captionFont(), Qt::blue});
    }
    auto countIn = [&](QRect r, auto predicate) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += predicate(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    auto reddish = [](QColor c) { return c.red() > 200 && c.green() < 150; };
    auto bluish = [](QColor c) { return c.blue() > 200 && c.red() < 150; };
    EXPECT_GT(countIn(QRect(4, 0, 30, 14), reddish), 5);       // "125" at the top
    EXPECT_GT(countIn(QRect(4, 133, 12, 14), reddish), 2);     // "0" on the centre line
    EXPECT_EQ(countIn(QRect(60, 0, 340, 280), reddish), 0);    // nothing away from the leading edge
    EXPECT_GT(countIn(QRect(0, 284, 30, 16), bluish), 5);      // "-1m" on the left
    EXPECT_GT(countIn(QRect(370, 284, 30, 16), bluish), 5);    // "Now" on the right
}

// The widget clips to the strip, so ink outside it is text the user never sees (a "-1m36s" read as "1m36s").
TEST(ChartPainters, LongOuterTimeLabelsStayWholeInsideTheirStrip) {
    const QRectF strip(40, 0, 400, 20);
    for (double window : {96.0, 37800.0, 5.0}) {
        QImage image = blank(480, 20);
        {
            QPainter painter(&image);
            paintTimeLabels(painter, strip, window, false, 80, {captionFont(), Qt::black});
        }
        // First and last columns with ink in [from, to), -1 when none.
        auto inkSpan = [](const QImage& img, int from, int to) {
            std::pair<int, int> span{-1, -1};
            for (int x = from; x < to; ++x)
                for (int y = 0; y < img.height(); ++y)
                    if (img.pixelColor(x, y).lightness() < 160) {
                        if (span.first < 0) span.first = x;
                        span.second = x;
                        break;
                    }
            return span;
        };
        EXPECT_EQ(inkSpan(image, 0, 40).first, -1) << window;
        EXPECT_EQ(inkSpan(image, 440, 480).first, -1) << window;
        // The leftmost label is whole: as wide as the same text drawn in the open (antialiasing may
        // differ by a column at another sub-pixel position).
        QImage alone = blank(200, 20);
        {
            QPainter painter(&alone);
            painter.setFont(captionFont());
            painter.setPen(Qt::black);
            painter.drawText(QRectF(20, 4, 160, 20), Qt::AlignLeft | Qt::AlignVCenter,
                             ChartAxes::timeLabels(376, window, false, 80).front().text);
        }
        const auto whole = inkSpan(alone, 0, 200), shown = inkSpan(image, 40, 100);
        EXPECT_NEAR(shown.second - shown.first, whole.second - whole.first, 1) << window;
    }
}

TEST(ChartPainters, OutlinesDrawnOnAnImageMatchTheVectorStroke) {
    const auto series = ChartLines::ChartSeries::fromPoints(zigzagPhases());
    const QRectF plot(10, 10, 600, 200);
    const Window window{1000, 60, 100.0};
    const QPen pen = outlinePen(QColor(160, 32, 240, 178), 1.5);
    const QPen traffic = outlinePen(QColor(40, 120, 220), 2);
    const auto samples = wavyTraffic();
    const auto draw = [&](bool onImage) {
        QImage image = blank(620, 220);
        QPainter painter(&image);
        // A clip makes the painter stroke through Qt, as it does for a PDF.
        if (!onImage) painter.setClipRect(QRect(0, 0, 620, 220));
        paintChartLine(painter, plot, series.writes, window, true, {std::nullopt, pen});
        paintChartLine(painter, plot, series.reads, window, false, {std::nullopt, pen});
        paintPolyline(painter, plot, outboundLine(samples, plot, window), traffic);
        return image;
    };
    const QImage direct = draw(true), vector = draw(false);
    int inked = 0, different = 0;
    for (int y = 0; y < 220; ++y)
        for (int x = 0; x < 620; ++x) {
            const QColor a = direct.pixelColor(x, y), b = vector.pixelColor(x, y);
            if (a != QColor(Qt::white) || b != QColor(Qt::white)) ++inked;
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            if (d > 60) ++different;
        }
    ASSERT_GT(inked, 2000);
    // Only the corners differ: round here, where the vector stroke mitres the sharp
    // turns of a zigzag into tips a few pixels long.
    EXPECT_LT(different, inked / 20) << different << " of " << inked;
    // Nothing outside the plot.
    for (int x = 0; x < 620; ++x) ASSERT_EQ(direct.pixelColor(x, 5), QColor(Qt::white)) << x;
}

// The live graph lets each strip find the lines over its own columns: with many points
// to a pixel column, stalls inside phases, phases cut by the window's edges, and a gap
// with no phase across several strips, what the strips draw is still the whole line,
// pixel for pixel.
TEST(ChartPainters, StripsFindingTheirOwnColumnsPaintTheWholeLines) {
    std::vector<TestData> points;
    std::int64_t phase = 0;
    for (double start = 700; start < 1010; start += 40) {
        if (start > 850 && start < 930) continue;  // a pause between phases
        ++phase;
        for (int i = 0; i < 600; ++i) {
            if (i > 200 && i < 200 + 40 * phase) continue;  // a stall inside the phase
            const double value = 50 + 40 * std::sin(i / 9.0 + phase) + (i % 17 == 0 ? 30 : 0);
            points.push_back(point(start + i * 0.03, "write", value, phase));
            points.push_back(point(start + 20 + i * 0.03, "read", value * 0.8, phase + 100));
        }
    }
    const auto series = ChartLines::ChartSeries::fromPoints(points);
    const QRectF plot(0, 0, 613, 200);
    const Window window{1000, 240, 120.0};
    const QPen pen = outlinePen(QColor(160, 32, 240, 178), 1.5);
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const auto draw = [&](int strips) {
            QImage layer((plot.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(ratio);
            layer.fill(Qt::transparent);
            paintInStrips(layer, strips, [&](QPainter& painter, ChartLines::DrawnRange strip) {
                const ChartLines::DrawnRange drawn{strip.left - 3, strip.right + 3};
                const auto time = timeAxis(plot, window);
                const auto value = valueAxis(plot, window);
                paintChartLine(painter, plot, ChartLines::testChartLine(series.writes, time, value, true, drawn),
                               {QColor(255, 120, 0, 128), std::nullopt});
                paintPolyline(painter, plot, joinedOutline(ChartLines::testChartLine(series.reads, time, value, false, drawn)), pen);
                paintPolyline(painter, plot, joinedOutline(ChartLines::testChartLine(series.writes, time, value, true, drawn)), pen);
            });
            return layer;
        };
        const QImage whole = draw(1);
        for (const int strips : {2, 7, 64}) EXPECT_TRUE(draw(strips) == whole) << strips << " strips at ratio " << ratio;
    }
}

TEST(ChartPainters, StripsPaintTheSamePixelsAsOnePainter) {
    // Areas, outlines, traffic and an image in between, as the live graph paints its layer:
    // however the layer is cut into strips, and at any pixel ratio, no pixel differs.
    const auto series = ChartLines::ChartSeries::fromPoints(zigzagPhases());
    const auto samples = wavyTraffic();
    const QRectF plot(0, 0, 613, 200);
    const Window window{1000, 60, 100.0};
    const QPen pen = outlinePen(QColor(160, 32, 240, 178), 1.5);
    QImage badge(37, 21, QImage::Format_ARGB32_Premultiplied);
    badge.fill(QColor(20, 200, 90, 150));
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const auto draw = [&](int strips) {
            QImage layer((plot.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(ratio);
            layer.fill(Qt::transparent);
            badge.setDevicePixelRatio(ratio);
            paintInStrips(layer, strips, [&](QPainter& painter, ChartLines::DrawnRange) {
                paintChartLine(painter, plot, series.writes, window, true,
                               {QColor(255, 120, 0, 128), std::nullopt});
                paintChartLine(painter, plot, series.reads, window, false, {QColor(0, 120, 255, 128), pen});
                // On whole device pixels at each ratio, as the graph places its legend.
                painter.drawImage(QPointF(300, 18), badge);
                paintPolyline(painter, plot, outboundLine(samples, plot, window), outlinePen(QColor(40, 120, 220), 2));
            });
            return layer;
        };
        const QImage whole = draw(1);
        ASSERT_GT(std::count_if(whole.constBits(), whole.constBits() + whole.sizeInBytes(), [](uchar b) { return b != 0; }),
                  20000);
        for (const int strips : {2, 7, 64}) EXPECT_TRUE(draw(strips) == whole) << strips << " strips at ratio " << ratio;
    }
}

TEST(ChartPainters, APageOrTileAtTwiceTheSizeGetsTheImagesPixels) {
    // A report page or a sheet's tile is drawn at twice the size through a clipped, scaled
    // painter: the lines go on a layer of the plot's device pixels and come out as they
    // do on an image at that pixel ratio (to the rounding of a channel, the layer being
    // blended in one step).
    const auto series = ChartLines::ChartSeries::fromPoints(zigzagPhases());
    const QRectF plot(10, 10, 600, 200);
    const Window window{1000, 60, 100.0};
    const QPen pen = outlinePen(QColor(160, 32, 240, 178), 1.5);
    const auto lines = [&](QPainter& painter, const QRectF& area) {
        paintChartLine(painter, area, series.writes, window, true, {QColor(255, 120, 0, 128), pen});
        paintChartLine(painter, area, series.reads, window, false, {QColor(0, 120, 255, 128), pen});
    };
    QImage direct = blank(1240, 440);
    direct.setDevicePixelRatio(2);
    {
        QPainter painter(&direct);
        paintOnLayer(painter, plot, lines);
    }
    QImage page = blank(1240, 440);
    {
        QPainter painter(&page);
        painter.scale(2, 2);
        painter.setClipRect(QRectF(0, 0, 620, 220));
        paintOnLayer(painter, plot, lines);
    }
    int inked = 0, largest = 0;
    for (int y = 0; y < 440; ++y)
        for (int x = 0; x < 1240; ++x) {
            const QColor a = direct.pixelColor(x, y), b = page.pixelColor(x, y);
            if (a != QColor(Qt::white)) ++inked;
            largest = std::max({largest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                std::abs(a.blue() - b.blue())});
        }
    EXPECT_GT(inked, 20000);
    EXPECT_LE(largest, 2);
}
