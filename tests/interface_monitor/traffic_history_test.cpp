#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "interface_monitor/TrafficHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Corvidlink;

namespace {

struct Peaks {
    std::optional<double> in, out;
    bool operator==(const Peaks&) const = default;
};

// What the graph's scale took before the views kept their peaks: one walk over every sample.
Peaks walkedPeaks(const TrafficHistory& history) {
    Peaks peaks;
    for (const NetworkTrafficSample& sample : history) {
        peaks.in = std::max(peaks.in.value_or(sample.throughputIn), sample.throughputIn);
        peaks.out = std::max(peaks.out.value_or(sample.throughputOut), sample.throughputOut);
    }
    return peaks;
}

Peaks keptPeaks(const TrafficHistory& history) { return {history.peakThroughputIn(), history.peakThroughputOut()}; }

void expectSamePeaks(const TrafficHistory& history, const char* step) {
    EXPECT_EQ(keptPeaks(history), walkedPeaks(history)) << step << ", " << history.size() << " samples";
}

}  // namespace

// The monitor's history through a long idle stretch: a burst early on, appends that
// outgrow the storage again and again, consolidations that average the burst away and
// then drop it with the oldest samples. Every view's peaks equal a walk over its samples.
TEST(TrafficHistory, PeaksFollowAppendsAndConsolidationsAsAWalkWould) {
    const ConsolidationTiers tiers{1.0, 3600, 86400, 1.0, 30, 300, 10};  // older than 1 s: one-second buckets
    const double start = 1'700'000'000.0;
    TrafficHistory history;
    expectSamePeaks(history, "empty");
    EXPECT_FALSE(history.peakThroughputIn() || history.peakThroughputOut());

    std::vector<TrafficHistory> handedOut;
    const std::size_t total = NetworkInterfaceMonitor::maximumHistorySamples + 2000;
    for (std::size_t i = 0; i < total; ++i) {
        const double t = start + static_cast<double>(i) * 0.1;
        // A 0.3 s burst at 2 s (in) and 2.5 s (out); quiet, slightly varying traffic otherwise.
        const double in = (i >= 20 && i < 23) ? 900.0 : 1.0 + static_cast<double>(i % 7) * 0.01;
        const double out = i == 25 ? 400.0 : 0.5 + static_cast<double>(i % 5) * 0.01;
        history = history.appended(NetworkTrafficSample(t, i, i, false, in, out));
        if (i % 1000 == 999) handedOut.push_back(history);
        if (i == 30) {
            expectSamePeaks(history, "after the burst");
            EXPECT_EQ(history.peakThroughputIn(), 900.0);
            EXPECT_EQ(history.peakThroughputOut(), 400.0);
        }
        if (i == 200) {
            // Averaged into its one-second bucket, the burst's peak leaves the history.
            history = TrafficHistory(NetworkInterfaceMonitor::consolidate(history.samples(), t, tiers));
            expectSamePeaks(history, "burst averaged");
            EXPECT_LT(*history.peakThroughputIn(), 900.0);
        }
    }
    expectSamePeaks(history, "after the appends");

    // Past the limit the oldest samples go, and with them the averaged burst.
    const ConsolidationTiers allRaw{1e9, 2e9, 3e9, 1.0, 30, 300, 10};
    history = TrafficHistory(NetworkInterfaceMonitor::consolidate(history.samples(), history.back().timestamp, allRaw));
    ASSERT_EQ(history.size(), NetworkInterfaceMonitor::maximumHistorySamples);
    expectSamePeaks(history, "oldest dropped");
    EXPECT_LT(*history.peakThroughputIn(), 2.0);
    EXPECT_LT(*history.peakThroughputOut(), 1.0);

    // Appending to an older view (a copy, not the newest storage) carries that view's peaks.
    for (const TrafficHistory& view : handedOut) {
        expectSamePeaks(view, "a view handed out earlier");
        const TrafficHistory branch = view.appended(NetworkTrafficSample(start - 1, 0, 0, false, 1000.0, 0.0));
        expectSamePeaks(branch, "a branch of an earlier view");
        EXPECT_EQ(branch.peakThroughputIn(), 1000.0);
    }
}
