/*
 * Smooths throughput per phase with a trailing mean, in a batch form and in an incremental one.
 * Both hold a phase's opening points until its first positive value, set the window from the zeros
 * held, and then give the held points the first mean. The batch functions split the input by
 * phase, smooth each group and merge by time, recording the window in a global. The cache applies
 * the same steps as points arrive, so a change to the rule must be made in both smoothTestData()
 * and SmoothedSeriesCache::append().
 */
#include "testrun/ChartSmoothing.h"

#include <algorithm>
#include <cmath>
#include <map>

std::int64_t currentSmoothingWindow = 1;

namespace {

// Mean of values[max(i - window + 1, 0) ... i], summed in index order so that the
// point-by-point cache reproduces it bit for bit.
template <typename Value>
double trailingMean(const std::vector<Value>& values, std::size_t i, std::int64_t window,
                    double (*throughputOf)(const Value&)) {
    // The comparison keeps the unsigned subtraction from wrapping near the start: with window 3, i
    // = 1 averages indices 0 to 1 and i = 3 averages 1 to 3. The window must be at least 1, which
    // holds because callers start at 1 and never shrink it.
    const std::size_t first = i + 1 >= static_cast<std::size_t>(window) ? i + 1 - static_cast<std::size_t>(window) : 0;
    double sum = 0;
    for (std::size_t j = first; j <= i; ++j) sum += throughputOf(values[j]);
    return sum / static_cast<double>(i - first + 1);
}

double pointThroughput(const TestData& point) { return point.throughput; }
double plainValue(const double& value) { return value; }

TestData withThroughput(const TestData& point, double throughput) {
    // The smoothed copy gets a fresh id, so batch results cannot be matched to their input by id;
    // the cache keeps the input ids.
    return TestData{QUuid::createUuid(), point.timestamp, point.operation, throughput, point.seconds, point.phaseId};
}

void sortByTime(std::vector<TestData>& points) {
    // A stable sort keeps points with equal timestamps in the order they came.
    std::stable_sort(points.begin(), points.end(),
                     [](const TestData& a, const TestData& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

std::vector<TestData> smoothTestData(const std::vector<TestData>& points) {
    std::vector<TestData> result;
    result.reserve(points.size());
    std::vector<std::size_t> held;
    bool started = false;
    std::int64_t window = 1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const TestData& point = points[i];
        if (point.throughput > 0) {
            if (!held.empty()) {
                // Only exact zeros widen the window; a negative value is held but not counted.
                // Nothing is held once the phase has started, so zeros later in the phase leave
                // the window alone.
                const auto zeros = std::count_if(held.begin(), held.end(),
                                                 [&](std::size_t h) { return points[h].throughput == 0; });
                if (zeros != 0) window = std::max<std::int64_t>(window, zeros + 1);
            }
            started = true;
        }
        currentSmoothingWindow = window;
        const double mean = trailingMean(points, i, window, &pointThroughput);
        if (!started) {
            held.push_back(i);
            continue;
        }
        // For 0, 0, 30, 60 the third point sets the window to 3 and the mean to 10, which the two
        // held zeros take as well. The fourth averages 0, 30 and 60, so the result is 10, 10, 10,
        // 30.
        for (std::size_t h : held) result.push_back(withThroughput(points[h], mean));
        held.clear();
        result.push_back(withThroughput(point, mean));
    }
    if (!held.empty()) return points;  // nothing positive: the phase is drawn as it came
    return result;
}

std::vector<TestData> smoothedSeries(const std::vector<TestData>& points, std::optional<std::int64_t> phaseId) {
    std::vector<TestData> kept;
    if (phaseId) {
        std::copy_if(points.begin(), points.end(), std::back_inserter(kept),
                     [&](const TestData& p) { return p.phaseId == *phaseId; });
    } else {
        kept = points;
    }
    sortByTime(kept);
    // This early return leaves currentSmoothingWindow as it was.
    if (kept.size() < 2) return kept;

    std::map<std::int64_t, std::vector<TestData>> groups;
    for (const TestData& point : kept) groups[point.phaseId].push_back(point);
    std::vector<TestData> result;
    result.reserve(kept.size());
    // The map runs in ascending phase id, so the highest phase is smoothed last and its window is
    // the one left in currentSmoothingWindow.
    for (const auto& [phase, group] : groups) {
        std::vector<TestData> smoothed = smoothTestData(group);
        result.insert(result.end(), std::make_move_iterator(smoothed.begin()), std::make_move_iterator(smoothed.end()));
    }
    sortByTime(result);
    return result;
}

double latestPhaseThroughput(const std::vector<TestData>& points, const QString& operation) {
    std::vector<TestData> ofOperation;
    for (const TestData& point : points)
        if (point.operation == operation) ofOperation.push_back(point);
    if (ofOperation.empty()) return 0;
    // The latest phase is the one with the highest id, whatever the order or timestamps of the
    // points.
    const std::int64_t latest =
        std::max_element(ofOperation.begin(), ofOperation.end(), [](const TestData& a, const TestData& b) {
            return a.phaseId < b.phaseId;
        })->phaseId;
    std::vector<TestData> phase;
    for (const TestData& point : ofOperation)
        if (point.phaseId == latest) phase.push_back(point);
    const std::vector<TestData> smoothed = smoothedSeries(phase);
    return smoothed.empty() ? 0 : smoothed.back().throughput;
}

// ---- SmoothedSeriesCache ----

void SmoothedSeriesCache::clear() {
    m_series.clear();
    m_phases.clear();
    m_peak = 0;
    m_consumed = 0;
    m_firstId = m_lastId = QUuid();
    m_extendable = true;
    ++m_epoch;
    m_rewritten.clear();
}

void SmoothedSeriesCache::update(const std::vector<TestData>& points) {
    // The input counts as grown when the first and the last consumed ids are still in place.
    // Points between them are not compared, so consumed points must not be edited in place.
    const bool grew = m_extendable && points.size() >= m_consumed &&
                      (m_consumed == 0 || (points.front().id == m_firstId && points[m_consumed - 1].id == m_lastId));
    bool inOrder = grew;
    // Only an input that grew still holds the last point consumed.
    WallTime previous = grew && m_consumed ? points[m_consumed - 1].timestamp : WallTime::min();
    for (std::size_t i = m_consumed; inOrder && i < points.size(); ++i) {
        // Equal timestamps are in order; a single step back in time sends the whole list to
        // rebuild().
        inOrder = points[i].timestamp >= previous;
        previous = points[i].timestamp;
    }
    if (!inOrder) {
        rebuild(points);
        return;
    }
    for (std::size_t i = m_consumed; i < points.size(); ++i) append(points[i]);
    m_consumed = points.size();
    if (!points.empty()) {
        m_firstId = points.front().id;
        m_lastId = points.back().id;
    }
}

void SmoothedSeriesCache::rebuild(const std::vector<TestData>& points) {
    // Clearing also raises the epoch, which tells followers that their row numbers no longer hold.
    clear();
    std::vector<TestData> sorted = points;
    sortByTime(sorted);
    for (const TestData& point : sorted) append(point);
    // The cached order is no longer the caller's: the next update starts over.
    m_extendable = false;
}

void SmoothedSeriesCache::append(const TestData& point) {
    auto it = std::find_if(m_phases.begin(), m_phases.end(), [&](const Phase& p) { return p.id == point.phaseId; });
    if (it == m_phases.end()) {
        m_phases.push_back(Phase{point.phaseId, point.operation, {}, {}, 1, 0, false});
        it = std::prev(m_phases.end());
    }
    Phase& phase = *it;
    const std::size_t index = phase.input.size();
    // The raw value is kept apart because the row in m_series is overwritten with a mean, and
    // later means must be taken from raw values.
    phase.input.push_back(point.throughput);
    // Phases can interleave in m_series, so each one remembers where its own rows are.
    phase.rows.push_back(m_series.size());
    m_series.push_back(point);

    const bool startsNow = !phase.started && point.throughput > 0;
    if (startsNow) {
        if (phase.heldZeros != 0) phase.window = std::max(phase.window, phase.heldZeros + 1);
        phase.started = true;
    } else if (!phase.started) {
        if (point.throughput == 0) ++phase.heldZeros;
        // Held until the phase's first positive point; drawn as it came if none arrives.
        if (m_series.back().throughput > m_peak) m_peak = m_series.back().throughput;
        return;
    }
    const double mean = trailingMean(phase.input, index, phase.window, &plainValue);
    if (startsNow) {
        for (std::size_t row : phase.rows) m_series[row].throughput = mean;
        // The newest row is left out: it was added in this same call and has had no earlier value
        // to correct.
        m_rewritten.insert(m_rewritten.end(), phase.rows.begin(), std::prev(phase.rows.end()));
    }
    m_series.back().throughput = mean;
    // Checking one mean is enough, since the rows rewritten above carry the same value.
    if (mean > m_peak) m_peak = mean;
}

double SmoothedSeriesCache::latestThroughput(const QString& operation) const {
    const Phase* latest = nullptr;
    for (const Phase& phase : m_phases)
        if (phase.operation == operation && (!latest || phase.id > latest->id)) latest = &phase;
    if (!latest || latest->rows.empty()) return 0;
    return m_series[latest->rows.back()].throughput;
}

std::int64_t SmoothedSeriesCache::window() const {
    // With fewer than two points smoothedSeries() does not touch the global, so its present value
    // is the answer.
    if (m_series.size() < 2) return currentSmoothingWindow;
    const Phase* highest = nullptr;
    for (const Phase& phase : m_phases)
        if (!highest || phase.id > highest->id) highest = &phase;
    return highest ? highest->window : 1;
}
