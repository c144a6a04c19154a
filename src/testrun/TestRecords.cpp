/*
 * Converts chart points and timeline markers to and from JSON. Both record types share one path:
 * UUIDs pass through uuidText and uuidFromText, and times become seconds since 1970 as doubles.
 * The readers take the same keys that the toJson overloads write.
 */
#include "testrun/TestRecords.h"

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromText(const QString& text) {
    // QUuid::fromString also takes the form in braces, which is 38 characters long; the length
    // test refuses it.
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString reports unreadable text by returning the null UUID, which is also the correct
    // reading of the all-zero text. Comparing the text tells the two apart: 36 letters "z" give
    // none, 36 characters of zeros and dashes give the null UUID.
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

namespace {

QUuid readUuid(const JsonReader& in) {
    const auto id = uuidFromText(QString::fromStdString(in.as<std::string>()));
    // The dereference below depends on fail() not returning.
    if (!id) in.fail("not a UUID");
    return *id;
}

QString readText(const JsonReader& in, std::string_view key) { return QString::fromStdString(in.required<std::string>(key)); }

}  // namespace

TestData TestData::fromJson(const JsonReader& in) {
    TestData point;
    point.id = readUuid(in.field("id"));
    point.timestamp = fromSecondsSince1970(in.required<double>("timestamp"));
    point.operation = readText(in, "operation");
    point.throughput = in.required<double>("throughput");
    point.seconds = in.required<double>("seconds");
    point.phaseId = in.required<std::int64_t>("phaseId");
    return point;
}

TimelineMarker timelineMarkerFromJson(const JsonReader& in) {
    TimelineMarker marker;
    marker.id = readUuid(in.field("id"));
    marker.timestamp = fromSecondsSince1970(in.required<double>("timestamp"));
    marker.message = readText(in, "message");
    marker.type = readText(in, "type");
    return marker;
}

Json toJson(const TestData& point) {
    return Json{{"id", uuidText(point.id).toStdString()},
                {"timestamp", secondsSince1970(point.timestamp)},
                {"operation", point.operation.toStdString()},
                {"throughput", point.throughput},
                {"seconds", point.seconds},
                {"phaseId", point.phaseId}};
}

Json toJson(const TimelineMarker& marker) {
    return Json{{"id", uuidText(marker.id).toStdString()},
                {"timestamp", secondsSince1970(marker.timestamp)},
                {"message", marker.message.toStdString()},
                {"type", marker.type.toStdString()}};
}
