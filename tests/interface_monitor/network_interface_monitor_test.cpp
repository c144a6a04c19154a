/*
 * Drives the interface monitor against a fake counter tree and checks what it prints, publishes
 * and keeps. Readings are taken on a sample thread and reach the main thread through its event
 * loop, so the tests wait with QTest::qWait or qWaitFor, which run that loop, before they look at
 * published state. MonitorRig puts a monitor together with a tree, a provider and a clock, while
 * GatedSource lets a test hold a reading back or count readings. Console lines are compared as
 * exact text, because start, stop, clear and configuration calls print before they return.
 */
#include "interface_monitor/NetworkInterfaceMonitor.h"

#include "interface_monitor/SysfsCounterSource.h"

#include "CounterFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Corvidlink;
using namespace std::chrono_literals;

namespace {

// Gives the same answer for whatever name is asked. Left empty, as it is by default, it makes the
// monitor fall back on judging the interface by its name.
class FixedProvider final : public NetworkInterfaceInfoProvider {
public:
    std::optional<NetworkInterfaceInfo> answer;
    int calls = 0;
    std::optional<NetworkInterfaceInfo> interfaceInfo(const QString&) override {
        ++calls;
        return answer;
    }
};

// A counter source whose readings can be held back, to let a test act while a
// reading is under way on the sample thread, and counted, to let a test wait for them
// however slowly the machine runs.
class GatedSource final : public InterfaceCounterSource {
public:
    explicit GatedSource(QString root) : m_inner(std::move(root)) {}
    CounterWidth counterWidth() const override { return CounterWidth::bits64; }
    bool countsBridgeSendsTwice() const override { return false; }
    std::optional<InterfaceCounters> readInterfaceCounters(const QString& id) override {
        // Counted on entry, before the gate, so a count of n says that n readings have begun, not
        // that the nth is done.
        ++m_reads;
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open || m_released > 0; });
        // A permit is used up only while the gate is closed; one left over when the gate opens
        // would let a single reading through a later close().
        if (!m_open) --m_released;
        --m_waiting;
        // The files are read after the gate, so a held reading returns the values present when it
        // is let go, not those from when it began. The lock is still held here, which makes
        // close() wait for a reading that has already passed.
        return m_inner.readInterfaceCounters(id);
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        ++m_released;
        m_changed.notify_all();
    }
    int reads() const { return m_reads; }
    // A reading that finds the gate open raises and lowers m_waiting within one hold of the lock,
    // so a count above zero seen here belongs to one that had to wait. Returns false if none turns
    // up within five seconds.
    bool waitUntilReadingHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_waiting > 0; });
    }

private:
    SysfsCounterSource m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_released = 0;
    int m_waiting = 0;
    // Atomic because reads() looks at it from the main thread without taking the mutex.
    std::atomic<int> m_reads = 0;
};

NetworkMonitorConfiguration fastConfiguration(double samplingInterval = 0.01) {
    NetworkMonitorConfiguration configuration;
    configuration.samplingInterval = samplingInterval;
    return configuration;
}

// The default member initialisers run before the constructor body, so the tree, provider and clock
// exist by the time the monitor is built from them.
struct MonitorRig {
    explicit MonitorRig(NetworkMonitorConfiguration configuration = fastConfiguration(),
                        std::unique_ptr<InterfaceCounterSource> source = nullptr) {
        tree.set("eth0", 0, 0);
        // Only this default source reads the rig's own tree. A test that passes a source must keep
        // a tree of its own for it and change that one.
        if (!source) source = std::make_unique<SysfsCounterSource>(tree.root());
        monitor = std::make_unique<NetworkInterfaceMonitor>(provider, std::move(configuration), std::move(source), clock);
    }
    CounterTree tree;
    std::shared_ptr<FixedProvider> provider = std::make_shared<FixedProvider>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared last so that it is destroyed first: the sample thread may still be reading the tree
    // and the clock until the monitor is gone.
    std::unique_ptr<NetworkInterfaceMonitor> monitor;

    // Published samples arrive through the event loop, which qWaitFor keeps running; a plain sleep
    // on this thread would hold them back. The five seconds are a ceiling, not a delay.
    bool waitForSamples(std::size_t count) {
        return QTest::qWaitFor([&] { return monitor->trafficSamples().size() >= count; }, 5000);
    }
};

// Catches only what is written to standard output before the action returns. Calls cannot be
// nested, since GoogleTest allows one capture at a time.
std::string printed(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(NetworkInterfaceMonitor, StartPrintsItsLinesAndPublishesReadings) {
    MonitorRig rig;
    rig.provider->answer = NetworkInterfaceInfo{"eth0", "Ethernet", false, std::nullopt, std::nullopt, false,
                                                std::nullopt, std::nullopt};
    EXPECT_EQ(printed([&] { rig.monitor->startMonitoring("eth0"); }),
              "NetworkInterfaceMonitor: Starting monitoring for eth0\n"
              "NetworkInterfaceMonitor: Interface eth0 is virtual: false\n"
              "NetworkInterfaceMonitor: Monitoring started successfully\n");
    EXPECT_EQ(rig.provider->calls, 1);
    EXPECT_EQ(rig.monitor->currentInterfaceID(), "eth0");
    EXPECT_FALSE(rig.monitor->isMonitoring()) << "published through the main queue, not at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.monitor->isMonitoring(); }, 2000));

    // The counters jump once, so the rate shows up in a single sample or two and then falls back
    // to zero. Keeping the maximum from the signals means the test cannot miss it between two
    // polls.
    double highestIn = 0, highestOut = 0;
    QObject::connect(rig.monitor.get(), &NetworkInterfaceMonitor::currentThroughputInChanged,
                     [&](double value) { highestIn = std::max(highestIn, value); });
    QObject::connect(rig.monitor.get(), &NetworkInterfaceMonitor::currentThroughputOutChanged,
                     [&](double value) { highestOut = std::max(highestOut, value); });
    // Without this wait the new values could become the baseline themselves, and no rise would
    // ever be measured.
    ASSERT_TRUE(rig.waitForSamples(1));  // the baseline was taken
    rig.tree.set("eth0", 50 * 1048576, 1048576);
    // The two counters are two files written one after the other, as the kernel's are: a
    // reading may fall between them and see the new one coming in before the one going out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return highestIn > 0 && highestOut > 0; }, 5000));
    EXPECT_GT(highestIn, 0);
    EXPECT_GT(highestOut, 0);
    const TrafficHistory history = rig.monitor->trafficSamples();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().bytesIn, 50u * 1048576);

    // Three more samples with unchanged counters do two things: they give the earlier copy a
    // chance to change if it shared storage that is written to, and they bring the current rate
    // back to zero.
    ASSERT_TRUE(rig.waitForSamples(history.size() + 3));
    EXPECT_EQ(history.back().bytesIn, 50u * 1048576) << "a view handed out never changes";
    EXPECT_EQ(rig.monitor->trafficSamples().back().throughputIn, 0.0);
}

TEST(NetworkInterfaceMonitor, WithoutProviderAnswerTheNameDecidesVirtual) {
    // Only eth0 exists in the rig's tree, so the first two rows show that the verdict comes from
    // the name and needs no counters to be there.
    const struct { const char* id; bool isVirtual; } cases[] = {{"bridge0", true}, {"utun2", true}, {"eth0", false}};
    for (const auto& c : cases) {
        MonitorRig rig;
        const std::string lines = printed([&] { rig.monitor->startMonitoring(c.id); });
        EXPECT_NE(lines.find(std::string("Couldn't get interface info, assuming virtual: ") +
                             (c.isVirtual ? "true" : "false") + "\n"),
                  std::string::npos)
            << lines;
        EXPECT_EQ(rig.monitor->isCurrentInterfaceVirtual(), c.isVirtual);
    }
}

TEST(NetworkInterfaceMonitor, RestartLeavesOneZeroSampleThenReadingsResume) {
    MonitorRig rig(fastConfiguration(10.0));  // no timer tick during the test
    rig.monitor->startMonitoring("eth0");
    rig.monitor->restartMonitoring("eth0");
    // Lets what both starts queued for the main thread arrive before the history is read. Exactly
    // one sample may be left, so nothing of the first start can remain beside it.
    QTest::qWait(50);
    const TrafficHistory history = rig.monitor->trafficSamples();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].bytesIn, 0u);
    EXPECT_EQ(history[0].bytesOut, 0u);
    EXPECT_EQ(history[0].throughputIn, 0.0);
    EXPECT_EQ(history[0].throughputOut, 0.0);
    EXPECT_TRUE(rig.monitor->isMonitoring());
}

TEST(NetworkInterfaceMonitor, PauseKeepsDataStopClearsIt) {
    MonitorRig rig;
    rig.monitor->startMonitoring("eth0");
    ASSERT_TRUE(rig.waitForSamples(3));
    rig.monitor->pauseSampling();
    // Gives the queued change of isMonitoring, and readings already on their way, time to arrive;
    // the size taken after this is final.
    QTest::qWait(30);
    EXPECT_FALSE(rig.monitor->isMonitoring());
    const std::size_t kept = rig.monitor->trafficSamples().size();
    EXPECT_GE(kept, 3u);
    // Six sampling intervals of 10 ms, enough for a timer that was still running to add samples.
    QTest::qWait(60);
    EXPECT_EQ(rig.monitor->trafficSamples().size(), kept) << "no reading after a pause";

    EXPECT_EQ(printed([&] { rig.monitor->stopMonitoring(); }), "NetworkInterfaceMonitor: Stopping monitoring\n");
    QTest::qWait(30);
    EXPECT_TRUE(rig.monitor->trafficSamples().empty());
    // Stopping drops the samples but not the name of the interface.
    EXPECT_EQ(rig.monitor->currentInterfaceID(), "eth0");
}

TEST(NetworkInterfaceMonitor, ClearEmptiesHistoryWhileSamplingGoesOn) {
    MonitorRig rig;
    // Clearing is allowed before the first start, when there is no interface name to print.
    EXPECT_EQ(printed([&] { rig.monitor->clearAllTrafficData(); }),
              "NetworkInterfaceMonitor: Cleared all traffic data for interface unknown\n");
    rig.monitor->startMonitoring("eth0");
    ASSERT_TRUE(rig.waitForSamples(5));
    bool emptied = false;
    // The history is empty only until the next reading, about 10 ms later, so polling its size
    // could miss the moment. The handler looks at it on each change and keeps the answer once it
    // was seen empty.
    QObject::connect(rig.monitor.get(), &NetworkInterfaceMonitor::trafficSamplesChanged,
                     [&] { emptied = emptied || rig.monitor->trafficSamples().empty(); });
    EXPECT_EQ(printed([&] { rig.monitor->clearAllTrafficData(); }),
              "NetworkInterfaceMonitor: Cleared all traffic data for interface eth0\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return emptied; }, 2000));
    ASSERT_TRUE(rig.waitForSamples(3)) << "sampling goes on";
}

TEST(NetworkInterfaceMonitor, UpdateConfigurationAppliesPositiveValuesAndRestartsARunningMonitor) {
    MonitorRig rig(fastConfiguration(10.0));
    // Zero is refused and an absent value means no change, both without a printed line.
    EXPECT_EQ(printed([&] { rig.monitor->updateConfiguration(0.0, std::nullopt); }), "");
    EXPECT_EQ(rig.monitor->samplingInterval(), 10.0);
    EXPECT_EQ(rig.monitor->historyDuration(), 60.0);
    // The two values are judged separately: the negative interval is ignored while the duration
    // beside it is applied.
    EXPECT_EQ(printed([&] { rig.monitor->updateConfiguration(-1.0, 120.0); }),
              "NetworkInterfaceMonitor: Updated history duration to 120.0s\n");

    // Started a moment ago: the new interval applies even before isMonitoring was published.
    rig.monitor->startMonitoring("eth0");
    // The event loop has not run since the start, so isMonitoring is not yet published; a decision
    // to restart that relied on it would leave the old interval of 10 s in force.
    const std::string lines = printed([&] { rig.monitor->updateConfiguration(0.01, std::nullopt); });
    EXPECT_EQ(lines,
              "NetworkInterfaceMonitor: Updated sampling interval to 0.01s\n"
              "NetworkInterfaceMonitor: Restarting monitoring for eth0\n"
              "NetworkInterfaceMonitor: Starting monitoring for eth0\n"
              "NetworkInterfaceMonitor: Couldn't get interface info, assuming virtual: false\n"
              "NetworkInterfaceMonitor: Monitoring started successfully\n");
    EXPECT_EQ(rig.monitor->samplingInterval(), 0.01);
    EXPECT_EQ(rig.monitor->configuration().samplingInterval, 10.0) << "the configuration itself stays";
    // At the old interval three samples could not arrive within the five seconds of
    // waitForSamples, so this shows that the timer itself changed.
    ASSERT_TRUE(rig.waitForSamples(3)) << "readings at the new interval";

    // A stopped monitor stays stopped.
    rig.monitor->stopMonitoring();
    // Only the duration line may appear; restart lines here would mean that a stopped monitor had
    // been woken up.
    EXPECT_EQ(printed([&] { rig.monitor->updateConfiguration(std::nullopt, 30.0); }),
              "NetworkInterfaceMonitor: Updated history duration to 30.0s\n");
    QTest::qWait(50);
    EXPECT_FALSE(rig.monitor->isMonitoring());
    EXPECT_TRUE(rig.monitor->trafficSamples().empty());
}

TEST(NetworkInterfaceMonitor, AReadingOfAnEarlierStartNeverLandsAfterARestart) {
    CounterTree tree;
    tree.set("eth0", 0, 0);
    auto gated = std::make_unique<GatedSource>(tree.root());
    // Taken before the pointer is moved into the monitor, which owns the source from then on; it
    // may be used only as long as the rig lives.
    GatedSource* gate = gated.get();
    // The separate tree is declared before the rig and so outlives the monitor that reads it.
    MonitorRig rig(fastConfiguration(), std::move(gated));
    rig.monitor->startMonitoring("eth0");
    ASSERT_TRUE(rig.waitForSamples(1));  // baseline and first reading passed the open gate
    gate->close();
    ASSERT_TRUE(gate->waitUntilReadingHeld());  // a tick of the first start is reading

    // Changed while the reading is held, so once let go it returns 8 GiB, although its start had a
    // baseline of 0.
    tree.set("eth0", 1ull << 33, 1ull << 33);
    // The restart has to return while a reading is still stuck in the gate; if it waited for that
    // reading, the release below would never be reached.
    rig.monitor->restartMonitoring("eth0");
    gate->release();  // the held reading completes after the restart
    gate->open();
    ASSERT_TRUE(rig.waitForSamples(4));
    const TrafficHistory history = rig.monitor->trafficSamples();
    EXPECT_EQ(history[0].bytesIn, 0u);
    // Bytes counted from the old baseline would put the whole jump of 8192 MiB into one sample.
    // Sample 0 is the zero sample a start leaves, and the rates are checked from the one after it.
    for (std::size_t i = 1; i < history.size(); ++i)
        EXPECT_LT(history[i].throughputIn, 1.0) << "sample " << i << " measured against the old baseline";
}

TEST(NetworkInterfaceMonitor, HistoryIsConsolidatedEveryInterval) {
    NetworkMonitorConfiguration configuration = fastConfiguration();
    // With a reading every 10 ms, about 20 gather in the 0.2 s between consolidations. Those older
    // than 50 ms are merged, which leaves about five raw readings and the bucket; the limit of 12
    // used below allows for timing that is off by a factor of two.
    configuration.tiers.rawMaxAge = 0.05;
    configuration.tiers.tier1Resolution = 3600;
    configuration.tiers.consolidationInterval = 0.2;
    MonitorRig rig(configuration);
    std::size_t previousSize = 0;
    std::vector<TrafficHistory> consolidated;
    QObject::connect(rig.monitor.get(), &NetworkInterfaceMonitor::trafficSamplesChanged, [&] {
        const TrafficHistory history = rig.monitor->trafficSamples();
        // Samples are otherwise only added during this run, so a history shorter than the last one
        // seen marks a consolidation. Waiting for two of them shows that it recurs and that the
        // bucket does not pile up.
        if (history.size() < previousSize) consolidated.push_back(history);
        previousSize = history.size();
    });
    rig.monitor->startMonitoring("eth0");
    // Everything older than 50 ms falls into one hour-wide bucket, so the history
    // stays small however long it runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return consolidated.size() >= 2; }, 5000));
    for (const TrafficHistory& history : consolidated) {
        EXPECT_LE(history.size(), 12u);  // the bucket plus about 50 ms of raw readings
        EXPECT_TRUE(std::is_sorted(history.begin(), history.end(),
                                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
    }
}

TEST(NetworkInterfaceMonitor, VanishedInterfaceKeepsSamplingAtZero) {
    MonitorRig rig;
    rig.tree.set("usb0", 1ull << 30, 1ull << 30);
    rig.monitor->startMonitoring("usb0");
    ASSERT_TRUE(rig.waitForSamples(2));
    rig.tree.remove("usb0");
    const std::size_t before = rig.monitor->trafficSamples().size();
    // At least three samples after the removal, so the last one was read without the interface.
    // Only that last one is checked; the sample in which the counter fell from 1073741824 to 0 is
    // not.
    ASSERT_TRUE(rig.waitForSamples(before + 3));
    const TrafficHistory history = rig.monitor->trafficSamples();
    EXPECT_EQ(history.back().bytesIn, 0u);
    EXPECT_EQ(history.back().throughputIn, 0.0);
}

TEST(NetworkInterfaceMonitor, DestroyingARunningMonitorIsClean) {
    // At an interval of 1 ms the sample thread is likely to be busy when the rig goes out of
    // scope, and repeating it varies the moment. There is nothing to assert: the test passes by
    // neither crashing nor hanging.
    for (int i = 0; i < 5; ++i) {
        MonitorRig rig(fastConfiguration(0.001));
        rig.monitor->startMonitoring("eth0");
        QTest::qWait(5);
    }
}

// While a paced reader takes the readings, the sample thread leaves the main thread
// asleep: the readings wait, in order, for the reader's publishPending(), each with
// its own signals. Starts, pauses and clears still arrive on their own, after exactly
// the readings taken before them.
TEST(NetworkInterfaceMonitor, APacedReaderTakesTheReadingsAtItsOwnPace) {
    CounterTree tree;
    tree.set("eth0", 0, 0);
    // The gate stays open throughout; the source is used here only for its count of readings,
    // which grows even while nothing is published.
    auto counted = std::make_unique<GatedSource>(tree.root());
    const GatedSource* source = counted.get();
    MonitorRig rig(fastConfiguration(), std::move(counted));
    // Registered before the start, so that readings wait from the beginning instead of going out
    // one by one.
    rig.monitor->addPacedReader();
    int rateSignals = 0;
    QObject::connect(rig.monitor.get(), &NetworkInterfaceMonitor::currentThroughputInChanged, [&] { ++rateSignals; });
    rig.monitor->startMonitoring("eth0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.monitor->isMonitoring(); }, 2000));
    // Readings taken before the main thread came to the start (late on a busy machine)
    // went out with it; none after.
    const std::size_t publishedWithStart = rig.monitor->trafficSamples().size();
    const int signalsWithStart = rateSignals;
    tree.set("eth0", 1048576, 0);
    // The count rises when a reading begins, so of six more the sixth may still be under way and
    // five are finished.
    const int readsBefore = source->reads();
    // The baseline and at least four readings after it, the last of them finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->reads() >= readsBefore + 6; }, 5000));
    EXPECT_EQ(rig.monitor->trafficSamples().size(), publishedWithStart) << "no reading published on its own";
    EXPECT_EQ(rateSignals, signalsWithStart);

    // Publishes before it returns, so the history can be read on the next line without running the
    // event loop.
    rig.monitor->publishPending();
    const TrafficHistory taken = rig.monitor->trafficSamples();
    ASSERT_GE(taken.size(), 3u);
    // Both sides cover the whole run, including samples that went out with the start. The signal
    // therefore has to come for each reading, even when the rate is the same as before.
    EXPECT_EQ(rateSignals, static_cast<int>(taken.size())) << "one set of signals per reading";
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));

    // A pause drops nothing that was read before it, though nobody published it yet.
    const int readsTaken = source->reads();
    // Two more begun means at least one finished that the publishPending() above did not take. The
    // pause has to deliver it by itself, as no further publishPending() follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->reads() >= readsTaken + 2; }, 5000));
    rig.monitor->pauseSampling();
    // Read after the pause call has returned, so a later timestamp in the history would belong to
    // a reading taken after the pause.
    const double pausedAt = rig.clock->wallSeconds();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.monitor->isMonitoring(); }, 2000));
    const TrafficHistory paused = rig.monitor->trafficSamples();
    EXPECT_GT(paused.size(), taken.size());
    EXPECT_LE(paused.back().timestamp, pausedAt);

    // Cleared while readings wait: they were taken before the clear and go with it.
    rig.monitor->startMonitoring("eth0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.monitor->isMonitoring(); }, 2000));
    // Lets about six readings pile up, some of them older than the 20 ms of tolerance used below,
    // so that a clear that missed the waiting ones would be noticed.
    QTest::qWait(60);
    const double clearedAt = rig.clock->wallSeconds();
    rig.monitor->clearAllTrafficData();
    QTest::qWait(30);
    rig.monitor->publishPending();
    for (const NetworkTrafficSample& sample : rig.monitor->trafficSamples()) EXPECT_GT(sample.timestamp, clearedAt - 0.02);

    // Without a paced reader the readings reach the main thread on their own again,
    // the ones that were waiting first.
    QTest::qWait(40);
    rig.monitor->removePacedReader();
    ASSERT_TRUE(rig.waitForSamples(3));
    const std::size_t now = rig.monitor->trafficSamples().size();
    // The first wait could be met by the backlog alone; three samples beyond that show that
    // readings are delivered on their own again.
    ASSERT_TRUE(rig.waitForSamples(now + 3));
}
