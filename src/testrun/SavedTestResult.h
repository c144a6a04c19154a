#pragma once

#include "core/JsonCodec.h"
#include "core/WallClock.h"
#include "engine/TestResults.h"
#include "multiclient/Payloads.h"
#include "testrun/TestConfiguration.h"
#include "testrun/TestRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The record of a saved result file: a finished run with what the screen showed of it.
// Dates are seconds since 1970, except inside each client result (seconds since 2001).
struct SavedTestResult {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    PerformanceTestResult result;
    TestConfiguration testConfig;
    std::vector<StreamResultEntry> streamResults;
    std::vector<TimelineMarker> timelineMarkers;
    double graphHistoryDuration = 60;
    std::optional<WallTime> finalReferenceTime;
    double writeValue = 0;
    double readValue = 0;
    std::optional<double> testRunTime;
    QString testLocation;
    bool isNetworkLocation = false;
    std::optional<QString> networkProtocol;
    std::optional<QString> serverName;
    std::optional<QString> shareName;
    std::optional<QString> networkInterface;
    std::optional<QString> networkSpeed;
    std::optional<std::int64_t> networkMaxSpeedMbps;
    std::optional<std::int64_t> interfaceMTU;
    QString hostname;
    std::optional<std::map<QString, FinalResultPayload>> clientResults;  // keyed by upper-case UUID text
    std::optional<std::map<QString, std::vector<StreamResultEntry>>> clientStreamResults;
    std::optional<std::map<QString, double>> clientTimeOffsets;

    // The result's timestamp in seconds since 1970.
    double id() const { return secondsSince1970(result.timestamp); }

    static SavedTestResult fromJson(const JsonReader& in);
};

// Throws PayloadEncodeError for a number JSON cannot hold (NaN or infinite).
Json toJson(const SavedTestResult& record);

// Pretty-printed JSON with the keys of every object sorted; none when a value cannot
// be written (NaN or infinite).
std::optional<QByteArray> encodeResultFile(const SavedTestResult& record);

// "Vellumtide_" + last component of the location + "_" + local "yyyy-MM-dd_HHmmss" + ".json";
// slashes and double quotes of the component become "_", and what Format::displayText
// drops (control characters, marks that reorder text) is dropped.
QString proposedResultFileName(const QString& location, WallTime resultTime);

// An alert of the open flow: its message and informative text (may be empty).
struct ResultFileAlert {
    QString message;
    QString informativeText;
    bool operator==(const ResultFileAlert&) const = default;
};

// What opening a result file gives: the record, or the alert to show.
struct OpenedResultFile {
    std::optional<SavedTestResult> record;
    std::optional<ResultFileAlert> alert;
};

// Checks and decodes the bytes of the file named `fileName` (for the alert texts). Any
// thread: a long run's file takes a noticeable time.
OpenedResultFile decodeResultFile(const QByteArray& bytes, const QString& fileName);
// The same for text that has `capacity` readable bytes from `data` on: with room for the
// quick decoder's padding behind it, the text is read where it is.
OpenedResultFile decodeResultFile(const char* data, std::size_t size, std::size_t capacity, const QString& fileName);
// The same through the strict decoder alone (the quick way falls back to it and it
// words every alert).
OpenedResultFile decodeResultFileStrict(const QByteArray& bytes, const QString& fileName);
// Reads the file at `path` (only reads it) and decodes it. Any thread.
OpenedResultFile openResultFile(const QString& path);
