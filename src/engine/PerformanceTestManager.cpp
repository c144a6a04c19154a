/*
 * Runs a storage test from the request to its result. runStreamingTest checks the request and
 * makes the folder, then write and read phases follow one another on elastic threads, which report
 * back by posting to the main thread; the end-of-phase handlers ask the cycle plan what comes
 * next. The engine's members belong to the main thread, while the shared RunState carries what the
 * threads use, its atomics and mutex guarding it. concludeRun marks the run as ending, waits for
 * its file work off the main thread and lets completeConclusion emit the result and delete the
 * folder.
 */
#include "engine/PerformanceTestManager.h"

#include "core/AppSettings.h"
#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "core/VolumeCapacity.h"
#include "engine/PhaseRunner.h"
#include "engine/ResultAssembly.h"
#include "engine/RunState.h"
#include "engine/TestFolder.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int maxQueueDepth = 32;
// Limits how often startPhase tries to make the write data before it fails the run.
constexpr int bufferAttempts = 3;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

QString wholeSeconds(double seconds) { return QString::number(static_cast<long long>(seconds)); }

}  // namespace

// A phase body's events, handed to the main thread (phase threads).
class PerformanceTestManager::PhaseEventPoster final : public PhaseEvents {
public:
    PhaseEventPoster(QPointer<PerformanceTestManager> engine, std::shared_ptr<RunState> run, PhaseDirection direction)
        : m_engine(std::move(engine)), m_run(std::move(run)), m_direction(direction) {}

    // The time comes from the phase thread, so a busy main thread delays the marker's arrival but
    // not the time it shows.
    void marker(WallTime when, const QString& message) override {
        postToRun(m_engine, m_run, [when, message, type = operationName(m_direction)](PerformanceTestManager& self) {
            self.addTimelineMarker(when, message, type);
        });
    }
    // The byte count is read when the main thread gets to this, not when it is posted.
    void ioFinished() override {
        postToRun(m_engine, m_run, [run = m_run](PerformanceTestManager& self) {
            self.m_bytesProcessedInCurrentPhase = run->phaseBytes.load();
        });
    }
    void failed(const QString& message) override {
        postToRun(m_engine, m_run, [run = m_run, message](PerformanceTestManager& self) {
            self.concludeRun(run, {RunOutcome::Kind::failed, false, message});
        });
    }
    // Posts two pieces of work in order: the full progress goes out first, while the phase and
    // cycle numbers are still those of the phase that ended, and then the handler may move them
    // on. Both check separately that the run is still current.
    void finished() override {
        const QString status = QStringLiteral("Completing %1 phase...").arg(operationName(m_direction));
        postToRun(m_engine, m_run, [status](PerformanceTestManager& self) { self.report(status, 1.0); });
        const bool reading = m_direction == PhaseDirection::read;
        postToRun(m_engine, m_run, [run = m_run, reading](PerformanceTestManager& self) {
            if (reading)
                self.handleReadPhaseComplete(run);
            else
                self.handleWritePhaseComplete(run);
        });
    }

private:
    // The engine is held weakly, since a phase stuck on a share may outlive it; the run is held
    // strongly, so its counters and flags stay valid for as long as the phase thread needs them.
    QPointer<PerformanceTestManager> m_engine;
    std::shared_ptr<RunState> m_run;
    PhaseDirection m_direction;
};

PerformanceTestManager::PerformanceTestManager(QObject* parent) : QObject(parent) {}

PerformanceTestManager::~PerformanceTestManager() {
    delete std::exchange(m_folderInUseTimer, nullptr);
    if (!m_run) return;
    // Asks the phase work to stop; the ending flag set next makes work already posted for this run
    // drop itself.
    m_run->cancel = true;
    m_run->ending = true;
    // Destroyed before its run's end came back (a reset drops an engine that is still
    // stopping): that end, which deletes the run's folder, will never run, so the folder
    // is deleted from here, once the run's file work has let go of it or after the bound.
    if (m_run->completed || !m_currentTestDirectoryPath) return;
    // Moved out of the run rather than copied, so that the run itself no longer holds the folder.
    // File work still under way has copies of its own.
    TestFolder::Made made = std::exchange(m_run->testFolder, TestFolder::Made{});
    TestFolder::deleteInBackground(std::move(made), m_testWriteFiles + m_testReadFiles,
                                   [group = m_run->fileOperations, timeout = fileOperationsTimeout] {
                                       group->waitFor(std::chrono::duration<double>(timeout));
                                   });
}

// Posts work that is meant for one run. The check is made on delivery, on the main thread, so work
// posted while the run was alive is still dropped if the run has ended or been replaced by then.
template <typename F>
void PerformanceTestManager::postToRun(const QPointer<PerformanceTestManager>& engine,
                                       const std::shared_ptr<RunState>& run, F&& work) {
    postToMain(engine, [run, work = std::forward<F>(work)](PerformanceTestManager& self) mutable {
        if (self.m_run != run || run->ending) return;
        work(self);
    });
}

// ---------------------------------------------------------------------------
// Run set-up

QSet<QString> PerformanceTestManager::ownTestFolders(std::initializer_list<const PerformanceTestManager*> engines) {
    // Starts from folders still being deleted, which no engine may have on record any more, and
    // adds the current folder of each engine given. Null engines are skipped.
    QSet<QString> own = TestFolder::deletionsUnderway();
    for (const PerformanceTestManager* engine : engines)
        if (engine && engine->m_currentTestDirectoryPath) own.insert(*engine->m_currentTestDirectoryPath);
    return own;
}

// A custom size of 0 stands for no size given and becomes 1073741824 bytes, which is 1024 x 1024 x
// 1024.
std::uint64_t PerformanceTestManager::bytesPerCycle(BytesPerCycleOptions option, std::uint64_t customBytes) {
    if (option == BytesPerCycleOptions::custom) return customBytes == 0 ? 1073741824ull : customBytes;
    return rawValue(option);
}

// Rounds down to whole chunks by integer division: 10000000 bytes with chunks of 1048576 give 9
// chunks, or 9437184 bytes. A chunk size of 0 yields 0 instead of a division by zero.
std::uint64_t PerformanceTestManager::adjustTargetBytes(std::uint64_t bytes, ThroughputTestOptions chunkSize) {
    const std::uint64_t chunk = rawValue(chunkSize);
    const std::uint64_t adjusted = chunk == 0 ? 0 : bytes / chunk * chunk;
    if (adjusted != bytes)
        logDebug(QStringLiteral("Adjusted target bytes from %1 to %2 to ensure divisibility by chunk size %3")
                     .arg(bytes)
                     .arg(adjusted)
                     .arg(chunk));
    return adjusted;
}

// Emits the failed result before it returns, so slots connected directly run inside this call. Any
// state of a run already begun has to be settled first, which is why endRefused comes before it
// below.
void PerformanceTestManager::refuse(const QString& message) {
    logError(message);
    emit runCompleted(makeFailedResult(message.toStdString()));
}

// Only a start during a running test hands a result back. Other refusals arrive through
// runCompleted and return nothing, just as a successful start does, so an empty return does not
// mean that the test is running. Call it on the main thread.
std::optional<PerformanceTestResult> PerformanceTestManager::runStreamingTest(const RunRequest& request) {
    const std::int64_t queueDepth = request.queueDepth;
    const std::int64_t totalCycles = request.totalCycles;
    // Not this request's run ending: handed back, so the running run's observers never see it.
    if (m_isRunning) return makeFailedResult("A test is already running");
    if (queueDepth < 1 || queueDepth > maxQueueDepth) {
        refuse(QStringLiteral("Queue depth must be between 1 and %1, got %2").arg(maxQueueDepth).arg(queueDepth));
        return std::nullopt;
    }
    if (totalCycles < 1) {
        refuse(QStringLiteral("Number of cycles must be at least 1, got %1").arg(totalCycles));
        return std::nullopt;
    }
    // Less than one chunk would move nothing and still read as a success; more than
    // the largest signed size cannot be stored or shown.
    const std::uint64_t requestedBytes = bytesPerCycle(request.bytesPerCycle, request.customBytes);
    const std::uint64_t chunk = rawValue(request.chunkSize);
    // A chunk size of 0 is left to the next check, whose message names both limits.
    if (chunk != 0 && requestedBytes < chunk) {
        // Short enough for the result card's one line: this is the one a custom size meets.
        const QString needed = Format::byteCount(static_cast<std::int64_t>(chunk));
        QString asked = Format::byteCount(static_cast<std::int64_t>(requestedBytes));
        if (asked == needed) asked = QString::number(requestedBytes) + QStringLiteral(" bytes");  // rounded up to it
        refuse(QStringLiteral("Bytes per cycle (%1) must be at least the chunk size (%2)").arg(asked, needed));
        return std::nullopt;
    }
    if (chunk == 0 || requestedBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        refuse(QStringLiteral("Bytes per cycle must be between the chunk size (%1 bytes) and %2 bytes, got %3")
                   .arg(chunk)
                   .arg(std::numeric_limits<std::int64_t>::max())
                   .arg(requestedBytes));
        return std::nullopt;
    }

    if (m_run) m_run->ending = true;  // whatever is left of the last run drops itself
    auto run = std::make_shared<RunState>();
    run->generation = ++m_generation;
    run->request = request;
    // From here on, work posted for an earlier run no longer matches m_run and is dropped.
    m_run = run;

    m_isRunning = true;
    m_isRunningStreamTest = true;
    m_streamResults.reset();
    m_timelineMarkers.reset();

    // The third value keeps the caller's own choice, while the first may be forced on below. With
    // writing off and reading on this ends as {true, true, false}, from which the cycle plan sees
    // that writing must go off again after cycle 1.
    m_switches = {request.writePhaseEnabled, request.readPhaseEnabled, request.writePhaseEnabled};
    if (!request.writePhaseEnabled && request.readPhaseEnabled) {
        logInfo(QStringLiteral("First cycle with disabled write phase - performing minimal write to create data"));
        m_switches.writePhaseEnabled = true;
    }
    m_currentPhaseId = 0;
    // Cycles count from 1 and phases from 0. The cycle plan relies on this, as it looks for cycle
    // 1 to end the forced first write.
    m_currentCycleCount = 1;
    m_totalCycles = totalCycles;

    run->bytesPerCycle = requestedBytes;
    // The run keeps both sizes: the requested one for the result and the one rounded to whole
    // chunks as the amount to move. The checks above leave at least one chunk, so the target
    // cannot be 0.
    run->targetBytes = adjustTargetBytes(run->bytesPerCycle, request.chunkSize);
    m_totalBytesTargetPerPhase = run->targetBytes;
    m_bytesProcessedInCurrentPhase = 0;

    logInfo(QStringLiteral("\n \n ________________________\n Starting test with options:\n  bytes per cycle = %1\n  "
                           "total cycles = %2\n  queue depth = %3\n  chunk size = %4\n  disable cache = %5")
                .arg(label(request.bytesPerCycle))
                .arg(totalCycles)
                .arg(queueDepth)
                .arg(label(request.chunkSize), request.disableCache ? QStringLiteral("true") : QStringLiteral("false")));
    logInfo(QStringLiteral("Starting test with cycle #%1, phase: write, target bytes: %2")
                .arg(m_currentCycleCount)
                .arg(m_totalBytesTargetPerPhase));

    // Closes a run that was set up but will not start. Marked as completed, it leaves the
    // destructor nothing to delete, and with m_isRunning cleared a slot on the refusal may start
    // another run.
    const auto endRefused = [&] {
        run->ending = true;
        run->completed = true;
        m_isRunning = false;
    };

    std::optional<std::int64_t> freeBytes = request.share.freeBytes;
    // The volume is asked on a worker for a bounded time before anything here touches it:
    // the folder and files below are made on this (the main) thread, and on a share whose
    // server stopped answering they would hold the window for as long as the server is gone.
    // A plain folder's record carries no free space: the answer gives it, so that a cycle
    // the disk cannot hold is refused here instead of filling the disk first.
    if (const QString location = request.location.isEmpty() ? request.share.mountPath : request.location;
        !location.isEmpty()) {
        const CapacityResult volume = CapacityProber::shared().query(location);
        // Only a time-out refuses the run here. Any other missing answer leaves the free space
        // unknown, and the run goes on.
        if (volume.timedOut) {
            endRefused();
            logWarning(QStringLiteral("Test location ") + Format::forLog(location) + QStringLiteral(": ") + volume.error);
            refuse(QStringLiteral("Test location is not responding"));
            return std::nullopt;
        }
        // The request's own figure is kept when it is positive; the volume's answer fills in only
        // for a missing or non-positive one.
        if ((!freeBytes || *freeBytes <= 0) && volume.capacity) freeBytes = volume.capacity->available;
    }
    // Unknown, zero or negative free space skips this check. It compares with the target of a
    // single cycle, not with the total over all cycles.
    if (freeBytes && *freeBytes > 0 && static_cast<std::uint64_t>(*freeBytes) < m_totalBytesTargetPerPhase) {
        endRefused();
        refuse(QStringLiteral("Not enough disk space. Available: %1, required per cycle: %2")
                   .arg(Format::byteCount(*freeBytes),
                        Format::byteCount(static_cast<std::int64_t>(m_totalBytesTargetPerPhase))));
        return std::nullopt;
    }

    const std::uint64_t chunkBytes = rawValue(request.chunkSize);
    // The buffer is kept from run to run and made anew only when the chunk size has changed, which
    // saves filling it again.
    if (!m_randomDataBuffer || m_randomDataBuffer->size() != chunkBytes) {
        m_randomDataBuffer = FileOperationUtility::createRandomDataBuffer(static_cast<qint64>(chunkBytes));
        if (!m_randomDataBuffer) {
            try {
                // Takes a buffer of the right size without the random fill, so that the size check
                // in startPhase accepts it.
                m_randomDataBuffer = std::make_shared<DirectIO::AlignedBuffer>(chunkBytes);
            } catch (const std::bad_alloc&) {
                m_randomDataBuffer = nullptr;  // the write phase tries again, a bounded number of times
            }
        }
    }
    // Reads get a buffer of their own; reading into the write data would overwrite what later
    // cycles write.
    if (!m_readBuffer || m_readBuffer->size() != chunkBytes) {
        try {
            m_readBuffer = std::make_shared<DirectIO::AlignedBuffer>(chunkBytes);
        } catch (const std::bad_alloc&) {
            m_readBuffer = nullptr;  // each read phase tries again
        }
    }

    const QString folder = TestFolder::pathFor(testFolderName, request.location, request.share.mountPath);
    m_currentTestDirectoryPath = folder;

    QString locationUnderTest = request.location;
    if (locationUnderTest.isEmpty()) locationUnderTest = request.share.mountPath;
    // Neither a location nor a mount path was given, so there is nothing to test. This comes
    // before the folder is created, so nothing has to be removed.
    if (locationUnderTest.isEmpty()) {
        endRefused();
        refuse(QStringLiteral("No valid test location provided"));
        return std::nullopt;
    }
    m_currentTestLocationPath = locationUnderTest;
    m_currentInterfaceInfo.reset();

    const std::optional<TestFolder::Made> made = TestFolder::create(folder, request.grantedFolder, request.grantedFolderIdentity);
    if (!made) {
        // The run counts as started and ends on the next turn; until then it is still
        // the engine's run, so no other start can take its completion for its own.
        run->ending = true;
        // Set together with ending, so that neither the destructor nor completeConclusion takes up
        // a run that has no folder.
        run->completed = true;
        m_isRunningStreamTest = false;
        m_currentTestDirectoryPath.reset();
        postTo(this, [this, run] {
            if (run != m_run) return;
            m_isRunning = false;
            emit runCompleted(makeFailedResult("Failed to create test directory"));
        });
        return std::nullopt;
    }
    // From here the records hold the path that the creation reported, replacing the one asked for;
    // the result's clean-up and the later folder checks go by it.
    m_currentTestDirectoryPath = made->path;
    run->testPath = made->path;
    run->testFolder = *made;
    // Starts before the first files are made, because making them can take long on a slow share.
    keepFolderMarkedInUse(run);

    m_activeStreamType = QStringLiteral("write");
    // No cycle number marks the run's first files, which also start the clock and the progress
    // timers.
    startWritePhaseAfterMakingFiles(run, std::nullopt);
    return std::nullopt;
}

void PerformanceTestManager::keepFolderMarkedInUse(const std::shared_ptr<RunState>& run) {
    // A timer left from an earlier run is deleted first; its connection holds that run and its
    // folder.
    delete m_folderInUseTimer;
    m_folderInUseTimer = new QTimer(this);
    // One mark at a time: a share that stopped answering holds one worker, not one a
    // minute. A share that refuses the mark says so once a run, not once a minute.
    struct Marking {
        // Atomic because the timer reads and sets these on the main thread while the worker
        // changes them on its own.
        std::atomic<bool> underway{false};
        std::atomic<bool> failed{false};
    };
    auto marking = std::make_shared<Marking>();
    connect(m_folderInUseTimer, &QTimer::timeout, this, [run, folder = run->testFolder.folder, marking] {
        // The exchange returns the earlier value, so a tick that finds a mark still under way
        // skips itself. The ending check stands first, so a finished run does not leave the flag
        // set.
        if (run->ending || marking->underway.exchange(true)) return;
        runOnElasticThread([run, folder, marking] {
            // Checks again, as the run may have ended between the tick and this thread's start.
            // After a first failure the second argument turns false for the rest of the run.
            if (!run->ending && TestFolder::markInUse(folder, !marking->failed) != 0) marking->failed = true;
            marking->underway = false;
        });
    });
    // Converts seconds to whole milliseconds and keeps at least 1, since a Qt timer with interval
    // 0 fires on every turn of the event loop.
    m_folderInUseTimer->start(std::max(1, static_cast<int>(std::lround(folderInUseMarkInterval * 1000))));
}

// ---------------------------------------------------------------------------
// Live progress

void PerformanceTestManager::setupProgressTimers(const std::shared_ptr<RunState>& run) {
    // Removes the earlier timers first, so that no two sets sample at the same time.
    stopProgressTimers();
    run->phaseBytes = 0;
    run->sinceLastSample = 0;
    run->lastSampleTime = Clock::now();
    // A zero, negative, infinite or NaN rate falls back to 0.1 s, which keeps the timer interval
    // and the elapsed-time check below meaningful.
    run->samplingInterval = std::isfinite(samplingRate) && samplingRate > 0 ? samplingRate : 0.1;

    m_globalUiUpdateTimer = new QTimer(this);
    m_globalUiUpdateTimer->setTimerType(Qt::PreciseTimer);
    // Holds the run weakly, so the timer does not keep a finished run alive, and compares it with
    // m_run so that an old run cannot overwrite the current count.
    connect(m_globalUiUpdateTimer, &QTimer::timeout, this, [this, weakRun = std::weak_ptr<RunState>(run)] {
        const auto current = weakRun.lock();
        if (current && current == m_run) m_bytesProcessedInCurrentPhase = current->phaseBytes.load();
    });
    m_globalUiUpdateTimer->start(100);

    m_globalProgressTimer = new QTimer(this);
    m_globalProgressTimer->setTimerType(Qt::PreciseTimer);
    connect(m_globalProgressTimer, &QTimer::timeout, this, &PerformanceTestManager::updateLiveProgress);
    m_globalProgressTimer->start(std::max(1, static_cast<int>(std::lround(run->samplingInterval * 1000))));
}

void PerformanceTestManager::stopProgressTimers() {
    // Works on pointers to the members so that they can be set to null here. deleteLater is used
    // because a stop may come from within a timer's own signal, where an immediate delete would
    // pull the object from under it.
    for (QTimer** timer : {&m_globalProgressTimer, &m_globalUiUpdateTimer}) {
        if (!*timer) continue;
        (*timer)->stop();
        (*timer)->deleteLater();
        *timer = nullptr;
    }
}

void PerformanceTestManager::updateLiveProgress() {
    const std::shared_ptr<RunState> run = m_run;
    if (!run || run->ending) return;
    const auto now = Clock::now();
    const double elapsed = secondsBetween(run->lastSampleTime, now);
    // A tick that comes early leaves the counter and the last sample time alone, so its bytes go
    // into the next sample.
    if (elapsed < run->samplingInterval) return;
    // Reads and clears in one step: bytes added by the phase at the same moment land in this
    // sample or in the next, and none are lost in between.
    const std::uint64_t taken = run->sinceLastSample.exchange(0);
    // For example, 52428800 bytes in 0.5 s are 50 MB of 1048576 bytes each, which gives 100 MB/s.
    const double throughput = static_cast<double>(taken) / elapsed / 1048576.0;
    const QString op = m_activeStreamType;
    double cumulative;
    {
        // Phase threads may write the record meanwhile, so the totals are read under the run's
        // mutex, which is let go before the signal below is emitted.
        std::lock_guard lock(run->mutex);
        const RunTotals& totals = run->record.totals();
        cumulative = op == QLatin1String("write") ? totals.cumulativeWriteTime : totals.cumulativeReadTime;
    }
    m_streamResults.append(
        {wallNow(), op, throughput, secondsBetween(run->startTime, now) + cumulative, m_currentPhaseId});
    // The target is at least one chunk for a run that got this far, so this does not divide by
    // zero.
    const double fraction = static_cast<double>(run->phaseBytes.load()) / static_cast<double>(run->targetBytes);
    const QString status = QStringLiteral("Cycle %1/%2 %3 - %4%")
                               .arg(m_currentCycleCount)
                               .arg(m_totalCycles)
                               .arg(op.left(1).toUpper() + op.mid(1), Format::fixed(fraction * 100, 0));
    run->lastSampleTime = now;
    emit progressed({status, fraction, m_streamResults.snapshot(), m_timelineMarkers.snapshot(), op,
                     m_currentCycleCount, m_currentPhaseId});
}

// Sends the status with the samples as they stand. It adds none, so a status change does not show
// up as a point in the throughput curve.
void PerformanceTestManager::report(const QString& status, double fraction) {
    emit progressed({status, fraction, m_streamResults.snapshot(), m_timelineMarkers.snapshot(), m_activeStreamType,
                     m_currentCycleCount, m_currentPhaseId});
}

void PerformanceTestManager::addTimelineMarker(WallTime time, const QString& message, const QString& type) {
    m_timelineMarkers.append({QUuid::createUuid(), time, message, type});
    if (AppSettings::debugLogging()) {
        // Rounds down, so a time before 1970 with part of a millisecond goes to the earlier
        // millisecond and not towards zero.
        const auto msecs = static_cast<qint64>(std::floor(secondsSince1970(time) * 1000));
        const QString when =
            QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        logDebug(QStringLiteral("Timeline marker: %1 at %2 +0000").arg(Format::forLog(message), when));
    }
}

// ---------------------------------------------------------------------------
// Phases

void PerformanceTestManager::startPhase(const std::shared_ptr<RunState>& run, PhaseDirection direction,
                                        int bufferAttempt) {
    const bool reading = direction == PhaseDirection::read;
    const std::uint64_t chunk = rawValue(run->request.chunkSize);
    // Only a write needs the data buffer. It can be missing or of another size if the set-up could
    // not allocate it.
    if (!reading && (!m_randomDataBuffer || m_randomDataBuffer->size() != chunk)) {
        if (bufferAttempt >= bufferAttempts) {
            concludeRun(run, {RunOutcome::Kind::failed, false,
                              QStringLiteral("Could not create the test data buffer of %1 bytes").arg(chunk)});
            return;
        }
        m_randomDataBuffer = FileOperationUtility::createRandomDataBuffer(static_cast<qint64>(chunk));
        // Calls itself with the count raised, so the buffer is checked again; when the limit is
        // reached the branch above fails the run.
        return startPhase(run, direction, bufferAttempt + 1);
    }

    // Gathers copies of all that the phase needs from the engine, so the phase thread need not
    // touch members that belong to the main thread. The start time is taken here, after the files
    // exist.
    PhaseTask task{direction,
                   m_currentCycleCount,
                   Clock::now(),
                   reading ? m_testReadFiles : m_testWriteFiles,
                   run->testFolder.folder,
                   run->testFolder.parent,
                   reading ? nullptr : m_randomDataBuffer,
                   reading ? m_readBuffer : nullptr,
                   synchronizeTimeout,
                   closeTimeout,
                   verifyTimeout,
                   reading ? 0 : m_testWriteFilesFailure};
    const QString operation = operationName(direction);
    addTimelineMarker(wallNow(), QStringLiteral("Start %1 phase").arg(operation), operation);
    m_bytesProcessedInCurrentPhase = 0;
    logInfo(QStringLiteral("\n \n Starting %1 phase...").arg(operation));
    // Counted on the main thread before the phase thread starts, so a conclusion that begins right
    // away already waits for this phase.
    run->fileOperations->add();
    // The phase's thread (a pooled one, so none is made here) blocks through the whole
    // phase: opening, I/O, syncs and closes.
    runOnElasticThread([engine = QPointer<PerformanceTestManager>(this), run, task = std::move(task)] {
        // Declared first and so destroyed last: done() is signalled on every way out, after the
        // phase has posted its events. Without it concludeRun would wait for its full time-out.
        const auto leave = qScopeGuard([&] { run->fileOperations->done(); });
        PhaseEventPoster events(engine, run, task.direction);
        runPhaseOnPhaseThread(*run, task, events);
    });
}

void PerformanceTestManager::handleWritePhaseComplete(const std::shared_ptr<RunState>& run) {
    // Decided before phaseCompleted is emitted, so a cancel that a slot sets during the signal is
    // not part of this decision.
    const PhaseTransition next = afterWritePhase(m_currentCycleCount, m_totalCycles, m_switches, run->cancel);
    if (!next.reportPhaseCompletion) {
        logInfo(QStringLiteral("Stop requested"));
        // Only leaves the handler. The run is not concluded here; stopRun does that.
        return;
    }
    emit phaseCompleted(QStringLiteral("write"), m_currentCycleCount);
    if (run != m_run || run->ending) return;  // a slot ended the run
    if (next.initialWritesDone) logInfo(QStringLiteral("Initial writes complete, proceeding to read phase"));
    applyTransition(run, next, true);
}

void PerformanceTestManager::handleReadPhaseComplete(const std::shared_ptr<RunState>& run) {
    emit phaseCompleted(QStringLiteral("read"), m_currentCycleCount);
    if (run != m_run || run->ending) return;
    // Decided after the signal, unlike in the write handler, so a cancel set by a slot on
    // phaseCompleted already stops the run here.
    const PhaseTransition next = afterReadPhase(m_currentCycleCount, m_totalCycles, m_switches, run->cancel);
    if (next.step == PhaseStep::stop) {
        logInfo(QStringLiteral("Stop requested."));
        return;
    }
    applyTransition(run, next, false);
}

void PerformanceTestManager::applyTransition(const std::shared_ptr<RunState>& run, const PhaseTransition& next,
                                             bool afterWrite) {
    // Stored before the step is acted on, because the log lines, the phase task and the next
    // decision read these members.
    m_switches.writePhaseEnabled = next.writePhaseEnabled;
    m_currentCycleCount = next.cycle;
    switch (next.step) {
    case PhaseStep::stop:
        return;
    case PhaseStep::readSameCycle:
        // The read goes over the files just written. The list stays in place for later cycles, so
        // a run with writing off reads the same files again.
        m_testReadFiles = m_testWriteFiles;
        m_activeStreamType = QStringLiteral("read");
        // Raised once for each phase started after the first, so the samples of different phases
        // can be told apart even within one cycle.
        ++m_currentPhaseId;
        startPhase(run, PhaseDirection::read);
        return;
    case PhaseStep::finish:
        if (afterWrite)
            logInfo(QStringLiteral("\n \n Completed all %1 cycles with skipped read phases. Auto-stopping test.")
                        .arg(m_totalCycles));
        else
            logInfo(QStringLiteral("\n \n Completed all %1 cycles. Auto-stopping test.").arg(m_totalCycles));
        concludeRun(run, {});
        return;
    case PhaseStep::writeNextCycle:
        if (afterWrite)
            logInfo(QStringLiteral("Starting cycle #%1 (skipping read phase)").arg(m_currentCycleCount));
        else
            logInfo(QStringLiteral("Starting cycle #%1").arg(m_currentCycleCount));
        m_activeStreamType = QStringLiteral("write");
        ++m_currentPhaseId;
        m_bytesProcessedInCurrentPhase = 0;
        // Passing the cycle number makes the worker check that the folder is still there and
        // leaves the run's clock and timers as they are.
        startWritePhaseAfterMakingFiles(run, m_currentCycleCount);
        return;
    case PhaseStep::readNextCycle:
        break;
    }

    logInfo(QStringLiteral("Starting cycle #%1").arg(m_currentCycleCount));
    logInfo(QStringLiteral("Skipping write phase for cycle #%1 (write phase disabled)").arg(m_currentCycleCount));
    m_activeStreamType = QStringLiteral("read");
    ++m_currentPhaseId;
    m_bytesProcessedInCurrentPhase = 0;
    // Reads that ask for the cache bypass start at once. The others could be served from memory,
    // so the files are flushed first.
    if (run->request.disableCache)
        startPhase(run, PhaseDirection::read);
    else
        startReadPhaseAfterFlush(run);
}

// Making a file on a share takes a few round trips, so a cycle's files (a second or more
// for eight streams over a distant link) are made off the main thread and the phase
// starts after; its duration counts from then. `cycle` is none for the run's first files,
// which also start the run's clock and its live samples.
void PerformanceTestManager::startWritePhaseAfterMakingFiles(const std::shared_ptr<RunState>& run,
                                                             std::optional<std::int64_t> cycle) {
    // Making files counts as file work of the run, so the conclusion and the folder's deletion
    // wait for it too.
    run->fileOperations->add();
    runOnElasticThread([engine = QPointer<PerformanceTestManager>(this), run, cycle, made = run->testFolder,
                        slotCount = run->request.queueDepth] {
        const auto leave = qScopeGuard([&] { run->fileOperations->done(); });
        // The folder is checked only from the second cycle on, since the first files follow right
        // after it was created. A lost folder fails the run before anything is made in its place.
        if (cycle) {
            if (const std::optional<QString> lost = TestFolder::lostFrom(run->testPath, made.folder, made.parent)) {
                postToRun(engine, run, [run, lost](PerformanceTestManager& self) {
                    self.concludeRun(run, {RunOutcome::Kind::failed, false, *lost});
                });
                return;
            }
        }
        int failure = 0;
        QStringList files = cycle ? TestFolder::createCycleFiles(made, *cycle, slotCount, run->ending, &failure)
                                  : TestFolder::createInitialFiles(made, slotCount, run->ending, &failure);
        postToRun(engine, run, [run, files = std::move(files), failure, first = !cycle](PerformanceTestManager& self) {
            self.m_testWriteFiles = files;
            // A failure does not stop the run at this point: the errno travels to the write phase
            // in its task, together with the files that were made.
            self.m_testWriteFilesFailure = failure;
            if (first) {
                run->startTime = Clock::now();
                self.setupProgressTimers(run);
            }
            self.startPhase(run, PhaseDirection::write);
        });
    });
}

// Files read through the cache are flushed before they are read again; that can take
// long on a share, so it runs off the main thread and starts the phase after.
void PerformanceTestManager::startReadPhaseAfterFlush(const std::shared_ptr<RunState>& run) {
    // Raised before the thread starts and lowered by the guard below, also when the lost folder
    // makes it return early.
    run->fileOperations->add();
    runOnElasticThread([engine = QPointer<PerformanceTestManager>(this), run, files = m_testReadFiles,
                        folder = run->testFolder.folder, location = run->testFolder.parent,
                        verify = verifyTimeout, flush = flushTimeout] {
        const auto leave = qScopeGuard([&] { run->fileOperations->done(); });
        if (const std::optional<QString> lost = TestFolder::lostFrom(run->testPath, folder, location)) {
            postToRun(engine, run, [run, lost](PerformanceTestManager& self) {
                self.concludeRun(run, {RunOutcome::Kind::failed, false, *lost});
            });
            return;
        }
        // A failed verification only logs a warning; the flush and the read phase still follow.
        if (!FileOperationUtility::verifyHandlesClosed(files, verify, folder).allVerified)
            logWarning(
                QStringLiteral("Some files could not be verified as closed - proceeding with explicit close anyway"));
        if (AppSettings::developerMode())
            postToRun(engine, run, [when = wallNow()](PerformanceTestManager& self) {
                self.addTimelineMarker(when, QStringLiteral("Verify closed"), QStringLiteral("write"));
            });
        logInfo(QStringLiteral("Flushing filesystem cache"));
        FileOperationUtility::flushCaches(files, flush, folder);
        if (AppSettings::developerMode())
            postToRun(engine, run, [when = wallNow()](PerformanceTestManager& self) {
                self.addTimelineMarker(when, QStringLiteral("Flushed cache"), QStringLiteral("read"));
            });
        // Posted last, so the markers posted above are on the timeline before the phase adds its
        // own start marker.
        postToRun(engine, run, [run](PerformanceTestManager& self) { self.startPhase(run, PhaseDirection::read); });
    });
}

// ---------------------------------------------------------------------------
// Ending a run

bool PerformanceTestManager::cancelRequested() const { return m_run && m_run->cancel.load(); }

// Does nothing once the run is ending, so the cancel set by concludeRun cannot be taken back while
// file work is still winding down. Setting it does not end the run by itself.
void PerformanceTestManager::setCancelRequested(bool requested) {
    if (m_run && !m_run->ending) m_run->cancel = requested;
}

// True means that the ending has begun, not that it is over: the result follows through
// runCompleted once the file work is done or the wait has passed. False means there was nothing
// left to stop.
bool PerformanceTestManager::stopRun(StopReason reason, const QString& interfaceInfo) {
    if (!m_run || m_run->ending || !m_isRunning) return false;
    if (!interfaceInfo.isEmpty()) m_currentInterfaceInfo = interfaceInfo;
    concludeRun(m_run, {RunOutcome::Kind::stopped, reason == StopReason::stalled, {}});
    return true;
}

void PerformanceTestManager::concludeRun(const std::shared_ptr<RunState>& run, const RunOutcome& outcome) {
    // The first outcome wins. A failure reported while a stop is under way, or a second stop, is
    // ignored.
    if (run != m_run || run->ending) return;
    // Set before the wait, so that phase events arriving meanwhile drop themselves. m_isRunning
    // stays true until the conclusion is complete, which keeps a new run from starting on top of
    // this one.
    run->ending = true;
    run->cancel = true;
    if (outcome.kind == RunOutcome::Kind::finished) {
        if (!m_currentInterfaceInfo)
            m_currentInterfaceInfo = m_currentTestLocationPath ? *m_currentTestLocationPath : QStringLiteral("Unknown");
    }
    logDebug(QStringLiteral("Waiting for all file operations to complete before stopping test"));
    // The wait is bounded and happens off the main thread; phase work that is
    // still stuck after it finds its run ended and drops itself.
    runOnElasticThread([engine = QPointer<PerformanceTestManager>(this), run, outcome,
                        group = run->fileOperations, timeout = fileOperationsTimeout] {
        const bool finished = group->waitFor(std::chrono::duration<double>(timeout));
        // Uses postToMain and not postToRun, which would drop this very work because the run is
        // already marked as ending.
        postToMain(engine, [run, outcome, finished](PerformanceTestManager& self) {
            self.completeConclusion(run, outcome, finished);
        });
    });
}

void PerformanceTestManager::completeConclusion(const std::shared_ptr<RunState>& run, const RunOutcome& outcome,
                                                bool workFinished) {
    if (run != m_run || run->completed) return;
    // Set before anything is emitted: if a slot destroys the engine, its destructor sees the run
    // as completed and leaves the folder to the deletion below.
    run->completed = true;
    if (workFinished) {
        logInfo(QStringLiteral("All file operations completed, proceeding with test completion"));
    } else {
        // Records that the wait ran out, for work that still holds this run.
        run->givenUp = true;
        logWarning(QStringLiteral("Timed out waiting for file operations to complete after %1 seconds")
                       .arg(wholeSeconds(fileOperationsTimeout)));
    }
    stopProgressTimers();
    delete std::exchange(m_folderInUseTimer, nullptr);

    // Built before the flags are cleared and before the signal, because it reads members that a
    // run started by a slot would overwrite.
    const PerformanceTestResult result = buildResult(*run, outcome);
    m_isRunningStreamTest = false;
    m_isRunning = false;

    // Copied for the same reason: after the signal these members may already describe another run.
    const std::optional<QString> folder = m_currentTestDirectoryPath;
    const QStringList lingering = m_testWriteFiles + m_testReadFiles;
    // The clean-up takes the run's hold on its folder: it deletes through it, and lets
    // it go before it tries anything by path; work still stuck in it keeps its own.
    TestFolder::Made made = std::exchange(run->testFolder, TestFolder::Made{});
    if (!folder) made.path.clear();
    // Emitted here, with nothing queued in between, so a run started by a slot (or by
    // anyone after it) never receives this run's result.
    const QPointer<PerformanceTestManager> self(this);
    emit runCompleted(result);
    // Works on locals alone and so also runs when the engine is gone. It follows the signal, so
    // slots receive the result without waiting for the clean-up.
    TestFolder::deleteInBackground(std::move(made), lingering);
    if (self) self->forgetTestDirectory(folder);
}

PerformanceTestResult PerformanceTestManager::buildResult(const RunState& run, const RunOutcome& outcome) const {
    RunSummary summary;
    {
        // Work that was given up on may still be writing to the record, so a consistent copy is
        // taken under the lock and the rest is computed from that.
        std::lock_guard lock(run.mutex);
        summary.totals = run.record.totals();
        summary.cycles = run.record.cycleResults();
        summary.cacheBypassRefused = run.cacheBypassRefused;
    }
    const RunTotals& totals = summary.totals;
    logInfo(QStringLiteral("Calculated read speed: %1 MB/s from %2 MB in %3 seconds")
                .arg(Format::fixed(throughputMBps(totals.readTotalBytes, totals.readTotalDuration), 2),
                     Format::fixed(static_cast<double>(totals.readTotalBytes) / 1048576.0, 2),
                     Format::fixed(totals.readTotalDuration, 2)));
    logInfo(QStringLiteral("Calculated write speed: %1 MB/s from %2 MB in %3 seconds")
                .arg(Format::fixed(throughputMBps(totals.writeTotalBytes, totals.writeTotalDuration), 2),
                     Format::fixed(static_cast<double>(totals.writeTotalBytes) / 1048576.0, 2),
                     Format::fixed(totals.writeTotalDuration, 2)));
    summary.request = run.request;
    summary.targetBytes = run.targetBytes;
    summary.bytesPerCycle = run.bytesPerCycle;
    // These come from the engine and not from the run, so the function has to be called while this
    // run is still the current one.
    summary.switches = m_switches;
    summary.currentCycle = m_currentCycleCount;
    summary.totalCycles = m_totalCycles;
    summary.interfaceInfo = m_currentInterfaceInfo.value_or(QString());
    return assembleRunResult(summary, outcome, wallNow());
}

void PerformanceTestManager::forgetTestDirectory(const std::optional<QString>& folder) {
    // A run started in the meantime has a folder of its own; leave its records alone.
    if (m_isRunning || m_currentTestDirectoryPath != folder) return;
    // After this, ownTestFolders can find the folder only through the deletions under way.
    m_currentTestDirectoryPath.reset();
    m_testWriteFiles.clear();
    m_testReadFiles.clear();
}

// ---------------------------------------------------------------------------
// Results

PerformanceTestManager::Totals PerformanceTestManager::totals() const {
    // Empty before the first run. Later it answers from the last run as well, since m_run stays
    // set after a run has ended.
    if (!m_run) return {};
    std::lock_guard lock(m_run->mutex);
    return m_run->record.totals();
}

std::vector<CycleResult> PerformanceTestManager::buildCycleResults() const {
    if (!m_run) return {};
    // Phase threads may be adding to the record, so the results are built under the same mutex
    // that guards the totals.
    std::lock_guard lock(m_run->mutex);
    return m_run->record.cycleResults();
}
