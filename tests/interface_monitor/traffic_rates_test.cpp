/*
 * Checks the arithmetic that turns two counter readings into a rate: the bytes gained between
 * them, those bytes over the elapsed time, and the rule for halving a bridge's sent bytes. The
 * tests are independent and use plain values, with no interface or clock.
 */
#include "interface_monitor/TrafficRates.h"

#include <gtest/gtest.h>

using namespace Corvidlink;

TEST(TrafficRates, CounterDifferenceTable) {
    struct Case { std::uint64_t previous, current; CounterWidth width; std::uint64_t difference; };
    // A 32-bit drop counts as a wrap only if the distance through 2^32 is below 1e9. From
    // 4294967000 to 200 it is 296 + 200 = 496; from 2000000000 it would be 2294967496, so the
    // current value 200 is taken as the gain.
    const Case cases[] = {
        {1000, 5000, CounterWidth::bits32, 4000},
        {7, 7, CounterWidth::bits32, 0},
        {4294967296ull - 296, 200, CounterWidth::bits32, 496},            // wrapped
        {2000000000, 200, CounterWidth::bits32, 200},                     // restarted: the wrap distance is too far
        {4294967295ull - 999999999 + 1, 0, CounterWidth::bits32, 999999999 + 1 - 1},
        {4294967295ull - 999999999, 0, CounterWidth::bits32, 0},          // distance exactly 1e9: a restart
        {100000000, 0, CounterWidth::bits32, 0},                          // interface vanished: reads 0
        {0, 123456789, CounterWidth::bits32, 123456789},                  // ... and came back
        {1ull << 40, (1ull << 40) + 5, CounterWidth::bits64, 5},
        {1ull << 40, 300, CounterWidth::bits64, 300},                     // 64-bit counters never wrap: restart
        {4294967296ull - 296, 200, CounterWidth::bits64, 200},
        {1ull << 40, 0, CounterWidth::bits32, 0},                         // out-of-range previous never underflows
    };
    for (const auto& c : cases)
        EXPECT_EQ(counterDifference(c.previous, c.current, c.width), c.difference)
            << c.previous << " -> " << c.current << (c.width == CounterWidth::bits32 ? " (32)" : " (64)");
}

TEST(TrafficRates, ThroughputIsMebibytesPerSecondCappedAtTenThousand) {
    struct Case { std::uint64_t bytes; double elapsed; double rate; };
    // 2000000000 bytes in 0.1 s would be about 19073 MiB/s, hence the cap; exactly 10000 passes
    // unchanged.
    const Case cases[] = {
        {1048576, 0.1, 10.0},
        {0, 0.1, 0.0},
        {1048576, 1.0, 1.0},
        {2000000000, 0.1, 10000.0},
        {10000ull * 1048576, 1.0, 10000.0},
        {10001ull * 1048576, 1.0, 10000.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(throughputMBps(c.bytes, c.elapsed), c.rate) << c.bytes;
}

TEST(TrafficRates, OnlyVirtualBridgesHalveSentBytes) {
    // Both the name and the virtual flag must match: br0 is virtual but is not halved.
    EXPECT_TRUE(halvesSentBytes(u"bridge100", true));
    EXPECT_FALSE(halvesSentBytes(u"bridge100", false));
    EXPECT_FALSE(halvesSentBytes(u"en0", false));
    EXPECT_FALSE(halvesSentBytes(u"utun3", true));
    EXPECT_FALSE(halvesSentBytes(u"br0", true));
}
