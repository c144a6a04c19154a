#pragma once

#include "engine/StreamSample.h"
#include "engine/TimelineMarker.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

// One live report of a run: the status line, how far the current phase is, and the
// run's samples and markers so far (snapshots: cheap to copy however long the run).
struct RunProgress {
    QString status;        // "Cycle 2/5 Read - 50%", or "Completing write phase..."
    double fraction = 0;   // bytes done / the phase's target; not clamped to 1
    StreamSamples samples;
    TimelineMarkers markers;
    QString operation;     // "write" or "read"
    std::int64_t cycle = 0;
    std::int64_t phaseId = 0;
};

Q_DECLARE_METATYPE(RunProgress)
