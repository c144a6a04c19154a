#pragma once

#include "core/WallClock.h"
#include "engine/TestResults.h"
#include "multiclient/Payloads.h"
#include "report/ReportMetrics.h"

#include <QLocale>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>

// The figures and texts of the three result summaries.
namespace ResultSummaryRules {

// Write and read throughput, counted as the report counts them.
using Throughputs = ReportMetrics::WriteRead;

// Mean write and read throughput over the cycles that ran each phase (0 without any).
Throughputs averages(const PerformanceTestResult& result);
// The controller's averages (0 without a result) plus every client's averages.
Throughputs aggregates(const std::optional<PerformanceTestResult>& controller,
                       const std::optional<std::map<QUuid, FinalResultPayload>>& clients);

// "1 cycle", "3 cycles"; "1 client", "2 clients".
QString cycleCountBadge(std::size_t cycles);
// The controller (when it has a result) and every client that sent one.
QString participantBadge(bool hasControllerResult, std::size_t clientResults);

// "Details 2/5 cycles (Manually stopped)" for a run that ended early, else
// "Details (1 cycle)".
QString resultItemHeader(const PerformanceTestResult& result);

// "Write: 1 GB in 2.5s (latencies: I/O→Sync: 12.3ms, Sync→Close: 4.0ms, Total: 16.3ms)"
QString phaseDetailLine(bool isWrite, const PhaseResult& phase);

// "123.45" (two decimals, a point, no grouping).
QString throughputValue(double mbPerSecond);

// The failure row: the error (or "Test failed") for a failed run, empty otherwise.
QString failureText(const PerformanceTestResult& result);

// A run's time as the short date and the time with seconds in `locale`, in the local
// time zone.
QString runDateText(WallTime time, const QLocale& locale = QLocale());
// A locale's time format with its time zone taken out, and the brackets or separator
// that set the zone apart with it.
QString timeFormatWithoutZone(const QString& format);

// A metric tile shows only for a positive value.
bool showsTile(double value);

}  // namespace ResultSummaryRules
