#pragma once

// A participant's final result is the engine's result of its run, encoded for the wire
// and for result files as a FinalResultPayload: the byte totals and average speeds from
// the run's metrics, every cycle's phases unchanged, the run's samples, the host that
// ran it and when the record was made. This is the one place the engine's result
// becomes that record.

#include "core/WallClock.h"
#include "engine/TestResults.h"
#include "multiclient/Payloads.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

struct FinalResultOfRun {
    FinalResultPayload payload;
    // Numbers that were not finite went out as 0 (JSON cannot carry them).
    bool replacedNonFinite = false;
    // Byte-total metrics that held no whole non-negative count and went out as 0.
    std::vector<std::string> unusableByteTotals;
};

FinalResultOfRun finalResultOfRun(const PerformanceTestResult& run,
                                  const std::optional<std::vector<StreamResultEntry>>& samples,
                                  const QString& hostname, WallTime madeAt);
