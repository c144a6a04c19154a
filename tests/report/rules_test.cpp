/*
 * Checks the rules behind a report's layout and figures, without drawing anything. The page
 * cutting tests give heights and vertical spans in points to functions that return page counts,
 * page tops or padding, with a page body of 720 throughout. The metrics tests build small single
 * and swarm reports and check their means, sums, bar scales, client order and graph bounds,
 * including values that are not finite. The text tests compare exact strings. Most rules are
 * tables of cases, so a new edge case usually needs only another row.
 */
#include "ReportTestSupport.h"

#include "report/PageCutting.h"
#include "report/ReportMetrics.h"
#include "report/ReportText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ReportTestSupport;

// A remainder of exactly 20 still earns a page: 740 leaves 20 after the first body and gives two
// pages, while 735 leaves 15 and gives one. The same holds further down, with 1460 giving three
// and 1450 two. A height that is zero, negative or not finite still gives one page.
TEST(PageCutting, PageCountDropsALastPageOfLessThanTwentyPoints) {
    struct Case {
        double height;
        int pages;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{700, 1}, Case{740, 2}, Case{735, 1}, Case{1450, 2}, Case{720, 1}, Case{721, 1},
                          Case{1460, 3}, Case{0, 1}, Case{-5, 1}, Case{nan, 1},
                          Case{std::numeric_limits<double>::infinity(), 1}})
        EXPECT_EQ(PageCutting::pageCount(c.height, 720), c.pages) << c.height;
}

// Each break is first tried one body below the page's own top, so moving one break shifts those
// after it. A span is kept whole only if it fits in a body and starts below the page's top;
// otherwise moving up could not help.
TEST(PageCutting, ABreakThatWouldCutAKeptSpanMovesUpToItsTop) {
    using Tops = std::vector<double>;
    struct Case {
        const char* name;
        double height;
        std::vector<PageCutting::Span> keep;
        Tops tops;
    };
    // Touching a break is not crossing it: a span ending at 720 and one starting there both leave
    // it alone. In the case that moves twice, 720 falls in 710 to 730 and goes up to 710, which
    // falls in 690 to 712 and goes up to 690. In the case that adds a page, the break at 700 puts
    // the next at 1420, leaving 35 of 1455, enough for a third page; the plain cut at 1440 leaves
    // only 15.
    const Case cases[] = {
        {"no spans: multiples of the body", 1460, {}, {0, 720, 1440}},
        {"the last page rule still holds", 1450, {}, {0, 720}},
        {"a span across the break", 1000, {{700, 740}}, {0, 700}},
        {"a span just under the break stays", 1000, {{680, 720}, {720, 760}}, {0, 720}},
        {"moving up into a span above moves again", 1000, {{690, 712}, {710, 730}}, {0, 690}},
        {"a span taller than a body is cut", 2000, {{600, 1400}}, {0, 720, 1440}},
        {"a span starting at the page's top is cut", 2000, {{0, 730}, {720, 1500}}, {0, 720, 1440}},
        {"a moved break can add a page", 1455, {{700, 725}}, {0, 700, 1420}},
        {"... where the same report without it has two", 1455, {}, {0, 720}},
        {"breaks that would keep moving fall back to the plain cuts", 2000,
         [] {
             std::vector<PageCutting::Span> spans;
             // The spans overlap almost entirely, so the first page would shrink to 0.01 points,
             // the next break would move up to 0.02, and so on for hundreds of pages.
             for (int i = 1; i <= 400; ++i) spans.emplace_back(i * 0.01, i * 0.01 + 720);  // each just fits a page
             return spans;
         }(),
         {0, 720, 1440}},
    };
    for (const Case& c : cases) EXPECT_EQ(PageCutting::pageTops(c.height, 720, c.keep), c.tops) << c.name;
}

// A client section taller than a page comes as one span with a span for each line inside
// (its header and bars in the first); the white space that pushes a section to the next
// page comes as a spacer.
TEST(PageCutting, TallSectionsAreCutBetweenLinesAndSpacersLeaveNoEmptyPage) {
    using Tops = std::vector<double>;
    using Spans = std::vector<PageCutting::Span>;
    // A keep span moves a break up to its top, a spacer moves it down to its end. The two lists
    // are passed separately because they pull in opposite directions.
    struct Case {
        const char* name;
        double height;
        Spans keep;
        Spans spacers;
        Tops tops;
    };
    // A section from `top` with its header and first line 62 high, then lines 16 high
    // every 20 points, down to `bottom`.
    const auto section = [](double top, double bottom) {
        // The outer span is too tall to keep once it exceeds a body, and then the inner ones
        // decide. For section(600, 1500) the lines start at 666, 686, 706 and so on; the one from
        // 706 to 722 crosses 720, so the page ends at 706. The next break, 1426, is itself the top
        // of a line and stays.
        Spans spans{{top, bottom}, {top, top + 62}};
        for (double line = top + 66; line + 16 <= bottom; line += 20) spans.emplace_back(line, line + 16);
        return spans;
    };
    const auto with = [](Spans spans, const Spans& more) {
        spans.insert(spans.end(), more.begin(), more.end());
        return spans;
    };
    // With the first break at 700 the second is tried at 1420, inside the spacer from 1200 to
    // 1440. Without this row it would fall at 1440, the spacer's end, and the spacer rule would go
    // untested.
    const Spans row{{700, 740}};  // a results row that moves the first break up
    const Case cases[] = {
        {"a tall section is cut at the top of the line the break would cut", 2000, section(600, 1500), {},
         {0, 706, 1426}},
        {"a header is not left at a page's foot without its first line", 2000, section(690, 1600), {}, {0, 690, 1396}},
        {"a break in a spacer moves down to the section it pushes, so no page holds only the spacer", 2200,
         with(row, {{1440, 2150}}), {{1200, 1440}}, {0, 700, 1440, 2160}},
        {"a pushed section starts its page even where it fits below the rest of the spacer", 2000,
         with(row, {{1440, 1900}}), {{1200, 1440}}, {0, 700, 1440}},
        {"a break at a spacer's start moves to its end", 2200, {{800, 1400}}, {{720, 800}}, {0, 800, 1520}},
        {"a break above a spacer stays", 1700, {{1440, 1690}}, {{1000, 1440}}, {0, 720, 1440}},
        {"a pushed section taller than a page starts its page and is cut between its lines", 2400,
         with(row, section(1440, 2300)), {{1200, 1440}}, {0, 700, 1440, 2146}},
    };
    for (const Case& c : cases) EXPECT_EQ(PageCutting::pageTops(c.height, 720, c.keep, c.spacers), c.tops) << c.name;
}

// The sections share the height between h0 and hN equally, and the map's key is the section's
// index from zero. In the first case each takes (1000 - 600) / 2 = 200, so section 0 runs from 600
// to 800 across the break at 720; its padding is the 120 left on the page plus 10. In the second,
// section 2 runs from 1300 to 1500 across 1440, giving 140 + 10.
TEST(PageCutting, ClientPaddingMovesACutSectionToTheNextPage) {
    struct Case {
        double h0, hN;
        int n;
        std::map<int, double> padding;
    };
    for (const Case& c : {
             Case{600, 1000, 2, {{0, 130}}},  // section 0 crosses the first break
             Case{900, 1500, 3, {{2, 150}}},  // section 2 crosses the second
             Case{300, 700, 2, {}},  // fits on one page
             Case{600, 590, 2, {}},  // clients make it no longer
             Case{0, 1000, 2, {}},  // not measured
             Case{100, 2000, 1, {}},  // one section taller than a page stays where it is
             Case{700, 730, 3, {}},  // sections of no height
         })
        EXPECT_EQ(PageCutting::clientPageBreakPadding(c.h0, c.hN, c.n, 720), c.padding) << c.h0 << " " << c.hN;
}

TEST(ReportMetrics, MeansSummaryAndBarScale) {
    ReportData single;
    single.testResult = PerformanceTestResult{};
    single.testResult->cycleResults = {cycle(1, 100, std::nullopt), cycle(2, 200, std::nullopt)};
    const auto summary = ReportMetrics::summaryValues(single);
    // The write mean is (100 + 200) / 2 = 150; cycles without a read phase give a read mean of 0.
    EXPECT_EQ(summary.values, (ReportMetrics::WriteRead{150, 0}));
    EXPECT_EQ(summary.writeTitle, "Avg Write");
    EXPECT_EQ(ReportMetrics::barScale(single, {150, 0}), (ReportMetrics::WriteRead{150, 150}));

    // A single run: both bars share the larger mean.
    EXPECT_EQ(ReportMetrics::barScale(single, {300, 150}), (ReportMetrics::WriteRead{300, 300}));

    // A swarm: the aggregate adds every client; the controller's bars scale by the largest of all.
    ReportData swarm = single;
    swarm.isSwarmTest = true;
    swarm.testResult->cycleResults = {cycle(1, 100, 50)};
    swarm.clientResults = std::map<QUuid, FinalResultPayload>{{QUuid::createUuid(), client("a", 80, 60)},
                                                               {QUuid::createUuid(), client("b", 250, 40)}};
    const auto aggregate = ReportMetrics::summaryValues(swarm);
    // The controller's own figures count as well: 100 + 80 + 250 = 430 for writing and 50 + 60 +
    // 40 = 150 for reading.
    EXPECT_EQ(aggregate.values, (ReportMetrics::WriteRead{430, 150}));
    EXPECT_EQ(aggregate.readTitle, "Aggregate Read");
    const auto scale = ReportMetrics::barScale(swarm, {100, 50});
    // In a swarm, writing and reading are scaled apart: the largest write is client b's 250 and
    // the largest read client a's 60.
    EXPECT_EQ(scale, (ReportMetrics::WriteRead{250, 60}));
    EXPECT_DOUBLE_EQ(ReportMetrics::barFraction(100, scale.write), 0.4);

    // A swarm flag without client results: a single run's titles and one shared scale.
    swarm.clientResults.reset();
    // The flag alone does not make an aggregate; the client results must be present too.
    EXPECT_EQ(ReportMetrics::summaryValues(swarm).writeTitle, "Avg Write");
    EXPECT_EQ(ReportMetrics::barScale(swarm, {100, 50}), (ReportMetrics::WriteRead{100, 100}));

    // Without a result nothing shows.
    EXPECT_EQ(ReportMetrics::summaryValues(ReportData{}).values, (ReportMetrics::WriteRead{0, 0}));
}

// Two figures near the largest double add up past it; the sum shown stays a number.
TEST(ReportMetrics, SumsOfHugeThroughputsStayFinite) {
    const double huge = 1.7e308;
    const double largest = std::numeric_limits<double>::max();
    ReportData swarm;
    swarm.isSwarmTest = true;
    swarm.testResult = PerformanceTestResult{};
    swarm.testResult->cycleResults = {cycle(1, 100, 50)};
    swarm.clientResults = std::map<QUuid, FinalResultPayload>{{QUuid::createUuid(), client("a", huge, huge)},
                                                               {QUuid::createUuid(), client("b", huge, huge)}};
    // Each sum passes the largest double and is held there instead of becoming infinite.
    EXPECT_EQ(ReportMetrics::summaryValues(swarm).values, (ReportMetrics::WriteRead{largest, largest}));

    ReportData single;
    single.testResult = PerformanceTestResult{};
    single.testResult->cycleResults = {cycle(1, huge, 20), cycle(2, huge, 40)};
    // The limit applies to the sum before it is divided: two writes of 1.7e308 add up to the
    // largest double, and half of that is the mean. The read mean is an ordinary (20 + 40) / 2 =
    // 30.
    EXPECT_EQ(ReportMetrics::summaryValues(single).values, (ReportMetrics::WriteRead{largest / 2, 30}));
}

TEST(ReportMetrics, BarFractionStaysWithinTheBar) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, scale, fraction;
    };
    // A scale that is zero, negative or not a number gives an empty bar, as does infinity over
    // infinity. The last case has finite inputs whose quotient overflows, and it fills the bar
    // instead of emptying it.
    for (const Case& c : {Case{200, 400, 0.5}, Case{500, 400, 1}, Case{-5, 400, 0}, Case{5, 0, 0}, Case{5, -1, 0},
                          Case{nan, 4, 0}, Case{4, nan, 0}, Case{inf, inf, 0}, Case{1e308, 1e-308, 1}})
        EXPECT_EQ(ReportMetrics::barFraction(c.value, c.scale), c.fraction) << c.value << " / " << c.scale;
}

TEST(ReportMetrics, ClientsInHostOrderPickTheirColours) {
    // The keys are random, so the map's own order changes from run to run and the expected order
    // can only come from sorting by host name. Upper case sorts before lower case.
    const std::map<QUuid, FinalResultPayload> clients{{QUuid::createUuid(), client("beta", 200, 10)},
                                                      {QUuid::createUuid(), client("Alpha", 400, 30)},
                                                      {QUuid::createUuid(), client("alpha", 100, 20)}};
    const auto list = ReportMetrics::clientList(clients);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->hostname, "Alpha");
    EXPECT_EQ(list[1]->hostname, "alpha");
    EXPECT_EQ(list[2]->hostname, "beta");
    // The second argument limits how many clients are returned.
    EXPECT_EQ(ReportMetrics::clientList(clients, 2).size(), 2u);
    EXPECT_EQ(ReportMetrics::clientScales(list), (ReportMetrics::WriteRead{400, 30}));
    // With no clients the scales are 1 rather than 0, so they can still be divided by.
    EXPECT_EQ(ReportMetrics::clientScales({}), (ReportMetrics::WriteRead{1, 1}));

    // One order over result payloads and sample series: a host with samples but no
    // result still takes its place, so the graph and the sections agree.
    ReportData data;
    data.clientResults = clients;
    data.clientOverlayData["Zeta"] = {};
    data.clientOverlayData["beta"] = {};
    const QStringList order = ReportMetrics::colourOrder(data);
    // "beta" has both a result and a series but is listed once; a colour index is the host's
    // position in this list.
    EXPECT_EQ(order, (QStringList{"Alpha", "Zeta", "alpha", "beta"}));
    EXPECT_EQ(ReportMetrics::colourIndex(order, "beta"), 3u);
    EXPECT_EQ(ReportMetrics::colourIndex(order, "Zeta"), 1u);
}

TEST(ReportMetrics, GraphBoundsAreAlwaysUsable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {0.0, -1.0, nan, inf}) EXPECT_EQ(ReportMetrics::safeMaxY(bad), 220) << bad;
    EXPECT_EQ(ReportMetrics::safeMaxY(137.5), 137.5);
    // The longest window allowed is 86400 itself; anything above it falls back to 60 rather than
    // being cut to the limit.
    for (const double bad : {0.0, -3.0, nan, inf, 86400.5}) EXPECT_EQ(ReportMetrics::safeTimeWindow(bad), 60) << bad;
    EXPECT_EQ(ReportMetrics::safeTimeWindow(86400), 86400);
}

TEST(ReportText, ConfigurationAndPhaseTexts) {
    TestConfiguration config;
    EXPECT_EQ(ReportText::phasesText(config), "Write + Read");
    config.writePhaseEnabled = false;
    EXPECT_EQ(ReportText::phasesText(config), "Read");
    config.readPhaseEnabled = false;
    EXPECT_EQ(ReportText::phasesText(config), "");

    config.selectedBytesPerCycle = BytesPerCycleOptions::size4GB;
    EXPECT_EQ(ReportText::bytesPerCycleText(config), "4GB");
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    // 1.5 * 1073741824, so a gigabyte here is 2 to the power 30 bytes.
    config.customBytesValue = 1610612736;
    EXPECT_EQ(ReportText::bytesPerCycleText(config), "1.5 GB");
    config.customBytesValue = std::numeric_limits<std::uint64_t>::max();
    // The largest 64-bit count is written out in full, so no digit is lost to rounding.
    EXPECT_EQ(ReportText::bytesPerCycleText(config), "18446744073709551615 bytes");

    PhaseResult write;
    write.bytes = 1073741824;
    write.duration = 2.0;
    write.latencyIOToSync = 0.5;
    write.latencySyncToClose = 12.3;
    write.latencyTotal = 12.8;
    EXPECT_EQ(ReportText::phaseDetailLine("W", write),
              QString::fromUtf8("W: 1 GB in 2.0s (latencies: I/O→Sync: 0.5ms, Sync→Close: 12.3ms, Total: 12.8ms)"));

    EXPECT_EQ(ReportText::cycleCountText(0), "0 cycles");
    EXPECT_EQ(ReportText::cycleCountText(1), "1 cycle");
    EXPECT_EQ(ReportText::cycleCountText(3), "3 cycles");
}

TEST(ReportText, DatesAndFileNameInLocalTime) {
    // The tests run in UTC: 14 March 2025, 09:05:07.
    const WallTime time = fromSecondsSince1970(1741943107.4);
    // The fraction of a second is dropped, not shown. The file name below uses the same instant
    // but leaves out the colons, which not every file system accepts.
    EXPECT_EQ(ReportText::reportDateText(time), "2025-03-14 09:05:07");
    EXPECT_EQ(ReportText::defaultPdfFileName(time), "Vellumtide-Report-2025-03-14_090507.pdf");
    // Instants no date can hold are held at the last second of year 9999.
    EXPECT_EQ(ReportText::reportDateText(fromSecondsSince1970(1e300)), "9999-12-31 23:59:59");
    // A time that is not a number falls back to the start of 1970, unlike one that is merely too
    // large.
    EXPECT_EQ(ReportText::reportDateText(fromSecondsSince1970(std::numeric_limits<double>::quiet_NaN())),
              "1970-01-01 00:00:00");
}
