#pragma once

// A participant's final result is the engine's result of its run, encoded for the wire
// and for result files as a FinalResultPayload: the byte totals and average speeds from
// the run's metrics, every cycle's phases unchanged, the run's samples, the host that
// ran it and when the record was made. This is the one place the engine's result
// becomes that record.

#include "core/WallClock.h"
#include "engine/TestResults.h"
#include "multiclient/Payloads.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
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

// The finalResult message that carries `payload` in at most `limitBytes`: the result as
// it is, or, when its samples make it longer than that or number more than `mostSamples`
// (what a controller takes), with every `step`-th sample only: a long run's curve at a
// coarser grain instead of no result at all. With no sample left it goes without them;
// nothing when even that does not fit. Throws PayloadEncodeError for a non-finite number.
struct FinalResultMessage {
    QByteArray body;
    std::size_t step = 1;          // 1: every sample went
    std::size_t sentSamples = 0;
    std::size_t totalSamples = 0;  // in the payload given
};
std::optional<FinalResultMessage> finalResultMessage(FinalResultPayload payload, std::size_t limitBytes,
                                                     std::size_t mostSamples = FinalResultPayload::maxStreamSamples);
