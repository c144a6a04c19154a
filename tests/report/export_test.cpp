/*
 * Exports reports to PDF and inspects the result from outside, with pdfinfo, pdfimages and
 * pdftoppm, and from inside, through the layout that PDFReportContentView reports. Layout is
 * measured in points: a page body is 540 wide and 720 high inside margins of 36. The page break
 * tests compute the expected page tops with PageCutting, compare them with the blocks and kept
 * spans of the view, then check that the written file has as many pages. The view must get the
 * same data, width and padding as the exporter, or the two would describe different layouts. The
 * last tests cover exports that fail.
 */
#include "ReportTestSupport.h"

#include "core/LogManager.h"
#include "report/PDFReportContentView.h"
#include "report/PDFReportExporter.h"
#include "report/PageCutting.h"
#include "support/FullFolder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ReportTestSupport;

namespace {

// Reads the whole shared log. If it cannot be opened the text is empty, so a check for an expected
// line fails.
QString logText() {
    QFile file(LogManager::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// pdftoppm's picture of one page at `dpi`.
QImage pageImage(const QString& pdf, int page, int dpi, const QString& folder) {
    // With -singlefile, pdftoppm adds only ".png" to the prefix and no page number. Page and
    // resolution are therefore part of the prefix, to keep pictures in one folder apart.
    const QString prefix = folder + QStringLiteral("/page-%1-%2").arg(page).arg(dpi);
    run("pdftoppm", {"-r", QString::number(dpi), "-f", QString::number(page), "-l", QString::number(page), "-png",
                     "-singlefile", pdf, prefix});
    // If pdftoppm wrote nothing, this is a null image of size 0 x 0.
    return QImage(prefix + ".png");
}

struct FixtureCase {
    const char* file;
    int pages;
};

class FixtureExport : public ::testing::TestWithParam<FixtureCase> {};

}  // namespace

// Each fixture's PDF: Letter pages, one lossless 1080 x 1440 picture per page, white
// margins, and pages that look like the approved ones.
TEST_P(FixtureExport, PagesHoldOneLosslessPictureInsideWhiteMargins) {
    const FixtureCase c = GetParam();
    const ReportData data = fixtureReport(c.file);
    const QString folder = TestEnvironment::makeTempFolder();
    const QString pdf = folder + "/report.pdf";
    const PdfExportOutcome outcome = PDFReportExporter(data).writeReport(pdf);
    ASSERT_TRUE(outcome.path.has_value()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.pages, c.pages);
    EXPECT_TRUE(logText().contains("[INFO] PDFReportExporter: Report exported to " + pdf));

    const QString info = run("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+612 x 792 pts"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(c.pages)))) << info.toStdString();

    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
    const QStringList images = run("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts).mid(2);
    // The two heading lines of the listing are already dropped, so row i describes the picture on
    // page i + 1.
    ASSERT_EQ(images.size(), c.pages);
    for (int i = 0; i < images.size(); ++i) {
        const QStringList f = images[i].simplified().split(' ');
        // Guards the indexing below, which reaches column 12.
        ASSERT_GE(f.size(), 14);
        EXPECT_EQ(f[0].toInt(), i + 1);
        EXPECT_EQ(f[3], "1080");
        EXPECT_EQ(f[4], "1440");
        EXPECT_EQ(f[8], "image") << "stored as " << f[8].toStdString();  // Flate, not JPEG
        // At 144 pixels per inch, 1080 x 1440 pixels cover 7.5 x 10 inches, or 540 x 720 points:
        // exactly the page body.
        EXPECT_EQ(f[12], "144");
    }

    for (int page = 1; page <= c.pages; ++page) {
        // At 72 dpi one pixel is one point, so the Letter page measures 612 x 792 and the checks
        // below can use points as pixel positions.
        const QImage image = pageImage(pdf, page, 72, folder);
        ASSERT_EQ(image.size(), QSize(612, 792));
        int coloured = 0;
        for (int y = 0; y < 792; ++y)
            for (int x = 0; x < 612; ++x) {
                // The body covers x from 36 to 575 and y from 36 to 755. One more pixel on each
                // side is left unchecked, because the picture's edge may bleed into it when
                // scaled.
                const bool margin = x < 35 || x > 576 || y < 35 || y > 756;
                if (margin && image.pixel(x, y) != qRgb(255, 255, 255)) ++coloured;
            }
        EXPECT_EQ(coloured, 0) << "page " << page;

        const QString goldenPath =
            QStringLiteral(REPORT_GOLDEN "/%1-page%2.png").arg(QString::fromLatin1(c.file).section('.', 0, 0)).arg(page);
        // In update mode the picture replaces the approved one and the comparison is skipped; the
        // size and margin checks above have still run.
        if (qEnvironmentVariableIsSet("VT_UPDATE_GOLDEN")) {
            QDir().mkpath(REPORT_GOLDEN);
            image.save(goldenPath);
            continue;
        }
        const QImage golden(goldenPath);
        ASSERT_FALSE(golden.isNull()) << goldenPath.toStdString() << " (VT_UPDATE_GOLDEN=1 writes it)";
        // Text rendering may differ a little between font builds; layout changes do not.
        EXPECT_LT(differingShare(image, golden, 48), 0.01) << goldenPath.toStdString();
    }
}

// Test names may not contain a dot, so "swarm12.json" becomes "swarm12".
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureExport,
                         ::testing::Values(FixtureCase{"standalone.json", 1}, FixtureCase{"failed.json", 1},
                                           FixtureCase{"swarm12.json", 3}),
                         [](const auto& info) { return QString::fromLatin1(info.param.file).section('.', 0, 0).toStdString(); });

TEST(Export, NoClientSectionIsCutByAPageBreak) {
    const ReportData data = fixtureReport("swarm12.json");
    const PDFReportExporter exporter(data);
    const auto padding = exporter.clientPageBreakPadding();
    // The padding changes where the sections lie, so the view is given the exporter's own values;
    // without them the blocks would not be those of the PDF.
    const PDFReportContentView report(data, exporter.contentWidth(), padding);
    int sections = 0;
    for (const auto& block : report.blocks()) {
        if (block.section != PDFReportContentView::Section::client) continue;
        ++sections;
        const auto it = padding.find(static_cast<int>(block.client));
        // A block's rectangle includes the padding above it, so the visible section starts that
        // much lower. Sections that were not pushed have no entry in the map.
        const double top = block.rect.top() + (it == padding.end() ? 0 : it->second);
        // Dividing by 720 gives the page index. The 1 taken off the bottom lets a section end
        // exactly on a break: from 720 to 1440, both sides give page 1.
        EXPECT_EQ(static_cast<int>(top / 720), static_cast<int>((block.rect.bottom() - 1) / 720))
            << "section " << block.client << " from " << top << " to " << block.rect.bottom();
    }
    EXPECT_EQ(sections, 12);
    // Without any padding no section would have needed moving, and the loop above would prove
    // little.
    EXPECT_FALSE(padding.empty());
}

// A run of many cycles fills several pages: no page break goes through a cycle's lines
// (half a line at the foot of one page, half at the head of the next); a page ends with
// white space instead.
TEST(Export, NoCycleIsCutByAPageBreak) {
    ReportData data = fixtureReport("standalone.json");
    ASSERT_TRUE(data.testResult && !data.testResult->cycleResults.empty());
    // Must be a copy: clear() below destroys the element it is taken from.
    const CycleResult first = data.testResult->cycleResults.front();
    data.testResult->cycleResults.clear();
    for (int i = 1; i <= 50; ++i) {
        CycleResult cycle = first;
        cycle.cycleNumber = i;
        data.testResult->cycleResults.push_back(cycle);
    }
    const PDFReportExporter exporter(data);
    const PDFReportContentView report(data, exporter.contentWidth());
    const std::vector<double> tops = PageCutting::pageTops(report.height(), 720, report.keptSpans());
    ASSERT_GE(tops.size(), 3u);
    bool moved = false;
    for (std::size_t page = 1; page < tops.size(); ++page) {
        // A page that starts less than 720 below the one before means its break was moved up to
        // spare a kept span.
        moved = moved || tops[page] != tops[page - 1] + 720;
        for (const auto& [a, b] : report.keptSpans())
            EXPECT_FALSE(a < tops[page] && tops[page] < b) << "page " << page + 1 << " starts inside " << a << "-" << b;
    }
    EXPECT_TRUE(moved) << "no break had to move: the case shows nothing";

    const QString folder = TestEnvironment::makeTempFolder();
    const QString pdf = folder + "/report.pdf";
    const PdfExportOutcome outcome = exporter.writeReport(pdf);
    ASSERT_TRUE(outcome.path.has_value()) << outcome.error.toStdString();
    // The exporter must cut where pageTops() does; a different page count would reveal other
    // breaks.
    EXPECT_EQ(outcome.pages, static_cast<int>(tops.size()));
    // Below a moved break the page body is white.
    for (std::size_t page = 0; page + 1 < tops.size(); ++page) {
        const double band = tops[page + 1] - tops[page];
        // A band this close to the full 720 leaves no rows to look at once the tolerances below
        // are taken off.
        if (band > 716) continue;
        const QImage image = pageImage(pdf, static_cast<int>(page) + 1, 72, folder);
        int ink = 0;
        // The body starts at 36, and two rows at each end are left out for blurred edges. For a
        // band of 700 points, rows 738 to 753 must be white.
        for (int y = 36 + static_cast<int>(std::ceil(band)) + 2; y < 36 + 718; ++y)
            for (int x = 36; x < 576; ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) ++ink;
        EXPECT_EQ(ink, 0) << "page " << page + 1 << " below its band of " << band << " points";
    }
}

namespace {

struct LongSwarmCase {
    const char* name;
    std::size_t clients;
    int cycles;  // for the controller and each client
};

// A client's figures of hundreds of digits (a peer's or an edited file's) stay on their
// card: nothing is drawn right of the report's width. So do the run's own cycle figures,
// with both phases or only one.
TEST(Export, HugeClientFiguresStayInsideTheirCard) {
    // Close to the largest double, so in plain decimal notation it has 309 digits.
    static constexpr double huge = 1.7e308;
    const struct Case {
        const char* name;
        const char* file;
        // A plain function pointer is enough because the edits capture nothing. An ASSERT that
        // fails inside one returns only from that edit, and the loop below still renders the
        // report.
        void (*edit)(ReportData&);
    } cases[] = {
        {"client cycles", "swarm12.json",
         [](ReportData& data) {
             ASSERT_TRUE(data.clientResults && !data.clientResults->empty());
             for (auto& [id, client] : *data.clientResults) {
                 for (auto& cycle : client.cycleResults) {
                     if (cycle.writePhase) cycle.writePhase->throughputMBps = huge;
                     if (cycle.readPhase) cycle.readPhase->throughputMBps = huge;
                 }
             }
         }},
        {"the run's own cycles", "standalone.json",
         [](ReportData& data) {
             ASSERT_TRUE(data.testResult && data.testResult->cycleResults.size() >= 2);
             for (auto& cycle : data.testResult->cycleResults) {
                 ASSERT_TRUE(cycle.writePhase && cycle.readPhase);
                 cycle.writePhase->throughput = huge;
                 cycle.readPhase->throughput = huge;
             }
             // Leaves the first cycle with only its write phase and the second with only its read
             // phase, while later ones keep both.
             data.testResult->cycleResults[0].readPhase.reset();
             data.testResult->cycleResults[1].writePhase.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportData data = fixtureReport(c.file);
        c.edit(data);
        const PDFReportContentView report(data, 540);
        // The 300 extra columns catch text that runs past the report's width; on an image of 540
        // it would be clipped and go unnoticed.
        QImage image(540 + 300, static_cast<int>(std::ceil(report.height())), QImage::Format_ARGB32);
        image.setDotsPerMeterX(2835);  // 72 dpi, the page's: text as wide as the report measures it
        image.setDotsPerMeterY(2835);
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            report.paint(painter, 0, report.height());
        }
        int outside = 0;
        // Starts at 541, so column 540 may hold a blurred card edge.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 541; x < image.width(); ++x) outside += image.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_EQ(outside, 0);
    }
}

// Each of a client's cycle lines starts with its number ("C1", "C2", ...): drawn with
// other numbers, the report looks different.
TEST(Export, AClientsCycleLinesCarryTheirNumbers) {
    const auto render = [](const ReportData& data) {
        const PDFReportContentView report(data, 540);
        QImage image(540, static_cast<int>(std::ceil(report.height())), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        report.paint(painter, 0, report.height());
        return image;
    };
    ReportData data = fixtureReport("swarm12.json");
    ASSERT_TRUE(data.clientResults && !data.clientResults->empty());
    const QImage numbered = render(data);
    // Only the numbers change, C1 becoming C8 and so on, so a difference between the pictures must
    // come from them.
    for (auto& [id, client] : *data.clientResults)
        for (auto& cycle : client.cycleResults) cycle.cycleNumber += 7;
    // One pixel beyond the tolerance is enough; the labels are tiny compared with the whole
    // picture.
    EXPECT_GT(differingShare(render(data), numbered, 48), 0.0);
}

class LongSwarmExport : public ::testing::TestWithParam<LongSwarmCase> {};

}  // namespace

// Swarm runs of many cycles: a client section taller than a page is cut only between its
// lines, with its header and bars on the page of its first line; a section pushed to a
// new page starts at that page's top; no page is blank.
TEST_P(LongSwarmExport, ClientLinesStayWholeAndNoPageIsBlank) {
    const LongSwarmCase c = GetParam();
    ReportData data = fixtureReport("swarm12.json");
    ASSERT_TRUE(data.testResult && !data.testResult->cycleResults.empty() && data.clientResults);
    // A copy, as the list it comes from is cleared next.
    const CycleResult run = data.testResult->cycleResults.front();
    data.testResult->cycleResults.clear();
    for (int i = 1; i <= c.cycles; ++i) {
        data.testResult->cycleResults.push_back(run);
        data.testResult->cycleResults.back().cycleNumber = i;
    }
    auto& clients = *data.clientResults;
    while (clients.size() > c.clients) clients.erase(std::prev(clients.end()));
    for (auto& [id, client] : clients) {
        ASSERT_FALSE(client.cycleResults.empty());
        // Each client repeats its own first cycle, so all its lines have the same content apart
        // from the number.
        const CycleResultPayload line = client.cycleResults.front();
        client.cycleResults.clear();
        for (int i = 1; i <= c.cycles; ++i) {
            client.cycleResults.push_back(line);
            client.cycleResults.back().cycleNumber = i;
        }
    }

    const PDFReportExporter exporter(data);
    const PDFReportContentView report(data, exporter.contentWidth(), exporter.clientPageBreakPadding());
    // Besides the kept spans, pageTops() is given the spacers that padding puts before pushed
    // sections.
    const std::vector<double> tops =
        PageCutting::pageTops(report.height(), 720, report.keptSpans(), report.pageBreakSpacers());
    // Skips the first entry, since the top of page one is not a break. Both comparisons are
    // strict, so a break exactly on an edge cuts nothing.
    const auto breakInside = [&](double top, double bottom) {
        return std::any_of(tops.begin() + 1, tops.end(), [&](double t) { return top < t && t < bottom; });
    };
    int tall = 0;
    int pushed = 0;
    for (const auto& block : report.blocks()) {
        if (block.section != PDFReportContentView::Section::client) continue;
        const ReportSections::ClientSectionLayout& layout = report.clientLayout(block.client);
        const double frameTop = block.rect.top() + layout.padding;
        // Counts sections that cannot fit on one page even when they start at its top; those may
        // be cut, but only between lines.
        tall += block.rect.bottom() - frameTop > 720;
        if (layout.padding > 0) {
            // The padding must end exactly on a page top. Ending short of it would leave the
            // section's first part on the page before.
            ++pushed;
            EXPECT_NE(std::find(tops.begin(), tops.end(), frameTop), tops.end())
                << "section " << block.client << " pushed to " << frameTop << " starts no page";
        }
        // One span from the frame's top to the end of the first line, so header, bars and that
        // line must share a page.
        EXPECT_FALSE(breakInside(frameTop, block.rect.top() + layout.cyclesTop + layout.cycleHeight))
            << "section " << block.client << "'s header is parted from its first line";
        for (int i = 1; i < c.cycles; ++i) {
            const double top = block.rect.top() + layout.cyclesTop + i * layout.cycleStep;
            EXPECT_FALSE(breakInside(top, top + layout.cycleHeight))
                << "section " << block.client << ", line " << i + 1 << " from " << top << " is cut";
        }
        const double lastLine = layout.cyclesTop + (c.cycles - 1) * layout.cycleStep;
        // With an error text, that text must stay with the foot of the section; otherwise the last
        // cycle line must.
        const double last = block.rect.top() + (layout.errorHeight > 0 ? layout.errorTop : lastLine);
        EXPECT_FALSE(breakInside(last, block.rect.bottom()))
            << "section " << block.client << "'s foot is parted from its last line or error text";
    }
    EXPECT_GT(tall + pushed, 0) << "no section taller than a page or pushed: the case shows nothing";

    const QString folder = TestEnvironment::makeTempFolder();
    const QString pdf = folder + "/report.pdf";
    const PdfExportOutcome outcome = exporter.writeReport(pdf);
    ASSERT_TRUE(outcome.path.has_value()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.pages, static_cast<int>(tops.size()));
    for (int page = 1; page <= outcome.pages; ++page) {
        // At 36 dpi a pixel is two points, so the body spans x from 18 to 287 and y from 18 to
        // 377, the bounds used below.
        const QImage image = pageImage(pdf, page, 36, folder);
        // Scaling leaves the picture's edge a shade off white: ink is what is clearly darker.
        int ink = 0;
        for (int y = 18; y < 378; ++y)
            for (int x = 18; x < 288; ++x) ink += qGray(image.pixel(x, y)) < 240;
        EXPECT_GT(ink, 0) << "page " << page << " is blank";
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, LongSwarmExport,
                         ::testing::Values(LongSwarmCase{"OneClientTallerThanAPage", 1, 50},
                                           LongSwarmCase{"TwoClientsPushedAfterMovedBreaks", 2, 38},
                                           LongSwarmCase{"TwelveClientsTallerThanAPage", 12, 45}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Export, AFailedWriteLeavesNoFileAndSaysWhy) {
    const ReportData data = fixtureReport("failed.json");
    const QString folder = TestEnvironment::makeTempFolder();
    // The parent folder does not exist. The export must report this and not create the folder,
    // which the empty listing at the end confirms.
    const PdfExportOutcome outcome = PDFReportExporter(data).writeReport(folder + "/missing/report.pdf");
    EXPECT_FALSE(outcome.path.has_value());
    EXPECT_FALSE(outcome.error.isEmpty());
    EXPECT_TRUE(logText().contains("[ERROR] PDFReportExporter: Failed to save report: "));
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(Export, AFullDiskLeavesAnEarlierFileAloneAndSaysWhy) {
    FullFolder full;
    // Filling a disk needs a filesystem of its own, which not every machine lets a test mount; the
    // test is skipped there, not failed.
    if (!full.usable()) GTEST_SKIP() << "cannot mount a filesystem here";
    const QString path = full.path() + "/report.pdf";
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    // Must come after the earlier file is written and closed, or that file itself would meet the
    // full disk.
    full.fill();

    const PdfExportOutcome outcome = PDFReportExporter(fixtureReport("failed.json")).writeReport(path);
    EXPECT_FALSE(outcome.path.has_value());
    // This is the system's own message, so the cause has to pass through the exporter unchanged.
    EXPECT_EQ(outcome.error, "No space left on device");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier");
}

TEST(Export, AReportTooLongToExportLeavesAnEarlierFileAlone) {
    ReportData data = fixtureReport("failed.json");
    data.testResult->cycleResults.clear();
    // Enough cycles to go past the exporter's limit, so the report is refused for its length while
    // the target folder is perfectly writable.
    for (int i = 1; i <= 20000; ++i) data.testResult->cycleResults.push_back(cycle(i, 100, 100));
    const QString path = TestEnvironment::makeTempFolder() + "/report.pdf";
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    const PdfExportOutcome outcome = PDFReportExporter(data).writeReport(path);
    EXPECT_FALSE(outcome.path.has_value());
    EXPECT_TRUE(outcome.error.contains("at most 500")) << outcome.error.toStdString();
    EXPECT_TRUE(logText().contains("[ERROR] PDFReportExporter: Failed to generate PDF data"));
    // The old content must still be there, so a refused export may not truncate or replace its
    // target first.
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier");
}
