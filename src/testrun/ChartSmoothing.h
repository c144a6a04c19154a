#pragma once

#include "testrun/TestRecords.h"

#include <cstdint>
#include <optional>
#include <vector>

// The chart draws a trailing mean per phase whose window grows with the number of
// zero samples a phase starts with (a phase that opens slowly on a network share
// would otherwise draw a spike down to zero).

// Window size of the latest smoothing, shown by the graph's developer badge.
// Main thread only.
extern std::int64_t currentSmoothingWindow;

// One phase's points in time order; same length out.
std::vector<TestData> smoothTestData(const std::vector<TestData>& points);

// All phases (or only `phaseId`), smoothed per phase and returned in time order.
std::vector<TestData> smoothedSeries(const std::vector<TestData>& points, std::optional<std::int64_t> phaseId = {});

// The value a live gauge shows for `operation`: the last smoothed point of its latest phase.
double latestPhaseThroughput(const std::vector<TestData>& points, const QString& operation);

// The smoothed series of a chart that only grows at its end (the live run), kept up
// to date point by point: an update costs only the new points, a read costs nothing.
// Its values equal smoothedSeries() of the same points; a change other than new
// points at the end smooths the whole list again once.
class SmoothedSeriesCache {
public:
    void update(const std::vector<TestData>& points);
    void clear();

    // Smoothed points in time order (ids of the input points).
    const std::vector<TestData>& series() const { return m_series; }
    // Largest smoothed throughput; 0 when empty.
    double peak() const { return m_peak; }
    // latestPhaseThroughput() of the same points.
    double latestThroughput(const QString& operation) const;
    // The window smoothedSeries() would leave in currentSmoothingWindow (1 with fewer than two points).
    std::int64_t window() const;
    // Changes whenever the series starts over (cleared, or smoothed whole again); until
    // then rows are only added at the end, and series() rows keep their place.
    std::uint64_t epoch() const { return m_epoch; }
    // Rows whose value changed after they were added, oldest change first, since the
    // series last started over: the opening zeros of a phase take the phase's mean
    // once its first positive point arrives. A follower that has seen the first k
    // entries needs only the rest.
    const std::vector<std::size_t>& rewrittenRows() const { return m_rewritten; }

private:
    struct Phase {
        std::int64_t id = 0;
        QString operation;
        std::vector<double> input;
        std::vector<std::size_t> rows;
        std::int64_t window = 1;
        std::int64_t heldZeros = 0;
        bool started = false;
    };
    void append(const TestData& point);
    void rebuild(const std::vector<TestData>& points);

    std::vector<TestData> m_series;
    std::vector<Phase> m_phases;  // a run has few phases: a linear search is cheapest
    double m_peak = 0;
    // What the last update consumed, to recognise an input that only grew.
    std::size_t m_consumed = 0;
    QUuid m_firstId, m_lastId;
    bool m_extendable = true;
    std::uint64_t m_epoch = 0;
    std::vector<std::size_t> m_rewritten;
};
