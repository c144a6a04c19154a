/*
 * Supplies the report tests with input and measurements: decoded fixture files, small hand-made
 * results, the output of command-line tools and a pixel comparison. Problems are handed back as
 * plain values, such as an empty string or a share of 1, so callers have to check what they get.
 */
#include "ReportTestSupport.h"

#include "report/LoadedResultData.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace ReportTestSupport {

SavedTestResult fixture(const QString& name) {
    OpenedResultFile opened = openResultFile(QStringLiteral(REPORT_FIXTURES "/") + name);
    if (!opened.record) {
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an
        // empty result.
        ADD_FAILURE() << name.toStdString() << ": " << opened.alert->informativeText.toStdString();
        return {};
    }
    return *opened.record;
}

ReportData fixtureReport(const QString& name) { return reportDataFromSaved(fixture(name), wallNow()); }

QString run(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.start(program, arguments);
    // Covers a failed start and a run over 60 seconds. exitCode is left untouched then, so callers
    // should set it beforehand.
    if (!process.waitForFinished(60000)) return {};
    if (exitCode) *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Bytes and duration are fixed and do not follow from the throughput. The latency parts add up to
// the total: 10 becomes 0.5 + 9.5.
PhaseResult phase(double throughput, double latencyTotal) {
    PhaseResult p;
    p.throughput = throughput;
    p.bytes = 1073741824;
    p.duration = 2.0;
    p.latencyIOToSync = 0.5;
    p.latencySyncToClose = latencyTotal - 0.5;
    p.latencyTotal = latencyTotal;
    return p;
}

CycleResult cycle(std::int64_t number, std::optional<double> write, std::optional<double> read) {
    CycleResult c;
    c.cycleNumber = number;
    // A missing throughput leaves the phase unset, which differs from a phase of zero.
    if (write) c.writePhase = phase(*write);
    if (read) c.readPhase = phase(*read);
    return c;
}

FinalResultPayload client(const QString& host, double write, double read, bool success) {
    FinalResultPayload p;
    p.hostname = host;
    p.averageWriteThroughput = write;
    p.averageReadThroughput = read;
    p.success = success;
    return p;
}

double differingShare(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size()) return 1;
    // RGB32 gives four bytes per pixel, as the QRgb cast needs.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance)
                ++differing;
    }
    return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}

}  // namespace ReportTestSupport
