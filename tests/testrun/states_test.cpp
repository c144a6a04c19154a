#include "ViewModelFakes.h"

#include "testrun/ViewModelStates.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(SubStates, OverallProgressAndReset) {
    TestProgress progress;
    EXPECT_EQ(progress.overallProgress(), 0.0);
    progress.setTotalTargetBytes(1000);
    progress.setTotalWriteBytesProcessed(400);
    progress.setTotalReadBytesProcessed(200);
    EXPECT_DOUBLE_EQ(progress.overallProgress(), 0.6);
    progress.setTotalReadBytesProcessed(1100);
    EXPECT_EQ(progress.overallProgress(), 1.0);
    progress.setWriteValue(5);
    progress.setOverallAverageRead(7);
    progress.setProgressMessage("x");
    progress.reset();
    EXPECT_EQ(progress.totalTargetBytes(), 1000u);
    EXPECT_EQ(progress.totalWriteBytesProcessed() + progress.totalReadBytesProcessed(), 0u);
    EXPECT_EQ(progress.writeValue() + progress.overallAverageRead(), 0.0);
    EXPECT_TRUE(progress.progressMessage().isEmpty());
}

TEST(SubStates, NetworkDetails) {
    NetworkMonitoringState state;
    QSignalSpy spy(&state, &NetworkMonitoringState::changed);
    Corvidlink::NetworkInterfaceInfo wifi{"wlan0", "Wi-Fi", false, "866 Mbps", "866", true, 866, 1500};
    NetworkShare share;
    share.hostname = "nas";
    share.shareProtocol = NetworkShare::ShareProtocol::NFS;
    share.shareName = "vol1";
    state.update(wifi, share);
    EXPECT_EQ(state.networkSpeed(), QString("Wi-Fi"));
    EXPECT_EQ(state.networkMaxSpeedMbps(), 866);
    EXPECT_EQ(state.networkInterface(), QString("wlan0"));
    EXPECT_EQ(state.networkProtocol(), QString("NFS"));
    EXPECT_EQ(state.serverName(), QString("nas"));
    state.setIsNetworkLocation(true);
    state.update(std::nullopt, std::nullopt);
    EXPECT_FALSE(state.networkInterfaceInfo() || state.networkSpeed() || state.networkRawSpeed() ||
                 state.networkMaxSpeedMbps() || state.networkInterface() || state.networkProtocol() ||
                 state.serverName() || state.shareName());
    EXPECT_TRUE(state.isNetworkLocation());  // left to the view model
    EXPECT_GE(spy.count(), 3);
}

TEST(SubStates, GraphTimerRefreshesTheChartOnlyForARun) {
    auto clock = std::make_shared<ManualScheduler>();
    GraphState graph(clock);
    AppendOnlyLog<StreamSample> samples;
    samples.append({fromSecondsSince1970(10), "write", 100, 0.1, 1});
    graph.setStreamResults(samples.snapshot());
    int copies = 0;
    graph.startGraphUpdateTimer(nullptr, [&](const Corvidlink::TrafficHistory&) { ++copies; }, false);
    clock->advance(1.0);
    EXPECT_TRUE(graph.chartData().empty());
    EXPECT_EQ(copies, 0);  // no monitor: the traffic is left alone

    graph.startGraphUpdateTimer(nullptr, {}, true);
    clock->advance(0.1);
    ASSERT_EQ(graph.chartData().size(), 1u);
    const QUuid first = graph.chartData()[0].id;
    samples.append({fromSecondsSince1970(10.1), "write", 200, 0.2, 1});
    graph.setStreamResults(samples.snapshot());
    clock->advance(0.1);
    ASSERT_EQ(graph.chartData().size(), 2u);
    EXPECT_EQ(graph.chartData()[0].id, first);  // points already shown are kept
    EXPECT_EQ(graph.chartData()[1].throughput, 200);
    EXPECT_EQ(graph.smoothedChart().peak(), 200);

    // A new run's samples replace the chart.
    AppendOnlyLog<StreamSample> next;
    next.append({fromSecondsSince1970(50), "read", 10, 0.1, 2});
    graph.setStreamResults(next.snapshot());
    graph.refreshChartData();
    ASSERT_EQ(graph.chartData().size(), 1u);
    EXPECT_EQ(graph.chartData()[0].operation, "read");
    graph.stopGraphUpdateTimer();
    EXPECT_EQ(clock->timerCount(), 0u);
}
