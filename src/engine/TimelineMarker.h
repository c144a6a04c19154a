#pragma once

#include "core/WallClock.h"
#include "engine/AppendOnlyLog.h"

#include <QString>
#include <QUuid>

// The colour a marker is drawn in; the views map these to real colours.
enum class MarkerColor { warm, cool, red, gray };

// One event on a test's timeline. The engine makes them while it runs; the view
// model and the saved result file carry them on.
struct TimelineMarker {
    QUuid id;
    WallTime timestamp;
    QString message;
    QString type;  // "write", "read", "error" or another kind

    MarkerColor color() const;
};

using TimelineMarkers = AppendOnlyLog<TimelineMarker>::Snapshot;
