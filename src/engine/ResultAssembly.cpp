/*
 * Turns a run's final summary and the way it ended into the result: numbers in the metrics, text
 * in the details, then the success and error fields. The kind of outcome decides which cycle
 * details appear and how they are worded. It works from its arguments alone, so no lock is needed
 * here.
 */
#include "engine/ResultAssembly.h"

#include "core/Format.h"

#include <string>

namespace {

std::string yesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

// The guard covers a direction that never ran, whose time is 0. 2147483648 bytes in 4 s give 512.
double throughputMBps(std::uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1048576.0 : 0;
}

PerformanceTestResult assembleRunResult(const RunSummary& summary, const RunOutcome& outcome, WallTime now) {
    const RunTotals& totals = summary.totals;
    const RunRequest& request = summary.request;
    const bool finished = outcome.kind == RunOutcome::Kind::finished;
    PerformanceTestResult result;
    result.timestamp = now;
    // Speeds are total bytes over total time, not a mean of the cycles: 1024 MB in 1 s and 1024 MB
    // in 3 s give 512.
    result.metrics = {{"readSpeed", throughputMBps(totals.readTotalBytes, totals.readTotalDuration)},
                      {"writeSpeed", throughputMBps(totals.writeTotalBytes, totals.writeTotalDuration)},
                      {"totalReadBytes", static_cast<double>(totals.readTotalBytes)},
                      {"totalWriteBytes", static_cast<double>(totals.writeTotalBytes)}};

    auto& details = result.details;
    details["testType"] = "Streaming I/O Test";
    details["chunkSize"] = label(request.chunkSize).toStdString();
    // A finished run shows the amount in whole chunks, any other the amount asked for.
    details["bytesPerCycle"] =
        Format::byteCount(static_cast<std::int64_t>(finished ? summary.targetBytes : summary.bytesPerCycle)).toStdString();
    details["queueDepth"] = std::to_string(request.queueDepth);
    // The value describes the cache, not the option, so true reads "Disabled".
    details["disableCache"] = request.disableCache ? "Disabled" : "Enabled";
    details["writePhaseEnabled"] = yesNo(summary.switches.writePhaseEnabled);
    details["readPhaseEnabled"] = yesNo(summary.switches.readPhaseEnabled);
    details["testPath"] =
        (request.location.isEmpty() ? QStringLiteral("/Volumes/") + request.share.name : request.location).toStdString();
    if (finished) {
        details["totalCycles"] = std::to_string(summary.totalCycles);
        details["cycleCompletion"] = "Complete";
    } else {
        // How far the run got; the planned number goes under its own key.
        details["totalCycles"] = std::to_string(summary.currentCycle);
        details["targetCycles"] = std::to_string(summary.totalCycles);
        if (outcome.kind == RunOutcome::Kind::failed)
            details["cycleCompletion"] = "Failed";
        else
            details["cycleCompletion"] = outcome.stalled ? "Stalled — no throughput for 60s" : "Manually stopped";
    }
    if (!summary.interfaceInfo.isEmpty()) details["interfaceInfo"] = summary.interfaceInfo.toStdString();
    // With no bytes the detail keys are left out, though the metrics still carry 0.
    if (totals.readTotalBytes != 0) {
        details["totalReadBytes"] = std::to_string(totals.readTotalBytes);
        details["readTime"] = Format::shortestDecimal(totals.readTotalDuration).toStdString();
    }
    if (totals.writeTotalBytes != 0) {
        details["totalWriteBytes"] = std::to_string(totals.writeTotalBytes);
        details["writeTime"] = Format::shortestDecimal(totals.writeTotalDuration).toStdString();
    }
    if (summary.cacheBypassRefused)
        details["cacheBypass"] = "Not in force: the filesystem refused direct I/O, files went through the page cache";

    // A run stopped by hand or for a stall still counts as a success, but isAutoStop is true only
    // for a finished one.
    result.success = outcome.kind != RunOutcome::Kind::failed;
    if (!result.success) result.errorMessage = outcome.error.toStdString();
    result.isAutoStop = finished;
    result.cycleResults = summary.cycles;
    return result;
}
