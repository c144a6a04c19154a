#pragma once

#include "testrun/ReportData.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

// The numbers behind the report's cards and bars, as pure functions of its record.
namespace ReportMetrics {

struct WriteRead {
    double write = 0;
    double read = 0;
    bool operator==(const WriteRead&) const = default;
};

// Mean throughput of the present write phases and of the present read phases, each
// summed in cycle order; 0 for a kind without phases.
WriteRead phaseMeans(const PerformanceTestResult& result);
WriteRead phaseMeans(const std::optional<PerformanceTestResult>& result);

struct SummaryValues {
    WriteRead values;
    QString writeTitle;
    QString readTitle;
};
// The summary cards' values and titles: the swarm aggregate ("Aggregate Write"), the
// run's means ("Avg Write"), or nothing without a result.
SummaryValues summaryValues(const ReportData& data);

// The controller's own means plus every client's averages.
WriteRead aggregateThroughputs(const std::optional<PerformanceTestResult>& result,
                               const std::map<QUuid, FinalResultPayload>& clients);

// The scales of the results card's "W" and "R" bars: one shared scale (the larger
// mean) for a single run; for a swarm run the largest of the controller and every
// client, each kind apart.
WriteRead barScale(const ReportData& data, WriteRead controllerMeans);

// How much of a bar is filled: value / scale within [0, 1]; 0 for a scale of 0 or less
// and for anything that is not a number.
double barFraction(double value, double scale);

// The clients of a swarm report in host-name order, at most `limit` of them (the
// first ones in that order). Equal host names keep their identifier order.
std::vector<const FinalResultPayload*> clientList(const std::map<QUuid, FinalResultPayload>& clients,
                                                  std::size_t limit = static_cast<std::size_t>(-1));

// The largest write and read averages of the clients; 1 each without clients.
WriteRead clientScales(const std::vector<const FinalResultPayload*>& clients);

// Every client host name the report shows (result payloads, sample series and the
// record's list), once each, in host-name order: a host's position picks its colour
// in the graph, the legend and its section alike.
QStringList colourOrder(const ReportData& data);
// Position of `host` in `order`, or 0 when it is not there.
std::size_t colourIndex(const QStringList& order, const QString& host);

// The graph maximum of a report: a y-maximum that is not a finite number above 0
// becomes 220 MB/s.
double safeMaxY(double maxY);
// The graph's time window: one that is not finite or outside (0, 86400] s becomes 60.
double safeTimeWindow(double seconds);

}  // namespace ReportMetrics
