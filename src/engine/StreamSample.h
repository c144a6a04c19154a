#pragma once

#include "core/WallClock.h"
#include "engine/AppendOnlyLog.h"

#include <QString>

#include <cstdint>

// One live throughput sample of a run.
struct StreamSample {
    WallTime timestamp;
    QString operation;      // "write" or "read"
    double throughput = 0;  // MB/s since the previous sample
    double seconds = 0;     // time since the run's start plus the finished phases of this operation
    std::int64_t phaseId = 0;
};

using StreamSamples = AppendOnlyLog<StreamSample>::Snapshot;
