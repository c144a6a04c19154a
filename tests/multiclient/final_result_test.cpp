// A client's run as it goes over the wire: the engine's result encoded as a final result.

#include "multiclient/FinalResultOfRun.h"
#include "multiclient/TolmMessage.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// Returns one line of the fixture, counted from 0 and without its newline, so it can be compared
// byte for byte with an encoded payload. An index past the end gives an empty array.
QByteArray fixtureLine(int index) {
    QFile file(QStringLiteral(MULTICLIENT_FIXTURES "/final-result-wire.jsonl"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().split('\n').value(index);
}

// A run with awkward values in each place the conversion has to handle: a negative byte total, a
// metric that is not a number, an infinite throughput, and cycles that lack one of their phases.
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

// Compares complete encodings with stored lines, so a change in field order, number format or the
// handling of absent values shows up here.
TEST(FinalResultOfRun, WireBytesStayAsTheyWere) {
    // The time is fixed because it is part of the compared bytes. Its fraction, like those of the
    // sample times, is exact in binary.
    const WallTime madeAt = fromSecondsSince1970(1741010709.75);
    const std::vector<StreamResultEntry> samples{{1741010700.5, "write", 600.25, 0.1, 1},
                                                 {1741010700.625, "read", notANumber, infinite, 2}};
    const FinalResultOfRun failed = finalResultOfRun(failedRun(), samples, "render-07", madeAt);
    EXPECT_EQ(encodePayload(failed.payload), fixtureLine(0));
    // JSON has no form for NaN or infinity, so such values are replaced and the flag reports that
    // it happened.
    EXPECT_TRUE(failed.replacedNonFinite);
    // Only the total of -5 is listed; the write total of 3221225472 is a valid count.
    EXPECT_EQ(failed.unusableByteTotals, std::vector<std::string>{"totalReadBytes"});

    PerformanceTestResult empty;
    empty.success = true;
    const FinalResultOfRun plain = finalResultOfRun(empty, std::nullopt, "render-07", madeAt);
    EXPECT_EQ(encodePayload(plain.payload), fixtureLine(1));
    EXPECT_FALSE(plain.replacedNonFinite);
    EXPECT_TRUE(plain.unusableByteTotals.empty());
}

// A total is cut down to a whole number, so 1048576.9 becomes 1048576. It must lie from 0 up to
// but not including 2^64, since converting a double outside that range to a 64-bit unsigned
// integer is undefined behaviour.
TEST(FinalResultOfRun, ByteTotalsAreWholeCounts) {
    const struct {
        double metric;
        std::uint64_t sent;
        // Tells a real total of 0 from the 0 that is sent in place of an unusable one.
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
        // The run has no totalReadBytes at all, so this also shows that an absent total does not
        // count as unusable.
        EXPECT_EQ(out.unusableByteTotals.empty(), c.usable) << c.metric;
        EXPECT_FALSE(out.replacedNonFinite) << c.metric;  // a total is never "replaced", it is unusable
    }
}

TEST(FinalResultOfRun, PhasesKeepTheEnginesValues) {
    const FinalResultOfRun out = finalResultOfRun(failedRun(), std::nullopt, "h", WallTime{});
    ASSERT_EQ(out.payload.cycleResults.size(), 3u);
    const auto& first = out.payload.cycleResults[0];
    // The two types order their fields differently: throughput, 812.5 here, comes first in
    // PhaseResult but fifth in the payload. The phase name and cycle number are added by the
    // conversion.
    EXPECT_EQ(*first.writePhase, (PhaseCompletePayload{"write", 1, 1073741824, 1.25, 812.5, 3.5, 1.25, 4.75}));
    EXPECT_EQ(*first.readPhase, (PhaseCompletePayload{"read", 1, 1073741824, 1.125, 900.25, 0.5, 0.25, 0.75}));
    // A phase that did not run stays absent and is not sent as zeros.
    EXPECT_FALSE(out.payload.cycleResults[1].readPhase);
    // The engine's value was infinite; 0 is what replaces it.
    EXPECT_EQ(out.payload.cycleResults[1].writePhase->throughputMBps, 0.0);
    EXPECT_FALSE(out.payload.cycleResults[2].writePhase);
    EXPECT_EQ(out.payload.cycleResults[2].readPhase->cycleNumber, 3);
    EXPECT_FALSE(out.payload.streamResults);
}

namespace {

// A count of 0 leaves streamResults absent, which differs from an empty list. Time and throughput
// change with the index, so a sample taken from the wrong position cannot pass for the right one.
FinalResultPayload resultWithSamples(std::size_t count) {
    FinalResultPayload p = finalResultOfRun(failedRun(), std::nullopt, "render-07", fromSecondsSince1970(1741010709.0)).payload;
    if (count == 0) return p;
    p.streamResults.emplace();
    for (std::size_t i = 0; i < count; ++i)
        p.streamResults->push_back({1741010700.0 + 0.1 * static_cast<double>(i), i % 2 ? "read" : "write",
                                    812.123456789 + static_cast<double>(i), 0.1 * static_cast<double>(i), 1});
    return p;
}

// Measures the whole encoded message, not just the payload, because that is what the limit applies
// to.
std::size_t bodySize(const FinalResultPayload& p) {
    return static_cast<std::size_t>(encodeMessage(MessageType::finalResult, p).size());
}

}  // namespace

// What goes over the wire is the result itself, whole when it fits, with its samples
// thinned evenly when they make it too long (or too many for a controller to take), and
// nothing at all only when the result without samples is too long already.
TEST(FinalResultOfRun, MessageFitsTheLimitByThinningTheSamples) {
    // These two sizes serve as limits in the table, so the exact-fit cases rely on a payload
    // encoding to the same length each time.
    const std::size_t bare = bodySize(resultWithSamples(0));
    const std::size_t full = bodySize(resultWithSamples(1000));
    const struct {
        const char* name;
        std::size_t samples;
        std::size_t limit;
        std::size_t mostSamples;
        bool sent;
        bool allSamples;
        // With a cap of 300, taking every third of 1000 samples would give 334, which is too many;
        // every fourth gives 250. The case with a third of the room allows for the same step.
        std::size_t atLeast;  // samples sent when thinned
    } cases[] = {
        {"no samples, fits", 0, bare, 100000, true, true, 0},
        {"all samples fit exactly", 1000, full, 100000, true, true, 1000},
        {"a third of the room", 1000, bare + (full - bare) / 3, 100000, true, false, 250},
        {"room for no sample", 1000, bare + 20, 100000, true, false, 0},
        {"more than a controller takes", 1000, full, 300, true, false, 250},
        {"none taken", 1000, full, 0, true, false, 0},
        {"even the bare result is too long", 1000, bare - 1, 100000, false, false, 0},
        {"no samples, too long", 0, bare - 1, 100000, false, false, 0},
    };
    for (const auto& c : cases) {
        const FinalResultPayload payload = resultWithSamples(c.samples);
        const auto message = finalResultMessage(payload, c.limit, c.mostSamples);
        ASSERT_EQ(message.has_value(), c.sent) << c.name;
        if (!message) continue;
        EXPECT_LE(static_cast<std::size_t>(message->body.size()), c.limit) << c.name;
        // The message reports how many samples the run had, even when fewer are sent.
        EXPECT_EQ(message->totalSamples, c.samples) << c.name;
        const FinalResultPayload got = decodePayload<FinalResultPayload>(TolmMessage::decode(message->body).payload);
        FinalResultPayload figures = got;
        // Putting the original samples back lets one comparison cover all other fields. It can
        // succeed because NaN, which is unequal even to itself, was already replaced when the
        // payload was built.
        figures.streamResults = payload.streamResults;
        EXPECT_EQ(figures, payload) << c.name;  // everything but the samples as given
        if (c.allSamples) {
            EXPECT_EQ(got.streamResults, payload.streamResults) << c.name;
            EXPECT_EQ(message->step, 1u) << c.name;
            continue;
        }
        // When no sample is sent the list may be missing altogether, which counts as 0.
        const std::size_t sent = got.streamResults ? got.streamResults->size() : 0;
        EXPECT_EQ(sent, message->sentSamples) << c.name;
        EXPECT_LT(sent, c.samples) << c.name;
        EXPECT_GE(sent, c.atLeast) << c.name;
        EXPECT_LE(sent, c.mostSamples) << c.name;
        // Thinning keeps the first sample and then one every step: with a step of 4, sent samples
        // 0, 1, 2 are the original 0, 4, 8.
        for (std::size_t i = 0; i < sent; ++i)
            ASSERT_EQ((*got.streamResults)[i], (*payload.streamResults)[i * message->step]) << c.name << " " << i;
    }
}
