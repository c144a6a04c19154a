/*
 * Checks how a saved test result becomes the data a report is drawn from. The conversion tests
 * fill a SavedTestResult by hand, pass it with a fixed current time to reportDataFromSaved and
 * look at the fields that come out; the rule for the graph's maximum is also tried directly
 * through savedResultMaxY. The last test opens two stored fixtures instead. Where one saved object
 * is reused within a test, later checks build on what the earlier steps left in it, so their order
 * matters.
 */
#include "ReportTestSupport.h"

#include "report/LoadedResultData.h"

#include <gtest/gtest.h>

using namespace ReportTestSupport;

namespace {

// Only the time, operation and throughput vary; the last two values are fixed because no check
// here reads them.
StreamResultEntry entry(double timestamp, const char* operation, double throughput) {
    return {timestamp, QString::fromLatin1(operation), throughput, 0.1, 1};
}

// Later than every sample time below, so a reference time equal to it can only be the fallback.
const WallTime now = fromSecondsSince1970(1800000000);

}  // namespace

TEST(LoadedResult, SingleRunFileGivesASingleRunReport) {
    SavedTestResult saved;
    saved.result.timestamp = fromSecondsSince1970(1741943107);
    saved.streamResults = {entry(100, "write", 50), entry(101, "read", 300)};
    saved.hostname = "studio";
    saved.graphHistoryDuration = 35;
    const ReportData data = reportDataFromSaved(saved, now);
    EXPECT_FALSE(data.isSwarmTest);
    EXPECT_FALSE(data.clientResults.has_value());
    EXPECT_TRUE(data.clientOverlayData.empty());
    EXPECT_TRUE(data.sortedClientHostnames.isEmpty());
    ASSERT_EQ(data.chartData.size(), 2u);
    EXPECT_EQ(secondsSince1970(data.chartData[1].timestamp), 101);
    EXPECT_EQ(secondsSince1970(data.referenceTime), 101);  // the last sample without a stored one
    // The highest sample of either operation plus a tenth: 300 * 1.1 = 330.
    EXPECT_DOUBLE_EQ(data.maxY, 330);
    EXPECT_EQ(data.timeWindow, 35);
    EXPECT_EQ(data.controllerHostname, "studio");
    EXPECT_EQ(data.testTimestamp, saved.result.timestamp);
}

TEST(LoadedResult, ClientMapsBecomeOverlaysAndResults) {
    SavedTestResult saved;
    const QUuid id = QUuid::createUuid();
    saved.clientResults = std::map<QString, FinalResultPayload>{
        {uuidText(id), client("beta", 1, 1)},
        {uuidText(id).toLower(), client("beta-again", 1, 1)},  // the same identifier in other letters
        {"render-07", client("render-07", 1, 1)},  // not an identifier: dropped
    };
    // An empty series still names a client: "alpha" has no samples yet keeps its place among the
    // sorted host names.
    saved.clientStreamResults = std::map<QString, std::vector<StreamResultEntry>>{
        {"beta", {entry(10, "write", 1)}}, {"Alpha", {entry(20, "read", 1)}}, {"alpha", {}}};
    saved.clientTimeOffsets = std::map<QString, double>{{"beta", -2.5}};
    const ReportData data = reportDataFromSaved(saved, now);
    EXPECT_TRUE(data.isSwarmTest);
    ASSERT_TRUE(data.clientResults.has_value());
    ASSERT_EQ(data.clientResults->size(), 1u);
    EXPECT_EQ(data.clientResults->at(id).hostname, "beta");  // upper case sorts first and wins
    EXPECT_EQ(data.sortedClientHostnames, (QStringList{"Alpha", "alpha", "beta"}));
    // The client's offset is added to its sample time: 10 + (-2.5) = 7.5.
    EXPECT_EQ(secondsSince1970(data.clientOverlayData.at("beta")[0].timestamp), 7.5);
    EXPECT_EQ(secondsSince1970(data.clientOverlayData.at("Alpha")[0].timestamp), 20);  // no offset: unshifted

    // Keys that are all host names: a swarm report without any client result.
    saved.clientResults = std::map<QString, FinalResultPayload>{{"render-07", client("render-07", 1, 1)}};
    const ReportData hostsOnly = reportDataFromSaved(saved, now);
    EXPECT_TRUE(hostsOnly.isSwarmTest);
    // Present but empty, unlike the single run above, where the map is absent altogether.
    ASSERT_TRUE(hostsOnly.clientResults.has_value());
    EXPECT_TRUE(hostsOnly.clientResults->empty());
}

TEST(LoadedResult, GraphMaximumAndReferenceTime) {
    struct Case {
        std::vector<double> peaks;
        std::optional<std::int64_t> link;
        double maxY;
    };
    // The expected values follow from the link speed divided by 8: 1000 gives 125, and from it a
    // lower bound of 137.5 (1.1 times) and an upper bound of 250 (twice). The peak plus a tenth is
    // held between them, so a peak of 10 gives 11 and is raised to 137.5. Without samples only the
    // lower bound is left: 10000 / 8 * 1.1 = 1375.
    for (const Case& c : {
             Case{{}, std::nullopt, 220},
             Case{{}, 10000, 1375},
             Case{{300}, 1000, 250},  // min(250, 330) = 250, max(137.5, 250)
             Case{{10}, 1000, 137.5},
             Case{{0, 0}, std::nullopt, 220},  // a series of zeros never gives a zero axis
             Case{{-4}, std::nullopt, 220},
             Case{{300}, 0, 330},  // an unknown link speed is left out
             Case{{300}, -100, 330},
         }) {
        std::vector<TestData> points;
        for (double v : c.peaks) points.push_back({QUuid(), WallTime(), "write", v, 0.1, 1});
        EXPECT_DOUBLE_EQ(savedResultMaxY(points, c.link), c.maxY);
    }

    SavedTestResult saved;
    // With neither a stored time nor any sample, the time passed in is used.
    EXPECT_EQ(reportDataFromSaved(saved, now).referenceTime, now);
    saved.finalReferenceTime = fromSecondsSince1970(0);
    saved.streamResults = {entry(500, "write", 1)};
    EXPECT_EQ(secondsSince1970(reportDataFromSaved(saved, now).referenceTime), 0);  // present, even at 1970

    // A window of zero, below zero or far too long is replaced by 60, not moved to the nearest
    // limit.
    for (const double window : {0.0, -10.0, 1e9}) {
        saved.graphHistoryDuration = window;
        EXPECT_EQ(reportDataFromSaved(saved, now).timeWindow, 60) << window;
    }
}

TEST(LoadedResult, FixturesOpenAsReports) {
    const ReportData standalone = fixtureReport("standalone.json");
    EXPECT_TRUE(standalone.isNetworkLocation);
    EXPECT_FALSE(standalone.isSwarmTest);
    EXPECT_GT(standalone.chartData.size(), 50u);
    const ReportData swarm = fixtureReport("swarm12.json");
    EXPECT_TRUE(swarm.isSwarmTest);
    ASSERT_TRUE(swarm.clientResults.has_value());
    EXPECT_EQ(swarm.clientResults->size(), 12u);
    EXPECT_EQ(swarm.sortedClientHostnames.size(), 12);
    EXPECT_EQ(swarm.sortedClientHostnames.front(), "Grade-A");
}
