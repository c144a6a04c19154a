/*
 * Checks how a traffic history is thinned as it ages: recent samples stay raw, and older ones
 * merge into buckets of 1, 30 and then 300 seconds. The tests build up from the parts to the
 * whole: tierForAge picks a tier, aggregate merges one bucket, downsample splits samples into
 * buckets, and consolidate applies all this to a history, returns it in time order and caps its
 * length. The current time is passed in as a plain number, so nothing here waits or depends on a
 * clock.
 */
#include "interface_monitor/NetworkInterfaceMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Corvidlink;

namespace {

// Takes the rates before the byte count, the reverse of the constructor's order. The outgoing
// counter is twice the incoming one.
NetworkTrafficSample sampleAt(double timestamp, double in = 0, double out = 0, std::uint64_t bytes = 0) {
    return NetworkTrafficSample(timestamp, bytes, bytes * 2, false, in, out);
}

// Equal timestamps pass, as only a later sample with a smaller time counts as out of order.
bool sortedByTime(const std::vector<NetworkTrafficSample>& samples) {
    return std::is_sorted(samples.begin(), samples.end(),
                          [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

// A tier ends just before its bound: 299.9 is raw and 300 is already tier1. A negative age,
// meaning a sample from the future, is raw, and tier3 has no upper end.
TEST(Consolidation, TierBoundsAreExclusive) {
    const ConsolidationTiers& tiers = ConsolidationTiers::defaults();
    const struct { double age; ConsolidationTier tier; } cases[] = {
        {-5, ConsolidationTier::raw},     {0, ConsolidationTier::raw},       {299.9, ConsolidationTier::raw},
        {300, ConsolidationTier::tier1},  {3599.9, ConsolidationTier::tier1}, {3600, ConsolidationTier::tier2},
        {86399, ConsolidationTier::tier2}, {86400, ConsolidationTier::tier3}, {1e9, ConsolidationTier::tier3},
    };
    for (const auto& c : cases) EXPECT_EQ(tiers.tierForAge(c.age), c.tier) << c.age;
}

TEST(Consolidation, DefaultsMatchTheDocumentedValues) {
    const NetworkMonitorConfiguration& configuration = NetworkMonitorConfiguration::defaults();
    EXPECT_EQ(configuration.samplingInterval, 0.1);
    EXPECT_EQ(configuration.historyDuration, 60.0);
    EXPECT_EQ(configuration.sampleQueueLabel(), "com.corvidlink.monitor.sampleQueue");
    EXPECT_EQ(configuration.tiers, (ConsolidationTiers{300, 3600, 86400, 1.0, 30, 300, 10}));
}

// The samples are out of time order on purpose. The latest, at 100.9, is in the middle and gives
// the counters 90 and 95, while the rates are plain means: (3 + 6 + 9) / 3 = 6. Counters are
// running totals, so averaging them would give a total that was never read.
TEST(Consolidation, AggregateTakesBucketCentreLatestCountersAndMeanRates) {
    const std::vector<NetworkTrafficSample> bucket = {
        NetworkTrafficSample(100.2, 10, 20, true, 3, 30),
        NetworkTrafficSample(100.9, 90, 95, false, 6, 60),
        NetworkTrafficSample(100.5, 50, 55, false, 9, 90),
    };
    const NetworkTrafficSample merged = NetworkInterfaceMonitor::aggregate(bucket, 1.0);
    // The centre comes from the bucket's bounds, not from the samples: 100 to 101 gives 100.5,
    // while their mean would be about 100.53.
    EXPECT_DOUBLE_EQ(merged.timestamp, 100.5);
    EXPECT_EQ(merged.bytesIn, 90u);
    EXPECT_EQ(merged.bytesOut, 95u);
    EXPECT_TRUE(merged.isVirtualInterface);  // the first sample's
    EXPECT_DOUBLE_EQ(merged.throughputIn, 6.0);
    EXPECT_DOUBLE_EQ(merged.throughputOut, 60.0);
    for (const auto& s : bucket) EXPECT_NE(merged.id, s.id);

    // Of equal latest timestamps the earliest in the bucket gives the counters.
    const std::vector<NetworkTrafficSample> ties = {sampleAt(7.0, 0, 0, 1), sampleAt(7.5, 0, 0, 2), sampleAt(7.5, 0, 0, 3)};
    EXPECT_EQ(NetworkInterfaceMonitor::aggregate(ties, 30).bytesIn, 2u);
    // With a resolution of 30 the bucket runs from 0 to 30, so its centre is 15 although no sample
    // is later than 7.5.
    EXPECT_DOUBLE_EQ(NetworkInterfaceMonitor::aggregate(ties, 30).timestamp, 15.0);
}

TEST(Consolidation, DownsampleGroupsByBucketWhateverTheInputOrder) {
    EXPECT_TRUE(NetworkInterfaceMonitor::downsample({}, 1.0).empty());
    const std::vector<NetworkTrafficSample> shuffled = {sampleAt(31, 1), sampleAt(2, 2), sampleAt(59.9, 3),
                                                        sampleAt(29.9, 4), sampleAt(-0.5, 5)};
    auto merged = NetworkInterfaceMonitor::downsample(shuffled, 30);
    // Sorted here so that the checks do not rely on the order in which downsample returns its
    // buckets.
    std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_DOUBLE_EQ(merged[0].timestamp, -15);  // floor keeps negative times in their own bucket
    EXPECT_DOUBLE_EQ(merged[1].timestamp, 15);
    // Times 2 and 29.9 share the bucket from 0 to 30, giving (2 + 4) / 2 = 3. Times 31 and 59.9
    // fall in the next one, giving (1 + 3) / 2 = 2.
    EXPECT_DOUBLE_EQ(merged[1].throughputIn, 3.0);
    EXPECT_DOUBLE_EQ(merged[2].timestamp, 45);
    EXPECT_DOUBLE_EQ(merged[2].throughputIn, 2.0);
}

TEST(Consolidation, TenMinutesAtTenHertzKeepsFiveMinutesRawAndSecondsBeyond) {
    const double start = 1'700'000'000.0;
    std::vector<NetworkTrafficSample> history;
    for (int i = 0; i < 6000; ++i) history.push_back(sampleAt(start + i * 0.1, i % 7, 1));
    const double now = start + 600.0;
    const auto result = NetworkInterfaceMonitor::consolidate(history, now, ConsolidationTiers::defaults());

    EXPECT_TRUE(sortedByTime(result));
    // Raw samples pass unchanged, ids included; merged ones are new.
    std::set<QUuid> originalIds;
    for (const auto& s : history) originalIds.insert(s.id);
    const auto raw = std::count_if(result.begin(), result.end(), [&](const auto& s) { return originalIds.count(s.id) == 1; });
    // The tolerance covers the sample at exactly 300 s, which belongs to tier1. That leaves 2999
    // raw samples, and the lone sample opens a 301st one-second bucket.
    EXPECT_NEAR(raw, 3000, 1);
    EXPECT_NEAR(static_cast<double>(result.size() - raw), 300, 1);
    for (const auto& s : result) {
        if (originalIds.count(s.id)) {
            EXPECT_LT(now - s.timestamp, 300) << s.timestamp;
        }
    }

    // A second pass leaves the one-second samples as they are, with fresh ids.
    const auto again = NetworkInterfaceMonitor::consolidate(result, now, ConsolidationTiers::defaults());
    ASSERT_EQ(again.size(), result.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_DOUBLE_EQ(again[i].timestamp, result[i].timestamp);
        EXPECT_DOUBLE_EQ(again[i].throughputIn, result[i].throughputIn);
        EXPECT_EQ(again[i].bytesIn, result[i].bytesIn);
    }
}

TEST(Consolidation, OlderTiersMergeIntoCoarserBuckets) {
    // 1008000 is 3360 * 300 and 33600 * 30. Without that alignment the 60 samples could spread
    // over three buckets, and the exact counts and centres below would not hold.
    const double now = 1'008'000.0;  // a multiple of every resolution, so buckets align with the ages below
    std::vector<NetworkTrafficSample> history;
    for (int i = 0; i < 60; ++i) history.push_back(sampleAt(now - 7200 + i, i));        // tier 2: two 30 s buckets
    for (int i = 0; i < 600; ++i) history.push_back(sampleAt(now - 90000 + i, 1));      // tier 3: 300 s buckets
    history.push_back(sampleAt(now + 5, 42));                                           // from the future: raw
    const auto result = NetworkInterfaceMonitor::consolidate(history, now, ConsolidationTiers::defaults());

    EXPECT_TRUE(sortedByTime(result));
    // Two tier3 buckets, two tier2 buckets and the future sample, oldest first.
    ASSERT_EQ(result.size(), 2u + 2u + 1u);
    // The oldest sample is at 1008000 - 90000 = 918000, so the first 300 s bucket has its centre
    // at 918150.
    EXPECT_DOUBLE_EQ(result[0].timestamp, 918'150.0);
    EXPECT_DOUBLE_EQ(result[1].timestamp, 918'450.0);
    EXPECT_DOUBLE_EQ(result[2].timestamp, 1'000'815.0);
    EXPECT_DOUBLE_EQ(result[3].timestamp, 1'000'845.0);
    EXPECT_DOUBLE_EQ(result[2].throughputIn, 14.5);  // mean of 0..29
    EXPECT_DOUBLE_EQ(result[3].throughputIn, 44.5);
    EXPECT_DOUBLE_EQ(result[4].throughputIn, 42);
}

TEST(Consolidation, KeepsOnlyTheNewestFifteenThousand) {
    const double now = 5000.0;
    std::vector<NetworkTrafficSample> history;
    // Spaced 0.01 s apart, all samples are at most 160 s old and stay raw, so only the cap can
    // shorten the history. The byte count holds the index and shows which ones survive.
    for (int i = 0; i < 16000; ++i) history.push_back(sampleAt(now - 160 + i * 0.01, 0, 0, static_cast<std::uint64_t>(i)));
    const auto result = NetworkInterfaceMonitor::consolidate(history, now, ConsolidationTiers::defaults());
    ASSERT_EQ(result.size(), NetworkInterfaceMonitor::maximumHistorySamples);
    // 16000 - 15000 = 1000 samples are dropped from the old end, so the first one left has index
    // 1000.
    EXPECT_EQ(result.front().bytesIn, 1000u);
    EXPECT_EQ(result.back().bytesIn, 15999u);
}

TEST(Consolidation, UnsortedInputGivesTheSameHistoryAsSorted) {
    const double start = 1'700'000'000.0;
    std::vector<NetworkTrafficSample> history;
    // Covers 4000 s, which runs past the chosen now. The last 300 s or so are therefore in the
    // future and stay raw. Rates are small whole numbers, so their sums are exact in either order.
    for (int i = 0; i < 40000; ++i) history.push_back(sampleAt(start + i * 0.1, i % 13, i % 5, static_cast<std::uint64_t>(i)));
    // 300 s before now falls early in a one-second bucket, so that bucket's centre
    // lies after the first raw samples and the joined tiers need re-ordering.
    const double now = start + 3700.3;
    const auto fromSorted = NetworkInterfaceMonitor::consolidate(history, now, ConsolidationTiers::defaults());
    std::vector<NetworkTrafficSample> reversed(history.rbegin(), history.rend());
    const auto fromReversed = NetworkInterfaceMonitor::consolidate(reversed, now, ConsolidationTiers::defaults());

    EXPECT_TRUE(sortedByTime(fromSorted));
    ASSERT_EQ(fromSorted.size(), fromReversed.size());
    for (std::size_t i = 0; i < fromSorted.size(); ++i) {
        EXPECT_DOUBLE_EQ(fromSorted[i].timestamp, fromReversed[i].timestamp) << i;
        EXPECT_DOUBLE_EQ(fromSorted[i].throughputIn, fromReversed[i].throughputIn) << i;
        EXPECT_DOUBLE_EQ(fromSorted[i].throughputOut, fromReversed[i].throughputOut) << i;
        EXPECT_EQ(fromSorted[i].bytesIn, fromReversed[i].bytesIn) << i;
    }
    // Tier 2 (30 s buckets) for the first 100 s, one-second buckets up to 300 s ago, raw after.
    const auto buckets30 = std::count_if(fromSorted.begin(), fromSorted.end(),
                                         [&](const auto& s) { return now - s.timestamp > 3600; });
    // Here start lies 20 s into a 30 s bucket, so the centres are at -5, 25, 55, 85 and 115 s from
    // start. The last is made from samples older than an hour, but its centre is not, which leaves
    // four.
    EXPECT_NEAR(buckets30, 4, 1);
}
