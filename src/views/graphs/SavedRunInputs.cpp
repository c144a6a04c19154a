/*
 * Turns a saved run into the inputs of the gauge panel and the combined graph, which then show it
 * as a finished run. Both functions convert the stored entries to chart points, build a series
 * from them and derive the y-maximum from its peak and the saved link speed by the same rule, so
 * the gauges and the graph agree on scale. Nothing is kept between calls.
 */
#include "views/graphs/SavedRunInputs.h"

#include "testrun/ReportData.h"
#include "testrun/TestRunRules.h"
#include "views/graphs/chart/ChartAxes.h"

#include <cmath>

namespace {
// Keeps the order of the entries. The ids are new at each call, so they can't be used to match
// points between two conversions.
std::vector<TestData> chartPoints(const std::vector<StreamResultEntry>& entries) {
    std::vector<TestData> points;
    points.reserve(entries.size());
    for (const StreamResultEntry& e : entries)
        points.push_back({QUuid::createUuid(), fromSecondsSince1970(e.timestamp), e.operation, e.throughput, e.seconds, e.phaseId});
    return points;
}
}  // namespace

GaugePanelView::Inputs gaugePanelInputs(const SavedTestResult& saved) {
    GaugePanelView::Inputs in;
    in.writeValue = saved.writeValue;
    in.readValue = saved.readValue;
    in.hasChartData = !saved.streamResults.empty();
    in.networkMaxSpeedMbps = saved.networkMaxSpeedMbps;
    in.interfaceMTU = saved.interfaceMTU;
    in.isPostTest = true;
    in.config = saved.testConfig;
    in.testRunTime = saved.testRunTime.value_or(0);
    const auto series = ChartLines::ChartSeries::fromPoints(chartPoints(saved.streamResults));
    // A series without points passes no peak, rather than a peak of zero. The result is taken only
    // when finite and positive; otherwise dynamicMaxY stays as the inputs default it.
    const double maxY = TestRunRules::graphMaxThroughput(
        series.pointCount ? std::optional<double>(series.peak) : std::nullopt, std::nullopt, std::nullopt,
        saved.networkMaxSpeedMbps);
    if (std::isfinite(maxY) && maxY > 0) in.dynamicMaxY = maxY;
    return in;
}

CombinedGraphsView::Inputs graphInputs(const SavedTestResult& saved) {
    CombinedGraphsView::Inputs in;
    const std::vector<TestData> points = chartPoints(saved.streamResults);
    auto series = std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(points));
    // Looks at each point for the latest time, so the entries need not be saved in time order.
    // Without entries newestPointTime isn't set here.
    for (const TestData& p : points) {
        const double t = secondsSince1970(p.timestamp);
        if (!in.newestPointTime || t > *in.newestPointTime) in.newestPointTime = t;
    }
    const double maxY = TestRunRules::graphMaxThroughput(
        series->pointCount ? std::optional<double>(series->peak) : std::nullopt, std::nullopt, std::nullopt,
        saved.networkMaxSpeedMbps);
    if (std::isfinite(maxY) && maxY > 0) in.maxY = maxY;
    // Moved only now, because the y-maximum above still reads the peak through this pointer.
    in.series = std::move(series);
    in.timelineMarkers = saved.timelineMarkers;
    if (saved.finalReferenceTime) in.referenceTime = secondsSince1970(*saved.finalReferenceTime);
    in.timeWindow = ChartAxes::sanitizedWindow(saved.graphHistoryDuration);
    in.isPostTestView = true;
    in.isNetworkLocation = saved.isNetworkLocation;
    if (saved.networkInterface) {
        in.interfaceID = *saved.networkInterface;
        // The saved interface is the only one offered, with its one stored string filling both
        // fields.
        in.availableInterfaces.emplace_back(*saved.networkInterface, *saved.networkInterface);
    }
    in.hasResumeLive = true;
    if (saved.clientStreamResults) {
        // A run saved without time offsets gets an empty map.
        const auto overlay = clientGraphData(*saved.clientStreamResults, saved.clientTimeOffsets.value_or(std::map<QString, double>{}));
        // Takes the names in the same sorted order as LiveChartData, which keeps the clients'
        // sequence the same as in the live graph.
        for (const QString& name : TestRunRules::sortedByScalars(overlay))
            in.clients.push_back({name, std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(overlay.at(name)))});
    }
    return in;
}
