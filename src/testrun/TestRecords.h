#pragma once

#include "core/JsonCodec.h"
#include "core/WallClock.h"
#include "engine/TimelineMarker.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// One point of the throughput chart.
struct TestData {
    QUuid id;
    WallTime timestamp;
    QString operation;  // "write" or "read"
    double throughput = 0;  // MB/s
    double seconds = 0;
    std::int64_t phaseId = 0;

    static TestData fromJson(const JsonReader& in);
};

// The UUID as 36 upper-case hexadecimal characters with dashes.
QString uuidText(const QUuid& id);
// Accepts only the 36-character dashed form (either case).
std::optional<QUuid> uuidFromText(const QString& text);

// JSON: every key written and required; timestamps as seconds since 1970.
Json toJson(const TestData& point);
Json toJson(const TimelineMarker& marker);
TimelineMarker timelineMarkerFromJson(const JsonReader& in);
