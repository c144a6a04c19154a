#include "views/graphs/chart/ChartLines.h"

#include "testrun/ChartSmoothing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <map>

namespace ChartLines {

bool TimeAxis::usable() const {
    return std::isfinite(timeWindow) && timeWindow > 0 && std::isfinite(width) && width >= 0 &&
           std::isfinite(referenceTime);
}

bool ValueAxis::usable() const { return std::isfinite(maxY) && maxY > 0 && std::isfinite(halfHeight); }

namespace {

// How far a value reaches from the centre line, before scaling; NaN and values below
// zero reach nowhere.
inline double reach(double value) { return value > 0 ? value : 0; }

}  // namespace

void BlockPeaks::appended(const std::vector<double>& values) {
    m_size = values.size();
    refresh(values, m_size - 1);
}

void BlockPeaks::rewritten(const std::vector<double>& values, std::size_t i) {
    if (i < m_size) refresh(values, i);
}

void BlockPeaks::refresh(const std::vector<double>& values, std::size_t i) {
    // Bottom up: each level's block that holds i takes the farther of its two halves.
    std::size_t below = m_size;  // the number of entries one level down
    for (std::size_t level = 1; below > 1; ++level) {
        if (m_levels.size() < level) m_levels.emplace_back();
        std::vector<std::uint32_t>& entries = m_levels[level - 1];
        const std::size_t j = i >> level;
        std::size_t best = node(level - 1, 2 * j);
        if (2 * j + 1 < below) {
            const std::size_t right = node(level - 1, 2 * j + 1);
            if (reach(values[right]) > reach(values[best])) best = right;
        }
        if (j == entries.size()) entries.push_back(static_cast<std::uint32_t>(best));
        else entries[j] = static_cast<std::uint32_t>(best);
        below = (below + 1) / 2;
    }
}

namespace {

// The whole blocks that tile [from, to), left to right, as (level, index) pairs.
template <typename Visit>
void visitBlocks(std::size_t from, std::size_t to, Visit&& visit) {
    // The right-hand blocks come bottom up, one per level at most: kept to visit last.
    std::size_t rightIndex[64];
    std::uint64_t rightLevels = 0;
    for (std::size_t level = 0; from < to; ++level, from >>= 1, to >>= 1) {
        if (from & 1) {
            if (!visit(level, from)) return;
            ++from;
        }
        if (to & 1) {
            rightIndex[level] = --to;
            rightLevels |= std::uint64_t{1} << level;
        }
    }
    for (std::size_t level = 64; rightLevels != 0;) {
        level = 63 - static_cast<std::size_t>(std::countl_zero(rightLevels));
        rightLevels &= ~(std::uint64_t{1} << level);
        if (!visit(level, rightIndex[level])) return;
    }
}

}  // namespace

std::size_t BlockPeaks::farthest(const std::vector<double>& values, std::size_t from, std::size_t to) const {
    std::size_t best = from;
    double bestReach = -1;
    visitBlocks(from, to, [&](std::size_t level, std::size_t index) {
        const std::size_t candidate = node(level, index);
        if (reach(values[candidate]) > bestReach) {
            best = candidate;
            bestReach = reach(values[candidate]);
        }
        return true;
    });
    return best;
}

std::size_t BlockPeaks::firstReaching(const std::vector<double>& values, std::size_t from, std::size_t to,
                                      double limit) const {
    std::size_t found = to;
    visitBlocks(from, to, [&](std::size_t level, std::size_t index) {
        if (!(reach(values[node(level, index)]) >= limit)) return true;
        // The first half that reaches the limit, down to a single value.
        for (; level > 0; --level) index = reach(values[node(level - 1, 2 * index)]) >= limit ? 2 * index : 2 * index + 1;
        found = index;
        return false;
    });
    return found;
}

namespace {

bool isWrite(const TestData& point) { return point.operation == QLatin1String("write"); }

using PhaseIndex = std::map<std::pair<bool, std::int64_t>, std::size_t>;

// The point's phase in its direction, opened at the phase's first point; returns its place.
std::size_t phaseOf(ChartSeries& out, PhaseIndex& index, const TestData& point) {
    const bool write = isWrite(point);
    DirectionSeries& direction = write ? out.writes : out.reads;
    auto [it, added] = index.try_emplace({write, point.phaseId}, direction.phases.size());
    if (added) {
        PhaseSeries phase;
        phase.phaseId = point.phaseId;
        phase.firstInputTime = secondsSince1970(point.timestamp);
        direction.phases.push_back(std::move(phase));
    }
    return it->second;
}

// Groups keep their first point's position; phases ordered by that point's time.
void orderPhases(DirectionSeries& series) {
    std::stable_sort(series.phases.begin(), series.phases.end(),
                     [](const PhaseSeries& a, const PhaseSeries& b) { return a.firstInputTime < b.firstInputTime; });
}

void collect(ChartSeries& out, const std::vector<TestData>& smoothed, bool alreadyPhaseOrdered) {
    PhaseIndex index;
    for (const TestData& point : smoothed) {
        PhaseSeries& phase = (isWrite(point) ? out.writes : out.reads).phases[phaseOf(out, index, point)];
        phase.append(secondsSince1970(point.timestamp), point.throughput);
        if (point.throughput > out.peak) out.peak = point.throughput;
    }
    out.pointCount = smoothed.size();
    if (!alreadyPhaseOrdered) {
        orderPhases(out.writes);
        orderPhases(out.reads);
    }
}

}  // namespace

ChartSeries ChartSeries::fromSmoothed(const std::vector<TestData>& smoothed) {
    ChartSeries out;
    collect(out, smoothed, true);
    return out;
}

ChartSeries ChartSeries::fromPoints(const std::vector<TestData>& points) {
    // Group by direction and phase in input order, remembering each group's first time.
    std::map<std::pair<bool, std::int64_t>, std::size_t> index;
    std::vector<std::vector<TestData>> groups;
    std::vector<std::pair<bool, double>> firsts;
    for (const TestData& point : points) {
        auto [it, added] = index.try_emplace({isWrite(point), point.phaseId}, groups.size());
        if (added) {
            groups.emplace_back();
            firsts.emplace_back(isWrite(point), secondsSince1970(point.timestamp));
        }
        groups[it->second].push_back(point);
    }
    ChartSeries out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<TestData>& group = groups[g];
        std::stable_sort(group.begin(), group.end(),
                         [](const TestData& a, const TestData& b) { return a.timestamp < b.timestamp; });
        const std::vector<TestData> smoothed = smoothedSeries(group);
        PhaseSeries phase;
        phase.phaseId = group.front().phaseId;
        phase.firstInputTime = firsts[g].second;
        phase.times.reserve(smoothed.size());
        phase.values.reserve(smoothed.size());
        for (const TestData& point : smoothed) {
            phase.append(secondsSince1970(point.timestamp), point.throughput);
            out.peak = std::max(out.peak, point.throughput);
        }
        (firsts[g].first ? out.writes : out.reads).phases.push_back(std::move(phase));
    }
    out.pointCount = points.size();
    orderPhases(out.writes);
    orderPhases(out.reads);
    return out;
}

bool LiveSeries::update(const SmoothedSeriesCache& cache) {
    const std::vector<TestData>& rows = cache.series();
    const bool startOver =
        !m_following || cache.epoch() != m_epoch || rows.size() < m_rows || cache.rewrittenRows().size() < m_rewrites;
    if (startOver) {
        // Started over: the readers of the old series keep theirs.
        const std::uint64_t revision = m_series->revision + 1;
        m_series = std::make_shared<ChartSeries>();
        m_series->revision = revision;
        m_following = true;
        m_epoch = cache.epoch();
        m_rows = m_rewrites = 0;
        m_places.clear();
        m_phases.clear();
    }
    const bool added = rows.size() > m_rows;
    const bool rewritten = cache.rewrittenRows().size() > m_rewrites;
    for (; m_rows < rows.size(); ++m_rows) append(rows[m_rows]);
    for (; m_rewrites < cache.rewrittenRows().size(); ++m_rewrites) {
        const std::size_t row = cache.rewrittenRows()[m_rewrites];
        if (row >= m_places.size()) continue;
        const Place& place = m_places[row];
        const double value = rows[row].throughput;
        (place.write ? m_series->writes : m_series->reads).phases[place.phase].setValue(place.index, value);
        m_series->peak = std::max(m_series->peak, value);
    }
    if (!startOver && !added && !rewritten) return false;
    ++m_series->revision;
    return true;
}

void LiveSeries::append(const TestData& point) {
    const bool write = isWrite(point);
    const std::size_t place = phaseOf(*m_series, m_phases, point);
    PhaseSeries& phase = (write ? m_series->writes : m_series->reads).phases[place];
    m_places.push_back({write, place, phase.times.size()});
    phase.append(secondsSince1970(point.timestamp), point.throughput);
    m_series->peak = std::max(m_series->peak, point.throughput);
    ++m_series->pointCount;
}

namespace {

// The pixel column of an x already limited to the plot (or of any finite x).
inline long long columnOf(double x) {
    const double fx = std::floor(x);
    return fx > 1e15 ? 1000000000000000LL : fx < -1e15 ? -1000000000000000LL : static_cast<long long>(fx);
}

}  // namespace

void ColumnReducer::add(QPointF p) {
    const long long column = columnOf(p.x());
    if (m_open && column == m_column) {
        const Kept kept{p, m_count++};
        // Of equals, the first stands for them.
        if (p.y() < m_top.point.y()) m_top = kept;
        if (p.y() > m_bottom.point.y()) m_bottom = kept;
        m_last = kept;
        return;
    }
    finish();
    m_open = true;
    m_column = column;
    m_count = 1;
    m_first = m_top = m_bottom = m_last = Kept{p, 0};
}

void ColumnReducer::finish() {
    if (!m_open) return;
    m_open = false;
    // A line through every point of a column inks no more than one from its first to
    // its extremes and on to its last, taken in time order; sub-pixel zigzags cost the
    // rasterizer a hundred times more than they show.
    Kept kept[] = {m_first, m_top, m_bottom, m_last};
    std::sort(std::begin(kept), std::end(kept), [](const Kept& a, const Kept& b) { return a.order < b.order; });
    for (std::size_t i = 0; i < std::size(kept); ++i)
        if (i == 0 || kept[i].order != kept[i - 1].order) m_out.push_back(kept[i].point);
}

namespace {

// One point per pixel column, the farthest from the centre line, over the points
// [from, to) of one phase: this runs at every repaint. A column's points are found by
// a galloping search on the times and its farthest point by the phase's block peaks,
// so a column costs the logarithm of the points it covers, not their number. Only a
// column's winner is placed.
void reduceColumns(const PhaseSeries& phase, std::size_t from, std::size_t to, const TimeAxis& time,
                   const ValueAxis& value, bool upward, Polyline& out) {
    const double* times = phase.times.data();
    const std::vector<double>& values = phase.values;
    const double w = time.width, maxY = value.maxY;
    const bool indexed = phase.peaks.covers(values);
    // x is limited to [0, w] here, so truncation is the floor (and no library call).
    const auto columnAt = [&](std::size_t i) { return static_cast<long long>(std::min(std::clamp(time.x(times[i]), 0.0, w), 1e15)); };
    // Points compare by their scaled distance from the centre line, which stops at full
    // scale: of several points beyond it, the first stands for the column.
    const auto distance = [&](std::size_t i) { return value.fraction(values[i]); };
    std::size_t run = 1;  // the last column's count of points: the next one likely has as many
    for (std::size_t i = from; i < to;) {
        const long long column = columnAt(i);
        // The column's end lies in (inside, outside]: first tried at the last column's
        // count, then found by doubling the step and bisecting.
        std::size_t inside = i, outside = std::min(i + run, to);
        if (outside < to && columnAt(outside) == column) {
            inside = outside;
            std::size_t step = run;
            for (; inside + step < to && columnAt(inside + step) == column; step *= 2) inside += step;
            outside = std::min(inside + step, to);
        } else if (outside - 1 > inside && columnAt(outside - 1) == column) {
            inside = outside - 1;
        }
        while (outside - inside > 1) {
            const std::size_t middle = inside + (outside - inside) / 2;
            (columnAt(middle) == column ? inside : outside) = middle;
        }
        const std::size_t end = outside;
        run = end - i;
        std::size_t best = i;
        if (indexed && end - i > 8) {
            best = phase.peaks.farthest(values, i, end);
            if (distance(best) >= 1) best = std::min(best, phase.peaks.firstReaching(values, i, end, maxY));
        } else {
            double bestDistance = -1;
            for (std::size_t k = i; k < end; ++k) {
                const double d = distance(k);
                if (d > bestDistance) {
                    best = k;
                    bestDistance = d;
                }
            }
        }
        out.emplace_back(std::clamp(time.x(times[best]), 0.0, w), value.y(values[best], upward));
        i = end;
    }
}

// Narrows [begin, end) to the points of the pixel columns `drawn` reaches, and of the
// column on either side of it: the segments into the range stay the ones the whole
// line has. A column is taken whole, so its farthest point is the same.
void narrowToDrawn(const TimeAxis& time, DrawnRange drawn, std::vector<double>::const_iterator& begin,
                   std::vector<double>::const_iterator& end) {
    if (!drawn.bounded()) return;
    const double w = time.width;
    const auto column = [&](double ti) { return static_cast<long long>(std::min(std::clamp(time.x(ti), 0.0, w), 1e15)); };
    auto from = std::partition_point(begin, end, [&](double ti) { return time.x(ti) < drawn.left; });
    if (from != begin) {
        const long long before = column(*(from - 1));
        from = std::partition_point(begin, from, [&](double ti) { return column(ti) < before; });
    }
    auto to = std::partition_point(from, end, [&](double ti) { return time.x(ti) <= drawn.right; });
    if (to != end) {
        const long long after = column(*to);
        to = std::partition_point(to, end, [&](double ti) { return column(ti) <= after; });
    }
    begin = from;
    end = to;
}

}  // namespace

ChartLine testChartLine(const DirectionSeries& series, const TimeAxis& time, const ValueAxis& value, bool upward,
                        DrawnRange drawn) {
    ChartLine line;
    const double h = value.halfHeight;
    if (series.empty() || !time.usable() || !value.usable()) {
        line.closed = false;
        const double w = std::isfinite(time.width) ? time.width : 0;
        line.subpaths.push_back({QPointF(0, std::isfinite(h) ? h : 0), QPointF(w, std::isfinite(h) ? h : 0)});
        return line;
    }
    const double w = time.width;
    const double cutoff = time.cutoff();
    // Adds the phase's area when it has points in the window; false when it has none.
    const auto addPhase = [&](const PhaseSeries& phase) {
        const auto& t = phase.times;
        if (t.empty()) return false;
        // A phase wholly inside the window (most of a long run's) needs no search: its
        // first and last times say so, and a search would touch memory the scan does not.
        const bool whole = t.front() >= cutoff && t.back() <= time.referenceTime;
        // First point at or after the cutoff; the phase needs one inside the window.
        const auto firstInside = whole ? t.begin() : std::lower_bound(t.begin(), t.end(), cutoff);
        if (firstInside == t.end() || *firstInside > time.referenceTime) return false;
        std::size_t start = static_cast<std::size_t>(firstInside - t.begin());
        start = start == 0 ? 0 : start - 1;
        // Last point at or before the reference time, then one more when there is one.
        const auto afterReference = whole ? t.end() : std::upper_bound(t.begin(), t.end(), time.referenceTime);
        std::size_t end = static_cast<std::size_t>(afterReference - t.begin());  // index after the last inside
        end = std::min(end, t.size() - 1);

        Polyline outline;
        outline.push_back(QPointF(std::max(time.x(t[start]), 0.0), h));
        // Points left of −10 % of the width are skipped; the scan stops beyond 110 %.
        // Both ends are found by binary search, so a repaint visits only what it shows.
        const double leftLimit = -0.1 * w, rightLimit = 1.1 * w;
        const bool wholeScan = time.x(t.front()) >= leftLimit && time.x(t.back()) <= rightLimit;
        auto scanBegin = wholeScan ? t.begin() : std::partition_point(t.begin(), t.end(), [&](double ti) { return time.x(ti) < leftLimit; });
        auto scanEnd = wholeScan ? t.end() : std::partition_point(scanBegin, t.end(), [&](double ti) { return time.x(ti) <= rightLimit; });
        if (scanBegin == scanEnd) return false;
        narrowToDrawn(time, drawn, scanBegin, scanEnd);
        const std::size_t from = static_cast<std::size_t>(scanBegin - t.begin());
        const std::size_t to = static_cast<std::size_t>(scanEnd - t.begin());
        reduceColumns(phase, from, to, time, value, upward, outline);
        outline.push_back(QPointF(std::min(time.x(t[end]), w), h));
        line.subpaths.push_back(std::move(outline));
        return true;
    };
    const auto& phases = series.phases;
    if (!drawn.bounded()) {
        for (const PhaseSeries& phase : phases) addPhase(phase);
        return line;
    }
    // Only the phases that reach the drawn range, and the one added on either side of
    // them: the centre line joins each area to the next, and that join may cross it.
    std::size_t first = 0;
    while (first < phases.size() && (phases[first].times.empty() || time.x(phases[first].times.back()) < drawn.left)) ++first;
    for (std::size_t i = first; i-- > 0;)
        if (addPhase(phases[i])) break;
    for (std::size_t i = first; i < phases.size(); ++i) {
        const bool beyond = !phases[i].times.empty() && time.x(phases[i].times.front()) > drawn.right;
        if (addPhase(phases[i]) && beyond) break;
    }
    return line;
}

Polyline networkTrafficLine(std::span<const Corvidlink::NetworkTrafficSample> samples, const TimeAxis& time,
                            const ValueAxis& value, bool outbound) {
    Polyline line;
    if (samples.empty() || !time.usable() || !value.usable()) return line;
    const auto byTime = [](const Corvidlink::NetworkTrafficSample& a, const Corvidlink::NetworkTrafficSample& b) {
        return a.timestamp < b.timestamp;
    };
    std::vector<Corvidlink::NetworkTrafficSample> sorted;
    if (!std::is_sorted(samples.begin(), samples.end(), byTime)) {
        sorted.assign(samples.begin(), samples.end());
        std::stable_sort(sorted.begin(), sorted.end(), byTime);
        samples = sorted;
    }
    const double cutoff = time.cutoff();
    const auto first = std::partition_point(samples.begin(), samples.end(),
                                            [&](const Corvidlink::NetworkTrafficSample& s) { return s.timestamp <= cutoff; });
    ColumnReducer reducer(line);
    for (auto it = first; it != samples.end(); ++it) {
        const double position = std::clamp(1 - (time.referenceTime - it->timestamp) / time.timeWindow, 0.0, 1.0);
        const double v = outbound ? it->throughputOut : it->throughputIn;
        reducer.add(QPointF(time.width * position, value.y(v, outbound)));
    }
    reducer.finish();
    return line;
}

}  // namespace ChartLines
