#pragma once

#include "core/WallClock.h"
#include "engine/CyclePlan.h"
#include "engine/RunRecord.h"
#include "engine/RunRequest.h"
#include "engine/TestResults.h"

#include <QString>

#include <cstdint>
#include <vector>

// How a run ended.
struct RunOutcome {
    enum class Kind { finished, stopped, failed };
    Kind kind = Kind::finished;
    bool stalled = false;  // stopped for lack of throughput rather than by hand
    QString error;         // why it failed
};

// What a run's result is made of, as it stands when the run ends.
struct RunSummary {
    RunRequest request;
    std::uint64_t targetBytes = 0;    // per phase, in whole chunks
    std::uint64_t bytesPerCycle = 0;  // as asked for
    RunTotals totals;
    std::vector<CycleResult> cycles;
    PhaseSwitches switches;  // as they stand at the end
    std::int64_t currentCycle = 0;
    std::int64_t totalCycles = 0;
    QString interfaceInfo;  // no detail when empty
    bool cacheBypassRefused = false;
};

// MB/s (1 MB = 1048576 bytes); 0 unless the time is above 0.
double throughputMBps(std::uint64_t bytes, double seconds);

// The run's result: speeds and byte totals in "metrics", options, paths, totals and
// how the run ended in "details", the cycles as recorded.
PerformanceTestResult assembleRunResult(const RunSummary& summary, const RunOutcome& outcome, WallTime now);
