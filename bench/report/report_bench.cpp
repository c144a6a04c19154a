// Costs of opening a long result file and of exporting its report.
//
//   bench/report/run.sh            (makes a ten-hour, twelve-client file and runs both)
//   build/bin/report_bench read|decode|decode-strict|open FILE [REPEAT]
//   build/bin/report_bench export FILE OUT.pdf
//   build/bin/report_bench sheet FILE
//
// read: reading the file into memory as opening does; decode: checking and decoding the
// file's bytes (read beforehand as opening holds them); decode-strict: the same with the
// strict decoder alone; open: the whole opening, reading included. Medians of REPEAT
// runs, wall and CPU seconds.
// export: the PDF export of that file's report, and the process's peak memory during
// the export alone (the peak is reset after the file is decoded).
// sheet: what opening a file costs once its record arrives: its report data and graph
// series (made on a worker, the record shared), then on the main thread the sheet and
// its first painting; and what a copy of the record would cost.

#include "platform/WholeFileReader.h"
#include "report/LoadedResultData.h"
#include "report/PDFGraphView.h"
#include "report/PDFReportExporter.h"
#include "report/ReportDetailSheet.h"
#include "testrun/ResultFileFastDecoder.h"
#include "testrun/SavedTestResult.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// CPU seconds of the whole process (all threads) so far: the machine may be shared.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void resetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The bytes as opening a file holds them: one buffer with the quick decoder's padding
// behind the text.
std::optional<WholeFileReader::Bytes> readPadded(const QString& path) {
    WholeFileReader file(path);
    auto bytes = file.readAll(fastDecoderPadding, qint64(1) << 30);
    if (!bytes) std::fprintf(stderr, "read failed: %s\n", qPrintable(file.errorText()));
    return bytes;
}

// `mode`: "read" the reading alone, "decode" the quick way (which falls back to the
// strict decoder), "strict" the strict decoder alone, "open" the whole opening of the
// file, reading included.
int decode(const QString& path, int repeat, const QString& mode) {
    const bool reads = mode == QLatin1String("open") || mode == QLatin1String("read");
    const std::optional<WholeFileReader::Bytes> bytes = reads ? std::nullopt : readPadded(path);
    if (!reads && !bytes) return 1;
    if (mode == QLatin1String("decode") && !decodeResultFileFast(bytes->data(), bytes->size(), bytes->capacity()))
        std::printf("the quick way refused the file\n");
    std::vector<double> walls, cpus;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuSeconds();
        OpenedResultFile opened;
        if (mode == QLatin1String("read")) {
            if (readPadded(path)) opened.record.emplace();
            else opened.alert = ResultFileAlert{QStringLiteral("read failed"), {}};
        } else if (mode == QLatin1String("open")) {
            opened = openResultFile(path);
        } else if (mode == QLatin1String("strict")) {
            opened = decodeResultFileStrict(
                QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())), "bench.json");
        } else {
            opened = decodeResultFile(bytes->data(), bytes->size(), bytes->capacity(), "bench.json");
        }
        walls.push_back(timer.nsecsElapsed() / 1e9);
        cpus.push_back(cpuSeconds() - cpu);
        if (!opened.record) {
            std::fprintf(stderr, "decode failed: %s\n", qPrintable(opened.alert->informativeText));
            return 1;
        }
    }
    std::printf("%s: median %.3f s wall (best %.3f), median %.3f s CPU, %d runs, file %.1f MB\n", qPrintable(mode),
                median(walls), *std::min_element(walls.begin(), walls.end()), median(cpus), repeat,
                QFile(path).size() / 1e6);
    return 0;
}

int exportReport(const QString& path, const QString& out) {
    const OpenedResultFile opened = openResultFile(path);
    if (!opened.record) return 1;
    const ReportData data = reportDataFromSaved(*opened.record, wallNow());
    std::size_t points = data.chartData.size();
    for (const auto& [host, series] : data.clientOverlayData) points += series.size();
    resetPeak();
    const long before = statusKilobytes("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds();
    const PdfExportOutcome outcome = PDFReportExporter(data).writeReport(out);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!outcome.path) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(outcome.error));
        return 1;
    }
    std::printf("export %.3f s wall, %.3f s CPU, %d pages, %zu chart points, %zu clients; memory %.0f MB before, peak %.0f MB\n",
                seconds, cpuSeconds() - cpu, outcome.pages, points, data.clientResults ? data.clientResults->size() : 0, before / 1024.0,
                statusKilobytes("VmHWM:") / 1024.0);
    return 0;
}

int showSheet(const QString& path) {
    const OpenedResultFile opened = openResultFile(path);
    if (!opened.record) return 1;
    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds();
    ReportData data = reportDataFromSaved(*opened.record, wallNow());
    const auto series = PDFGraphView::Series::of(data);
    const double dataSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    ReportDetailSheet sheet(std::move(data), series);
    const double built = timer.nsecsElapsed() / 1e9;
    timer.restart();
    sheet.resize(1100, 800);
    const QPixmap painted = sheet.grab();
    const double paintSeconds = timer.nsecsElapsed() / 1e9;
    const double mainCpu = cpuSeconds() - cpu;
    timer.restart();
    const auto copy = std::make_shared<const SavedTestResult>(*opened.record);
    const double copySeconds = timer.nsecsElapsed() / 1e9;
    std::printf("report data and series (a worker) %.3f s; on the main thread: sheet %.3f s, first painting %.3f s; %.3f s CPU in "
                "all; a copy of the record %.3f s\n",
                dataSeconds, built, paintSeconds, mainCpu, copySeconds);
    return painted.isNull() || copy->streamResults.size() != opened.record->streamResults.size() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && (args[1] == "read" || args[1] == "decode" || args[1] == "decode-strict" || args[1] == "open"))
        return decode(args[2], args.size() > 3 ? std::max(1, args[3].toInt()) : 3,
                      args[1] == "decode-strict" ? QStringLiteral("strict") : args[1]);
    if (args.size() == 4 && args[1] == "export") return exportReport(args[2], args[3]);
    if (args.size() == 3 && args[1] == "sheet") return showSheet(args[2]);
    std::fprintf(stderr, "usage: report_bench read|decode|decode-strict|open FILE [REPEAT] | export FILE OUT.pdf | sheet FILE\n");
    return 2;
}
