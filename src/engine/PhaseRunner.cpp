/*
 * Carries one phase through on the thread that calls it: the folder check, opening, streaming,
 * synchronising, closing and recording. A write phase leaves its byte count for each file in the
 * run's map, and a read phase later measures what came back against those counts. State shared
 * with the main thread is touched under the run's mutex, held for brief updates and not during
 * I/O. News of the phase goes out through the events object, while the run's cancel and givenUp
 * flags bring requests to stop in.
 */
#include "engine/PhaseRunner.h"

#include "core/AppSettings.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/SystemErrors.h"
#include "engine/StreamingIO.h"
#include "engine/TestFolder.h"

#include <QFileInfo>

#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, which an integer duration cast would drop.
double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Key of the run's writtenBytes map. Write and read phases must both use it, or a read would not
// find its file's count.
QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

// After a write phase: what each file that opened was given.
void rememberWrittenBytes(RunState& run, const PhaseTask& task,
                          const std::vector<FileOperationUtility::Handle>& handles, const StreamingIOResult& io) {
    std::lock_guard lock(run.mutex);
    // Handles may be fewer than files, so position i is not the file's place in the list; index()
    // is. If the second of three files did not open, handles[1] has index 2 and its bytes go under
    // the third name.
    for (std::size_t i = 0; i < handles.size() && i < io.bytesPerHandle.size(); ++i)
        run.writtenBytes[fileNameOf(task.files.at(static_cast<qsizetype>(handles[i]->index())))] = io.bytesPerHandle[i];
}

// After a read phase that ran to its end: the first file that did not open, or gave
// back fewer bytes than its write phase gave it, as the run's error; none when every
// byte written came back.
std::optional<QString> readShortfall(RunState& run, const PhaseTask& task,
                                     const std::vector<FileOperationUtility::Handle>& handles,
                                     const StreamingIOResult& io) {
    // An empty optional means the file has no handle, which is kept apart from a file that opened
    // and gave back 0 bytes.
    std::vector<std::optional<std::uint64_t>> readBack(static_cast<std::size_t>(task.files.size()));
    for (std::size_t i = 0; i < handles.size() && i < io.bytesPerHandle.size(); ++i)
        readBack[handles[i]->index()] = io.bytesPerHandle[i];
    // A file without an entry in the map stays at 0 written, so it can fail only by not opening.
    std::vector<std::uint64_t> written(readBack.size(), 0);
    std::uint64_t totalWritten = 0;
    {
        // Held just to copy the counts; the messages are built after it is released.
        std::lock_guard lock(run.mutex);
        for (std::size_t i = 0; i < written.size(); ++i) {
            const auto found = run.writtenBytes.find(fileNameOf(task.files.at(static_cast<qsizetype>(i))));
            if (found != run.writtenBytes.end()) written[i] = found->second;
            totalWritten += written[i];
        }
    }
    const QString summary = QStringLiteral("Read %1 of %2 written: ")
                                .arg(Format::byteCount(static_cast<std::int64_t>(io.bytes)),
                                     Format::byteCount(static_cast<std::int64_t>(totalWritten)));
    // Goes in file order and stops at the first problem. A file written with 1048576 bytes that
    // gives back 524288 is reported; giving back as many or more passes.
    for (std::size_t i = 0; i < readBack.size(); ++i) {
        const QString name = Format::forLog(fileNameOf(task.files.at(static_cast<qsizetype>(i))));
        if (!readBack[i]) return summary + name + QStringLiteral(" could not be opened");
        if (*readBack[i] < written[i])
            return summary + name +
                   QStringLiteral(" gave back %1 of the %2 written to it")
                       .arg(Format::byteCount(static_cast<std::int64_t>(*readBack[i])),
                            Format::byteCount(static_cast<std::int64_t>(written[i])));
    }
    return std::nullopt;
}

}  // namespace

// Early failures return before anything is recorded. A read that came back short is still
// synchronised, closed and recorded, and only then ends in failed instead of finished.
void runPhaseOnPhaseThread(RunState& run, const PhaseTask& task, PhaseEvents& events) {
    const bool reading = task.direction == PhaseDirection::read;
    const RunRequest& request = run.request;

    // Files opened through the held folder would still work once the location is gone.
    if (const std::optional<QString> lost = TestFolder::lostFrom(run.testPath, task.folder, task.location)) {
        events.failed(*lost);
        return;
    }
    // A file that cannot be opened is missing from the handles, and the phase carries on with the
    // rest. Only an empty list stops it here; for reads, a partial one is caught later by
    // readShortfall.
    const auto handles =
        FileOperationUtility::openFileHandles(task.files, !reading, request.disableCache, task.folder);
    if (handles.empty()) {
        const QString message =
            QStringLiteral("No valid file handles created for %1 test").arg(operationName(task.direction));
        if (reading)
            logWarning(message);
        else
            logError(message);
        // Not one file could be made (a full disk, say): the user is told why, not only the log.
        if (!reading && task.files.isEmpty() && task.filesNotMadeError != 0)
            events.failed(message + QStringLiteral(": ") + errnoText(task.filesNotMadeError));
        else
            events.failed(message);
        return;
    }
    // One refusing handle is enough to set the flag for the whole run, and it ends up in the
    // result's details.
    if (request.disableCache) {
        for (const auto& handle : handles)
            if (!handle->cacheBypassed()) {
                std::lock_guard lock(run.mutex);
                run.cacheBypassRefused = true;
            }
    }

    // Must be zeroed before streaming starts, because countBytes adds to it from the first chunk
    // on.
    run.phaseBytes = 0;
    const StreamingIOResult io =
        runStreamingIO(handles, static_cast<int>(request.queueDepth), reading, rawValue(request.chunkSize),
                       run.targetBytes, task.data, task.readBuffer,
                       [&run](std::uint64_t bytes) { run.countBytes(bytes); }, run.cancel,
                       [&events](const QString& message) { events.failed(message); });
    // The stop may give up on this phase at any of its waits (the I/O, the closing
    // checks, the sync); after each, a phase nobody waits for any more only lets go.
    const auto leftBehind = [&] {
        // The closing step further down is skipped by an early return, so the handles are closed
        // here first.
        if (!run.givenUp.load()) return false;
        FileOperationUtility::closeFileHandles(handles, task.files, reading, task.closeTimeout);
        return true;
    };
    if (leftBehind()) return;
    events.marker(wallNow(), QStringLiteral("I/O operations complete"));
    events.ioFinished();
    // Held back until the phase is recorded. A cancelled read is not checked, since it naturally
    // returns fewer bytes than were written.
    std::optional<QString> lostData;
    if (!reading)
        rememberWrittenBytes(run, task, handles, io);
    else if (!run.cancel.load())
        lostData = readShortfall(run, task, handles, io);
    if (lostData) logError(*lostData);

    // Failing this check only logs a warning; the phase still counts.
    if (reading &&
        !FileOperationUtility::verifyHandlesClosed(task.files, task.verifyTimeout, task.folder).allVerified)
        logWarning(QStringLiteral("Some read files could not be verified as closed - proceeding anyway"));
    if (leftBehind()) return;

    // Comes before closing because it works on the open handles, and before syncEnd is taken so
    // that its time counts in the duration.
    FileOperationUtility::synchronizeFiles(handles, task.files, reading, task.synchronizeTimeout);
    if (leftBehind()) return;
    const auto syncEnd = Clock::now();
    if (AppSettings::developerMode()) events.marker(wallNow(), QStringLiteral("Synced files"));

    const WallTime phaseEndWall = wallNow();
    // Measured on the steady clock, which clock adjustments cannot shift; wall time is used only
    // for markers and the record.
    const double duration = std::chrono::duration<double>(syncEnd - task.start).count();
    events.marker(phaseEndWall, QStringLiteral("End %1 phase").arg(operationName(task.direction)));

    FileOperationUtility::closeFileHandles(handles, task.files, reading, task.closeTimeout);
    const auto closeEnd = Clock::now();
    if (AppSettings::developerMode()) events.marker(wallNow(), QStringLiteral("Closed files"));

    // Speed is in units of 1048576 bytes: 1073741824 bytes in 2 s give 512. If the sync ends 30 ms
    // after the I/O and closing takes 5 ms more, the latencies are 30, 5 and 35.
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
    // Declared outside the block so that the logging below happens without the lock.
    std::size_t stored;
    {
        std::lock_guard lock(run.mutex);
        stored = run.record.record(task.direction, task.cycle, phase, phaseEndWall);
    }
    // The count covers the whole run, not this key: the second cycle's write logs 3 when the first
    // cycle had both phases.
    logDebug(QStringLiteral("Stored phase results for key: cycle_%1_%2, count: %3")
                 .arg(task.cycle)
                 .arg(operationName(task.direction))
                 .arg(stored));
    // Whole megabytes by integer division, so 1572864 bytes are logged as 1 MB.
    logInfo(name + QStringLiteral(" phase completed in %1 seconds, %2 MB %3")
                       .arg(Format::fixed(duration, 2))
                       .arg(io.bytes / 1048576)
                       .arg(reading ? "read" : "written"));
    if (reading) logDebug(QStringLiteral("Read operations completed, leaving dispatch group"));
    // Less came back than was written: the figure would be over data the storage lost.
    if (lostData)
        events.failed(*lostData);
    else
        events.finished();
}
