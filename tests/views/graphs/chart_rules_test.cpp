/*
 * Pins down the small rules behind the chart view: gauge values, panel button and time, byte-size
 * input, axis labels and zoom, marker placement, interface texts and colours. Most tests walk a
 * table of inputs with expected results and call one free function per row, passing everything it
 * needs as arguments, so no call depends on an earlier one. The tables mix ordinary values with
 * boundaries, absent optionals, NaN and infinity, since the functions must give a drawable result
 * for those as well. The tests share only the two non-finite constants, and the expected figures
 * are written out by hand or as short formulas.
 */
#include "views/graphs/chart/ChartAxes.h"
#include "views/graphs/chart/CustomBytesRules.h"
#include "views/graphs/chart/DisplayNumbers.h"
#include "views/graphs/chart/GaugeRules.h"
#include "views/graphs/chart/InterfaceTexts.h"
#include "views/graphs/chart/MarkerLayout.h"
#include "views/graphs/chart/NamedColors.h"
#include "views/graphs/chart/PanelRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using std::nullopt;
using std::optional;

namespace {
// Used only as an input. NaN compares unequal even to itself, so it could not serve as an expected
// value in EXPECT_EQ.
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();
}  // namespace

// A known link sets full scale: speed in Mbit/s times 0.125 gives MB/s, times the payload share
// (MTU − 40) / MTU. Without a usable link the graph's maximum is taken, and without that 200. MTU
// 40 leaves no payload, so 50 is measured against 200 and gives 0.25.
TEST(GaugeRules, FractionAndPercentageFollowTheLinkOrTheGraphScale) {
    // An empty percent is expected wherever no link maximum can be worked out: percentOfMax takes
    // no graph maximum, so a scale of 400 yields a fraction but no percentage.
    struct Case {
        double value;
        optional<std::int64_t> speed, mtu;
        optional<double> dynamicMaxY;
        double fraction;
        optional<std::int64_t> percent;
    };
    const Case cases[] = {
        {50, nullopt, nullopt, nullopt, 0.25, nullopt},          // full scale 200
        {100, nullopt, nullopt, 400.0, 0.25, nullopt},            // the graph's maximum
        {10000 * 0.125 * (1460.0 / 1500) / 2, 10000, nullopt, nullopt, 0.5, 50},  // half of L = 1216.67 (MTU 1500)
        {124.0, 1000, 9000, nullopt, 124.0 / (125.0 * 8960 / 9000), 99},  // truncated, not rounded up
        {100, 1000, 1500, nullopt, 100 / (125.0 * 1460 / 1500), 82},
        {130, 1000, 1500, nullopt, 1.0, 100},                    // capped
        {100, 1000, 1500, 10.0, 100 / (125.0 * 1460 / 1500), 82},  // a link ignores the graph's maximum
        // Faults mended: an impossible link counts as unknown, an unusable maximum as absent.
        {0, 0, nullopt, nullopt, 0, nullopt},
        {50, -100, nullopt, nullopt, 0.25, nullopt},
        {50, 1000, 40, nullopt, 0.25, nullopt},
        {50, 1000, 0, 100.0, 0.5, nullopt},
        {50, nullopt, nullopt, 0.0, 0.25, nullopt},
        {50, nullopt, nullopt, nan_, 0.25, nullopt},
        {50, nullopt, nullopt, inf_, 0.25, nullopt},
        {nan_, 1000, nullopt, nullopt, 0, 0},
        {inf_, 1000, nullopt, nullopt, 1, 100},
        {-20, nullopt, nullopt, nullopt, 0, nullopt},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output. Absent optionals are printed as -1, which no row
        // uses as a real speed or MTU.
        SCOPED_TRACE(testing::Message() << c.value << " speed " << c.speed.value_or(-1) << " mtu " << c.mtu.value_or(-1));
        // The tolerance absorbs rounding from a different order of multiplication and division. A
        // NaN result fails here too, so the rows with NaN input also prove that the fraction stays
        // a number.
        EXPECT_NEAR(GaugeRules::fraction(c.value, c.speed, c.mtu, c.dynamicMaxY), c.fraction, 1e-9);
        EXPECT_EQ(GaugeRules::percentOfMax(c.value, c.speed, c.mtu), c.percent);
    }
    // An absent MTU counts as 1500: 10000 × 0.125 × 1460 / 1500 = 1216.67. With jumbo frames 1000
    // × 0.125 × 8960 / 9000 = 124.44, a larger share of the raw 125.
    EXPECT_NEAR(*GaugeRules::linkMaximum(10000, nullopt), 1216.6666667, 1e-6);
    EXPECT_NEAR(*GaugeRules::linkMaximum(1000, 9000), 124.4444444, 1e-6);
}

// Converting a double outside the integer's range is undefined in C++, so the limits have to be
// applied before the cast. Infinities and 1e300 end at the signed 64-bit limits, NaN becomes 0,
// and -0.5 truncates to "0" without a minus sign.
TEST(GaugeRules, NumberIsTruncatedAndSaturates) {
    const std::pair<double, QString> cases[] = {
        {99.9, "99"}, {124.0, "124"}, {0, "0"}, {-0.5, "0"}, {nan_, "0"},
        {inf_, "9223372036854775807"}, {-inf_, "-9223372036854775808"}, {1e300, "9223372036854775807"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(wholeNumberText(value), text) << value;
}

TEST(GaugeRules, DisplayedValueAndSwitch) {
    // The stored value gives way to the live one only while the run is not over and points exist;
    // the other two calls each break one of these conditions and get 10 back.
    EXPECT_EQ(GaugeRules::displayedValue(10, false, true, 42), 42);  // live
    EXPECT_EQ(GaugeRules::displayedValue(10, true, true, 42), 10);   // post-test shows the stored value
    EXPECT_EQ(GaugeRules::displayedValue(10, false, false, 42), 10); // no points yet
    struct Case { bool hover, post, running, visible; };
    // The pointer over the gauge shows the switch in both rows that have it, running or post-test.
    // Without the pointer it shows only when idle.
    const Case cases[] = {{false, false, false, true}, {false, false, true, false}, {true, false, true, true},
                          {false, true, false, false}, {true, true, false, true}};
    for (const Case& c : cases) EXPECT_EQ(GaugeRules::switchVisible(c.hover, c.post, c.running), c.visible);
}

// The fraction of a second is dropped, so 59.99 stays "00:59". Hours appear from 3600 on and do
// not wrap into days: 93600 s is "26:00:00". Negative and non-finite times read as zero.
TEST(PanelRules, FormatTime) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {307, "05:07"}, {59.99, "00:59"}, {3599, "59:59"}, {3600, "01:00:00"},
        {3723.9, "01:02:03"}, {93600, "26:00:00"}, {nan_, "00:00"}, {-5, "00:00"}, {inf_, "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(PanelRules::formatTime(seconds), text) << seconds;
    // Far beyond any integer type, so only the fact that some text comes back is fixed, not its
    // wording.
    EXPECT_FALSE(PanelRules::formatTime(1e300).isEmpty());
}

// Stopping outranks running and disables the button, so a second click cannot ask again. A running
// test can be stopped even with both directions switched off, while starting needs at least one of
// them.
TEST(PanelRules, StartStopLookAndSlot) {
    using PanelRules::Slot;
    // The first four fields are the arguments of startStopLook in order; the last three are the
    // look expected from them.
    struct Look { bool stopping, running, write, read; const char* text; NamedColor colour; bool enabled; };
    const Look looks[] = {
        {false, false, true, true, "Start", NamedColor::cool, true},
        {false, false, false, false, "Start", NamedColor::gray, false},
        {false, false, false, true, "Start", NamedColor::cool, true},
        {false, true, true, true, "Stop", NamedColor::warm, true},
        {false, true, false, false, "Stop", NamedColor::warm, true},
        {true, true, true, true, "Stopping", NamedColor::gray, false},
    };
    for (const Look& l : looks) {
        const auto look = PanelRules::startStopLook(l.stopping, l.running, l.write, l.read);
        EXPECT_EQ(look.text, l.text);
        EXPECT_EQ(look.background, l.colour) << l.text;
        EXPECT_EQ(look.enabled, l.enabled) << l.text;
    }
    // A time of 0 means different things by state: while running it is shown as a run time, after
    // a test it leaves the slot empty. The pointer brings the button back in both states unless
    // this side is a client.
    struct SlotCase { bool client, hover, post, running; double time; Slot slot; };
    const SlotCase slotCases[] = {
        {false, false, false, false, 0, Slot::button},   // idle
        {false, false, false, true, 0, Slot::runTime},   // running, pointer away: 00:00
        {false, true, false, true, 12, Slot::button},    // running, pointer over: Stop
        {false, false, true, false, 3723.9, Slot::runTime},
        {false, false, true, false, 0, Slot::empty},
        {false, true, true, false, 5, Slot::button},
        {true, true, false, false, 0, Slot::empty},      // client: never the button
        {true, false, false, true, 0, Slot::runTime},
    };
    for (const SlotCase& s : slotCases)
        EXPECT_EQ(PanelRules::slotContent(s.client, s.hover, s.post, s.running, s.time), s.slot);
}

TEST(PanelRules, BytesPerCycleText) {
    // A preset has its own fixed text and ignores the byte count, here a meaningless 5. Only the
    // custom option formats the number: 1610612736 / 2^30 = 1.5.
    EXPECT_EQ(PanelRules::bytesPerCycleText(BytesPerCycleOptions::size2GB, 5), "2GB");
    EXPECT_EQ(PanelRules::bytesPerCycleText(BytesPerCycleOptions::custom, 1610612736), "1.5 GB");
    EXPECT_EQ(PanelRules::bytesPerCycleText(BytesPerCycleOptions::custom, 5368709120), "5 GB");
    EXPECT_FALSE(PanelRules::bytesPerCycleText(BytesPerCycleOptions::custom, UINT64_MAX).isEmpty());
}

// Picks the largest unit that divides the size without remainder: 2^40 + 2^30 is no whole number
// of TB but is 1025 GB. MB is the last resort and truncates, so 1572864 (1.5 MB) becomes "1". Zero
// would divide by every unit and is fixed to MB.
TEST(CustomBytesRules, InitialInputTakesTheLargestWholeUnit) {
    using CustomBytesRules::ByteSizeUnit;
    const std::pair<std::uint64_t, CustomBytesRules::Input> cases[] = {
        {0, {"0", ByteSizeUnit::MB}},
        {1073741824, {"1", ByteSizeUnit::GB}},
        {2199023255552, {"2", ByteSizeUnit::TB}},
        {1610612736, {"1536", ByteSizeUnit::MB}},
        {(1ULL << 40) + (1ULL << 30), {"1025", ByteSizeUnit::GB}},
        {1572864, {"1", ByteSizeUnit::MB}},
        {UINT64_MAX, {"17592186044415", ByteSizeUnit::MB}},
    };
    for (const auto& [bytes, input] : cases) EXPECT_EQ(CustomBytesRules::initialInput(bytes), input) << bytes;
}

TEST(CustomBytesRules, DigitsAndParsing) {
    using CustomBytesRules::ByteSizeUnit;
    // Filtering drops characters and keeps the rest in order, so a sign or decimal comma vanishes
    // and "-1,5" turns into 15. Unicode digits must go as well: QChar::isDigit would accept the
    // Arabic-Indic three.
    EXPECT_EQ(CustomBytesRules::filterDigits("12a3"), "123");
    EXPECT_EQ(CustomBytesRules::filterDigits(" -1,5 "), "15");
    EXPECT_EQ(CustomBytesRules::filterDigits(QString::fromUtf8("٣4")), "4");  // only ASCII digits
    struct Case { const char* text; ByteSizeUnit unit; optional<std::uint64_t> bytes; };
    // The largest accepted result lies below 2^63. One TB is 2^40, so 8388607 passes and 8388608
    // (2^23) does not. The limit must be tested before multiplying, as the product may wrap.
    // "12a3" is refused here rather than filtered, so parsing does not stand in for filterDigits.
    const Case cases[] = {
        {"5", ByteSizeUnit::GB, 5368709120ULL},
        {"1", ByteSizeUnit::MB, 1048576ULL},
        {"8388607", ByteSizeUnit::TB, 8388607ULL << 40},
        {"8388608", ByteSizeUnit::TB, nullopt},                // 2^63: more than any run takes
        {"16777215", ByteSizeUnit::TB, nullopt},               // fits 64 bits unsigned, no more
        {"", ByteSizeUnit::MB, nullopt},
        {"0", ByteSizeUnit::MB, nullopt},                      // zero is refused
        {"18446744073709551615", ByteSizeUnit::MB, nullopt},   // fits, but not times the unit
        {"18446744073709551616", ByteSizeUnit::MB, nullopt},   // 20 digits above the range
        {"16777216", ByteSizeUnit::TB, nullopt},               // exactly 2^64: would wrap to 0
        {"12a3", ByteSizeUnit::MB, nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CustomBytesRules::bytesFromInput(c.text, c.unit), c.bytes) << c.text;
    // Unit names match by exact case.
    EXPECT_EQ(CustomBytesRules::unitFromText("GB"), ByteSizeUnit::GB);
    EXPECT_EQ(CustomBytesRules::unitFromText("gb"), nullopt);
}

TEST(ChartAxes, GridLines) {
    // The count is the width divided by the wanted spacing, rounded down, but at least two, which
    // also covers zero and NaN widths.
    EXPECT_EQ(ChartAxes::verticalGridLines(100, 60).size(), 2u);
    EXPECT_EQ(ChartAxes::verticalGridLines(600, 60).size(), 10u);
    EXPECT_EQ(ChartAxes::verticalGridLines(0, 60).size(), 2u);
    EXPECT_EQ(ChartAxes::verticalGridLines(nan_, 60).size(), 2u);
    // 601 / 60 gives ten lines, hence nine equal gaps over the 600 pixels between the first line
    // and the last: 66.67 each.
    const auto lines = ChartAxes::verticalGridLines(601, 60);
    EXPECT_EQ(lines.front(), 0);
    EXPECT_EQ(lines.back(), 600);  // the last 1-pixel line ends on the right edge
    EXPECT_DOUBLE_EQ(lines[1], 600.0 / 9);
    // Ten divisions need eleven lines. They share 281 − 1 = 280 pixels, 28 apart, so row 5 falls
    // on 140.
    const auto rows = ChartAxes::horizontalGridLines(281, 10);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[5], 140);  // the sixth line is the centre line
}

TEST(ChartAxes, YAxisLabels) {
    // Labels mirror around the centre in quarters of the maximum, each truncated: 93.75 gives
    // "93", 62.5 gives "62", 31.25 gives "31".
    EXPECT_EQ(ChartAxes::yAxisLabels(125.0),
              (std::vector<QString>{"125", "93", "62", "31", "0", "31", "62", "93", "125"}));
    EXPECT_EQ(ChartAxes::yAxisLabels(137.5)[0], "137");
    // An unusable maximum still yields nine entries, so a label's index keeps its meaning; only
    // the centre zero has text.
    for (optional<double> bad : {optional<double>{}, optional<double>{nan_}, optional<double>{inf_}, optional<double>{0.0}})
        EXPECT_EQ(ChartAxes::yAxisLabels(bad), (std::vector<QString>{"", "", "", "", "0", "", "", "", ""}));
}

// From an hour upwards seconds are dropped (3659 is "-1h"), below that they are kept. A part that
// is zero is left out, as in "-1m" for 60 and "-24h" for 86400.
TEST(ChartAxes, FormatSecondsAgo) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "-0s"}, {45, "-45s"}, {59, "-59s"}, {60, "-1m"}, {90, "-1m30s"}, {120, "-2m"}, {3599, "-59m59s"},
        {3600, "-1h"}, {3630, "-1h"}, {3659, "-1h"}, {3660, "-1h1m"}, {5400, "-1h30m"}, {86400, "-24h"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(ChartAxes::formatSecondsAgo(s), text) << s;
}

TEST(ChartAxes, TimeLabels) {
    // Keeps only the texts, with a fixed wanted spacing of 80 pixels. Width 320 thus gives four
    // labels and width 880 eleven.
    auto texts = [](double width, double window, bool running) {
        std::vector<QString> out;
        for (const auto& label : ChartAxes::timeLabels(width, window, running, 80)) out.push_back(label.text);
        return out;
    };
    EXPECT_EQ(texts(100, 60, true), (std::vector<QString>{"-1m", "Now"}));
    EXPECT_EQ(texts(320, 60, false), (std::vector<QString>{"-1m", "-40s", "-20s", "End"}));
    // Seconds round to the nearest whole second.
    EXPECT_EQ(texts(880, 100, false),
              (std::vector<QString>{"-1m40s", "-1m30s", "-1m20s", "-1m10s", "-1m", "-50s", "-40s", "-30s", "-20s",
                                    "-10s", "End"}));
    // Eleven labels make ten steps of 9 s, so the second one stands at 90 − 9 = 81 s.
    EXPECT_EQ(texts(880, 90, false)[1], "-1m21s");
    // A window shorter than the labels' count in seconds gets one label per second at
    // the most: whole-second texts closer than that would repeat.
    const std::vector<QString> fiveSeconds{"-5s", "-4s", "-3s", "-2s", "-1s", "End"};
    // The width alone would allow 15 labels; the window of 5 s cuts this to six. At 5.2 s the
    // steps are 1.04 s and still round to 5, 4, 3, 2 and 1.
    EXPECT_EQ(texts(1200, 5, false), fiveSeconds);
    EXPECT_EQ(texts(880, 5.2, false), fiveSeconds);
    EXPECT_EQ(texts(880, 10, false).size(), 11u);
    // Two labels remain even for a window under a second. The last is worded "Now" or "End"
    // instead of a time, so it still differs from "-0s".
    EXPECT_EQ(texts(880, 0.2, true), (std::vector<QString>{"-0s", "Now"}));
    // Sweeps fractional windows past the two-minute mark, where rounding could make neighbours
    // equal. ASSERT_NE ends the test at the first repeat instead of flooding the output from
    // thousands of combinations.
    for (double window = 0; window < 130; window += 0.05) {
        for (double width : {160.0, 640.0, 1200.0, 2400.0}) {
            const auto t = texts(width, window, false);
            for (std::size_t i = 1; i < t.size(); ++i)
                ASSERT_NE(t[i - 1], t[i]) << "window " << window << ", width " << width << ", label " << i;
        }
    }
    // Positions follow the reduced count, not the 80-pixel spacing: six labels leave five gaps of
    // 1200 / 5 = 240.
    const auto short_ = ChartAxes::timeLabels(1200, 5, false, 80);
    EXPECT_EQ(short_.back().x, 1200);
    EXPECT_NEAR(short_[1].x, 240, 1e-9);
    const auto labels = ChartAxes::timeLabels(320, 60, true, 80);
    EXPECT_EQ(labels.front().x, 0);
    EXPECT_EQ(labels.back().x, 320);
    EXPECT_NEAR(labels[1].x, 320.0 / 3, 1e-9);
}

// One step multiplies or divides the window by 1.5, held between 5 s and 86400 s: 80000 would
// become 120000 and stops at 86400, 6 would become 4 and stops at 5. A shortened step still counts
// as possible, so canZoomOut(80000) is true.
TEST(ChartAxes, ZoomStepsStopAtTheLimits) {
    EXPECT_EQ(ChartAxes::zoomedOut(60), 90);
    EXPECT_EQ(ChartAxes::zoomedOut(90), 135);
    EXPECT_EQ(ChartAxes::zoomedOut(80000), 86400);
    EXPECT_FALSE(ChartAxes::canZoomOut(86400));
    EXPECT_TRUE(ChartAxes::canZoomOut(80000));
    EXPECT_EQ(ChartAxes::zoomedIn(6), 5);
    EXPECT_FALSE(ChartAxes::canZoomIn(5));
    EXPECT_EQ(ChartAxes::zoomedIn(90), 60);
    EXPECT_EQ(ChartAxes::windowText(202.5), "202s");
    EXPECT_EQ(ChartAxes::windowText(60), "60s");
    // A window out of range is replaced by the default of 60, not moved to the nearest limit:
    // 86401 gives 60, while 86400 itself is kept.
    for (double bad : {0.0, -5.0, nan_, inf_, 86401.0}) EXPECT_EQ(ChartAxes::sanitizedWindow(bad), 60) << bad;
    EXPECT_EQ(ChartAxes::sanitizedWindow(86400), 86400);
}

TEST(MarkerLayout, Positions) {
    const double ref = 1000;
    struct Case { double t; double x; };
    // The window runs from 940 to 1000 at 10 pixels a second, so 985 lands on 450, and both ends
    // count as inside. A time before it gives −1 however far out it lies: 939.5 would otherwise
    // compute to −5.
    const Case cases[] = {{985, 450}, {1000, 600}, {940, 0}, {939.5, -1}, {1000.1, 601}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(MarkerLayout::markerXPosition(c.t, 600, ref, 60), c.x) << c.t;
    // The first reference time that is present wins, in argument order; the plain third value is
    // the fallback.
    EXPECT_EQ(MarkerLayout::effectiveReferenceTime(5.0, 7.0, 9), 5);
    EXPECT_EQ(MarkerLayout::effectiveReferenceTime(nullopt, 7.0, 9), 7);
    EXPECT_EQ(MarkerLayout::effectiveReferenceTime(nullopt, nullopt, 9), 9);
}

// Odd counts run from top to bottom with the middle marker on the centre line. Even counts leave
// the centre free and fill the upper half outwards first, then the lower: of four, index 1 sits at
// −24 and index 2 at +12. The spacing varies with the count, and no offset in these rows exceeds
// 60.
TEST(MarkerLayout, StackOffsets) {
    const std::pair<int, std::vector<double>> cases[] = {
        {1, {0}},
        {2, {-12, 12}},
        {3, {-18, 0, 18}},
        {4, {-12, -24, 12, 24}},
        {5, {-30, -15, 0, 15, 30}},
        {6, {-12, -24, -36, 12, 24, 36}},
        {11, {-60, -48, -36, -24, -12, 0, 12, 24, 36, 48, 60}},
        {12, {-10, -20, -30, -40, -50, -60, 10, 20, 30, 40, 50, 60}},
    };
    for (const auto& [n, offsets] : cases)
        for (int i = 0; i < n; ++i)
            EXPECT_DOUBLE_EQ(MarkerLayout::markerStackOffset(i, n), offsets[static_cast<std::size_t>(i)]) << n << "/" << i;
}

namespace {
TimelineMarker marker(double t, const char* message = "m") {
    return {QUuid::createUuid(), fromSecondsSince1970(t), message, "write"};
}
}  // namespace

TEST(MarkerLayout, HalfSecondGroupsArePlacedWhole) {
    // The key is twice the time, rounded down: 1000.4 gives 2000.8 and so "2000", 1000.6 gives
    // 2001.2 and so "2001". Rounding to nearest would split a from b.
    const auto groups = MarkerLayout::groupMarkersByHalfSecond({marker(1000.1, "a"), marker(1000.4, "b"), marker(1000.6, "c")});
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups.at("2000").size(), 2u);
    EXPECT_EQ(groups.at("2000")[0].message, "a");
    EXPECT_EQ(groups.at("2001").size(), 1u);
    EXPECT_TRUE(MarkerLayout::groupMarkersByHalfSecond({}).empty());

    // The group's first marker decides for the whole group.
    const auto inside = MarkerLayout::placeMarkers({marker(940.0), marker(940.4), marker(940.2)}, 600, 280, 1000, 60);
    ASSERT_EQ(inside.size(), 3u);
    for (const auto& placed : inside) EXPECT_EQ(placed.centre.x(), 0);
    EXPECT_EQ(inside[0].centre.y(), 140 - 18);
    EXPECT_EQ(inside[1].centre.y(), 140);
    EXPECT_EQ(inside[2].centre.y(), 140 + 18);
    // The window starts at 940, so this group falls to its left and is left out of the result
    // instead of being placed off the chart. An unusable window likewise places nothing.
    EXPECT_TRUE(MarkerLayout::placeMarkers({marker(939.6), marker(939.9)}, 600, 280, 1000, 60).empty());
    EXPECT_TRUE(MarkerLayout::placeMarkers({marker(990)}, 600, 280, 1000, nan_).empty());
}

TEST(InterfaceTexts, NamesLabelsAndStatus) {
    // A parenthesised part is cut out together with the spaces around it, which is why "Ethernet
    // (Intel) Port" closes up to "EthernetPort". The system name follows in its own parentheses.
    EXPECT_EQ(InterfaceTexts::interfaceDisplayName("en0", "Wi-Fi"), "Wi-Fi (en0)");
    EXPECT_EQ(InterfaceTexts::interfaceDisplayName("eth0", "Ethernet (Intel) Port"), "EthernetPort (eth0)");
    EXPECT_EQ(InterfaceTexts::interfaceDisplayName("eth0", "Ethernet (built-in)"), "Ethernet (eth0)");
    const InterfaceTexts::InterfaceList list{{"en0", "Wi-Fi"}, {"en1", "Ethernet"}};
    // An empty selection falls back to the default name. A name not in the list is shown bare,
    // since there is no display name to go with it.
    EXPECT_EQ(InterfaceTexts::interfaceLabel("", "en0", list), "Wi-Fi (en0)");
    EXPECT_EQ(InterfaceTexts::interfaceLabel("en1", "en0", list), "Ethernet (en1)");
    EXPECT_EQ(InterfaceTexts::interfaceLabel("utun3", "en0", list), "utun3");

    Corvidlink::NetworkInterfaceInfo wifi{"en0", "Wi-Fi", false, "1 Gbps", "1000baseT", true, 1000, 1500};
    Corvidlink::NetworkInterfaceInfo wired{"en1", "Ethernet", false, "10 Gbps", "10GbaseT", false, 10000, 9000};
    Corvidlink::NetworkInterfaceInfo bare{"en2", "USB", false, nullopt, nullopt, false, nullopt, nullopt};
    // The order of choice is: no name, no details, WiFi, the interface's own speed text, the raw
    // media text, then "Unknown speed". WiFi hides the "1 Gbps" that wifi also carries, and "raw"
    // loses to the known "10 Gbps".
    EXPECT_EQ(InterfaceTexts::interfaceStatusText("", wifi, nullopt), "");
    EXPECT_EQ(InterfaceTexts::interfaceStatusText("en0", nullopt, nullopt), "en0");
    EXPECT_EQ(InterfaceTexts::interfaceStatusText("en0", wifi, nullopt), "en0 - WiFi");
    EXPECT_EQ(InterfaceTexts::interfaceStatusText("en1", wired, QString("raw")), "en1 - 10 Gbps");
    EXPECT_EQ(InterfaceTexts::interfaceStatusText("en2", bare, QString("2500baseT")), "en2 - 2500baseT");
    EXPECT_EQ(InterfaceTexts::interfaceStatusText("en2", bare, nullopt), "en2 - Unknown speed");

    using Rows = std::vector<std::pair<QString, QString>>;
    // Absent values produce no row at all, so the index of a later row depends on what the
    // interface reports. MTU is at 3 and Speed Info at 4 for wifi, which has both.
    EXPECT_EQ(InterfaceTexts::infoRows(bare), (Rows{{"Name", "USB"}, {"Is Virtual", "No"}, {"Is WiFi", "No"}}));
    EXPECT_EQ(InterfaceTexts::infoRows(wifi)[3], (std::pair<QString, QString>{"MTU", "1500 bytes"}));
    EXPECT_EQ(InterfaceTexts::infoRows(wifi)[4], (std::pair<QString, QString>{"Speed Info", "1000baseT"}));
}

TEST(InterfaceTexts, SelectorItems) {
    using Items = std::vector<InterfaceTexts::SelectorItem>;
    // With nothing to choose, a placeholder with an empty name is the only item.
    EXPECT_EQ(InterfaceTexts::selectorItems("", {}), (Items{{"Select Interface", ""}}));
    const InterfaceTexts::InterfaceList list{{"en0", "Wi-Fi"}, {"en1", "Ethernet"}};
    EXPECT_EQ(InterfaceTexts::selectorItems("en0", list), (Items{{"Wi-Fi (en0)", "en0"}, {"Ethernet (en1)", "en1"}}));
    // A selected name missing from the list is put in front, marked as virtual, so the selector
    // still has an entry for the current choice.
    EXPECT_EQ(InterfaceTexts::selectorItems("utun3", list),
              (Items{{"Virtual: utun3", "utun3"}, {"Wi-Fi (en0)", "en0"}, {"Ethernet (en1)", "en1"}}));
}

// Takes MB/s, multiplies by 8 and rounds to the nearest whole number: 0.06 gives 0.48 and "0",
// 0.07 gives 0.56 and "1". Infinity reads as 0 here, unlike in wholeNumberText, where it
// saturates.
TEST(InterfaceTexts, SpeedAndBadge) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 Mbits/s"}, {0.06, "0 Mbits/s"}, {0.07, "1 Mbits/s"}, {12.5, "100 Mbits/s"},
        {1250, "10000 Mbits/s"}, {nan_, "0 Mbits/s"}, {inf_, "0 Mbits/s"},
    };
    for (const auto& [mbps, text] : cases) EXPECT_EQ(InterfaceTexts::speedText(mbps), text) << mbps;
    EXPECT_EQ(InterfaceTexts::smoothingBadgeText(5), "Window: 5");
}

// Index 10 has the colour of index 0 and index 11 that of index 1, so the sequence is back at its
// start after ten clients.
TEST(ClientOrder, OverlayColoursRepeatAfterEleven) {
    EXPECT_EQ(clientOverlayColor(0), namedColor(NamedColor::purple));
    EXPECT_EQ(clientOverlayColor(1), namedColor(NamedColor::green));
    EXPECT_EQ(clientOverlayColor(2), namedColor(NamedColor::pink));
    EXPECT_EQ(clientOverlayColor(10), namedColor(NamedColor::purple));
    EXPECT_EQ(clientOverlayColor(11), namedColor(NamedColor::green));
}

TEST(NamedColors, WarmAndCoolAreTheReportsAccents) {
    // Comparing name() compares the #rrggbb text, eight bits a channel, so finer differences in
    // how QColor stores a component do not matter.
    EXPECT_EQ(namedColor(NamedColor::warm).name(), QColor::fromRgbF(0.95f, 0.55f, 0.2f).name());
    EXPECT_EQ(namedColor(NamedColor::cool).name(), QColor::fromRgbF(0.2f, 0.7f, 0.72f).name());
    EXPECT_NE(namedColor(NamedColor::warm, Appearance::dark), namedColor(NamedColor::warm));
    // Marker colours go through the same palette, so a change to a named colour carries over to
    // the markers.
    EXPECT_EQ(markerColor(MarkerColor::warm), namedColor(NamedColor::warm));
    EXPECT_EQ(markerColor(MarkerColor::red), namedColor(NamedColor::red));
    EXPECT_EQ(markerColor(MarkerColor::gray), namedColor(NamedColor::gray));
}
