/*
 * Checks the pure rules behind a run: recommended settings, byte totals and progress, the scale of
 * the graph, the readiness alert, mount matching and the order of host names. The tests pass
 * literal values straight to the rule functions and compare the results, with most weight on
 * boundaries and on missing or odd input. They share no state, so they can run in any order.
 */
#include "testrun/TestRunRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace TestRunRules;

TEST(Rules, RecommendedSettingsByLinkSpeed) {
    struct Case {
        bool network;
        std::optional<std::int64_t> mbps;
        RecommendedSettings want;
    };
    // The pairs 9999/10000 and 24999/25000 show that a tier starts at its own speed. A local
    // location ignores the speed, and a network link of unknown speed gets the same settings as
    // the slowest tier.
    const std::vector<Case> cases = {
        {false, std::nullopt, {BytesPerCycleOptions::size4GB, 8}},
        {false, 100, {BytesPerCycleOptions::size4GB, 8}},
        {true, std::nullopt, {BytesPerCycleOptions::size1GB, 4}},
        {true, 1000, {BytesPerCycleOptions::size1GB, 4}},
        {true, 9999, {BytesPerCycleOptions::size1GB, 4}},
        {true, 10000, {BytesPerCycleOptions::size2GB, 8}},
        {true, 24999, {BytesPerCycleOptions::size2GB, 8}},
        {true, 25000, {BytesPerCycleOptions::size4GB, 8}},
        {true, 100000, {BytesPerCycleOptions::size4GB, 8}},
    };
    for (const Case& c : cases) EXPECT_EQ(recommendedSettings(c.network, c.mbps), c.want) << c.mbps.value_or(-1);
}

TEST(Rules, TargetBytes) {
    constexpr std::uint64_t gb = 1073741824;
    // Both flags on, or both off, count every cycle twice: 1 GiB * 3 * 2 = 6 GiB. The first flag
    // alone gives 3 GiB.
    EXPECT_EQ(totalTargetBytes(gb, 3, true, true), 6 * gb);
    EXPECT_EQ(totalTargetBytes(gb, 3, false, false), 6 * gb);
    EXPECT_EQ(totalTargetBytes(gb, 3, true, false), 3 * gb);
    // The second flag alone gives 4 GiB, one unit more than the three cycles, so the two flags
    // must not be swapped.
    EXPECT_EQ(totalTargetBytes(gb, 3, false, true), 4294967296u);
    EXPECT_EQ(totalTargetBytes(0, 3, true, true), 0u);
}

TEST(Rules, ProcessedBytes) {
    constexpr std::uint64_t twoGB = 2147483648;
    // In cycle 3 two cycles are complete, and a quarter of the third is added: 4 GiB + 0.5 GiB.
    EXPECT_EQ(processedBytes(twoGB, 3, 0.25), 2 * twoGB + twoGB / 4);
    EXPECT_EQ(processedBytes(twoGB, 1, 0.0), 0u);
    // A fraction that is NaN, infinite or negative adds nothing, which leaves the one finished
    // cycle.
    EXPECT_EQ(processedBytes(twoGB, 2, NAN), twoGB);
    EXPECT_EQ(processedBytes(twoGB, 2, INFINITY), twoGB);
    EXPECT_EQ(processedBytes(twoGB, 2, -0.5), twoGB);
    // 100 * 1e300 does not fit in 64 bits, and converting such a double to an integer is undefined
    // in C++, so the result has to stop at the largest value.
    EXPECT_EQ(processedBytes(100, 1, 1e300), UINT64_MAX);
}

TEST(Rules, GraphMaxThroughput) {
    // With no link speed the axis is the same as 1000 Mbps would give: 125 MB/s plus a tenth.
    // 10000 Mbps gives 1250 plus a tenth.
    EXPECT_DOUBLE_EQ(graphMaxThroughput({}, {}, {}, {}), 137.5);
    EXPECT_DOUBLE_EQ(graphMaxThroughput({}, {}, {}, 10000), 1375.0);
    // A tenth on top of 400 would be 440, but the axis stops at 250, twice the 125 MB/s of the
    // link. 200 stays below that and becomes 220.
    EXPECT_DOUBLE_EQ(graphMaxThroughput(400, {}, {}, 1000), 250.0);
    EXPECT_DOUBLE_EQ(graphMaxThroughput(200, {}, {}, 1000), 220.0);
    // The largest of the three values sets the axis, 500 plus a tenth; when all are small, 137.5
    // remains the lower bound.
    EXPECT_DOUBLE_EQ(graphMaxThroughput(10, 300, 500, {}), 550.0);
    EXPECT_DOUBLE_EQ(graphMaxThroughput(10, 20, 30, {}), 137.5);
    // A link reporting 0 or a negative speed is unknown, never a zero-wide or upside-down axis.
    EXPECT_DOUBLE_EQ(graphMaxThroughput(200, {}, {}, 0), 220.0);
    EXPECT_DOUBLE_EQ(graphMaxThroughput(200, {}, {}, -1000), 220.0);
}

TEST(Rules, GraphWindowAfterRun) {
    // The results fit rounding up to a whole second and adding two: 11.52 goes to 12, then 14, and
    // an exact 12.0 is not pushed on to 13.
    EXPECT_EQ(graphWindowAfterRun(11.52), 14.0);
    EXPECT_EQ(graphWindowAfterRun(12.0), 14.0);
    EXPECT_EQ(graphWindowAfterRun(0), 2.0);
}

TEST(Rules, ReadinessTexts) {
    const ReadinessRow error{"alpha", true, false, QStringLiteral("Cannot write to: /srv/media")};
    const ReadinessRow configured{"beta", false, false, std::nullopt};
    const ReadinessRow testing{"gamma", false, false, std::nullopt};
    const ReadinessRow ready{"delta", false, true, std::nullopt};
    const ReadinessRow bareError{"epsilon", true, false, std::nullopt};
    // An error hides the waiting text: beta is not ready either, yet it goes unnamed. Several
    // errors take one line each in the order given, and one without a text shows just its name.
    EXPECT_EQ(readinessAlertMessage({error, configured}), "alpha: Cannot write to: /srv/media");
    EXPECT_EQ(readinessAlertMessage({configured, error, bareError}), "alpha: Cannot write to: /srv/media\nepsilon");
    EXPECT_EQ(readinessAlertMessage({configured, ready, testing}),
              "Waiting for client(s): beta, gamma. All clients must be ready before starting.");
    EXPECT_EQ(readinessAlertMessage({ready}), std::nullopt);
    EXPECT_EQ(readinessAlertMessage({}), std::nullopt);
}

TEST(Rules, LongestMountPrefix) {
    const QStringList mounts = {"/Volumes/Media", "/Volumes/Media/Projects", "/Volumes/Med", "/Volumes/Media"};
    // The result is an index into the list. All four entries are text prefixes of this path, and
    // the longest wins over the earlier ones.
    EXPECT_EQ(longestMountPrefix(mounts, "/Volumes/Media/Projects/x"), 1u);
    EXPECT_EQ(longestMountPrefix(mounts, "/Volumes/Media/x"), 0u);  // first of two equal ones
    EXPECT_EQ(longestMountPrefix({"/Volumes/Med"}, "/Volumes/Media/x"), 0u);  // plain text prefix
    EXPECT_EQ(longestMountPrefix(mounts, "/srv"), std::nullopt);
    EXPECT_EQ(longestMountPrefix({}, "/srv"), std::nullopt);
}

TEST(Rules, HostNamesSortedByScalars) {
    EXPECT_EQ(sortedByScalars({"beta", "Alpha", "alpha"}), (QStringList{"Alpha", "alpha", "beta"}));
    EXPECT_EQ(sortedByScalars({QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBC\xA1")}),
              (QStringList{QString::fromUtf8("\xEF\xBC\xA1"), QString::fromUtf8("\xF0\x9F\x98\x80")}));
    // A decomposed "é" sorts as the composed one (U+00E9), after every ASCII letter.
    const QString decomposed = QStringLiteral("e") + QChar(0x0301);
    // The composed form decides the place, but the string comes back as it was passed in. Sorted
    // by its plain "e" it would come before "f".
    EXPECT_EQ(sortedByScalars({decomposed, "f"}), (QStringList{"f", decomposed}));
    // A table keyed by host name comes out in the same order.
    using Table = std::map<QString, int>;
    EXPECT_EQ(sortedByScalars(Table{{"beta", 0}, {"Alpha", 0}, {"alpha", 0}}), (QStringList{"Alpha", "alpha", "beta"}));
    // A decomposed name sorts where its composed form does.
    const QString decomposedName = QString::fromUtf8("e\u0301cole");
    const QString composed = QString::fromUtf8("\u00e9cole");
    EXPECT_EQ(sortedByScalars(Table{{decomposedName, 0}, {"f", 0}}), (QStringList{"f", decomposedName}));
    EXPECT_EQ(sortedByScalars(Table{{composed, 0}, {"f", 0}}), (QStringList{"f", composed}));
    // Outside the basic plane, scalar values decide, not UTF-16 code units.
    const QString fullwidthA = QString::fromUtf8("\xEF\xBC\xA1");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // In UTF-16 the emoji begins with a surrogate, which is lower than the fullwidth letter's
    // unit, so the map's own key order would turn this pair round.
    EXPECT_EQ(sortedByScalars(Table{{emoji, 0}, {fullwidthA, 0}}), (QStringList{fullwidthA, emoji}));
}
