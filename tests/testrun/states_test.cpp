#include "ViewModelFakes.h"

#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "core/TimerInterval.h"
#include "testrun/TestRunScheduler.h"
#include "testrun/ViewModelStates.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>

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

namespace {

// Counters that grow by one mebibyte in and out at every reading.
class GrowingCounters final : public Corvidlink::InterfaceCounterSource {
public:
    Corvidlink::CounterWidth counterWidth() const override { return Corvidlink::CounterWidth::bits64; }
    bool countsBridgeSendsTwice() const override { return false; }
    std::optional<Corvidlink::InterfaceCounters> readInterfaceCounters(const QString&) override {
        const std::uint64_t bytes = ++m_readings * 1048576;
        return Corvidlink::InterfaceCounters{bytes, bytes};
    }

private:
    std::atomic<std::uint64_t> m_readings{0};
};

}  // namespace

// The graph timer takes the monitor's readings at its own ticks (the main thread wakes
// once per tick, not once more per reading); without the timer, or once it is gone,
// the readings reach the monitor's observers on their own again.
TEST(SubStates, GraphTimerPublishesTheMonitorsReadingsAtItsTicks) {
    Corvidlink::NetworkMonitorConfiguration configuration;
    configuration.samplingInterval = 0.01;
    Corvidlink::NetworkInterfaceMonitor monitor(nullptr, configuration, std::make_unique<GrowingCounters>(),
                                                Corvidlink::systemMonitorClock());
    monitor.startMonitoring("eth0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.isMonitoring(); }, 2000));

    auto clock = std::make_shared<ManualScheduler>();
    Corvidlink::TrafficHistory copied;
    int copies = 0;
    auto graph = std::make_unique<GraphState>(clock);
    graph->startGraphUpdateTimer(&monitor, [&](const Corvidlink::TrafficHistory& samples) {
        copied = samples;
        ++copies;
    }, false);
    QTest::qWait(20);  // a reading already on its way when the timer started lands
    const std::size_t before = monitor.trafficSamples().size();
    QTest::qWait(80);  // several readings, none published yet
    EXPECT_EQ(monitor.trafficSamples().size(), before);
    clock->advance(0.1);
    ASSERT_EQ(copies, 1);
    EXPECT_GE(copied.size(), before + 2) << "the tick took every reading since the last one";
    EXPECT_EQ(copied.size(), monitor.trafficSamples().size());
    EXPECT_GT(monitor.currentThroughputIn(), 0.0);

    graph->stopGraphUpdateTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.trafficSamples().size() >= copied.size() + 3; }, 5000));

    // A graph state destroyed with its timer running lets go of the monitor as well.
    graph->startGraphUpdateTimer(&monitor, {}, false);
    graph.reset();
    const std::size_t now = monitor.trafficSamples().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.trafficSamples().size() >= now + 3; }, 5000));
}

// The graph's refresh rate comes straight from the settings, which take any finite
// positive number.
TEST(SubStates, TheSystemSchedulerBoundsAbsurdIntervals) {
    const struct {
        double seconds;
        long long ms;
    } cases[] = {{0.1, 100},          {2.0, 2000},         {0.0004, 1},         {0.0, 1},
                 {-5.0, 1},           {std::nan(""), 1},   {1e9, 86'400'000},  {1e308, 86'400'000},
                 {HUGE_VAL, 86'400'000}};
    for (const auto& c : cases) EXPECT_EQ(timerInterval(c.seconds).count(), c.ms) << c.seconds;

    const auto scheduler = TestRunScheduler::system();
    QObject context;
    int tiny = 0, huge = 0, later = 0;
    const auto fast = scheduler->every(1e-9, [&] { ++tiny; });
    const auto slow = scheduler->every(1e12, [&] { ++huge; });
    scheduler->after(1e308, &context, [&] { ++later; });
    QTest::qWait(100);
    // A 0 ms timer would have fired thousands of times.
    EXPECT_GT(tiny, 0);
    EXPECT_LT(tiny, 400);
    EXPECT_EQ(huge, 0);
    EXPECT_EQ(later, 0);
}
