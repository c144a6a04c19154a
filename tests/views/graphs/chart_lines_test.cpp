#include "views/graphs/chart/ChartLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ChartLines;

namespace {

TestData point(double t, const char* op, double throughput, std::int64_t phase) {
    return {QUuid::createUuid(), fromSecondsSince1970(t), op, throughput, 0, phase};
}

// Window 1000 − 60 .. 1000 over 600 pixels; 100 MB/s reaches 100 pixels from the centre.
const TimeAxis axis{1000, 60, 600};
const ValueAxis scale{100, 100};

ChartLine writes(const std::vector<TestData>& data) {
    return testChartLine(ChartSeries::fromPoints(data).writes, axis, scale, true);
}
ChartLine reads(const std::vector<TestData>& data) {
    return testChartLine(ChartSeries::fromPoints(data).reads, axis, scale, false);
}
const Polyline baseline{QPointF(0, 100), QPointF(600, 100)};

}  // namespace

TEST(TestChartLine, WithoutPointsOfItsDirectionOnlyTheBaseline) {
    for (const ChartLine& line : {writes({}), writes({point(990, "read", 5, 1)}), reads({point(990, "write", 5, 1)})}) {
        EXPECT_FALSE(line.closed);
        ASSERT_EQ(line.subpaths.size(), 1u);
        EXPECT_EQ(line.subpaths[0], baseline);
    }
}

TEST(TestChartLine, APhaseInsideTheWindowIsOneClosedArea) {
    // Phase began inside the window: starts on the baseline below its first point.
    const ChartLine line = writes({point(970, "write", 50, 1), point(985, "write", 100, 1), point(990, "write", 50, 1)});
    ASSERT_TRUE(line.closed);
    ASSERT_EQ(line.subpaths.size(), 1u);
    EXPECT_EQ(line.subpaths[0], (Polyline{{300, 100}, {300, 50}, {450, 0}, {500, 50}, {500, 100}}));
    // Reads hang below; a value above maxY is drawn at full scale.
    const ChartLine down = reads({point(970, "read", 50, 2), point(980, "read", 500, 2)});
    EXPECT_EQ(down.subpaths[0], (Polyline{{300, 100}, {300, 150}, {400, 200}, {400, 100}}));
}

TEST(TestChartLine, FiguresBelowZeroStayOnTheCentreLine) {
    // Only a crafted file holds them; neither direction may reach into the other's half,
    // and a figure below zero never stands for a column in place of a real one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> values;  // at 970, 975, 980 … s, one pixel column apart or more
        Polyline written;            // the write area; the read area is its mirror
    } cases[] = {
        {"all below zero", {-100, -500, -1e6}, {{300, 100}, {300, 100}, {350, 100}, {400, 100}, {400, 100}}},
        {"down and up", {50, -1e308, 50}, {{300, 100}, {300, 50}, {350, 100}, {400, 50}, {400, 100}}},
        {"NaN and below zero", {nan, -1, -std::numeric_limits<double>::infinity()},
         {{300, 100}, {300, 100}, {350, 100}, {400, 100}, {400, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestData> points;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            points.push_back(point(970 + 5.0 * i, "write", c.values[i], 1));
            points.push_back(point(970 + 5.0 * i, "read", c.values[i], 2));
        }
        // Drawn as given (smoothing would spread a huge figure over its neighbours).
        const ChartSeries series = ChartSeries::fromSmoothed(points);
        const ChartLine up = testChartLine(series.writes, axis, scale, true);
        const ChartLine down = testChartLine(series.reads, axis, scale, false);
        ASSERT_EQ(up.subpaths.size(), 1u);
        ASSERT_EQ(down.subpaths.size(), 1u);
        EXPECT_EQ(up.subpaths[0], c.written);
        Polyline mirrored;
        for (const QPointF& p : c.written) mirrored.push_back({p.x(), 200 - p.y()});
        EXPECT_EQ(down.subpaths[0], mirrored);
    }
    // Many points to a column: the column's highest figure stands for it, not the one
    // farthest below zero, scanned or found through the block peaks alike.
    std::vector<TestData> dense;
    for (int i = 0; i < 600; ++i) dense.push_back(point(970 + i / 100.0, "write", i % 10 == 3 ? 40 : -1e6, 1));
    const ChartSeries series = ChartSeries::fromSmoothed(dense);
    PhaseSeries scanned;
    scanned.times = series.writes.phases[0].times;
    scanned.values = series.writes.phases[0].values;
    DirectionSeries withoutPeaks;
    withoutPeaks.phases.push_back(scanned);
    for (const DirectionSeries& writes : {series.writes, withoutPeaks}) {
        const ChartLine line = testChartLine(writes, axis, scale, true);
        ASSERT_EQ(line.subpaths.size(), 1u);
        const Polyline& outline = line.subpaths[0];
        ASSERT_GT(outline.size(), 2u);
        for (std::size_t i = 1; i + 1 < outline.size(); ++i) EXPECT_EQ(outline[i].y(), 60) << outline[i].x();
    }
}

TEST(TestChartLine, WindowEdges) {
    // A phase that began before the window starts on the left edge; points left of
    // −10 % are skipped, those between −10 % and 0 are drawn on the edge.
    const ChartLine begun = writes({point(900, "write", 10, 1), point(935, "write", 20, 1), point(950, "write", 30, 1)});
    EXPECT_EQ(begun.subpaths[0], (Polyline{{0, 100}, {0, 80}, {100, 70}, {100, 100}}));
    // Points after the reference time: the area closes at the first of them, on the right edge.
    const ChartLine later = writes({point(990, "write", 10, 1), point(1003, "write", 20, 1), point(1020, "write", 30, 1)});
    EXPECT_EQ(later.subpaths[0], (Polyline{{500, 100}, {500, 90}, {600, 80}, {600, 100}}));
    // Exactly at the cutoff and exactly at the reference time count as inside.
    EXPECT_TRUE(writes({point(940, "write", 10, 1)}).closed);
    EXPECT_EQ(writes({point(940, "write", 10, 1)}).subpaths.size(), 1u);
    EXPECT_EQ(writes({point(1000, "write", 10, 1)}).subpaths.size(), 1u);
    // A phase with no point inside the window draws nothing.
    EXPECT_TRUE(writes({point(900, "write", 10, 1), point(939, "write", 10, 1)}).subpaths.empty());
    EXPECT_TRUE(writes({point(1001, "write", 10, 1)}).subpaths.empty());
    EXPECT_TRUE(writes({point(930, "write", 10, 1), point(1010, "write", 10, 1)}).subpaths.empty());
}

TEST(TestChartLine, PhasesAreSeparateSmoothedAreas) {
    // Two phases with a gap: two areas, nothing between them. The second opens with
    // two zero samples, so it is averaged over three samples.
    const ChartLine line = writes({point(950, "write", 40, 1), point(960, "write", 40, 1), point(970, "write", 0, 2),
                                   point(975, "write", 0, 2), point(980, "write", 60, 2), point(985, "write", 30, 2)});
    ASSERT_EQ(line.subpaths.size(), 2u);
    EXPECT_EQ(line.subpaths[0], (Polyline{{100, 100}, {100, 60}, {200, 60}, {200, 100}}));
    EXPECT_EQ(line.subpaths[1], (Polyline{{300, 100}, {300, 80}, {350, 80}, {400, 80}, {450, 70}, {450, 100}}));
    // Input order does not matter.
    const ChartLine shuffled = writes({point(985, "write", 30, 2), point(960, "write", 40, 1), point(980, "write", 60, 2),
                                       point(970, "write", 0, 2), point(950, "write", 40, 1), point(975, "write", 0, 2)});
    EXPECT_EQ(shuffled.subpaths, line.subpaths);
}

TEST(TestChartLine, UnusableScalesDrawOnlyTheBaseline) {
    const auto series = ChartSeries::fromPoints({point(990, "write", 10, 1)});
    const double bad[] = {0, -1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double v : bad) {
        const ChartLine byWindow = testChartLine(series.writes, TimeAxis{1000, v, 600}, scale, true);
        EXPECT_FALSE(byWindow.closed) << v;
        const ChartLine byMax = testChartLine(series.writes, axis, ValueAxis{100, v}, true);
        EXPECT_FALSE(byMax.closed) << v;
        for (const auto& p : byMax.subpaths[0]) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
}

TEST(TestChartLine, LongRunsAreReducedToOnePointPerPixelColumn) {
    std::vector<TestData> data;
    for (int i = 0; i < 36000; ++i) data.push_back(point(i, "write", 50 + (i % 7) * 5, 1));
    const auto series = ChartSeries::fromPoints(data);
    const ChartLine line = testChartLine(series.writes, TimeAxis{36000, 36002, 600}, scale, true);
    ASSERT_EQ(line.subpaths.size(), 1u);
    EXPECT_LE(line.subpaths[0].size(), 601u + 2);
    // The column peaks survive: the highest value reaches y = 100 − 80.
    double top = 1e9;
    for (const auto& p : line.subpaths[0]) top = std::min(top, p.y());
    EXPECT_DOUBLE_EQ(top, 20);
    EXPECT_DOUBLE_EQ(series.peak, 80);
}

TEST(NetworkTrafficLine, SamplesAfterTheCutoffAsAnOpenLine) {
    using Corvidlink::NetworkTrafficSample;
    std::vector<NetworkTrafficSample> samples{
        NetworkTrafficSample(985, 0, 0, false, 20, 10),
        NetworkTrafficSample(940, 0, 0, false, 5, 5),  // exactly at the cutoff: left out
        NetworkTrafficSample(1010, 0, 0, false, 300, 50),
    };
    EXPECT_EQ(networkTrafficLine(samples, axis, scale, true), (Polyline{{450, 90}, {600, 50}}));
    EXPECT_EQ(networkTrafficLine(samples, axis, scale, false), (Polyline{{450, 120}, {600, 200}}));
    EXPECT_EQ(networkTrafficLine({samples.data(), 1}, axis, scale, true).size(), 1u);
    EXPECT_TRUE(networkTrafficLine({samples.data() + 1, 1}, axis, scale, true).empty());
    EXPECT_TRUE(networkTrafficLine({}, axis, scale, true).empty());
    EXPECT_TRUE(networkTrafficLine(samples, axis, ValueAxis{100, 0}, true).empty());
}

// The traffic line goes through every sample: where a pixel column holds many, the
// reduced line still reaches the column's highest and lowest, in time order.
TEST(NetworkTrafficLine, ManySamplesInAColumnKeepItsFirstExtremesAndLast) {
    using Corvidlink::NetworkTrafficSample;
    const ValueAxis traffic{100, 300};
    const struct Case {
        const char* name;
        int perColumn;  // samples in each pixel column of 0.1 s
        double (*value)(int i);
    } cases[] = {
        {"steady with spikes", 20, [](int i) { return i % 2 ? 250.0 : 46.0; }},
        {"steady with one dip", 20, [](int i) { return i == 25 ? 0.0 : 46.0; }},
        {"ramp", 20, [](int i) { return i * 0.5; }},
        {"falls then rises", 7, [](int i) { return std::abs((i % 7) - 3) * 40.0; }},
        {"one sample a column", 1, [](int i) { return i % 2 ? 250.0 : 46.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NetworkTrafficSample> samples;
        for (int i = 0; i < 30 * c.perColumn; ++i)
            samples.emplace_back(970.0 + (i + 0.5) * 0.1 / c.perColumn, 0, 0, false, 0, c.value(i));
        Polyline full;
        for (const auto& s : samples) full.push_back({axis.x(s.timestamp), traffic.y(s.throughputOut, true)});
        const Polyline line = networkTrafficLine(samples, axis, traffic, true);
        EXPECT_LE(line.size(), std::min<std::size_t>(full.size(), 30 * 4));
        // Every point is a sample's, taken in time order.
        std::size_t at = 0;
        for (const QPointF& p : line) {
            while (at < full.size() && full[at] != p) ++at;
            ASSERT_LT(at++, full.size()) << p.x() << ", " << p.y();
        }
        for (int column = 0; column < 30; ++column) {
            const auto in = [&](const Polyline& points) {
                Polyline kept;
                for (const QPointF& p : points)
                    if (std::floor(p.x()) == 300 + column) kept.push_back(p);
                return kept;
            };
            const Polyline all = in(full), reduced = in(line);
            ASSERT_EQ(all.size(), static_cast<std::size_t>(c.perColumn)) << column;
            ASSERT_FALSE(reduced.empty()) << column;
            EXPECT_EQ(reduced.front(), all.front()) << column;
            EXPECT_EQ(reduced.back(), all.back()) << column;
            const auto byY = [](QPointF a, QPointF b) { return a.y() < b.y(); };
            EXPECT_EQ(std::min_element(reduced.begin(), reduced.end(), byY)->y(),
                      std::min_element(all.begin(), all.end(), byY)->y()) << column;
            EXPECT_EQ(std::max_element(reduced.begin(), reduced.end(), byY)->y(),
                      std::max_element(all.begin(), all.end(), byY)->y()) << column;
            if (c.perColumn == 1) {
                EXPECT_EQ(reduced.size(), 1u) << column;
            }
        }
    }
}

TEST(LiveSeries, FollowsTheSmoothingCacheAsFromSmoothedWould) {
    // A write phase, then a read phase that opens with zeros (its first rows change when
    // its first positive point arrives), fed a few points at a time; then a new run.
    const std::vector<TestData> run{point(950, "write", 40, 1), point(951, "write", 60, 1), point(952, "write", 50, 1),
                                    point(953, "read", 0, 2),   point(954, "read", 0, 2),   point(955, "read", 90, 2),
                                    point(956, "read", 30, 2),  point(957, "write", 70, 3)};
    SmoothedSeriesCache cache;
    LiveSeries live;
    std::vector<TestData> shown;
    const auto expectSame = [&](const ChartSeries& a, const ChartSeries& b) {
        ASSERT_EQ(a.writes.phases.size(), b.writes.phases.size());
        ASSERT_EQ(a.reads.phases.size(), b.reads.phases.size());
        for (bool writes : {true, false})
            for (std::size_t i = 0; i < a.direction(writes).phases.size(); ++i) {
                EXPECT_EQ(a.direction(writes).phases[i].times, b.direction(writes).phases[i].times);
                EXPECT_EQ(a.direction(writes).phases[i].values, b.direction(writes).phases[i].values);
                EXPECT_EQ(a.direction(writes).phases[i].phaseId, b.direction(writes).phases[i].phaseId);
                // The block peaks follow appends and rewritten rows.
                const PhaseSeries& phase = a.direction(writes).phases[i];
                ASSERT_TRUE(phase.peaks.covers(phase.values));
                const auto farthest = std::max_element(phase.values.begin(), phase.values.end(),
                                                       [](double x, double y) { return std::max(x, 0.0) < std::max(y, 0.0); });
                EXPECT_EQ(phase.peaks.farthest(phase.values, 0, phase.values.size()),
                          static_cast<std::size_t>(farthest - phase.values.begin()));
            }
        EXPECT_EQ(a.peak, b.peak);
        EXPECT_EQ(a.pointCount, b.pointCount);
    };
    std::uint64_t revision = 0;
    const ChartSeries* object = nullptr;
    for (std::size_t step : {2u, 1u, 2u, 1u, 2u}) {
        for (std::size_t i = 0; i < step; ++i) shown.push_back(run[shown.size()]);
        cache.update(shown);
        EXPECT_TRUE(live.update(cache));
        expectSame(*live.series(), ChartSeries::fromSmoothed(cache.series()));
        if (object) {
            EXPECT_EQ(live.series().get(), object) << "grown in place";
        }
        object = live.series().get();
        EXPECT_GT(live.series()->revision, revision);
        revision = live.series()->revision;
    }
    EXPECT_FALSE(live.update(cache));  // nothing new
    EXPECT_EQ(live.series()->revision, revision);

    // A new run starts over in a new object; the old one stays as its readers saw it.
    const auto old = live.series();
    cache.update({point(990, "write", 10, 7), point(991, "write", 20, 7)});
    EXPECT_TRUE(live.update(cache));
    EXPECT_NE(live.series().get(), old.get());
    EXPECT_EQ(old->pointCount, run.size());
    expectSame(*live.series(), ChartSeries::fromSmoothed(cache.series()));
}

TEST(BlockPeaks, FindTheFarthestValueOfAnyRangeAsAScanWould) {
    // Ties, values beyond full scale, negative values and NaN (both drawn on the centre
    // line), grown one value at a time and rewritten in place: every range agrees with a
    // plain scan (first of equals).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> pattern{3, 7, 7, -9, nan, 0, 12, 12, -12, 5, 1, 2, 15, 4};
    PhaseSeries phase;
    const auto scanFarthest = [&](std::size_t from, std::size_t to) {
        std::size_t best = from;
        for (std::size_t i = from; i < to; ++i) {
            const auto reach = [](double v) { return v > 0 ? v : 0; };
            if (reach(phase.values[i]) > reach(phase.values[best])) best = i;
        }
        return best;
    };
    const auto scanReaching = [&](std::size_t from, std::size_t to, double limit) {
        for (std::size_t i = from; i < to; ++i)
            if (phase.values[i] >= limit) return i;
        return to;
    };
    const auto checkAll = [&] {
        const std::size_t n = phase.values.size();
        ASSERT_TRUE(phase.peaks.covers(phase.values));
        for (std::size_t from = 0; from < n; ++from)
            for (std::size_t to = from + 1; to <= n; ++to) {
                ASSERT_EQ(phase.peaks.farthest(phase.values, from, to), scanFarthest(from, to)) << from << ".." << to;
                for (double limit : {6.0, 12.0, 100.0})
                    ASSERT_EQ(phase.peaks.firstReaching(phase.values, from, to, limit), scanReaching(from, to, limit))
                        << from << ".." << to << " limit " << limit;
            }
    };
    for (int i = 0; i < 70; ++i) {
        phase.append(i, pattern[static_cast<std::size_t>(i) % pattern.size()] * (1 + i / 14));
        if (i % 9 == 0 || i < 17) checkAll();
    }
    // The smoothing cache rewrites recent rows: lower a peak, raise a low one.
    for (const auto& [i, v] : std::vector<std::pair<std::size_t, double>>{{12, 0}, {69, 500}, {40, -80}, {41, 80}, {6, nan}}) {
        phase.setValue(i, v);
        checkAll();
    }
}

TEST(TestChartLine, ColumnsFoundThroughBlockPeaksMatchTheScan) {
    // A long phase with clipped peaks, ties and NaN, drawn through its block peaks and
    // through a copy without them (which scans every point): the same outline, at
    // windows from a few points per column to thousands, also shifted off the edges.
    PhaseSeries indexed;
    for (int i = 0; i < 20000; ++i) {
        const double v = i % 997 == 0 ? std::numeric_limits<double>::quiet_NaN() : 40 + 30 * std::sin(i / 13.0) + (i % 389 == 0 ? 200 : 0);
        indexed.append(1000 + i * 0.5, std::round(v));
    }
    PhaseSeries scanned;
    scanned.times = indexed.times;
    scanned.values = indexed.values;
    ASSERT_FALSE(scanned.peaks.covers(scanned.values));
    DirectionSeries withPeaks, withoutPeaks;
    withPeaks.phases.push_back(indexed);
    withoutPeaks.phases.push_back(scanned);
    for (const TimeAxis& time : {TimeAxis{11000, 10000, 600}, TimeAxis{11000, 10000, 7}, TimeAxis{5000, 600, 1200},
                                 TimeAxis{12000, 9000, 333.3}, TimeAxis{2000, 30, 600}})
        for (bool upward : {true, false}) {
            const ChartLine a = testChartLine(withPeaks, time, scale, upward);
            const ChartLine b = testChartLine(withoutPeaks, time, scale, upward);
            EXPECT_EQ(a.subpaths, b.subpaths) << time.referenceTime << " " << time.timeWindow << " " << time.width;
        }
}
