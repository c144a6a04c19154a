#include "interface_monitor/TrafficSampler.h"

#include "interface_monitor/SysfsCounterSource.h"

#include "CounterFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Corvidlink;
using namespace std::chrono_literals;

namespace {

// The fixture's counters as a platform whose bridges count their sends twice
// would give them.
class DoubledBridgeSendsSource final : public InterfaceCounterSource {
public:
    explicit DoubledBridgeSendsSource(QString root) : m_inner(std::move(root)) {}
    CounterWidth counterWidth() const override { return m_inner.counterWidth(); }
    bool countsBridgeSendsTwice() const override { return true; }
    std::optional<InterfaceCounters> readInterfaceCounters(const QString& id) override {
        return m_inner.readInterfaceCounters(id);
    }

private:
    SysfsCounterSource m_inner;
};

// Drives a sampler over a fixture counter tree with hand-made times.
struct SamplerRig {
    explicit SamplerRig(bool bridgeSendsCountTwice = false)
        : sampler(bridgeSendsCountTwice ? std::unique_ptr<InterfaceCounterSource>(
                                              std::make_unique<DoubledBridgeSendsSource>(tree.root()))
                                        : std::make_unique<SysfsCounterSource>(tree.root()),
                  t0) {}
    CounterTree tree;
    std::chrono::steady_clock::time_point t0{};
    TrafficSampler sampler;
    double wall = 1000.0;

    std::optional<NetworkTrafficSample> after(std::chrono::microseconds step, const QString& id = "eth0",
                                              bool isVirtual = false) {
        t0 += step;
        wall += std::chrono::duration<double>(step).count();
        return sampler.takeSample(id, isVirtual, wall, t0);
    }
    void baseline(const QString& id = "eth0", bool isVirtual = false) { sampler.takeBaseline(id, isVirtual, wall, t0); }
};

}  // namespace

TEST(TrafficSampler, RatesFromSuccessiveReadings) {
    SamplerRig rig;
    rig.tree.set("eth0", 5'000'000, 9'000'000);
    EXPECT_FALSE(rig.after(100ms)) << "no baseline yet";
    rig.baseline();

    rig.tree.set("eth0", 5'000'000 + 1048576, 9'000'000 + 2 * 1048576);
    auto sample = rig.after(100ms);
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 10.0);
    EXPECT_DOUBLE_EQ(sample->throughputOut, 20.0);
    EXPECT_EQ(sample->bytesIn, 5'000'000u + 1048576);  // counters, not differences
    EXPECT_DOUBLE_EQ(sample->timestamp, rig.wall);

    EXPECT_FALSE(rig.after(1ms)) << "1 ms or less since the last reading";
    rig.tree.set("eth0", 5'000'000 + 1048576 + 2'000'000'000ull, 9'000'000 + 2 * 1048576);
    sample = rig.after(99ms);  // 100 ms since the last sample made
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 10000.0);
    EXPECT_DOUBLE_EQ(sample->throughputOut, 0.0);
}

// An interface renamed away and back (or moved to another namespace and back) reads
// nothing while it is away and then its lifetime counters again: no burst of all it
// ever carried, and the traffic after it measured as before.
TEST(TrafficSampler, AnInterfaceBackAfterItWasMissingStartsAfresh) {
    SamplerRig rig;
    constexpr std::uint64_t lifetime = 420ull * 1048576;
    rig.tree.set("eth0", lifetime, lifetime);
    rig.baseline();
    rig.tree.remove("eth0");
    auto sample = rig.after(100ms);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->throughputIn, 0.0);
    EXPECT_EQ(sample->throughputOut, 0.0);

    rig.tree.set("eth0", lifetime, lifetime);
    sample = rig.after(100ms);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->throughputIn, 0.0);
    EXPECT_EQ(sample->throughputOut, 0.0);

    rig.tree.set("eth0", lifetime + 1048576, lifetime);
    sample = rig.after(100ms);
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 10.0);
    EXPECT_EQ(sample->throughputOut, 0.0);
}

// Names swapped between two readings (the watched one renamed away, another device
// renamed to its name) leave no missing reading behind: what the other device carried
// before it took the name is its lifetime, not this interval's traffic.
TEST(TrafficSampler, ADeviceThatTookTheNameBetweenReadingsStartsAfresh) {
    SamplerRig rig;
    constexpr std::uint64_t lifetime = 48ull * 1048576;
    for (const std::uint64_t other : {lifetime, std::uint64_t{500}}) {  // above and below the watched one's counters
        rig.tree.set("eth0", 4096, 4096);
        rig.tree.set("eth1", other, other);
        rig.baseline();
        ASSERT_TRUE(QDir(rig.tree.root()).rename("eth0", "eth2"));
        ASSERT_TRUE(QDir(rig.tree.root()).rename("eth1", "eth0"));
        auto sample = rig.after(1s);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->throughputIn, 0.0) << other;
        EXPECT_EQ(sample->throughputOut, 0.0) << other;

        rig.tree.set("eth0", other + 1048576, other);
        sample = rig.after(100ms);
        ASSERT_TRUE(sample);
        EXPECT_DOUBLE_EQ(sample->throughputIn, 10.0) << other;
        EXPECT_EQ(sample->throughputOut, 0.0) << other;
        QDir(rig.tree.root() + "/eth0").removeRecursively();
        QDir(rig.tree.root() + "/eth2").removeRecursively();
    }
}

// The watched name renamed away, read missing, and only then taken by another device
// that has been up for a while (a container's veth renamed to eth0): what that device
// carried before is its lifetime, also when it is less than the watched one had read.
// A device made after the name went missing (a higher index) counts from zero.
TEST(TrafficSampler, ADeviceThatTookTheNameAfterItWentMissingStartsAfresh) {
    constexpr std::uint64_t watched = 420ull * 1048576;
    const struct { std::uint64_t counters; int index; double firstRate; } cases[] = {
        {10 * watched, 3, 0.0}, {watched / 4, 3, 0.0}, {watched / 4, 1, 0.0},
        {3 * 1048576, 9, 30.0}};  // made while the name was missing
    for (const auto& c : cases) {
        SamplerRig rig;
        const auto setIndex = [&](const QString& id, int index) {
            QFile file(rig.tree.root() + '/' + id + "/ifindex");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(index) + '\n');
        };
        rig.tree.set("eth0", watched, watched);
        setIndex("eth0", 2);
        if (c.index < 9) {
            rig.tree.set("eth1", c.counters, c.counters);
            setIndex("eth1", c.index);
        }
        rig.baseline();
        ASSERT_TRUE(QDir(rig.tree.root()).rename("eth0", "eth2"));
        auto sample = rig.after(100ms);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->throughputIn, 0.0) << c.index;

        if (c.index < 9) {
            ASSERT_TRUE(QDir(rig.tree.root()).rename("eth1", "eth0"));
        } else {
            rig.tree.set("eth0", c.counters, c.counters);
            setIndex("eth0", c.index);
        }
        sample = rig.after(100ms);
        ASSERT_TRUE(sample);
        EXPECT_DOUBLE_EQ(sample->throughputIn, c.firstRate) << c.index;
        EXPECT_DOUBLE_EQ(sample->throughputOut, c.firstRate) << c.index;

        rig.tree.set("eth0", c.counters + 1048576, c.counters);
        sample = rig.after(100ms);
        ASSERT_TRUE(sample);
        EXPECT_DOUBLE_EQ(sample->throughputIn, 10.0) << c.index;
        EXPECT_EQ(sample->throughputOut, 0.0) << c.index;
    }
}

TEST(TrafficSampler, AnInterfaceMissingAtItsBaselineStartsAfreshWhenItAppears) {
    // Chosen while renamed away or in another namespace, the interface has never been
    // read present: what it shows when it appears is its lifetime, not one interval.
    constexpr std::uint64_t lifetime = 420ull * 1048576;
    for (const bool watchedAnotherBefore : {false, true}) {
        SamplerRig rig;
        if (watchedAnotherBefore) {
            rig.tree.set("eth0", 10 * lifetime, 10 * lifetime);
            rig.baseline("eth0");
            ASSERT_TRUE(rig.after(100ms, "eth0"));
        }
        rig.baseline("eth1");
        ASSERT_TRUE(rig.after(100ms, "eth1"));
        rig.tree.set("eth1", lifetime, lifetime);
        auto sample = rig.after(100ms, "eth1");
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->throughputIn, 0.0) << watchedAnotherBefore;
        EXPECT_EQ(sample->throughputOut, 0.0) << watchedAnotherBefore;
        rig.tree.set("eth1", lifetime + 1048576, lifetime);
        sample = rig.after(100ms, "eth1");
        ASSERT_TRUE(sample);
        EXPECT_DOUBLE_EQ(sample->throughputIn, 10.0) << watchedAnotherBefore;
    }
}

TEST(TrafficSampler, SentBytesOfBridgesAreHalvedOnlyWhereTheCountersDoubleThem) {
    const struct { bool countsTwice; const char* id; bool isVirtual; double sentPerTick; } cases[] = {
        {true, "bridge100", true, 500},  {true, "eth0", false, 1001},   {true, "utun3", true, 1001},
        // Linux counts a bridge's sends once: a bridge named so is measured whole.
        {false, "bridge0", true, 1001}, {false, "br0", true, 1001}};
    for (const auto& c : cases) {
        SamplerRig rig(c.countsTwice);
        rig.tree.set(c.id, 0, 0);
        rig.baseline(c.id, c.isVirtual);
        rig.tree.set(c.id, 1001, 1001);
        const auto sample = rig.after(1s, c.id, c.isVirtual);
        ASSERT_TRUE(sample);
        EXPECT_DOUBLE_EQ(sample->throughputOut * 1048576, c.sentPerTick) << c.id;
        EXPECT_DOUBLE_EQ(sample->throughputIn * 1048576, 1001) << c.id;
        EXPECT_EQ(sample->isVirtualInterface, c.isVirtual);
    }
}

TEST(TrafficSampler, VanishedInterfaceReadsAsZeroAndItsReturnCountsWhole) {
    SamplerRig rig;
    rig.tree.set("usb0", 10'000'000, 10'000'000);
    rig.baseline("usb0");
    rig.tree.remove("usb0");
    auto sample = rig.after(1s, "usb0");
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->bytesIn, 0u);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 0.0);
    sample = rig.after(1s, "usb0");
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 0.0);

    rig.tree.set("usb0", 3 * 1048576, 1048576);
    sample = rig.after(1s, "usb0");
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 3.0);
    EXPECT_DOUBLE_EQ(sample->throughputOut, 1.0);
}

TEST(TrafficSampler, FailedBaselineKeepsTheEarlierOne) {
    SamplerRig rig;
    rig.tree.set("eth0", 100, 100);
    rig.baseline();
    QFile rx(rig.tree.root() + "/eth0/statistics/rx_bytes");
    ASSERT_TRUE(rx.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rx.write("x");
    rx.close();
    rig.t0 += 5s;
    rig.baseline();  // unreadable: the baseline of 100 stays
    EXPECT_FALSE(rig.after(1s)) << "unreadable counters give no sample";
    rig.tree.set("eth0", 100 + 6 * 1048576, 100);
    const auto sample = rig.after(0s);
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->throughputIn, 1.0);  // 6 MiB over the 6 s since the kept baseline

    rig.sampler.forgetPreviousSample();
    EXPECT_FALSE(rig.after(1s));
}

TEST(TrafficSampler, ConsolidationIsDueOncePerInterval) {
    SamplerRig rig;
    const auto start = rig.t0;
    EXPECT_FALSE(rig.sampler.consolidationDue(start + 9s, 10));
    EXPECT_TRUE(rig.sampler.consolidationDue(start + 10s, 10));
    EXPECT_FALSE(rig.sampler.consolidationDue(start + 19s, 10));
    EXPECT_TRUE(rig.sampler.consolidationDue(start + 25s, 10));
}
