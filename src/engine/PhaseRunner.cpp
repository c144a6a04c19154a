#include "engine/PhaseRunner.h"

#include "core/AppSettings.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "engine/StreamingIO.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

void runPhaseOnPhaseThread(RunState& run, const PhaseTask& task, PhaseEvents& events) {
    const bool reading = task.direction == PhaseDirection::read;
    const RunRequest& request = run.request;

    const auto handles = FileOperationUtility::openFileHandles(task.files, !reading, request.disableCache);
    if (handles.empty()) {
        const QString message =
            QStringLiteral("No valid file handles created for %1 test").arg(operationName(task.direction));
        if (reading)
            logWarning(message);
        else
            logError(message);
        events.failed(message);
        return;
    }
    if (request.disableCache) {
        for (const auto& handle : handles)
            if (!handle->cacheBypassed()) {
                std::lock_guard lock(run.mutex);
                run.cacheBypassRefused = true;
            }
    }

    run.phaseBytes = 0;
    const StreamingIOResult io =
        runStreamingIO(handles, static_cast<int>(request.queueDepth), reading, rawValue(request.chunkSize),
                       run.targetBytes, task.data, task.readBuffer,
                       [&run](std::uint64_t bytes) { run.countBytes(bytes); }, run.cancel,
                       [&events](const QString& message) { events.failed(message); });
    events.marker(wallNow(), QStringLiteral("I/O operations complete"));
    events.ioFinished();

    if (reading && !FileOperationUtility::verifyHandlesClosed(task.files, task.verifyTimeout).allVerified)
        logWarning(QStringLiteral("Some read files could not be verified as closed - proceeding anyway"));

    FileOperationUtility::synchronizeFiles(handles, task.files, reading, task.synchronizeTimeout);
    const auto syncEnd = Clock::now();
    if (AppSettings::developerMode()) events.marker(wallNow(), QStringLiteral("Synced files"));

    const WallTime phaseEndWall = wallNow();
    const double duration = std::chrono::duration<double>(syncEnd - task.start).count();
    events.marker(phaseEndWall, QStringLiteral("End %1 phase").arg(operationName(task.direction)));

    FileOperationUtility::closeFileHandles(handles, task.files, reading, task.closeTimeout);
    const auto closeEnd = Clock::now();
    if (AppSettings::developerMode()) events.marker(wallNow(), QStringLiteral("Closed files"));

    const PhaseResult phase{static_cast<double>(io.bytes) / duration / 1048576.0,
                            io.bytes,
                            duration,
                            millisecondsBetween(io.ioEnd, syncEnd),
                            millisecondsBetween(syncEnd, closeEnd),
                            millisecondsBetween(io.ioEnd, closeEnd)};
    const QString name = phaseName(task.direction);
    logInfo(name + QStringLiteral(" phase latencies: I/O→Sync: %1ms, Sync→Close: %2ms, Total: %3ms")
                       .arg(Format::fixed(phase.latencyIOToSync, 1), Format::fixed(phase.latencySyncToClose, 1),
                            Format::fixed(phase.latencyTotal, 1)));
    std::size_t stored;
    {
        std::lock_guard lock(run.mutex);
        stored = run.record.record(task.direction, task.cycle, phase, phaseEndWall);
    }
    logDebug(QStringLiteral("Stored phase results for key: cycle_%1_%2, count: %3")
                 .arg(task.cycle)
                 .arg(operationName(task.direction))
                 .arg(stored));
    logInfo(name + QStringLiteral(" phase completed in %1 seconds, %2 MB %3")
                       .arg(Format::fixed(duration, 2))
                       .arg(io.bytes / 1048576)
                       .arg(reading ? "read" : "written"));
    if (reading) logDebug(QStringLiteral("Read operations completed, leaving dispatch group"));
    events.finished();
}
