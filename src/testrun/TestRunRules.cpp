/*
 * Pure calculations for a test run: every function works from its arguments alone and keeps no
 * state. They cover suggested settings, byte counts for progress, the graph's axes, the text that
 * holds back a coordinated start, and the matching and ordering of names.
 */
#include "testrun/TestRunRules.h"

#include "core/LinkSpeed.h"

#include <algorithm>
#include <cmath>

namespace TestRunRules {

RecommendedSettings recommendedSettings(bool isNetworkLocation, std::optional<std::int64_t> linkSpeedMbps) {
    if (!isNetworkLocation) return {BytesPerCycleOptions::size4GB, 8};
    // An unknown speed is treated like a slow link. The limits belong to the faster step: 9999
    // Mbps gives 1 GB and depth 4, 10000 gives 2 GB and depth 8, 25000 gives 4 GB.
    if (!linkSpeedMbps || *linkSpeedMbps < 10000) return {BytesPerCycleOptions::size1GB, 4};
    if (*linkSpeedMbps < 25000) return {BytesPerCycleOptions::size2GB, 8};
    return {BytesPerCycleOptions::size4GB, 8};
}

std::uint64_t totalTargetBytes(std::uint64_t bytesPerCycle, std::int64_t cycles, bool writePhase, bool readPhase) {
    const std::uint64_t perRun = bytesPerCycle * static_cast<std::uint64_t>(cycles);
    // Equal flags, both on or both off, count as writing and reading every cycle.
    if (writePhase == readPhase) return 2 * perRun;
    if (writePhase) return perRun;
    // The extra cycle is the one write that prepares the files: 3 read-only cycles of 1 GB make 4
    // GB.
    return perRun + bytesPerCycle;
}

std::uint64_t processedBytes(std::uint64_t bytesPerCycle, std::int64_t cycle, double fraction) {
    double partial = static_cast<double>(bytesPerCycle) * fraction;
    if (!std::isfinite(partial) || partial < 0) partial = 0;
    // Beyond 2^64 the conversion is undefined: hold it at the largest count.
    const std::uint64_t part = partial >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(partial);
    // Cycles count from 1. Without the test, cycle 0 would turn -1 into a huge unsigned number.
    // Cycle 3 of 1000 bytes at 0.5 gives 2000 + 500 = 2500.
    const std::uint64_t done = cycle > 1 ? static_cast<std::uint64_t>(cycle - 1) * bytesPerCycle : 0;
    return done + part;
}

double graphMaxThroughput(std::optional<double> smoothedTestPeak, std::optional<double> trafficInPeak,
                          std::optional<double> trafficOutPeak, std::optional<std::int64_t> linkSpeedMbps) {
    constexpr double floor = 125.0;
    // The floor stands in for absent peaks and also lifts small ones, so the axis never collapses
    // on an idle graph.
    const double peak = std::max({smoothedTestPeak.value_or(floor), trafficInPeak.value_or(floor),
                                  trafficOutPeak.value_or(floor), floor});
    const auto link = linkMegabytesPerSecond(linkSpeedMbps);
    if (!link) return 1.1 * peak;
    // Keeps the axis between 1.1 and 2 times the link speed. For a link of 125 MB/s, a peak of 125
    // gives 137.5, 200 gives 220, and 300 is held at 250.
    return std::max(1.1 * *link, std::min(2.0 * *link, 1.1 * peak));
}

double graphWindowAfterRun(double testDuration) { return std::ceil(testDuration + 2.0); }

std::optional<WallTime> graphReferenceTime(bool isWaitingForClients, bool isRunningTest,
                                           std::optional<WallTime> finalReferenceTime,
                                           std::optional<WallTime> lastChartTimestamp, WallTime now) {
    // The order decides: waiting wins over a running test, and both win over times left from an
    // earlier run.
    if (isWaitingForClients) return now;
    if (isRunningTest) return std::nullopt;
    if (finalReferenceTime) return finalReferenceTime;
    return lastChartTimestamp;
}

std::optional<QString> readinessAlertMessage(const std::vector<ReadinessRow>& participants) {
    QStringList errors, waiting;
    for (const ReadinessRow& row : participants) {
        if (row.isError)
            errors << (row.errorReason ? row.hostname + QStringLiteral(": ") + *row.errorReason : row.hostname);
        if (!row.isReady) waiting << row.hostname;
    }
    if (!errors.isEmpty()) return errors.join(QLatin1Char('\n'));
    if (!waiting.isEmpty())
        return QStringLiteral("Waiting for client(s): ") + waiting.join(QStringLiteral(", ")) +
               QStringLiteral(". All clients must be ready before starting.");
    return std::nullopt;
}

std::optional<std::size_t> longestMountPrefix(const QStringList& mountPaths, const QString& path) {
    std::optional<std::size_t> best;
    for (qsizetype i = 0; i < mountPaths.size(); ++i) {
        if (!path.startsWith(mountPaths[i])) continue;
        // The strict comparison keeps the first of equally long paths.
        if (!best || mountPaths[i].size() > mountPaths[static_cast<qsizetype>(*best)].size())
            best = static_cast<std::size_t>(i);
    }
    return best;
}

bool hostNameLess(const QString& a, const QString& b) {
    // QString's own comparison goes by UTF-16 units, which puts characters beyond U+FFFF before
    // those from U+E000 up; UCS-4 compares whole code points.
    return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
}

QStringList sortedByScalars(QStringList names) {
    std::stable_sort(names.begin(), names.end(), hostNameLess);
    return names;
}

}  // namespace TestRunRules
