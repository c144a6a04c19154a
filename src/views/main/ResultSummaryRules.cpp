#include "views/main/ResultSummaryRules.h"

#include "core/Format.h"
#include "report/ReportMetrics.h"

#include <QDateTime>

#include <cmath>

namespace ResultSummaryRules {

namespace {

QString counted(std::size_t n, const char* word) {
    return QString::number(static_cast<qulonglong>(n)) + QLatin1Char(' ') + QLatin1String(word) +
           (n == 1 ? QString() : QStringLiteral("s"));
}

std::optional<QString> detail(const std::map<std::string, std::string>& details, const char* key) {
    const auto found = details.find(key);
    if (found == details.end()) return std::nullopt;
    return QString::fromStdString(found->second);
}

}  // namespace

Throughputs averages(const PerformanceTestResult& result) { return ReportMetrics::phaseMeans(result); }

Throughputs aggregates(const std::optional<PerformanceTestResult>& controller,
                       const std::optional<std::map<QUuid, FinalResultPayload>>& clients) {
    return clients ? ReportMetrics::aggregateThroughputs(controller, *clients) : ReportMetrics::phaseMeans(controller);
}

QString cycleCountBadge(std::size_t cycles) { return counted(cycles, "cycle"); }

QString participantBadge(bool hasControllerResult, std::size_t clientResults) {
    return counted(clientResults + (hasControllerResult ? 1 : 0), "client");
}

QString resultItemHeader(const PerformanceTestResult& result) {
    const auto completion = detail(result.details, "cycleCompletion");
    const auto target = detail(result.details, "targetCycles");
    if (completion && *completion != QStringLiteral("Complete") && target) {
        const QString done = detail(result.details, "totalCycles").value_or(QStringLiteral("0"));
        return QStringLiteral("Details ") + done + QLatin1Char('/') + *target + QStringLiteral(" cycles (") + *completion +
               QLatin1Char(')');
    }
    return QStringLiteral("Details (") + counted(result.cycleResults.size(), "cycle") + QLatin1Char(')');
}

QString phaseDetailLine(bool isWrite, const PhaseResult& phase) {
    const auto bytes = phase.bytes > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(phase.bytes);
    return (isWrite ? QStringLiteral("Write: ") : QStringLiteral("Read: ")) + Format::byteCount(bytes) +
           QStringLiteral(" in ") + Format::fixed(phase.duration, 1) + QStringLiteral("s (latencies: I/O→Sync: ") +
           Format::fixed(phase.latencyIOToSync, 1) + QStringLiteral("ms, Sync→Close: ") +
           Format::fixed(phase.latencySyncToClose, 1) + QStringLiteral("ms, Total: ") +
           Format::fixed(phase.latencyTotal, 1) + QStringLiteral("ms)");
}

QString throughputValue(double mbPerSecond) { return Format::fixed(mbPerSecond, 2); }

QString failureText(const PerformanceTestResult& result) {
    if (result.success) return {};
    if (result.errorMessage) return QString::fromStdString(*result.errorMessage);
    return QStringLiteral("Test failed");
}

QString runDateText(WallTime time, const QLocale& locale) {
    const double seconds = secondsSince1970(time);
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(std::isfinite(seconds) ? static_cast<qint64>(std::llround(seconds * 1000.0)) : 0)
            .toLocalTime();
    // The locale's long time without its zone is its time with seconds.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    timeFormat = timeFormat.trimmed();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(local.time(), timeFormat);
}

bool showsTile(double value) { return value > 0; }

}  // namespace ResultSummaryRules
