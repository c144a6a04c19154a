/*
 * Turns the clients' samples into chart points, keeping their order and host keys; every call
 * gives the points new ids.
 */
#include "testrun/ReportData.h"

std::map<QString, std::vector<TestData>> clientGraphData(
    const std::map<QString, std::vector<StreamResultEntry>>& clientStreamResults,
    const std::map<QString, double>& clientTimeOffsets) {
    std::map<QString, std::vector<TestData>> out;
    for (const auto& [host, entries] : clientStreamResults) {
        const auto offset = clientTimeOffsets.find(host);
        // Seconds added to each timestamp: an offset of -2.5 turns 100.0 into 97.5.
        const double shift = offset == clientTimeOffsets.end() ? 0.0 : offset->second;
        // Creates the key even when the host has no samples, so it maps to an empty list.
        std::vector<TestData>& points = out[host];
        points.reserve(entries.size());
        for (const StreamResultEntry& e : entries)
            points.push_back({QUuid::createUuid(), fromSecondsSince1970(e.timestamp + shift), e.operation, e.throughput,
                              e.seconds, e.phaseId});
    }
    return out;
}
