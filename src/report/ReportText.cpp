/*
 * Turns configuration values, phase results and times into the report's wording. The functions
 * keep no state; the phase line builds on byteCountText, as does the bytes-per-cycle text for a
 * custom size, so both write sizes alike.
 */
#include "report/ReportText.h"

#include "core/Format.h"
#include "core/WallClockDate.h"
#include "engine/TestOptions.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace ReportText {

QString phasesText(const TestConfiguration& config) {
    QStringList phases;
    if (config.writePhaseEnabled) phases << QStringLiteral("Write");
    if (config.readPhaseEnabled) phases << QStringLiteral("Read");
    return phases.join(QStringLiteral(" + "));
}

QString bytesPerCycleText(const TestConfiguration& config) {
    // The custom option stands for no size of its own, so the number comes from customBytesValue;
    // that field is ignored for the other options.
    if (config.selectedBytesPerCycle == BytesPerCycleOptions::custom) return byteCountText(config.customBytesValue);
    return label(config.selectedBytesPerCycle);
}

QString byteCountText(std::uint64_t bytes) {
    // The formatter takes a signed count, and the cast below would turn 2^63 into a negative
    // number. Such a count is written out as "9223372036854775808 bytes" instead.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return QString::number(bytes) + QStringLiteral(" bytes");
    return Format::byteCount(static_cast<std::int64_t>(bytes));
}

QString phaseDetailLine(const QString& prefix, const PhaseResult& phase) {
    return prefix + QStringLiteral(": ") + byteCountText(phase.bytes) + QStringLiteral(" in ") +
           Format::fixed(phase.duration, 1) + QStringLiteral("s (latencies: I/O→Sync: ") +
           Format::fixed(phase.latencyIOToSync, 1) + QStringLiteral("ms, Sync→Close: ") +
           Format::fixed(phase.latencySyncToClose, 1) + QStringLiteral("ms, Total: ") +
           Format::fixed(phase.latencyTotal, 1) + QStringLiteral("ms)");
}

QString cycleCountText(std::size_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" cycle") : QStringLiteral(" cycles"));
}

QString reportDateText(WallTime time) { return localDateTime(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The time is written without colons, 14:05:09 as 140509. The name depends on the test's time and
// not on the moment of export, so a second export of the same test proposes the same name.
QString defaultPdfFileName(WallTime testTime) {
    return QStringLiteral("Vellumtide-Report-") + localDateTime(testTime).toString(QStringLiteral("yyyy-MM-dd_HHmmss")) +
           QStringLiteral(".pdf");
}


}  // namespace ReportText
