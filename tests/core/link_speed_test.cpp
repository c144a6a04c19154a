/*
 * Checks that a link speed in megabits is divided by 8 without losing the fraction, so 1 gives
 * 0.125, and that zero, negative and absent speeds give no value.
 */
#include "core/LinkSpeed.h"

#include <gtest/gtest.h>

#include <limits>

TEST(LinkSpeed, MegabitsBecomeMegabytesAndUnknownLinksStayUnknown) {
    const struct { std::optional<std::int64_t> mbps; std::optional<double> mbytes; } cases[] = {
        {1000, 125.0},
        {10, 1.25},
        {2500, 312.5},
        {1, 0.125},
        {std::numeric_limits<std::int64_t>::max(), static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 8},
        {0, std::nullopt},
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The -999 only marks an absent speed in the failure message.
    for (const auto& c : cases) EXPECT_EQ(linkMegabytesPerSecond(c.mbps), c.mbytes) << c.mbps.value_or(-999);
}
