#pragma once

#include "testrun/ReportData.h"
#include "testrun/SavedTestResult.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace ReportTestSupport {

// A fixture result file of tests/report/fixtures, decoded; fails the test when it does not decode.
SavedTestResult fixture(const QString& name);
// Its report, with the reference time the file gives.
ReportData fixtureReport(const QString& name);

// Runs a command; gives its standard output (empty when it failed to start).
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

// A phase of the given throughput (MB/s) and one cycle holding it.
PhaseResult phase(double throughput, double latencyTotal = 10);
CycleResult cycle(std::int64_t number, std::optional<double> write, std::optional<double> read);
// A client's payload with its averages.
FinalResultPayload client(const QString& host, double write, double read, bool success = true);

// The share of pixels that differ by more than `tolerance` in any channel; 1 for
// images of different sizes.
double differingShare(const QImage& a, const QImage& b, int tolerance);

}  // namespace ReportTestSupport
