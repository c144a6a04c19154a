#pragma once

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>

// One point of the throughput chart. `timestamp` is seconds since 1970-01-01 UTC.
struct TestData {
    QUuid id;
    double timestamp = 0;
    QString operation;  // "write" or "read"
    double throughput = 0;  // MB/s
    double seconds = 0;
    std::int64_t phaseId = 0;
};

// The colour a marker is drawn in; the views map these to real colours.
enum class MarkerColor { warm, cool, red, gray };

// One event on a test's timeline. `timestamp` is seconds since 1970-01-01 UTC.
struct TimelineMarker {
    QUuid id;
    double timestamp = 0;
    QString message;
    QString type;  // "write", "read", "error" or another kind

    MarkerColor color() const;
};

// The UUID as 36 upper-case hexadecimal characters with dashes.
QString uuidText(const QUuid& id);
// Accepts only the 36-character dashed form (either case).
std::optional<QUuid> uuidFromText(const QString& text);

void to_json(nlohmann::json& j, const TestData& value);
void from_json(const nlohmann::json& j, TestData& value);
void to_json(nlohmann::json& j, const TimelineMarker& value);
void from_json(const nlohmann::json& j, TimelineMarker& value);
