#include "ReportTestSupport.h"

#include "report/LoadedResultData.h"
#include "report/PDFReportContentView.h"
#include "report/PDFReportExporter.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

using namespace ReportTestSupport;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A swarm report with every value a broken or hostile file (or a broken run) can hold.
ReportData hostileReport(int clients) {
    ReportData data = fixtureReport("swarm12.json");
    data.maxY = nan;
    data.timeWindow = -1;
    data.referenceTime = fromSecondsSince1970(1e300);
    data.testLocation = QString(5000, QChar(0x202E)) + "/srv/\x1b[31mred";
    data.controllerHostname = QStringLiteral("ctl\n\t") + QChar(0x2066) + "x";
    data.testResult->errorMessage = std::string(100000, 'e');
    data.testResult->success = false;
    data.testResult->cycleResults.push_back(cycle(-9223372036854775807LL, inf, nan));
    data.testResult->cycleResults.back().writePhase->bytes = std::numeric_limits<std::uint64_t>::max();
    data.testConfig.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    data.testConfig.customBytesValue = std::numeric_limits<std::uint64_t>::max();
    data.testConfig.queueDepth = std::numeric_limits<std::int64_t>::min();
    data.clientResults->clear();
    for (int i = 0; i < clients; ++i) {
        FinalResultPayload client = ReportTestSupport::client(
            QStringLiteral("host-%1").arg(i) + QChar(0x202E) + QString(i % 7 == 0 ? 400 : 3, QChar('w')), i % 3 ? inf : nan,
            -5, i % 2);
        client.errorMessage = QStringLiteral("bad\r\nthing ") + QChar(0x200F);
        CycleResultPayload cycle;
        cycle.cycleNumber = -1;
        cycle.writePhase = PhaseCompletePayload{};
        cycle.writePhase->throughputMBps = nan;
        cycle.writePhase->latencyTotal = inf;
        client.cycleResults.push_back(cycle);
        data.clientResults->emplace(QUuid::createUuid(), client);
        data.clientOverlayData[client.hostname] = {{QUuid(), fromSecondsSince1970(inf), "write", nan, 0.1, 1}};
    }
    return data;
}

}  // namespace

// Nothing a file or a run holds ends in a crash, a picture with NaN in it or a page loop
// that does not end.
TEST(HostileReport, DrawsEveryValueSafelyAndBoundsItsLength) {
    const ReportData data = hostileReport(10000);
    QElapsedTimer timer;
    timer.start();
    const PDFReportContentView report(data, 540);
    EXPECT_GT(report.height(), 100000);
    // The first page and one deep in the clients draw.
    for (const double top : {0.0, report.height() / 2}) {
        QImage image(1080, 1440, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(2, 2);
        painter.setClipRect(QRectF(0, 0, 540, 720));
        report.paint(painter, top, 720);
    }
    // Too long to export: refused at once, an earlier file untouched, nothing half-written.
    const QString folder = TestEnvironment::makeTempFolder();
    const PdfExportOutcome outcome = PDFReportExporter(data).writeReport(folder + "/report.pdf");
    EXPECT_FALSE(outcome.path.has_value());
    EXPECT_TRUE(outcome.error.contains("at most")) << outcome.error.toStdString();
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_LT(timer.elapsed(), 60000);

    // Thirty hostile clients fit: the PDF is written whole.
    const PdfExportOutcome small = PDFReportExporter(hostileReport(30)).writeReport(folder + "/small.pdf");
    ASSERT_TRUE(small.path.has_value()) << small.error.toStdString();
    EXPECT_GT(small.pages, 1);
    EXPECT_TRUE(run("pdfinfo", {folder + "/small.pdf"}).contains("612 x 792 pts"));
}
