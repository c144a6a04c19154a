/*
 * Checks the smoothing of throughput samples, a trailing mean taken phase by phase with a window
 * one longer than the phase's leading run of zeros. The free functions take a whole series and
 * leave the window they used last in the shared `currentSmoothingWindow`, so a test has to read it
 * before the next call changes it. SmoothedSeriesCache is fed the growing series and must show the
 * same values, window and peak at every step. It also has to start over when the input is replaced
 * or gets shorter.
 */
#include "testrun/ChartSmoothing.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Points lie 0.1 s apart from `start` and get fresh ids, so two series with equal values still
// count as different input.
std::vector<TestData> series(const std::vector<double>& throughputs, std::int64_t phase = 1, double start = 100,
                             const QString& operation = QStringLiteral("write")) {
    std::vector<TestData> points;
    for (std::size_t i = 0; i < throughputs.size(); ++i)
        points.push_back({QUuid::createUuid(), fromSecondsSince1970(start + 0.1 * static_cast<double>(i)), operation, throughputs[i],
                          0.1 * static_cast<double>(i), phase});
    return points;
}

std::vector<double> throughputs(const std::vector<TestData>& points) {
    std::vector<double> values;
    for (const TestData& p : points) values.push_back(p.throughput);
    return values;
}

}  // namespace

TEST(Smoothing, PhaseTable) {
    struct Case {
        std::vector<double> in, out;
        std::int64_t window;
    };
    // Two leading zeros give a window of 3: the means are (0+0+6)/3 = 2, (0+6+3)/3 = 3 and
    // (6+3+9)/3 = 6, and the places before the first full window take its mean, 2. A phase of
    // nothing but zeros has no such window and keeps 1.
    const std::vector<Case> cases = {
        {{5, 7, 9}, {5, 7, 9}, 1},
        {{0, 0, 6, 3, 9}, {2, 2, 2, 3, 6}, 3},
        {{0, 4, 0, 8}, {2, 2, 2, 4}, 2},
        {{0, 0, 0}, {0, 0, 0}, 1},
        {{3}, {3}, 1},
    };
    for (const Case& c : cases) {
        const auto input = series(c.in);
        const auto out = smoothTestData(input);
        EXPECT_EQ(throughputs(out), c.out);
        EXPECT_EQ(currentSmoothingWindow, c.window);
    }
}

TEST(Smoothing, IdsFreshWhenSmoothedKeptWhenAllZero) {
    const auto positive = series({5, 7, 9});
    const auto out = smoothedSeries(positive);
    // Even with a window of 1, which leaves the values as they are, the points are new ones with
    // their own ids.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NE(out[i].id, positive[i].id);

    const auto zeros = series({0, 0, 0});
    const auto same = smoothedSeries(zeros);
    ASSERT_EQ(same.size(), 3u);
    for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i].id, zeros[i].id);
    EXPECT_EQ(currentSmoothingWindow, 1);
}

TEST(Smoothing, EmptyAndSingleUnchangedWithoutTouchingWindow) {
    // 42 cannot come from these inputs, so finding it afterwards shows that the early return left
    // the shared window alone.
    currentSmoothingWindow = 42;
    EXPECT_TRUE(smoothedSeries({}).empty());
    const auto one = series({0});
    const auto out = smoothedSeries(one);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, one[0].id);
    EXPECT_EQ(currentSmoothingWindow, 42);
    // Puts the shared value back for tests that run later in the same process.
    currentSmoothingWindow = 1;
}

TEST(Smoothing, PhasesSmoothedApartAndInterleavedByTime) {
    // Phase 1 starts with two zeros (window 3), phase 2 with a positive sample (window 1).
    auto first = series({0, 0, 6, 3, 9}, 1, 100.0);
    // The start of 100.05 places these samples between those of the first phase, at 100.0, 100.1
    // and so on.
    auto second = series({4, 8, 2}, 2, 100.05);
    std::vector<TestData> all;
    for (std::size_t i = 0; i < 5; ++i) {
        all.push_back(first[i]);
        if (i < 3) all.push_back(second[i]);
    }
    std::reverse(all.begin(), all.end());  // input order does not matter
    const auto out = smoothedSeries(all);
    ASSERT_EQ(out.size(), 8u);
    std::vector<std::pair<std::int64_t, double>> got;
    for (const auto& p : out) got.emplace_back(p.phaseId, p.throughput);
    // Merged by time: phase 1 gives 2, 2, 2, 3, 6 and phase 2 keeps 4, 8, 2. A window running
    // across both would mix them.
    const std::vector<std::pair<std::int64_t, double>> want = {{1, 2}, {2, 4}, {1, 2}, {2, 8}, {1, 2}, {2, 2}, {1, 3}, {1, 6}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(currentSmoothingWindow, 1);  // phase 2 was smoothed last
    EXPECT_EQ(throughputs(smoothedSeries(all, 1)), (std::vector<double>{2, 2, 2, 3, 6}));
}

TEST(Smoothing, LatestPhaseThroughput) {
    auto points = series({100, 200}, 1);
    const auto later = series({0, 0, 30, 60}, 3, 200);
    points.insert(points.end(), later.begin(), later.end());
    const auto reads = series({7}, 2, 150, QStringLiteral("read"));
    points.insert(points.end(), reads.begin(), reads.end());
    // Phase 3 is the latest write phase, so the 100 and 200 of phase 1 do not count; its two zeros
    // make the window 3.
    EXPECT_DOUBLE_EQ(latestPhaseThroughput(points, QStringLiteral("write")), 30.0);  // mean(0, 30, 60)
    EXPECT_DOUBLE_EQ(latestPhaseThroughput(points, QStringLiteral("read")), 7.0);
    EXPECT_DOUBLE_EQ(latestPhaseThroughput(points, QStringLiteral("Write")), 0.0);
    EXPECT_DOUBLE_EQ(latestPhaseThroughput({}, QStringLiteral("write")), 0.0);
}

// The live cache must agree with the plain function for every prefix of a run.
TEST(Smoothing, CacheMatchesPlainSmoothingPointByPoint) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> zeroRun(0, 6), length(1, 40), value(0, 900);
    std::vector<TestData> run;
    double t = 1000;
    for (std::int64_t phase = 1; phase <= 6; ++phase) {
        const int zeros = zeroRun(random), n = length(random);
        for (int i = 0; i < zeros + n; ++i) {
            // Phase 4 is all zeros to cover the series that is passed through. Dividing by 3 gives
            // values that do not add up exactly, and since the results are compared without
            // tolerance, the cache has to sum them as the plain function does.
            const double tp = i < zeros ? 0.0 : (phase == 4 ? 0.0 : value(random) / 3.0);
            t += 0.1;
            run.push_back({QUuid::createUuid(), fromSecondsSince1970(t), phase % 2 ? QStringLiteral("write") : QStringLiteral("read"), tp,
                           t, phase});
        }
    }
    SmoothedSeriesCache cache;
    std::vector<TestData> prefix;
    for (const TestData& point : run) {
        prefix.push_back(point);
        cache.update(prefix);
        const auto plain = smoothedSeries(prefix);
        ASSERT_EQ(throughputs(cache.series()), throughputs(plain)) << "after " << prefix.size() << " points";
        // A single point leaves the shared window untouched, so before the second one it may still
        // hold a value from an earlier call.
        if (prefix.size() >= 2) {
            EXPECT_EQ(cache.window(), currentSmoothingWindow);
        }
        double peak = 0;
        for (const auto& p : plain) peak = std::max(peak, p.throughput);
        EXPECT_EQ(cache.peak(), peak);
        for (const QString& op : {QStringLiteral("write"), QStringLiteral("read")})
            EXPECT_EQ(cache.latestThroughput(op), latestPhaseThroughput(prefix, op));
    }
}

TEST(Smoothing, CacheStartsOverWhenTheInputIsReplaced) {
    SmoothedSeriesCache cache;
    cache.update(series({0, 0, 6, 3, 9}));
    const auto other = series({5, 7});
    cache.update(other);
    EXPECT_EQ(throughputs(cache.series()), (std::vector<double>{5, 7}));
    auto shuffled = series({1, 2, 3});
    std::swap(shuffled[0], shuffled[2]);
    // Three points follow two, which could pass for growth, but they are other points and out of
    // time order, so the cache has to drop its state and sort them.
    cache.update(shuffled);
    EXPECT_EQ(throughputs(cache.series()), (std::vector<double>{1, 2, 3}));
    cache.update({});
    EXPECT_TRUE(cache.series().empty());
    EXPECT_EQ(cache.peak(), 0);
}

// An input shorter than what the cache consumed is a new input: nothing past its end is
// read, and the cache then holds exactly its smoothing.
TEST(Smoothing, CacheStartsOverWhenTheInputShrinks) {
    const auto run = series({0, 0, 6, 3, 9});
    struct Case {
        const char* label;
        std::vector<TestData> next;
    };
    // The cut run consists of points the cache has already taken in, so its length is the one sign
    // that the input changed.
    const std::vector<Case> cases = {
        {"emptied", {}},
        {"cut to its first points", {run.begin(), run.begin() + 2}},
        {"replaced by a shorter run", series({5, 7})},
    };
    for (const Case& c : cases) {
        SmoothedSeriesCache cache;
        cache.update(run);
        cache.update(c.next);
        EXPECT_EQ(throughputs(cache.series()), throughputs(smoothedSeries(c.next))) << c.label;
    }
}
