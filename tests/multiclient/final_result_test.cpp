// A client's run as it goes over the wire: the engine's result encoded as a final result.

#include "multiclient/FinalResultOfRun.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

QByteArray fixtureLine(int index) {
    QFile file(QStringLiteral(MULTICLIENT_FIXTURES "/final-result-wire.jsonl"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().split('\n').value(index);
}

PerformanceTestResult failedRun() {
    PerformanceTestResult r;
    r.success = false;
    r.errorMessage = "Write failed: No space left on device";
    r.metrics = {{"totalWriteBytes", 3221225472.0}, {"totalReadBytes", -5.0}, {"writeSpeed", 812.125}, {"readSpeed", notANumber}};
    r.cycleResults = {
        CycleResult{1, PhaseResult{812.5, 1073741824, 1.25, 3.5, 1.25, 4.75}, PhaseResult{900.25, 1073741824, 1.125, 0.5, 0.25, 0.75}},
        CycleResult{2, PhaseResult{infinite, 1073741824, 0, 1, 2, 3}, std::nullopt},
        CycleResult{3, std::nullopt, PhaseResult{1, 2, 3, notANumber, 5, 6}},
    };
    return r;
}

}  // namespace

TEST(FinalResultOfRun, WireBytesStayAsTheyWere) {
    const WallTime madeAt = fromSecondsSince1970(1741010709.75);
    const std::vector<StreamResultEntry> samples{{1741010700.5, "write", 600.25, 0.1, 1},
                                                 {1741010700.625, "read", notANumber, infinite, 2}};
    const FinalResultOfRun failed = finalResultOfRun(failedRun(), samples, "render-07", madeAt);
    EXPECT_EQ(encodePayload(failed.payload), fixtureLine(0));
    EXPECT_TRUE(failed.replacedNonFinite);
    EXPECT_EQ(failed.unusableByteTotals, std::vector<std::string>{"totalReadBytes"});

    PerformanceTestResult empty;
    empty.success = true;
    const FinalResultOfRun plain = finalResultOfRun(empty, std::nullopt, "render-07", madeAt);
    EXPECT_EQ(encodePayload(plain.payload), fixtureLine(1));
    EXPECT_FALSE(plain.replacedNonFinite);
    EXPECT_TRUE(plain.unusableByteTotals.empty());
}

TEST(FinalResultOfRun, ByteTotalsAreWholeCounts) {
    const struct {
        double metric;
        std::uint64_t sent;
        bool usable;
    } cases[] = {
        {0, 0, true},
        {1048576, 1048576, true},
        {1048576.9, 1048576, true},
        {9007199254740992.0, 9007199254740992u, true},
        {18446744073709549568.0, 18446744073709549568u, true},  // the largest double below 2^64
        {18446744073709551616.0, 0, false},                     // 2^64
        {-1, 0, false},
        {notANumber, 0, false},
        {infinite, 0, false},
    };
    for (const auto& c : cases) {
        PerformanceTestResult run;
        run.metrics = {{"totalWriteBytes", c.metric}};
        const FinalResultOfRun out = finalResultOfRun(run, std::nullopt, "h", WallTime{});
        EXPECT_EQ(out.payload.totalWriteBytes, c.sent) << c.metric;
        EXPECT_EQ(out.unusableByteTotals.empty(), c.usable) << c.metric;
        EXPECT_FALSE(out.replacedNonFinite) << c.metric;  // a total is never "replaced", it is unusable
    }
}

TEST(FinalResultOfRun, PhasesKeepTheEnginesValues) {
    const FinalResultOfRun out = finalResultOfRun(failedRun(), std::nullopt, "h", WallTime{});
    ASSERT_EQ(out.payload.cycleResults.size(), 3u);
    const auto& first = out.payload.cycleResults[0];
    EXPECT_EQ(*first.writePhase, (PhaseCompletePayload{"write", 1, 1073741824, 1.25, 812.5, 3.5, 1.25, 4.75}));
    EXPECT_EQ(*first.readPhase, (PhaseCompletePayload{"read", 1, 1073741824, 1.125, 900.25, 0.5, 0.25, 0.75}));
    EXPECT_FALSE(out.payload.cycleResults[1].readPhase);
    EXPECT_EQ(out.payload.cycleResults[1].writePhase->throughputMBps, 0.0);
    EXPECT_FALSE(out.payload.cycleResults[2].writePhase);
    EXPECT_EQ(out.payload.cycleResults[2].readPhase->cycleNumber, 3);
    EXPECT_FALSE(out.payload.streamResults);
}
