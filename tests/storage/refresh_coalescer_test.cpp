#include "storage/RefreshCoalescer.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

TEST(RefreshCoalescer, DelayTable) {
    const TimePoint t0(100s);
    EXPECT_EQ(refreshDelay(t0, std::nullopt, 2s), std::nullopt);
    EXPECT_EQ(refreshDelay(t0 + 2s, t0, 2s), std::nullopt);
    EXPECT_EQ(refreshDelay(t0 + 5s, t0, 2s), std::nullopt);
    EXPECT_EQ(refreshDelay(t0 + 500ms, t0, 2s), std::optional<std::chrono::steady_clock::duration>(1500ms));
    EXPECT_EQ(refreshDelay(t0, t0, 2s), std::optional<std::chrono::steady_clock::duration>(2s));
}

// A burst of requests inside the interval gives one refresh now and exactly one at the
// interval's end, so the last change is never left unrefreshed.
TEST(RefreshCoalescer, BurstBecomesOneTrailingRefresh) {
    int refreshes = 0;
    RefreshCoalescer coalescer(150ms, [&] { ++refreshes; });
    coalescer.request();
    EXPECT_EQ(refreshes, 1);
    for (int i = 0; i < 5; ++i) coalescer.request();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(coalescer.hasPendingRefresh());
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshes == 2; }, 2000));
    EXPECT_FALSE(coalescer.hasPendingRefresh());
    QTest::qWait(250);
    EXPECT_EQ(refreshes, 2);
    coalescer.request();  // long after: at once again
    EXPECT_EQ(refreshes, 3);
}
