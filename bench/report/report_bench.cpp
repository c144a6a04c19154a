// Costs of opening a long result file and of exporting its report.
//
//   bench/report/run.sh            (makes a ten-hour, twelve-client file and runs both)
//   build/bin/report_bench decode|decode-strict FILE [REPEAT]
//   build/bin/report_bench export FILE OUT.pdf
//
// decode: checking and decoding the file's bytes (read beforehand), best of REPEAT;
// decode-strict: the same with the strict decoder alone.
// export: the PDF export of that file's report, and the process's peak memory during
// the export alone (the peak is reset after the file is decoded).

#include "report/LoadedResultData.h"
#include "report/PDFReportExporter.h"
#include "testrun/ResultFileFastDecoder.h"
#include "testrun/SavedTestResult.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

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

// `strict`: the strict decoder alone; otherwise the quick way (which falls back to it).
int decode(const QString& path, int repeat, bool strict) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const QByteArray bytes = file.readAll();
    if (!strict && !decodeResultFileFast(bytes)) std::printf("the quick way refused the file\n");
    double best = 1e9, bestCpu = 1e9;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuSeconds();
        const OpenedResultFile opened = strict ? decodeResultFileStrict(bytes, "bench.json") : decodeResultFile(bytes, "bench.json");
        const double seconds = timer.nsecsElapsed() / 1e9;
        bestCpu = std::min(bestCpu, cpuSeconds() - cpu);
        if (!opened.record) {
            std::fprintf(stderr, "decode failed: %s\n", qPrintable(opened.alert->informativeText));
            return 1;
        }
        best = std::min(best, seconds);
    }
    std::printf("decode (%s) %.3f s wall, %.3f s CPU (best of %d), file %.1f MB\n", strict ? "strict" : "simdjson",
                best, bestCpu, repeat,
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

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && (args[1] == "decode" || args[1] == "decode-strict"))
        return decode(args[2], args.size() > 3 ? args[3].toInt() : 3, args[1] == "decode-strict");
    if (args.size() == 4 && args[1] == "export") return exportReport(args[2], args[3]);
    std::fprintf(stderr, "usage: report_bench decode|decode-strict FILE [REPEAT] | export FILE OUT.pdf\n");
    return 2;
}
