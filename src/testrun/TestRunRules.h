#pragma once

#include "core/WallClock.h"
#include "engine/TestOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The test view model's rules that need no state: settings by link speed, byte
// targets, the graph's scales and the readiness alert.
namespace TestRunRules {

struct RecommendedSettings {
    BytesPerCycleOptions bytesPerCycle;
    std::int64_t queueDepth;
    bool operator==(const RecommendedSettings&) const = default;
};
// Larger cycles and deeper queues for faster links; local drives get the largest.
RecommendedSettings recommendedSettings(bool isNetworkLocation, std::optional<std::int64_t> linkSpeedMbps);

// Bytes a whole run writes and reads. A read-only run first writes the files it reads.
std::uint64_t totalTargetBytes(std::uint64_t bytesPerCycle, std::int64_t cycles, bool writePhase, bool readPhase);

// Bytes processed so far in a run: the finished cycles plus the done share of this one.
// A fraction that is not a finite number, or negative, counts as 0.
std::uint64_t processedBytes(std::uint64_t bytesPerCycle, std::int64_t cycle, double fraction);

// Upper bound of the live graph's throughput axis, MB/s. Each peak is absent when its
// series is empty.
double graphMaxThroughput(std::optional<double> smoothedTestPeak, std::optional<double> trafficInPeak,
                          std::optional<double> trafficOutPeak, std::optional<std::int64_t> linkSpeedMbps);

// Width of the frozen graph after a run of `testDuration` seconds: whole seconds, 2 s spare.
double graphWindowAfterRun(double testDuration);

// The right end of the live graph's time axis: now while a coordinated start waits for
// its clients; none while a run is in progress (the graph follows the run); after a
// run its final time, else the time of the last chart point; else none.
std::optional<WallTime> graphReferenceTime(bool isWaitingForClients, bool isRunningTest,
                                           std::optional<WallTime> finalReferenceTime,
                                           std::optional<WallTime> lastChartTimestamp, WallTime now);

// One participant of a coordinated start, as the readiness check sees it.
struct ReadinessRow {
    QString hostname;
    bool isError = false;
    bool isReady = false;
    std::optional<QString> errorReason;
};
// The "Clients Not Ready" text, or none when every participant is ready. Errors are
// named first (and alone); otherwise the clients that are not ready yet.
std::optional<QString> readinessAlertMessage(const std::vector<ReadinessRow>& participants);

// Index of the longest mount path that is a plain text prefix of `path` (the first
// one on equal lengths), or none.
std::optional<std::size_t> longestMountPrefix(const QStringList& mountPaths, const QString& path);

// Host names in ascending order of the Unicode scalar values of their canonically
// composed form ("Alpha" < "alpha" < "beta"): the one order of clients everywhere.
QStringList sortedByScalars(QStringList names);
// The host names keying a table (each client's samples, results, ...) in that order.
template <typename Value>
QStringList sortedByScalars(const std::map<QString, Value>& byHostName) {
    QStringList names;
    for (const auto& entry : byHostName) names << entry.first;
    return sortedByScalars(std::move(names));
}
// True when host name `a` comes before `b` in that order.
bool hostNameLess(const QString& a, const QString& b);

}  // namespace TestRunRules
