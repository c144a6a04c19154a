/*
 * Checks the functions that turn a finished test result into the figures and wording shown to the
 * user. Results are built in memory from shared and local helpers and handed straight to one
 * function, whose return value is compared with a literal, so no window or engine takes part. Edge
 * cases sit in tables, with the failing row named in the message. The tests pass no data to each
 * other, but the run date test sets the time zone for the whole process.
 */
#include "views/main/ResultSummaryRules.h"

#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

using namespace ResultSummaryRules;
using ReportTestSupport::client;
using ReportTestSupport::cycle;

namespace {

// The result starts out successful and without an error message; a test that needs a failure
// changes the returned copy.
PerformanceTestResult result(std::vector<CycleResult> cycles, std::map<std::string, std::string> details = {}) {
    PerformanceTestResult r;
    r.success = true;
    r.cycleResults = std::move(cycles);
    r.details = std::move(details);
    return r;
}

// A Stop that came as cycle `number` began: its write phase moved nothing.
CycleResult stoppedAsItBegan(std::int64_t number) {
    // The rate is 0 and not nullopt, so that the write phase exists and can be edited below. The
    // read phase is absent, as the stop came before it.
    CycleResult c = cycle(number, 0, std::nullopt);
    c.writePhase->bytes = 0;
    c.writePhase->duration = 0.02;
    return c;
}

}  // namespace

TEST(ResultSummaryRules, AveragesOverThePhasesThatRan) {
    struct Case {
        std::vector<CycleResult> cycles;
        Throughputs want;
    };
    // Each direction is divided by the number of its own phases, not by the number of cycles:
    // writes of 90 and 30 over three cycles give 60, not 40, and reads of 10 and 20 give 15, not
    // 10. The last row shows that a phase which moved no bytes is left out too; counting it would
    // halve the write average to 50.
    const std::vector<Case> cases = {
        {{}, {0, 0}},
        {{cycle(1, std::nullopt, std::nullopt)}, {0, 0}},
        {{cycle(1, 100, 200), cycle(2, 300, 400)}, {200, 300}},
        {{cycle(1, 100, std::nullopt), cycle(2, 300, std::nullopt)}, {200, 0}},   // write only
        {{cycle(1, 90, 10), cycle(2, std::nullopt, 20), cycle(3, 30, std::nullopt)}, {60, 15}},
        {{cycle(1, 100, 200), stoppedAsItBegan(2)}, {100, 200}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(averages(result(cases[i].cycles)), cases[i].want) << i;
}

TEST(ResultSummaryRules, SwarmAggregatesAndBadges) {
    const auto controller = result({cycle(1, 100, 200), cycle(2, 300, 400)});
    // One client carries zero averages: it adds nothing to the sums but must still count as a
    // participant. The random keys also mean that the sums cannot depend on the order of the
    // clients.
    std::map<QUuid, FinalResultPayload> clients{
        {QUuid::createUuid(), client(QStringLiteral("edit-bay-2"), 50, 60, false)},
        {QUuid::createUuid(), client(QStringLiteral("edit-bay-3"), 0, 0, false)}};
    // The controller's averages plus the clients' averages: 200 + 50 + 0 = 250 for writing and 300
    // + 60 + 0 = 360 for reading. A side that is absent adds nothing, and with both absent the
    // result is 0, not an error.
    EXPECT_EQ(aggregates(controller, clients), (Throughputs{250, 360}));
    EXPECT_EQ(aggregates(std::nullopt, clients), (Throughputs{50, 60}));
    EXPECT_EQ(aggregates(controller, std::nullopt), (Throughputs{200, 300}));
    EXPECT_EQ(aggregates(std::nullopt, std::nullopt), (Throughputs{0, 0}));

    // The flag adds one participant to the number of clients, so true with 1 gives 2. The singular
    // is used for exactly 1, which makes 0 a plural.
    EXPECT_EQ(participantBadge(true, 1), QStringLiteral("2 clients"));
    EXPECT_EQ(participantBadge(false, 1), QStringLiteral("1 client"));
    EXPECT_EQ(participantBadge(true, 0), QStringLiteral("1 client"));
    EXPECT_EQ(participantBadge(false, 0), QStringLiteral("0 clients"));
    EXPECT_EQ(participantBadge(true, 2), QStringLiteral("3 clients"));  // a client whose averages are 0 still counts

    EXPECT_EQ(cycleCountBadge(0), QStringLiteral("0 cycles"));
    EXPECT_EQ(cycleCountBadge(1), QStringLiteral("1 cycle"));
    EXPECT_EQ(cycleCountBadge(3), QStringLiteral("3 cycles"));

    // The comparison is with the raw value and not the rounded one: 1e-9 gets a tile although two
    // decimals would print it as 0.00.
    EXPECT_FALSE(showsTile(0));
    EXPECT_FALSE(showsTile(-1));
    EXPECT_TRUE(showsTile(1e-9));
}

TEST(ResultSummaryRules, ResultItemHeader) {
    using Details = std::map<std::string, std::string>;
    struct Case {
        Details details;
        std::size_t cycles;
        const char* want;
    };
    // The long form needs both a target and a completion other than "Complete"; otherwise the
    // header just counts the cycle results. The second row has no total and no cycles and yields
    // 0/5, so a missing total must not break the long form.
    const std::vector<Case> cases = {
        {{{"cycleCompletion", "Manually stopped"}, {"targetCycles", "5"}, {"totalCycles", "2"}}, 2,
         "Details 2/5 cycles (Manually stopped)"},
        {{{"cycleCompletion", "Manually stopped"}, {"targetCycles", "5"}}, 0, "Details 0/5 cycles (Manually stopped)"},
        {{{"cycleCompletion", "Complete"}, {"targetCycles", "1"}, {"totalCycles", "1"}}, 1, "Details (1 cycle)"},
        {{{"cycleCompletion", "Manually stopped"}}, 1, "Details (1 cycle)"},  // no target: the short form
        {{}, 0, "Details (0 cycles)"},
        {{{"cycleCompletion", "Stalled — no throughput for 60s"}, {"targetCycles", "3"}, {"totalCycles", "1"}}, 1,
         "Details 1/3 cycles (Stalled — no throughput for 60s)"},
    };
    for (const Case& c : cases) {
        std::vector<CycleResult> cycles;
        for (std::size_t i = 0; i < c.cycles; ++i) cycles.push_back(cycle(static_cast<std::int64_t>(i + 1), 1, 1));
        // The wanted text is decoded as UTF-8 because one of the reasons contains a long dash.
        EXPECT_EQ(resultItemHeader(result(cycles, c.details)), QString::fromUtf8(c.want)) << c.want;
    }
}

TEST(ResultSummaryRules, PhaseDetailLine) {
    PhaseResult p;
    // Sizes use binary units: 2^30 bytes print as 1 GB and 2^29 as 512 MB.
    p.bytes = 1073741824;
    p.duration = 2.5;
    p.latencyIOToSync = 12.3;
    p.latencySyncToClose = 4.0;
    p.latencyTotal = 16.3;
    EXPECT_EQ(phaseDetailLine(true, p),
              QStringLiteral("Write: 1 GB in 2.5s (latencies: I/O→Sync: 12.3ms, Sync→Close: 4.0ms, Total: 16.3ms)"));
    p.bytes = 536870912;
    // These values sit at the edges of rounding to one decimal: 0.04 falls to 0.0, 0.05 rises to
    // 0.1, and 1234.56 becomes 1234.6 with no thousands separator. The total of 0 next to non-zero
    // parts shows that it is printed as given and not summed again.
    p.duration = 0.04;
    p.latencyIOToSync = 0.05;
    p.latencySyncToClose = 1234.56;
    p.latencyTotal = 0;
    EXPECT_EQ(phaseDetailLine(false, p),
              QStringLiteral("Read: 512 MB in 0.0s (latencies: I/O→Sync: 0.1ms, Sync→Close: 1234.6ms, Total: 0.0ms)"));
    EXPECT_EQ(throughputValue(1234.5678), QStringLiteral("1234.57"));
    EXPECT_EQ(throughputValue(0), QStringLiteral("0.00"));
}

TEST(ResultSummaryRules, FailureText) {
    // One result is changed step by step, so the order matters: success gives no text, failure
    // without a message gives the general sentence, and a message then replaces that sentence.
    auto r = result({});
    EXPECT_EQ(failureText(r), QString());
    r.success = false;
    EXPECT_EQ(failureText(r), QStringLiteral("Test failed"));
    r.errorMessage = "No space left on device";
    EXPECT_EQ(failureText(r), QStringLiteral("No space left on device"));
}

TEST(ResultSummaryRules, RunDateHasSeconds) {
    // Fixes the zone so that the expected clock times hold on any machine: 1700000000 seconds is
    // 14 November 2023, 22:13:20 UTC. The American form uses a 12-hour clock, so only its minutes
    // and seconds are compared.
    qputenv("TZ", "UTC");
    const QString text = runDateText(fromSecondsSince1970(1700000000.0), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(text.contains(QStringLiteral("11/14/23"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(":13:20"))) << text.toStdString();
    const QString german = runDateText(fromSecondsSince1970(1700000000.0), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(german.contains(QStringLiteral("14.11.23"))) << german.toStdString();
    EXPECT_TRUE(german.contains(QStringLiteral("22:13:20"))) << german.toStdString();
    // Locales that set the zone apart in brackets or after a comma lose those with it.
    const struct {
        QLocale locale;
        const char* text;
    } locales[] = {
        {QLocale(QLocale::Spanish, QLocale::Spain), "14/11/23 22:13:20"},
        {QLocale(QLocale::Catalan, QLocale::Spain), "14/11/23 22:13:20"},
        {QLocale(QLocale::Albanian, QLocale::Albania), "14.11.23 10:13:20 E PASDITES"},
        {QLocale(QLocale::Bulgarian, QLocale::Bulgaria), "14.11.23 г. 22:13:20 ч."},
    };
    // Compares whole strings, so a bracket, comma or space left behind by the zone would fail. The
    // Albanian row has a 12-hour clock, where 22 becomes 10 with a day-period text.
    for (const auto& c : locales)
        EXPECT_EQ(runDateText(fromSecondsSince1970(1700000000.0), c.locale), QString::fromUtf8(c.text))
            << c.locale.name().toStdString();
}

TEST(ResultSummaryRules, TimeFormatWithoutZone) {
    // A run of the letter t outside quotes stands for the zone and goes, along with its brackets,
    // comma and spare space. In the middle of a format one space must remain: "H:mm t ss" becomes
    // "H:mm ss". Quoted text is kept whole, including a doubled quote, which means a literal quote
    // and does not end the text.
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"HH:mm:ss t", "HH:mm:ss"},
        {"H:mm:ss (t)", "H:mm:ss"},
        {"APh:mm:ss [t]", "APh:mm:ss"},
        {"h:mm:ss AP, t", "h:mm:ss AP"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"t APh:mm:ss", "APh:mm:ss"},
        {"H:mm:ss 'ч'. t", "H:mm:ss 'ч'."},
        {"'Klock' H.mm:ss (t)", "'Klock' H.mm:ss"},
        {"H-'a' 'horo' 'kaj' m:ss t", "H-'a' 'horo' 'kaj' m:ss"},
        {"'at' HH:mm:ss tttt", "'at' HH:mm:ss"},   // a "t" quoted stays
        {"HH 'o''clock' t", "HH 'o''clock'"},
        {"H:mm t ss", "H:mm ss"},
        {"H:mm:ss", "H:mm:ss"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeFormatWithoutZone(QString::fromUtf8(c.format)), QString::fromUtf8(c.expected)) << c.format;
}
