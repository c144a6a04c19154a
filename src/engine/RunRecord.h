#pragma once

#include "core/WallClock.h"
#include "engine/PhaseDirection.h"
#include "engine/TestResults.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The sums over a run's finished phases that its speeds and details come from.
struct RunTotals {
    std::uint64_t readTotalBytes = 0;
    std::uint64_t writeTotalBytes = 0;
    double readTotalDuration = 0;
    double writeTotalDuration = 0;
    double cumulativeReadTime = 0;   // what live samples of reads add to their time
    double cumulativeWriteTime = 0;  // the same for writes
    std::optional<WallTime> lastReadEndTime;
    std::optional<WallTime> lastWriteEndTime;
};

// What a run has measured so far: each finished phase in its cycle's result, and the
// totals. Not synchronised; the run's state guards it.
class RunRecord {
public:
    // Stores the phase in its cycle (replacing one of the same cycle and direction) and
    // adds it to the totals. Returns how many phases are stored.
    std::size_t record(PhaseDirection direction, std::int64_t cycle, const PhaseResult& phase, WallTime end);

    // One entry per cycle that has a phase, in ascending cycle number.
    std::vector<CycleResult> cycleResults() const;
    const RunTotals& totals() const { return m_totals; }

private:
    std::map<std::int64_t, CycleResult> m_cycles;
    RunTotals m_totals;
};
