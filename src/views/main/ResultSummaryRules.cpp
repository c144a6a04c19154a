/*
 * Turns run results into the figures and wording of the summary widgets. Throughputs are left to
 * ReportMetrics and number formats to Format; the code here settles plurals, missing values and
 * fallbacks. No function keeps state. Dates take the longest path: runDateText passes the locale's
 * long time pattern through timeFormatWithoutZone, which cuts out the time zone, and formats the
 * local time with what is left.
 */
#include "views/main/ResultSummaryRules.h"

#include "core/Format.h"
#include "report/ReportMetrics.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace ResultSummaryRules {

namespace {

// Adds an "s" for any number but one: "0 cycles", "1 cycle", "2 cycles".
QString counted(std::size_t n, const char* word) {
    return QString::number(static_cast<qulonglong>(n)) + QLatin1Char(' ') + QLatin1String(word) +
           (n == 1 ? QString() : QStringLiteral("s"));
}

std::optional<QString> detail(const std::map<std::string, std::string>& details, const char* key) {
    // A missing key gives nullopt, which callers can tell from a value that is present but empty.
    const auto found = details.find(key);
    if (found == details.end()) return std::nullopt;
    return QString::fromStdString(found->second);
}

}  // namespace

Throughputs averages(const PerformanceTestResult& result) { return ReportMetrics::phaseMeans(result); }

Throughputs aggregates(const std::optional<PerformanceTestResult>& controller,
                       const std::optional<std::map<QUuid, FinalResultPayload>>& clients) {
    // Without a client map the controller's means stand alone.
    return clients ? ReportMetrics::aggregateThroughputs(controller, *clients) : ReportMetrics::phaseMeans(controller);
}

QString cycleCountBadge(std::size_t cycles) { return counted(cycles, "cycle"); }

QString participantBadge(bool hasControllerResult, std::size_t clientResults) {
    return counted(clientResults + (hasControllerResult ? 1 : 0), "client");
}

QString resultItemHeader(const PerformanceTestResult& result) {
    const auto completion = detail(result.details, "cycleCompletion");
    const auto target = detail(result.details, "targetCycles");
    // The fraction needs both a completion other than "Complete" and a target: "Stopped" with 2 of
    // 20 gives "Details 2/20 cycles (Stopped)". Otherwise the header counts the recorded cycles.
    if (completion && *completion != QStringLiteral("Complete") && target) {
        const QString done = detail(result.details, "totalCycles").value_or(QStringLiteral("0"));
        return QStringLiteral("Details ") + done + QLatin1Char('/') + *target + QStringLiteral(" cycles (") + *completion +
               QLatin1Char(')');
    }
    return QStringLiteral("Details (") + counted(result.cycleResults.size(), "cycle") + QLatin1Char(')');
}

QString phaseDetailLine(bool isWrite, const PhaseResult& phase) {
    // Capped before the cast, because a larger unsigned count would turn negative as a signed one.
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
    // A time that is not finite falls back to the epoch, since rounding it to an integer has no
    // defined value. Otherwise 1.5 seconds become 1500 ms.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(std::isfinite(seconds) ? static_cast<qint64>(std::llround(seconds * 1000.0)) : 0)
            .toLocalTime();
    // The locale's long time without its zone is its time with seconds.
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

// Copies the pattern without its zone field, then tidies the characters around the gap. "h:mm:ss
// AP t" becomes "h:mm:ss AP", and "HH:mm:ss (t)" becomes "HH:mm:ss". A pattern without a zone
// comes back unchanged.
QString timeFormatWithoutZone(const QString& format) {
    const auto isField = [](QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                              (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); };
    QString out;
    qsizetype zoneAt = -1;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        // Quoted text is skipped as a block so that a "t" inside it is not taken for the zone.
        if (c == QLatin1Char('\'')) {  // a quoted text, '' inside it a quote: copied as it is
            qsizetype end = i + 1;
            while (end < format.size()) {
                if (format[end] == QLatin1Char('\'') && end + 1 < format.size() && format[end + 1] == QLatin1Char('\'')) {
                    end += 2;
                    continue;
                }
                if (format[end] == QLatin1Char('\'')) break;
                ++end;
            }
            // Steps past the closing quote; for a quote left open, the limit keeps the end within
            // the pattern.
            end = std::min(end + 1, format.size());
            out += format.mid(i, end - i);
            i = end;
        } else if (c == QLatin1Char('t')) {
            while (i < format.size() && format[i] == QLatin1Char('t')) ++i;
            // A position in out, not in format, as the two differ once something is dropped. A run
            // such as "tttt" counts as one field.
            zoneAt = out.size();
        } else {
            out += c;
            ++i;
        }
    }
    if (zoneAt < 0) return out;
    // What stood around the zone: "(t)", "[t]", ", t", " t" or "t ".
    qsizetype from = zoneAt;
    while (from > 0 && !isField(out[from - 1]) && out[from - 1] != QLatin1Char('\'')) --from;
    // Both walks stop at a field letter or a quote, so only punctuation and spaces between fields
    // can change.
    qsizetype to = zoneAt;
    while (to < out.size() && !isField(out[to]) && out[to] != QLatin1Char('\'')) ++to;
    QString around = out.mid(from, to - from);
    // Removing the zone leaves its brackets empty, and they go before the separators are trimmed.
    around.remove(QStringLiteral("()"));
    around.remove(QStringLiteral("[]"));
    const auto isSeparator = [](QChar c) { return c.isSpace() || c == QLatin1Char(',') || c == QChar(0x060C); };
    if (to == out.size())
        while (!around.isEmpty() && isSeparator(around.back())) around.chop(1);
    if (from == 0)
        while (!around.isEmpty() && isSeparator(around.front())) around.remove(0, 1);
    // A zone between two fields leaves a separator on both sides: "HH:mm:ss t AP" would keep two
    // spaces, and gets one.
    if (from > 0 && to < out.size() && std::all_of(around.begin(), around.end(), isSeparator))
        around = QStringLiteral(" ");
    return out.left(from) + around + out.mid(to);
}

// Zero, negative values and NaN all fail this comparison and get no tile.
bool showsTile(double value) { return value > 0; }

}  // namespace ResultSummaryRules
