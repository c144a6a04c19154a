/*
 * Turns a saved result into the ReportData that the report draws. The stream entries become chart
 * points first, because the fallback reference time and the graph's maximum are derived from them.
 * Client overlays and client results are added when the file holds them.
 */
#include "report/LoadedResultData.h"

#include "core/LinkSpeed.h"
#include "report/ReportMetrics.h"
#include "testrun/TestRunRules.h"

#include <algorithm>

namespace {

// Points keep the order of the entries and get a fresh random id, so two conversions of one file
// differ in their ids.
std::vector<TestData> chartPoints(const std::vector<StreamResultEntry>& entries) {
    std::vector<TestData> points;
    points.reserve(entries.size());
    for (const StreamResultEntry& e : entries)
        points.push_back({QUuid::createUuid(), fromSecondsSince1970(e.timestamp), e.operation, e.throughput, e.seconds,
                          e.phaseId});
    return points;
}

}  // namespace

double savedResultMaxY(const std::vector<TestData>& chartData, std::optional<std::int64_t> linkSpeedMbps) {
    // 200 counts only without samples: a run that peaks at 50 starts from its first sample and
    // gives 55, not 220.
    double peak = 200.0;
    if (!chartData.empty()) {
        peak = chartData.front().throughput;
        for (const TestData& point : chartData) peak = std::max(peak, point.throughput);
    }
    double maxY = 1.1 * peak;
    // With a link of 100 MB/s, a peak of 50 gives 110, one of 150 gives 165 and one of 300 gives
    // 200.
    if (const auto link = linkMegabytesPerSecond(linkSpeedMbps))
        maxY = std::max(1.1 * *link, std::min(2 * *link, 1.1 * peak));
    return ReportMetrics::safeMaxY(maxY);
}

ReportData reportDataFromSaved(const SavedTestResult& saved, WallTime now) {
    ReportData data;
    data.chartData = chartPoints(saved.streamResults);
    if (saved.finalReferenceTime) data.referenceTime = *saved.finalReferenceTime;
    else if (!data.chartData.empty()) data.referenceTime = data.chartData.back().timestamp;
    else data.referenceTime = now;

    if (saved.clientStreamResults)
        data.clientOverlayData =
            clientGraphData(*saved.clientStreamResults, saved.clientTimeOffsets.value_or(std::map<QString, double>{}));

    // An empty client map is treated like a missing one, so it does not mark the run as a swarm
    // test.
    if (saved.clientResults && !saved.clientResults->empty()) {
        data.isSwarmTest = true;
        std::map<QUuid, FinalResultPayload> clients;
        // Two keys that differ only in letter case name one client: the first one read wins.
        for (const auto& [key, payload] : *saved.clientResults)
            if (const auto id = uuidFromText(key)) clients.emplace(*id, payload);
        data.clientResults = std::move(clients);
    }

    data.maxY = savedResultMaxY(data.chartData, saved.networkMaxSpeedMbps);
    data.testResult = saved.result;
    data.testConfig = saved.testConfig;
    data.testTimestamp = saved.result.timestamp;
    data.testLocation = saved.testLocation;
    data.isNetworkLocation = saved.isNetworkLocation;
    data.networkSpeed = saved.networkSpeed;
    data.networkProtocol = saved.networkProtocol;
    data.serverName = saved.serverName;
    data.shareName = saved.shareName;
    data.networkInterface = saved.networkInterface;
    data.interfaceMTU = saved.interfaceMTU;
    data.controllerHostname = saved.hostname;
    // Reads the overlay data set above, so it has to come after it.
    data.sortedClientHostnames = TestRunRules::sortedByScalars(data.clientOverlayData);
    data.timeWindow = ReportMetrics::safeTimeWindow(saved.graphHistoryDuration);
    return data;
}
