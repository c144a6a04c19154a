#include "engine/PerformanceTestManager.h"

#include "core/AppSettings.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "core/WaitGroup.h"
#include "core/ElasticExecutor.h"
#include "engine/StreamingIO.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double bytesPerMB = 1048576.0;
constexpr int maxQueueDepth = 32;
constexpr int bufferAttempts = 3;
constexpr qint64 initialFileBytes = 1024;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

QString systemErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

QString wholeSeconds(double seconds) { return QString::number(static_cast<long long>(seconds)); }

// A file of 1024 zero bytes, replacing one of the same name: 0 or errno.
int writeZeroFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const char zeros[initialFileBytes] = {};
    const bool written = ::write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
    const int writeError = written ? 0 : (errno ? errno : EIO);
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    return writeError ? writeError : closeError;
}

std::string yesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

// What every phase of a run works from, fixed when the run starts.
struct PerformanceTestManager::PhaseArguments {
    RunRequest request;
    QString testPath;
    std::uint64_t targetBytes = 0;
    std::uint64_t bytesPerCycle = 0;  // before rounding to whole chunks
};

// Everything one run shares between the main thread and its workers. Held by
// shared ownership, so work that outlives its run writes only into its own run.
struct PerformanceTestManager::Run {
    std::uint64_t generation = 0;
    PhaseArguments args;
    std::atomic<bool> cancel{false};
    std::shared_ptr<WaitGroup> fileOperations = std::make_shared<WaitGroup>();

    // Live progress: the phase's byte counter and the bytes since the last sample.
    std::atomic<std::uint64_t> phaseBytes{0};
    std::atomic<std::uint64_t> sinceLastSample{0};
    Clock::time_point startTime;
    Clock::time_point lastSampleTime;
    double samplingInterval = 0.1;

    // Written by the phase bodies, read on the main thread.
    mutable std::mutex mutex;
    PhaseResults phaseResults;
    Totals totals;
    bool cacheBypassRefused = false;

    // Main thread only.
    bool ending = false;
    bool completed = false;
};

struct PerformanceTestManager::Outcome {
    enum class Kind { finished, stopped, failed };
    Kind kind = Kind::finished;
    StopReason reason = StopReason::manual;
    QString error;
};

// What one phase body works on, fixed when the phase starts.
struct PerformanceTestManager::PhaseTask {
    std::int64_t cycle = 0;
    Clock::time_point start;
    QStringList files;
    FileOperationUtility::DataBuffer data;
    double synchronizeTimeout = 45;
    double closeTimeout = 10;
    double verifyTimeout = 10;
};

namespace {

// The three latencies of a phase in milliseconds.
struct Latencies {
    double ioSync = 0;
    double syncClose = 0;
    double total = 0;
};

Latencies latenciesOf(Clock::time_point ioEnd, Clock::time_point syncEnd, Clock::time_point closeEnd) {
    return {secondsBetween(ioEnd, syncEnd) * 1000, secondsBetween(syncEnd, closeEnd) * 1000,
            secondsBetween(ioEnd, closeEnd) * 1000};
}

}  // namespace

PerformanceTestManager::PerformanceTestManager(QObject* parent) : QObject(parent) {}

PerformanceTestManager::~PerformanceTestManager() {
    if (m_run) {
        m_run->cancel = true;
        m_run->ending = true;
    }
}

template <typename F>
void PerformanceTestManager::postToRun(const QPointer<PerformanceTestManager>& engine,
                                       const std::shared_ptr<Run>& run, F&& work) {
    postToMain([engine, run, work = std::forward<F>(work)]() mutable {
        PerformanceTestManager* self = engine.data();
        if (!self || self->m_run != run || run->ending) return;
        work(*self);
    });
}

// ---------------------------------------------------------------------------
// Run set-up

std::uint64_t PerformanceTestManager::bytesPerCycle(BytesPerCycleOptions option, std::uint64_t customBytes) {
    if (option == BytesPerCycleOptions::custom) return customBytes == 0 ? 1073741824ull : customBytes;
    return rawValue(option);
}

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

QString PerformanceTestManager::testDirectoryPath(const QString& location, const QString& mountPath) const {
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    const QString name = testFolderName + QLatin1Char('_') + QString::number(seconds);
    QString base = location;
    if (base.isEmpty()) base = mountPath;
    if (base.isEmpty()) {
        logWarning(QStringLiteral("No valid location or mount path provided for test directory"));
        base = QDir::tempPath();
    }
    return base + QLatin1Char('/') + name;
}

bool PerformanceTestManager::createTestDirectory(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        logError(QStringLiteral("Error creating test directory: ") + systemErrorText(errno));
        return false;
    }
    // Several instances may start in the same second on one share: never share a folder.
    QString candidate = path;
    for (int suffix = 1;; ++suffix) {
        if (::mkdir(QFile::encodeName(candidate).constData(), 0755) == 0) break;
        const int error = errno;
        if (error != EEXIST || suffix > 1000) {
            logError(QStringLiteral("Error creating test directory: ") + systemErrorText(error));
            return false;
        }
        candidate = path + QLatin1Char('_') + QString::number(suffix);
    }
    struct stat status {};
    if (::lstat(QFile::encodeName(candidate).constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        logError(QStringLiteral("Directory doesn't exist after creation attempt: ") + candidate);
        return false;
    }
    logInfo(QStringLiteral("Created test directory: ") + candidate);
    m_currentTestDirectoryPath = candidate;
    return true;
}

void PerformanceTestManager::refuse(const QString& message) {
    logError(message);
    emit runCompleted(makeFailedResult(message.toStdString()));
}

std::optional<PerformanceTestResult> PerformanceTestManager::runStreamingTest(const RunRequest& request) {
    const std::int64_t queueDepth = request.queueDepth;
    const std::int64_t totalCycles = request.totalCycles;
    const ThroughputTestOptions chunkSize = request.chunkSize;
    const QString& location = request.location;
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

    if (m_run) m_run->ending = true;  // whatever is left of the last run drops itself
    auto run = std::make_shared<Run>();
    run->generation = ++m_generation;
    m_run = run;

    m_isRunning = true;
    m_isRunningStreamTest = true;
    m_streamResults.reset();
    m_timelineMarkers.reset();

    m_switches = {request.writePhaseEnabled, request.readPhaseEnabled, request.writePhaseEnabled};
    if (!request.writePhaseEnabled && request.readPhaseEnabled) {
        logInfo(QStringLiteral("First cycle with disabled write phase - performing minimal write to create data"));
        m_switches.writePhaseEnabled = true;
    }
    m_currentPhaseId = 0;
    m_currentCycleCount = 1;
    m_totalCycles = totalCycles;

    const std::uint64_t cycleBytes = bytesPerCycle(request.bytesPerCycle, request.customBytes);
    m_totalBytesTargetPerPhase = adjustTargetBytes(cycleBytes, chunkSize);
    m_bytesProcessedInCurrentPhase = 0;

    logInfo(QStringLiteral("\n \n ________________________\n Starting test with options:\n  bytes per cycle = %1\n  "
                           "total cycles = %2\n  queue depth = %3\n  chunk size = %4\n  disable cache = %5")
                .arg(label(request.bytesPerCycle))
                .arg(totalCycles)
                .arg(queueDepth)
                .arg(label(chunkSize), request.disableCache ? QStringLiteral("true") : QStringLiteral("false")));
    logInfo(QStringLiteral("Starting test with cycle #%1, phase: write, target bytes: %2")
                .arg(m_currentCycleCount)
                .arg(m_totalBytesTargetPerPhase));

    const auto endRefused = [&] {
        run->ending = true;
        run->completed = true;
        m_isRunning = false;
    };

    const std::optional<std::int64_t>& freeBytes = request.share.freeBytes;
    if (freeBytes && *freeBytes > 0 && static_cast<std::uint64_t>(*freeBytes) < m_totalBytesTargetPerPhase) {
        endRefused();
        refuse(QStringLiteral("Not enough disk space. Available: %1, required per cycle: %2")
                   .arg(Format::byteCount(*freeBytes),
                        Format::byteCount(static_cast<std::int64_t>(m_totalBytesTargetPerPhase))));
        return std::nullopt;
    }

    const std::uint64_t chunkBytes = rawValue(chunkSize);
    if (!m_randomDataBuffer || m_randomDataBuffer->size() != chunkBytes) {
        m_randomDataBuffer = FileOperationUtility::createRandomDataBuffer(static_cast<qint64>(chunkBytes));
        if (!m_randomDataBuffer) {
            try {
                m_randomDataBuffer = std::make_shared<DirectIO::AlignedBuffer>(chunkBytes);
            } catch (const std::bad_alloc&) {
                m_randomDataBuffer = nullptr;  // the write phase tries again, a bounded number of times
            }
        }
    }

    const QString folder = testDirectoryPath(location, request.share.mountPath);
    m_currentTestDirectoryPath = folder;

    QString locationUnderTest = location;
    if (locationUnderTest.isEmpty()) locationUnderTest = request.share.mountPath;
    if (locationUnderTest.isEmpty()) {
        endRefused();
        refuse(QStringLiteral("No valid test location provided"));
        return std::nullopt;
    }
    m_currentTestLocationPath = locationUnderTest;
    m_currentInterfaceInfo.reset();

    if (!createTestDirectory(folder)) {
        // The run counts as started and ends on the next turn; until then it is still
        // the engine's run, so no other start can take its completion for its own.
        run->ending = true;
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
    const QString testPath = *m_currentTestDirectoryPath;

    run->args = PhaseArguments{request, testPath, m_totalBytesTargetPerPhase, cycleBytes};

    m_activeStreamType = QStringLiteral("write");
    m_testWriteFiles.clear();
    for (std::int64_t slot = 0; slot < queueDepth; ++slot) {
        const QString path = testPath + QStringLiteral("/streaming_write_initial_%1.dat").arg(slot);
        if (const int error = writeZeroFile(path); error != 0) {
            logError(QStringLiteral("Error creating initial file: ") + systemErrorText(error));
            continue;
        }
        m_testWriteFiles.append(path);
        logDebug(QStringLiteral("Created initial file with content: ") + QFileInfo(path).fileName());
    }

    run->startTime = Clock::now();
    setupProgressTimers(run);
    startWritePhase(run);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Live progress

void PerformanceTestManager::setupProgressTimers(const std::shared_ptr<Run>& run) {
    stopProgressTimers();
    run->phaseBytes = 0;
    run->sinceLastSample = 0;
    run->lastSampleTime = Clock::now();
    run->samplingInterval = std::isfinite(samplingRate) && samplingRate > 0 ? samplingRate : 0.1;

    m_globalUiUpdateTimer = new QTimer(this);
    m_globalUiUpdateTimer->setTimerType(Qt::PreciseTimer);
    connect(m_globalUiUpdateTimer, &QTimer::timeout, this, [this, weakRun = std::weak_ptr<Run>(run)] {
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
    for (QTimer** timer : {&m_globalProgressTimer, &m_globalUiUpdateTimer}) {
        if (!*timer) continue;
        (*timer)->stop();
        (*timer)->deleteLater();
        *timer = nullptr;
    }
}

void PerformanceTestManager::updateLiveProgress() {
    const std::shared_ptr<Run> run = m_run;
    if (!run || run->ending) return;
    const auto now = Clock::now();
    const double elapsed = secondsBetween(run->lastSampleTime, now);
    if (elapsed < run->samplingInterval) return;
    const std::uint64_t taken = run->sinceLastSample.exchange(0);
    const double throughput = static_cast<double>(taken) / elapsed / bytesPerMB;
    const QString op = m_activeStreamType;
    double cumulative;
    {
        std::lock_guard lock(run->mutex);
        cumulative = op == QLatin1String("write") ? run->totals.cumulativeWriteTime : run->totals.cumulativeReadTime;
    }
    m_streamResults.append(
        {wallNow(), op, throughput, secondsBetween(run->startTime, now) + cumulative, m_currentPhaseId});
    const double fraction =
        static_cast<double>(run->phaseBytes.load()) / static_cast<double>(run->args.targetBytes);
    const QString status = QStringLiteral("Cycle %1/%2 %3 - %4%")
                               .arg(m_currentCycleCount)
                               .arg(m_totalCycles)
                               .arg(op.left(1).toUpper() + op.mid(1), Format::fixed(fraction * 100, 0));
    run->lastSampleTime = now;
    emit progressed({status, fraction, m_streamResults.snapshot(), m_timelineMarkers.snapshot(), op,
                     m_currentCycleCount, m_currentPhaseId});
}

void PerformanceTestManager::report(const QString& status, double fraction) {
    emit progressed({status, fraction, m_streamResults.snapshot(), m_timelineMarkers.snapshot(), m_activeStreamType,
                     m_currentCycleCount, m_currentPhaseId});
}

void PerformanceTestManager::addTimelineMarker(WallTime time, const QString& message, const QString& type) {
    m_timelineMarkers.append({QUuid::createUuid(), time, message, type});
    if (AppSettings::debugLogging()) {
        const auto msecs = static_cast<qint64>(std::floor(secondsSince1970(time) * 1000));
        const QString when =
            QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        logDebug(QStringLiteral("Timeline marker: %1 at %2 +0000").arg(message, when));
    }
}

// ---------------------------------------------------------------------------
// Write phase

void PerformanceTestManager::startWritePhase(const std::shared_ptr<Run>& run, int bufferAttempt) {
    const std::uint64_t chunk = rawValue(run->args.request.chunkSize);
    if (!m_randomDataBuffer || m_randomDataBuffer->size() != chunk) {
        if (bufferAttempt >= bufferAttempts) {
            concludeRun(run, {Outcome::Kind::failed, StopReason::manual,
                              QStringLiteral("Could not create the test data buffer of %1 bytes").arg(chunk)});
            return;
        }
        m_randomDataBuffer = FileOperationUtility::createRandomDataBuffer(static_cast<qint64>(chunk));
        return startWritePhase(run, bufferAttempt + 1);
    }

    PhaseTask task{m_currentCycleCount, Clock::now(), m_testWriteFiles, m_randomDataBuffer,
                   synchronizeTimeout,  closeTimeout, verifyTimeout};
    addTimelineMarker(wallNow(), QStringLiteral("Start write phase"), QStringLiteral("write"));
    m_bytesProcessedInCurrentPhase = 0;
    logInfo(QStringLiteral("\n \n Starting write phase..."));
    run->fileOperations->add();
    try {
        std::thread(&PerformanceTestManager::runWritePhase, QPointer<PerformanceTestManager>(this), run,
                    std::move(task))
            .detach();
    } catch (const std::system_error& error) {
        run->fileOperations->done();
        concludeRun(run, {Outcome::Kind::failed, StopReason::manual,
                          QStringLiteral("Could not start the write phase: ") + QString::fromUtf8(error.what())});
    }
}

// Phase thread: opens the phase's files and moves its bytes through them. Nothing
// when no file could be opened; the run has been failed then.
std::optional<PerformanceTestManager::PhaseStream> PerformanceTestManager::streamPhaseFiles(
    const QPointer<PerformanceTestManager>& engine, const std::shared_ptr<Run>& run, const PhaseTask& task,
    bool reading) {
    const PhaseArguments& args = run->args;
    const auto fail = [engine, run](const QString& message) {
        postToRun(engine, run, [message, run](PerformanceTestManager& self) {
            self.concludeRun(run, {Outcome::Kind::failed, StopReason::manual, message});
        });
    };

    PhaseStream stream;
    stream.handles = FileOperationUtility::openFileHandles(task.files, !reading, args.request.disableCache);
    if (stream.handles.empty()) {
        if (reading) {
            const QString message = QStringLiteral("No valid file handles created for read test");
            logWarning(message);
            fail(message);
        } else {
            const QString message = QStringLiteral("No valid file handles created for write test");
            logError(message);
            fail(message);
        }
        return std::nullopt;
    }
    if (args.request.disableCache) {
        for (const auto& handle : stream.handles)
            if (!handle->cacheBypassed()) {
                std::lock_guard lock(run->mutex);
                run->cacheBypassRefused = true;
            }
    }

    run->phaseBytes = 0;
    const auto progress = [&run](std::uint64_t bytes) {
        run->sinceLastSample.fetch_add(bytes, std::memory_order_relaxed);
        run->phaseBytes.fetch_add(bytes, std::memory_order_relaxed);
    };
    stream.io = runStreamingIO(stream.handles, static_cast<int>(args.request.queueDepth), reading, rawValue(args.request.chunkSize),
                               args.targetBytes, reading ? nullptr : task.data, progress, run->cancel, fail);
    return stream;
}

// Phase thread: logs the phase's latencies, stores its entry and adds it to the totals.
void PerformanceTestManager::recordPhaseResult(const std::shared_ptr<Run>& run, bool reading, std::int64_t cycle,
                                               const StreamingIOResult& io, double duration,
                                               Clock::time_point syncEnd, Clock::time_point closeEnd,
                                               WallTime phaseEndWall) {
    const Latencies latency = latenciesOf(io.ioEnd, syncEnd, closeEnd);
    const QString name = reading ? QStringLiteral("Read") : QStringLiteral("Write");
    logInfo(name + QStringLiteral(" phase latencies: I/O→Sync: %1ms, Sync→Close: %2ms, Total: %3ms")
                       .arg(Format::fixed(latency.ioSync, 1), Format::fixed(latency.syncClose, 1),
                            Format::fixed(latency.total, 1)));

    const QString key = QStringLiteral("cycle_%1_%2").arg(cycle).arg(reading ? "read" : "write");
    std::size_t count;
    {
        std::lock_guard lock(run->mutex);
        run->phaseResults[key] = PhaseEntry{
            {QStringLiteral("throughput"), static_cast<double>(io.bytes) / duration / bytesPerMB},
            {QStringLiteral("bytes"), io.bytes},
            {QStringLiteral("duration"), duration},
            {QStringLiteral("latency_io_sync"), latency.ioSync},
            {QStringLiteral("latency_sync_close"), latency.syncClose},
            {QStringLiteral("latency_total"), latency.total},
        };
        count = run->phaseResults.size();
        auto& totals = run->totals;
        (reading ? totals.readTotalBytes : totals.writeTotalBytes) += io.bytes;
        (reading ? totals.readTotalDuration : totals.writeTotalDuration) += duration;
        (reading ? totals.cumulativeReadTime : totals.cumulativeWriteTime) += duration;
        (reading ? totals.lastReadEndTime : totals.lastWriteEndTime) = phaseEndWall;
    }
    logDebug(QStringLiteral("Stored phase results for key: %1, count: %2").arg(key).arg(count));
    logInfo(name + QStringLiteral(" phase completed in %1 seconds, %2 MB %3")
                       .arg(Format::fixed(duration, 2))
                       .arg(io.bytes / 1048576)
                       .arg(reading ? "read" : "written"));
}

// Phase body: its own thread, blocked through the I/O, synchronisation and closing.
void PerformanceTestManager::runWritePhase(QPointer<PerformanceTestManager> engine, std::shared_ptr<Run> run,
                                           PhaseTask task) {
    const auto leaveGroup = qScopeGuard([&] { run->fileOperations->done(); });
    const auto marker = [&](const QString& message, WallTime when = wallNow()) {
        postToRun(engine, run, [when, message](PerformanceTestManager& self) {
            self.addTimelineMarker(when, message, QStringLiteral("write"));
        });
    };
    auto stream = streamPhaseFiles(engine, run, task, false);
    if (!stream) return;
    const auto& [handles, io] = *stream;
    marker(QStringLiteral("I/O operations complete"));

    FileOperationUtility::synchronizeFiles(handles, task.files, false, task.synchronizeTimeout);
    const auto syncEnd = Clock::now();
    if (AppSettings::developerMode()) marker(QStringLiteral("Synced files"));
    postToRun(engine, run, [run](PerformanceTestManager& self) {
        self.m_bytesProcessedInCurrentPhase = run->phaseBytes.load();
    });

    const auto phaseEnd = Clock::now();
    const WallTime phaseEndWall = wallNow();
    const double duration = secondsBetween(task.start, phaseEnd);
    marker(QStringLiteral("End write phase"), phaseEndWall);

    FileOperationUtility::closeFileHandles(handles, task.files, false, task.closeTimeout);
    const auto closeEnd = Clock::now();
    if (AppSettings::developerMode()) marker(QStringLiteral("Closed files"));

    recordPhaseResult(run, false, task.cycle, io, duration, syncEnd, closeEnd, phaseEndWall);

    postToRun(engine, run, [](PerformanceTestManager& self) {
        self.report(QStringLiteral("Completing write phase..."), 1.0);
    });
    postToRun(engine, run, [run](PerformanceTestManager& self) { self.handleWritePhaseComplete(run); });
}

bool PerformanceTestManager::createCycleFiles(const std::shared_ptr<Run>& run) {
    m_testWriteFiles.clear();
    for (std::int64_t slot = 0; slot < run->args.request.queueDepth; ++slot) {
        const QString path =
            run->args.testPath + QStringLiteral("/streaming_write_%1_%2.dat").arg(m_currentCycleCount).arg(slot);
        if (const int error = writeZeroFile(path); error != 0) {
            logWarning(QStringLiteral("Error creating cycle file: ") + systemErrorText(error));
            continue;
        }
        m_testWriteFiles.append(path);
        logDebug(QStringLiteral("Created cycle file with content: ") + path);
    }
    return !m_testWriteFiles.isEmpty();
}

void PerformanceTestManager::handleWritePhaseComplete(const std::shared_ptr<Run>& run) {
    const PhaseTransition next = afterWritePhase(m_currentCycleCount, m_totalCycles, m_switches, run->cancel);
    if (!next.reportPhaseCompletion) {
        logInfo(QStringLiteral("Stop requested"));
        return;
    }
    emit phaseCompleted(QStringLiteral("write"), m_currentCycleCount);
    if (run != m_run || run->ending) return;  // a slot ended the run
    if (next.initialWritesDone) logInfo(QStringLiteral("Initial writes complete, proceeding to read phase"));
    applyTransition(run, next, true);
}

// ---------------------------------------------------------------------------
// Read phase

void PerformanceTestManager::startReadPhase(const std::shared_ptr<Run>& run, bool markPhase) {
    if (markPhase) {
        m_activeStreamType = QStringLiteral("read");
        ++m_currentPhaseId;
        m_bytesProcessedInCurrentPhase = 0;
    }
    PhaseTask task{m_currentCycleCount, Clock::now(), m_testReadFiles, nullptr,
                   synchronizeTimeout,  closeTimeout, verifyTimeout};
    addTimelineMarker(wallNow(), QStringLiteral("Start read phase"), QStringLiteral("read"));
    logInfo(QStringLiteral("\n \n Starting read phase..."));
    run->fileOperations->add();
    try {
        std::thread(&PerformanceTestManager::runReadPhase, QPointer<PerformanceTestManager>(this), run,
                    std::move(task))
            .detach();
    } catch (const std::system_error& error) {
        run->fileOperations->done();
        concludeRun(run, {Outcome::Kind::failed, StopReason::manual,
                          QStringLiteral("Could not start the read phase: ") + QString::fromUtf8(error.what())});
    }
}

// Phase body: its own thread, blocked through the I/O, verification, synchronisation and closing.
void PerformanceTestManager::runReadPhase(QPointer<PerformanceTestManager> engine, std::shared_ptr<Run> run,
                                          PhaseTask task) {
    const auto leaveGroup = qScopeGuard([&] { run->fileOperations->done(); });
    const auto marker = [&](const QString& message, WallTime when = wallNow()) {
        postToRun(engine, run, [when, message](PerformanceTestManager& self) {
            self.addTimelineMarker(when, message, QStringLiteral("read"));
        });
    };
    auto stream = streamPhaseFiles(engine, run, task, true);
    if (!stream) return;
    const auto& [handles, io] = *stream;
    marker(QStringLiteral("I/O operations complete"));
    postToRun(engine, run, [run](PerformanceTestManager& self) {
        self.m_bytesProcessedInCurrentPhase = run->phaseBytes.load();
    });

    if (!FileOperationUtility::verifyHandlesClosed(task.files, task.verifyTimeout).allVerified)
        logWarning(QStringLiteral("Some read files could not be verified as closed - proceeding anyway"));

    FileOperationUtility::synchronizeFiles(handles, task.files, true, task.synchronizeTimeout);
    const auto syncEnd = Clock::now();
    if (AppSettings::developerMode()) marker(QStringLiteral("Synced files"));

    const auto phaseEnd = Clock::now();
    const WallTime phaseEndWall = wallNow();
    const double duration = secondsBetween(task.start, phaseEnd);
    marker(QStringLiteral("End read phase"), phaseEndWall);

    FileOperationUtility::closeFileHandles(handles, task.files, true, task.closeTimeout);
    const auto closeEnd = Clock::now();
    if (AppSettings::developerMode()) marker(QStringLiteral("Closed files"));

    recordPhaseResult(run, true, task.cycle, io, duration, syncEnd, closeEnd, phaseEndWall);

    postToRun(engine, run, [](PerformanceTestManager& self) {
        self.report(QStringLiteral("Completing read phase..."), 1.0);
    });
    logDebug(QStringLiteral("Read operations completed, leaving dispatch group"));
    postToRun(engine, run, [run](PerformanceTestManager& self) { self.handleReadPhaseComplete(run); });
}

void PerformanceTestManager::handleReadPhaseComplete(const std::shared_ptr<Run>& run) {
    emit phaseCompleted(QStringLiteral("read"), m_currentCycleCount);
    if (run != m_run || run->ending) return;
    const PhaseTransition next = afterReadPhase(m_currentCycleCount, m_totalCycles, m_switches, run->cancel);
    if (next.step == PhaseStep::stop) {
        logInfo(QStringLiteral("Stop requested."));
        return;
    }
    applyTransition(run, next, false);
}

void PerformanceTestManager::applyTransition(const std::shared_ptr<Run>& run, const PhaseTransition& next,
                                             bool afterWrite) {
    m_switches.writePhaseEnabled = next.writePhaseEnabled;
    m_currentCycleCount = next.cycle;
    switch (next.step) {
    case PhaseStep::stop:
        return;
    case PhaseStep::readSameCycle:
        m_testReadFiles = m_testWriteFiles;
        startReadPhase(run, true);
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
        createCycleFiles(run);
        startWritePhase(run);
        return;
    case PhaseStep::readNextCycle:
        break;
    }

    logInfo(QStringLiteral("Starting cycle #%1").arg(m_currentCycleCount));
    logInfo(QStringLiteral("Skipping write phase for cycle #%1 (write phase disabled)").arg(m_currentCycleCount));
    m_activeStreamType = QStringLiteral("read");
    ++m_currentPhaseId;
    m_bytesProcessedInCurrentPhase = 0;
    if (run->args.request.disableCache) {
        startReadPhase(run, false);
        return;
    }
    // Files read through the cache are flushed before they are read again; that can
    // take long on a share, so it runs off the main thread and starts the phase after.
    run->fileOperations->add();
    const QStringList files = m_testReadFiles;
    const double verify = verifyTimeout;
    const double flush = flushTimeout;
    runOnElasticThread([engine = QPointer<PerformanceTestManager>(this), run, files, verify, flush] {
        const bool developer = AppSettings::developerMode();
        if (!FileOperationUtility::verifyHandlesClosed(files, verify).allVerified)
            logWarning(
                QStringLiteral("Some files could not be verified as closed - proceeding with explicit close anyway"));
        if (developer)
            postToRun(engine, run, [when = wallNow()](PerformanceTestManager& self) {
                self.addTimelineMarker(when, QStringLiteral("Verify closed"), QStringLiteral("write"));
            });
        logInfo(QStringLiteral("Flushing filesystem cache"));
        FileOperationUtility::flushCaches(files, flush);
        if (AppSettings::developerMode())
            postToRun(engine, run, [when = wallNow()](PerformanceTestManager& self) {
                self.addTimelineMarker(when, QStringLiteral("Flushed cache"), QStringLiteral("read"));
            });
        postToRun(engine, run, [run](PerformanceTestManager& self) { self.startReadPhase(run, false); });
        run->fileOperations->done();
    });
}

// ---------------------------------------------------------------------------
// Ending a run

bool PerformanceTestManager::cancelRequested() const { return m_run && m_run->cancel.load(); }

void PerformanceTestManager::setCancelRequested(bool requested) {
    if (m_run && !m_run->ending) m_run->cancel = requested;
}

bool PerformanceTestManager::stopRun(StopReason reason, const QString& interfaceInfo) {
    if (!m_run || m_run->ending || !m_isRunning) return false;
    if (!interfaceInfo.isEmpty()) m_currentInterfaceInfo = interfaceInfo;
    concludeRun(m_run, {Outcome::Kind::stopped, reason, {}});
    return true;
}

void PerformanceTestManager::concludeRun(const std::shared_ptr<Run>& run, Outcome outcome) {
    if (run != m_run || run->ending) return;
    run->ending = true;
    run->cancel = true;
    if (outcome.kind == Outcome::Kind::finished) {
        if (!m_currentInterfaceInfo)
            m_currentInterfaceInfo = m_currentTestLocationPath ? *m_currentTestLocationPath : QStringLiteral("Unknown");
    }
    logDebug(QStringLiteral("Waiting for all file operations to complete before stopping test"));
    // The wait is bounded and happens off the main thread; phase work that is
    // still stuck after it finds its run ended and drops itself.
    runOnElasticThread([engine = QPointer<PerformanceTestManager>(this), run, outcome,
                        group = run->fileOperations, timeout = fileOperationsTimeout] {
        const bool finished = group->waitFor(std::chrono::duration<double>(timeout));
        postToMain([engine, run, outcome, finished] {
            if (PerformanceTestManager* self = engine.data()) self->completeConclusion(run, outcome, finished);
        });
    });
}

void PerformanceTestManager::completeConclusion(const std::shared_ptr<Run>& run, const Outcome& outcome,
                                                bool workFinished) {
    if (run != m_run || run->completed) return;
    run->completed = true;
    if (workFinished)
        logInfo(QStringLiteral("All file operations completed, proceeding with test completion"));
    else
        logWarning(QStringLiteral("Timed out waiting for file operations to complete after %1 seconds")
                       .arg(wholeSeconds(fileOperationsTimeout)));
    stopProgressTimers();

    PerformanceTestResult result = buildResult(run, outcome);
    m_isRunningStreamTest = false;
    m_isRunning = false;

    const std::optional<QString> folder = m_currentTestDirectoryPath;
    const QStringList writeFiles = m_testWriteFiles;
    const QStringList readFiles = m_testReadFiles;
    // Emitted here, with nothing queued in between, so a run started by a slot (or by
    // anyone after it) never receives this run's result.
    const QPointer<PerformanceTestManager> self(this);
    emit runCompleted(result);
    cleanupTestDirectory(folder, writeFiles, readFiles);
    if (self) self->forgetTestDirectory(folder);
}

PerformanceTestResult PerformanceTestManager::buildResult(const std::shared_ptr<Run>& run,
                                                          const Outcome& outcome) const {
    const Totals totals = this->totals();
    const double readSpeed =
        totals.readTotalDuration > 0 ? static_cast<double>(totals.readTotalBytes) / totals.readTotalDuration / bytesPerMB : 0;
    const double writeSpeed = totals.writeTotalDuration > 0
                                  ? static_cast<double>(totals.writeTotalBytes) / totals.writeTotalDuration / bytesPerMB
                                  : 0;
    logInfo(QStringLiteral("Calculated read speed: %1 MB/s from %2 MB in %3 seconds")
                .arg(Format::fixed(readSpeed, 2), Format::fixed(static_cast<double>(totals.readTotalBytes) / bytesPerMB, 2),
                     Format::fixed(totals.readTotalDuration, 2)));
    logInfo(QStringLiteral("Calculated write speed: %1 MB/s from %2 MB in %3 seconds")
                .arg(Format::fixed(writeSpeed, 2),
                     Format::fixed(static_cast<double>(totals.writeTotalBytes) / bytesPerMB, 2),
                     Format::fixed(totals.writeTotalDuration, 2)));

    const PhaseArguments& args = run->args;
    const bool finished = outcome.kind == Outcome::Kind::finished;
    PerformanceTestResult result;
    result.timestamp = wallNow();
    result.metrics = {{"readSpeed", readSpeed},
                      {"writeSpeed", writeSpeed},
                      {"totalReadBytes", static_cast<double>(totals.readTotalBytes)},
                      {"totalWriteBytes", static_cast<double>(totals.writeTotalBytes)}};

    auto& details = result.details;
    details["testType"] = "Streaming I/O Test";
    const RunRequest& request = args.request;
    details["chunkSize"] = label(request.chunkSize).toStdString();
    details["bytesPerCycle"] =
        Format::byteCount(static_cast<std::int64_t>(finished ? args.targetBytes : args.bytesPerCycle)).toStdString();
    details["queueDepth"] = std::to_string(request.queueDepth);
    details["disableCache"] = request.disableCache ? "Disabled" : "Enabled";
    details["writePhaseEnabled"] = yesNo(m_switches.writePhaseEnabled);
    details["readPhaseEnabled"] = yesNo(m_switches.readPhaseEnabled);
    details["testPath"] =
        (request.location.isEmpty() ? QStringLiteral("/Volumes/") + request.share.name : request.location).toStdString();
    if (finished) {
        details["totalCycles"] = std::to_string(m_totalCycles);
        details["cycleCompletion"] = "Complete";
    } else {
        details["totalCycles"] = std::to_string(m_currentCycleCount);
        details["targetCycles"] = std::to_string(m_totalCycles);
        if (outcome.kind == Outcome::Kind::failed)
            details["cycleCompletion"] = "Failed";
        else
            details["cycleCompletion"] =
                outcome.reason == StopReason::stalled ? "Stalled — no throughput for 60s" : "Manually stopped";
    }
    const QString interface = m_currentInterfaceInfo.value_or(QString());
    if (!interface.isEmpty()) details["interfaceInfo"] = interface.toStdString();
    if (totals.readTotalBytes != 0) {
        details["totalReadBytes"] = std::to_string(totals.readTotalBytes);
        details["readTime"] = Format::shortestDecimal(totals.readTotalDuration).toStdString();
    }
    if (totals.writeTotalBytes != 0) {
        details["totalWriteBytes"] = std::to_string(totals.writeTotalBytes);
        details["writeTime"] = Format::shortestDecimal(totals.writeTotalDuration).toStdString();
    }
    {
        std::lock_guard lock(run->mutex);
        if (run->cacheBypassRefused)
            details["cacheBypass"] = "Not in force: the filesystem refused direct I/O, files went through the page cache";
    }

    result.success = outcome.kind != Outcome::Kind::failed;
    if (!result.success) result.errorMessage = outcome.error.toStdString();
    result.isAutoStop = finished;
    result.cycleResults = buildCycleResults();
    return result;
}

void PerformanceTestManager::forgetTestDirectory(const std::optional<QString>& folder) {
    // A run started in the meantime has a folder of its own; leave its records alone.
    if (m_isRunning || m_currentTestDirectoryPath != folder) return;
    m_currentTestDirectoryPath.reset();
    m_testWriteFiles.clear();
    m_testReadFiles.clear();
}

// Deletes the folder captured when the run ended (background thread); a newer run's
// folder is never touched.
void PerformanceTestManager::cleanupTestDirectory(const std::optional<QString>& path, const QStringList& writeFiles,
                                                  const QStringList& readFiles) {
    runOnElasticThread([path, writeFiles, readFiles] {
        if (!path) {
            logWarning(QStringLiteral("No test directory path to clean up"));
            return;
        }
        const auto deletion = FileOperationUtility::deleteDirectoryWithRetries(*path, 5);
        if (deletion.success) {
            logInfo(QStringLiteral("Removed test directory: ") + *path);
            return;
        }
        logWarning(QStringLiteral("Failed to delete directory after %1 attempts: %2")
                       .arg(deletion.attempts)
                       .arg(deletion.lastError.value_or(QStringLiteral("Unknown error"))));
        logWarning(QStringLiteral("Test directory must be manually deleted server side."));
        FileOperationUtility::forceCloseLingeringHandles(writeFiles + readFiles);
    });
}

// ---------------------------------------------------------------------------
// Results

PerformanceTestManager::Totals PerformanceTestManager::totals() const {
    if (!m_run) return {};
    std::lock_guard lock(m_run->mutex);
    return m_run->totals;
}

PerformanceTestManager::PhaseResults PerformanceTestManager::phaseResults() const {
    if (!m_run) return {};
    std::lock_guard lock(m_run->mutex);
    return m_run->phaseResults;
}

std::vector<CycleResult> PerformanceTestManager::buildCycleResults() const { return buildCycleResults(phaseResults()); }

std::int64_t PerformanceTestManager::extractCycleNumber(const QString& key) {
    const QStringList pieces = key.split(QLatin1Char('_'));
    if (pieces.size() < 2) return 0;
    QByteArray digits = pieces.at(1).toLatin1();
    if (digits.startsWith('+')) digits.remove(0, 1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    if (error != std::errc() || end != digits.constData() + digits.size() || digits.isEmpty()) return 0;
    return value;
}

std::vector<CycleResult> PerformanceTestManager::buildCycleResults(const PhaseResults& phaseResults) {
    const auto number = [](const PhaseEntry& entry, const char* name) {
        const auto found = entry.find(QLatin1String(name));
        if (found == entry.end()) return 0.0;
        const double* value = std::get_if<double>(&found->second);
        return value ? *value : 0.0;
    };
    const auto count = [](const PhaseEntry& entry, const char* name) -> std::uint64_t {
        const auto found = entry.find(QLatin1String(name));
        if (found == entry.end()) return 0;
        const std::uint64_t* value = std::get_if<std::uint64_t>(&found->second);
        return value ? *value : 0;
    };
    std::map<std::int64_t, CycleResult> cycles;
    for (const auto& [key, entry] : phaseResults) {
        const std::int64_t cycle = extractCycleNumber(key);
        CycleResult& result = cycles[cycle];
        result.cycleNumber = cycle;
        const PhaseResult phase{number(entry, "throughput"),       count(entry, "bytes"),
                                number(entry, "duration"),         number(entry, "latency_io_sync"),
                                number(entry, "latency_sync_close"), number(entry, "latency_total")};
        if (key.contains(QLatin1String("_write")))
            result.writePhase = phase;
        else if (key.contains(QLatin1String("_read")))
            result.readPhase = phase;
    }
    std::vector<CycleResult> list;
    list.reserve(cycles.size());
    for (auto& [cycle, result] : cycles) list.push_back(std::move(result));
    return list;
}
