#pragma once

#include "interface_monitor/NetworkTrafficSample.h"
#include "testrun/ChartSmoothing.h"
#include "testrun/TestRecords.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <vector>

// The mirrored throughput chart's lines as lists of points: each phase of a test is a
// closed area between its smoothed outline and the centre line (writes above, reads
// below), and the interface's traffic an open polyline. Coordinates are logical pixels
// of a plot whose centre line lies at y = halfHeight.
namespace ChartLines {

// Time across the plot: referenceTime (seconds since 1970) at the right edge,
// referenceTime − timeWindow at the left edge.
struct TimeAxis {
    double referenceTime = 0;
    double timeWindow = 60;
    double width = 0;

    double cutoff() const { return referenceTime - timeWindow; }
    double x(double t) const { return width * (1 - (referenceTime - t) / timeWindow); }
    // Anything to draw on: a finite positive window and a finite width.
    bool usable() const;
};

// The vertical scale: maxY MB/s reaches halfHeight away from the centre line.
struct ValueAxis {
    double halfHeight = 0;
    double maxY = 0;
    // A finite positive maximum and a finite height; otherwise only the centre line shows.
    bool usable() const;
    // How much of the half height a value fills. A direction never reaches into the
    // other's half: below zero (only a crafted file holds such a figure) stays on the
    // centre line, as does NaN.
    double fraction(double value) const {
        const double scaled = value / maxY;
        return std::isnan(scaled) ? 0 : std::clamp(scaled, 0.0, 1.0);
    }
    double y(double value, bool upward) const {
        const double scaled = fraction(value);
        return upward ? halfHeight - halfHeight * scaled : halfHeight + halfHeight * scaled;
    }
};

// The point farthest from the centre line on its own side in every aligned block of 2,
// 4, 8 … values of one phase, kept up to date as values are appended or rewritten.
// Finding the farthest point of a range then costs the logarithm of its length, so a
// pixel column that covers a thousand points costs what one covering ten does.
class BlockPeaks {
public:
    // Takes in values[size − 1], just appended (size is the new count).
    void appended(const std::vector<double>& values);
    // Takes in a changed values[i].
    void rewritten(const std::vector<double>& values, std::size_t i);
    // Whether the table covers exactly these values.
    bool covers(const std::vector<double>& values) const { return m_size == values.size() && m_size > 0; }
    // The index in [from, to) of the largest value, where NaN and values below zero count
    // as 0 (they are drawn on the centre line); the first of equals.
    std::size_t farthest(const std::vector<double>& values, std::size_t from, std::size_t to) const;
    // The first index in [from, to) whose value is at least `limit` (> 0); `to` when none is.
    std::size_t firstReaching(const std::vector<double>& values, std::size_t from, std::size_t to, double limit) const;

private:
    void refresh(const std::vector<double>& values, std::size_t i);
    std::size_t node(std::size_t level, std::size_t index) const {
        return level == 0 ? index : m_levels[level - 1][index];
    }
    std::size_t m_size = 0;
    // m_levels[k − 1][j]: the index of the farthest value in [j·2^k, (j + 1)·2^k).
    std::vector<std::vector<std::uint32_t>> m_levels;
};

// One phase of one direction: times ascending, the smoothed value at each time.
struct PhaseSeries {
    std::int64_t phaseId = 0;
    double firstInputTime = 0;  // the timestamp of the phase's first point as given
    std::vector<double> times;
    std::vector<double> values;
    BlockPeaks peaks;  // over values; see append and setValue

    void append(double time, double value) {
        times.push_back(time);
        values.push_back(value);
        peaks.appended(values);
    }
    void setValue(std::size_t i, double value) {
        values[i] = value;
        peaks.rewritten(values, i);
    }
};

// One direction's phases in drawing order (by their first point's time).
struct DirectionSeries {
    std::vector<PhaseSeries> phases;
    bool empty() const { return phases.empty(); }
};

// A run's chart points, smoothed once per phase and split by direction, ready to be
// drawn as often as needed. Writes are the points whose operation is "write"; reads
// are all others.
struct ChartSeries {
    DirectionSeries writes;
    DirectionSeries reads;
    double peak = 0;  // largest smoothed value of either direction; 0 when empty
    std::size_t pointCount = 0;
    // Counts the changes of a series that a LiveSeries keeps up to date in place.
    std::uint64_t revision = 0;

    // From raw points in any order (smooths each phase).
    static ChartSeries fromPoints(const std::vector<TestData>& points);
    // From points already smoothed per phase and sorted by time (the live graph's cache).
    static ChartSeries fromSmoothed(const std::vector<TestData>& smoothed);
    const DirectionSeries& direction(bool writes) const { return writes ? this->writes : reads; }
};

// The live run's ChartSeries kept in step with the smoothing cache: an update costs the
// points added since the last one (and the few rows the cache rewrote), not the run's
// length. Main thread: the series changes in place at each update, its revision with it;
// a series that starts over is a new object.
class LiveSeries {
public:
    // Follows `cache`; true when the series changed.
    bool update(const SmoothedSeriesCache& cache);
    const std::shared_ptr<ChartSeries>& series() const { return m_series; }

private:
    void append(const TestData& point);

    struct Place {
        bool write;
        std::size_t phase;
        std::size_t index;
    };
    std::shared_ptr<ChartSeries> m_series = std::make_shared<ChartSeries>();
    bool m_following = false;
    std::uint64_t m_epoch = 0;
    std::size_t m_rows = 0;      // rows of the cache taken
    std::size_t m_rewrites = 0;  // rewritten rows of the cache taken
    std::vector<Place> m_places;  // where each row of the cache went
    std::map<std::pair<bool, std::int64_t>, std::size_t> m_phases;
};

using Polyline = std::vector<QPointF>;

struct ChartLine {
    // Each closed area in drawing order; or, when closed is false, the one open line
    // along the centre line that a direction without points draws.
    std::vector<Polyline> subpaths;
    bool closed = true;
};

// The x range of the plot (logical pixels) a caller draws, as a strip of a wide plot
// painted on its own does. Points of pixel columns wholly outside it may be left out;
// within it the lines are the ones the whole plot has, to the last point.
struct DrawnRange {
    double left = -std::numeric_limits<double>::infinity();
    double right = std::numeric_limits<double>::infinity();
    // Less than the whole line.
    bool bounded() const {
        return left > -std::numeric_limits<double>::infinity() || right < std::numeric_limits<double>::infinity();
    }
};

// The areas of one direction over the time window. Where several points fall into one
// pixel column, the one farthest from the centre line stands for them, so the cost of
// drawing follows the plot's width, not the run's length.
ChartLine testChartLine(const DirectionSeries& series, const TimeAxis& time, const ValueAxis& value, bool upward,
                        DrawnRange drawn = {});

// The traffic polyline: samples strictly after the window's start, outbound upward
// or inbound downward; newer samples sit on the right edge. Empty when nothing is
// left; a single point when one sample is left.
Polyline networkTrafficLine(std::span<const Corvidlink::NetworkTrafficSample> samples, const TimeAxis& time,
                            const ValueAxis& value, bool outbound);

// Appends points given in time order, at most four per pixel column: the column's
// first, highest, lowest and last, in the order they came. A line through them covers
// the pixels a line through all of them would.
class ColumnReducer {
public:
    explicit ColumnReducer(Polyline& out) : m_out(out) {}
    void add(QPointF point);
    void finish();

private:
    struct Kept {
        QPointF point;
        std::size_t order = 0;  // within the open column
    };
    Polyline& m_out;
    long long m_column = 0;
    bool m_open = false;
    std::size_t m_count = 0;
    Kept m_first, m_top, m_bottom, m_last;
};

}  // namespace ChartLines
