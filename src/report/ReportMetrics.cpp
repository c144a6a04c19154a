/*
 * Derives the figures the report's cards and bars show: means per phase kind, swarm sums, bar
 * scales and fractions, and the order of clients and their colours. Card values start from
 * phaseMeans(), to which a swarm adds its clients' averages; scales are the largest such figures,
 * and barFraction() turns a value and its scale into a share of a bar. The functions keep no
 * state.
 */
#include "report/ReportMetrics.h"

#include "testrun/TestRunRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ReportMetrics {

namespace {

// Loaded files and peers may carry figures near the largest double: their sum stays at
// that largest figure instead of becoming infinite, which no text or bar can show.
double sumOf(double a, double b) {
    const double sum = a + b;
    // Only an overflow is replaced: 1.7e308 + 1.7e308 becomes about 1.8e308. An operand that was
    // already infinite or not a number passes through.
    if (std::isinf(sum) && std::isfinite(a) && std::isfinite(b))
        return std::copysign(std::numeric_limits<double>::max(), sum);
    return sum;
}

}  // namespace

// Writes and reads are counted apart, so a cycle with one phase does not pull down the other
// kind's mean. Write throughputs of 100 and 200 plus a phase with 0 bytes give 300 / 2 = 150.
WriteRead phaseMeans(const PerformanceTestResult& result) {
    double writeSum = 0, readSum = 0;
    std::size_t writes = 0, reads = 0;
    // A phase that moved nothing (a Stop that came as it began) measured nothing: counted,
    // its 0 would halve the mean of a two-cycle run.
    for (const CycleResult& cycle : result.cycleResults) {
        if (cycle.writePhase && cycle.writePhase->bytes > 0) {
            writeSum = sumOf(writeSum, cycle.writePhase->throughput);
            ++writes;
        }
        if (cycle.readPhase && cycle.readPhase->bytes > 0) {
            readSum = sumOf(readSum, cycle.readPhase->throughput);
            ++reads;
        }
    }
    return {writes ? writeSum / static_cast<double>(writes) : 0.0, reads ? readSum / static_cast<double>(reads) : 0.0};
}

WriteRead phaseMeans(const std::optional<PerformanceTestResult>& result) {
    return result ? phaseMeans(*result) : WriteRead{};
}

SummaryValues summaryValues(const ReportData& data) {
    // A swarm record without client results falls through to the controller's own means and the
    // "Avg" titles. The aggregate works without a controller result too, which then adds 0.
    if (data.isSwarmTest && data.clientResults)
        return {aggregateThroughputs(data.testResult, *data.clientResults), QStringLiteral("Aggregate Write"),
                QStringLiteral("Aggregate Read")};
    if (!data.testResult) return {};
    return {phaseMeans(*data.testResult), QStringLiteral("Avg Write"), QStringLiteral("Avg Read")};
}

WriteRead aggregateThroughputs(const std::optional<PerformanceTestResult>& result,
                               const std::map<QUuid, FinalResultPayload>& clients) {
    // A controller mean of 100 with clients at 50 and 70 gives 220.
    WriteRead sum = phaseMeans(result);
    for (const auto& [id, client] : clients) {
        sum.write = sumOf(sum.write, client.averageWriteThroughput);
        sum.read = sumOf(sum.read, client.averageReadThroughput);
    }
    return sum;
}

WriteRead barScale(const ReportData& data, WriteRead controllerMeans) {
    // One scale for both bars keeps them comparable: means of 50 and 100 fill half a bar and a
    // whole one.
    if (!data.isSwarmTest || !data.clientResults) {
        const double m = controllerMeans.write <= controllerMeans.read ? controllerMeans.read : controllerMeans.write;
        return {m, m};
    }
    WriteRead scale = controllerMeans;
    for (const auto& [id, client] : *data.clientResults) {
        scale.write = std::max(scale.write, client.averageWriteThroughput);
        scale.read = std::max(scale.read, client.averageReadThroughput);
    }
    return scale;
}

double barFraction(double value, double scale) {
    // Written as a negation so that a scale that is not a number is caught as well, which `scale
    // <= 0` would let through.
    if (!(scale > 0)) return 0;
    const double fraction = value / scale;
    // Infinity over infinity ends here. It has to be tested before clamp(), which would hand it
    // back unchanged.
    if (std::isnan(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

std::vector<const FinalResultPayload*> clientList(const std::map<QUuid, FinalResultPayload>& clients,
                                                  std::size_t limit) {
    std::vector<const FinalResultPayload*> list;
    list.reserve(clients.size());
    // The pointers lead into `clients`, so the map must outlive the list and keep these entries.
    for (const auto& [id, client] : clients) list.push_back(&client);
    // The map is walked in identifier order and the sort is stable, which is what settles equal
    // names. Cutting to `limit` comes after it, so the first names in order stay.
    std::stable_sort(list.begin(), list.end(), [](const FinalResultPayload* a, const FinalResultPayload* b) {
        return TestRunRules::hostNameLess(a->hostname, b->hostname);
    });
    if (list.size() > limit) list.resize(limit);
    return list;
}

WriteRead clientScales(const std::vector<const FinalResultPayload*>& clients) {
    if (clients.empty()) return {1, 1};
    WriteRead scale{clients.front()->averageWriteThroughput, clients.front()->averageReadThroughput};
    for (const FinalResultPayload* client : clients) {
        scale.write = std::max(scale.write, client->averageWriteThroughput);
        scale.read = std::max(scale.read, client->averageReadThroughput);
    }
    return scale;
}

QStringList colourOrder(const ReportData& data) {
    QStringList hosts = data.sortedClientHostnames;
    for (const auto& [host, points] : data.clientOverlayData) hosts << host;
    if (data.clientResults)
        for (const auto& [id, client] : *data.clientResults) hosts << client.hostname;
    hosts = TestRunRules::sortedByScalars(hosts);
    // unique() drops only neighbours, so it relies on the sort just above: b, a, b becomes a, b, b
    // and then a, b.
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

std::size_t colourIndex(const QStringList& order, const QString& host) {
    // The binary search needs `order` sorted by hostNameLess. It stops at the first name not
    // before `host`; the loop then walks on through names that rank equal until one matches
    // exactly.
    const auto it = std::lower_bound(order.begin(), order.end(), host, TestRunRules::hostNameLess);
    for (auto match = it; match != order.end() && !TestRunRules::hostNameLess(host, *match); ++match)
        if (*match == host) return static_cast<std::size_t>(match - order.begin());
    return 0;
}

double safeMaxY(double maxY) { return std::isfinite(maxY) && maxY > 0 ? maxY : 220.0; }

double safeTimeWindow(double seconds) {
    // 86400 itself is kept, 86401 becomes 60.
    return std::isfinite(seconds) && seconds > 0 && seconds <= 86400 ? seconds : 60.0;
}

}  // namespace ReportMetrics
