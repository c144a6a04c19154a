#pragma once

#include "engine/AppendOnlyLog.h"
#include "engine/CyclePlan.h"
#include "engine/FileOperationUtility.h"
#include "engine/PhaseDirection.h"
#include "engine/RunProgress.h"
#include "engine/RunRecord.h"
#include "engine/RunRequest.h"
#include "engine/StreamSample.h"
#include "engine/TestFolder.h"
#include "engine/TestOptions.h"
#include "engine/TestResults.h"
#include "engine/TimelineMarker.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
struct RunOutcome;
struct RunState;

// The benchmark engine: one streaming write/read test at a time on one location,
// in cycles of a write phase and a read phase with the page cache bypassed.
//
// Usage (main thread only; the engine lives there, every signal arrives there):
//
//     PerformanceTestManager engine;
//     engine.samplingRate = 0.5;                          // seconds between live samples
//     connect(&engine, &PerformanceTestManager::progressed, ...);    // every live tick
//     connect(&engine, &PerformanceTestManager::runCompleted, ...);  // once per request taken
//     if (auto busy = engine.runStreamingTest(request)) ...          // a run is in progress
//     ...
//     engine.stopRun(StopReason::manual, label);          // Stop, stall, client reset, coordinated stop
//
// A started run ends in exactly one of three ways, each emitting runCompleted once and
// then deleting the run's test folder in the background: its last cycle ends
// (isAutoStop), its owner calls stopRun (success true, "cycleCompletion" tells why), or
// an I/O error, a phase without any usable file or a folder that cannot be made ends it
// at once (success false with the error text). setCancelRequested(true) alone only
// makes the phases stop at their next check; the run then waits for stopRun.
//
// Threads: this object, its timers and the choice of each next phase live on the main
// thread. Each phase body runs on a thread of its own (PhaseRunner), its I/O on up to
// queue-depth threads (StreamingIO), per-file syncs, checks and closes on elastic
// threads (FileOperationUtility), the folder's deletion on one more (TestFolder).
// They share only the run's RunState and reach the engine through posts that drop
// themselves once their run is no longer the current one.
class PerformanceTestManager : public QObject {
    Q_OBJECT

public:
    enum class StopReason { manual, stalled };
    using Totals = RunTotals;

    explicit PerformanceTestManager(QObject* parent = nullptr);
    ~PerformanceTestManager() override;

    // Takes a request: it then ends in exactly one runCompleted, at once when the
    // request itself is refused (queue depth, cycles, free space, no location), later
    // for a run. While a run is in progress the request is not taken: its failed result
    // ("A test is already running") is returned and nothing is emitted, so the running
    // run's observers never mistake it for their own end.
    [[nodiscard]] std::optional<PerformanceTestResult> runStreamingTest(const RunRequest& request);

    // The one way to end a run early. Stops the phases, waits at most
    // fileOperationsTimeout for their file work (without blocking the main thread),
    // stops the live progress, builds the stop result ("Manually stopped" or
    // "Stalled — no throughput for 60s"; `interfaceInfo` becomes its "interfaceInfo"
    // when not empty) and emits it as the run's completion. False when no run is in
    // progress or the run is already ending.
    bool stopRun(StopReason reason, const QString& interfaceInfo = {});

    // The cycles recorded so far in the current (or last) run, in ascending cycle number.
    std::vector<CycleResult> buildCycleResults() const;
    static std::uint64_t adjustTargetBytes(std::uint64_t bytes, ThroughputTestOptions chunkSize);
    static std::uint64_t bytesPerCycle(BytesPerCycleOptions option, std::uint64_t customBytes);

    // Run flags and records (main thread).
    bool isRunning() const { return m_isRunning; }
    bool isRunningStreamTest() const { return m_isRunningStreamTest; }
    bool cancelRequested() const;
    // Only asks the phases to stop at their next check (see stopRun).
    void setCancelRequested(bool requested);
    StreamSamples streamResults() const { return m_streamResults.snapshot(); }
    TimelineMarkers timelineMarkers() const { return m_timelineMarkers.snapshot(); }
    void addTimelineMarker(WallTime time, const QString& message, const QString& type);

    QString activeStreamType() const { return m_activeStreamType; }
    std::int64_t currentPhaseId() const { return m_currentPhaseId; }
    std::int64_t currentCycleCount() const { return m_currentCycleCount; }
    std::int64_t totalCycles() const { return m_totalCycles; }
    bool writePhaseEnabled() const { return m_switches.writePhaseEnabled; }
    bool readPhaseEnabled() const { return m_switches.readPhaseEnabled; }
    bool initialWritePhaseEnabled() const { return m_switches.initialWritePhaseEnabled; }
    std::optional<QString> currentTestDirectoryPath() const { return m_currentTestDirectoryPath; }
    // What a clean-up at quit must count as this process's own: the folders of these
    // engines' current runs, and those of finished runs whose files are still going.
    static QSet<QString> ownTestFolders(std::initializer_list<const PerformanceTestManager*> engines);
    std::optional<QString> currentTestLocationPath() const { return m_currentTestLocationPath; }
    std::optional<QString> currentInterfaceInfo() const { return m_currentInterfaceInfo; }
    void setCurrentInterfaceInfo(const std::optional<QString>& info) { m_currentInterfaceInfo = info; }
    QStringList testWriteFiles() const { return m_testWriteFiles; }
    QStringList testReadFiles() const { return m_testReadFiles; }
    std::uint64_t bytesProcessedInCurrentPhase() const { return m_bytesProcessedInCurrentPhase; }
    std::uint64_t totalBytesTargetPerPhase() const { return m_totalBytesTargetPerPhase; }
    FileOperationUtility::DataBuffer randomDataBuffer() const { return m_randomDataBuffer; }
    Totals totals() const;

    const QString testFolderName = QStringLiteral("Vellumtide_Test_Data");
    double samplingRate = 0.1;

    // Bounds of the waits at the end of a run and in the phases (seconds); tests
    // shorten them instead of waiting out real time-outs.
    double fileOperationsTimeout = 10.0;
    double synchronizeTimeout = 45.0;
    double closeTimeout = 10.0;
    double verifyTimeout = 10.0;
    double flushTimeout = 30.0;
    // Between two marks of the running test's folder as in use (TestFolder::inUseMarkInterval).
    double folderInUseMarkInterval = std::chrono::duration<double>(TestFolder::inUseMarkInterval).count();

signals:
    // Every live tick, and once more at the end of each phase ("Completing ... phase...").
    void progressed(const RunProgress& progress);
    // After each phase that was not stopped: "write" or "read" and its cycle. Emitted
    // before the next phase is chosen; a slot may end the run with stopRun.
    void phaseCompleted(const QString& phase, std::int64_t cycle);
    // The result of a request the engine took, exactly once, when the engine is idle again.
    void runCompleted(const PerformanceTestResult& result);

private:
    class PhaseEventPoster;

    void refuse(const QString& message);
    void setupProgressTimers(const std::shared_ptr<RunState>& run);
    void keepFolderMarkedInUse(const std::shared_ptr<RunState>& run);
    void stopProgressTimers();
    void updateLiveProgress();
    void report(const QString& status, double fraction);

    void startPhase(const std::shared_ptr<RunState>& run, PhaseDirection direction, int bufferAttempt = 0);
    void handleWritePhaseComplete(const std::shared_ptr<RunState>& run);
    void handleReadPhaseComplete(const std::shared_ptr<RunState>& run);
    void applyTransition(const std::shared_ptr<RunState>& run, const PhaseTransition& next, bool afterWrite);
    void startWritePhaseAfterMakingFiles(const std::shared_ptr<RunState>& run, std::optional<std::int64_t> cycle);
    void startReadPhaseAfterFlush(const std::shared_ptr<RunState>& run);

    void concludeRun(const std::shared_ptr<RunState>& run, const RunOutcome& outcome);
    void completeConclusion(const std::shared_ptr<RunState>& run, const RunOutcome& outcome, bool workFinished);
    PerformanceTestResult buildResult(const RunState& run, const RunOutcome& outcome) const;
    void forgetTestDirectory(const std::optional<QString>& folder);

    // Runs `work` on the main thread unless the engine is gone or `run` is no longer
    // its current, unfinished run.
    template <typename F>
    static void postToRun(const QPointer<PerformanceTestManager>& engine, const std::shared_ptr<RunState>& run,
                          F&& work);

    std::shared_ptr<RunState> m_run;
    std::uint64_t m_generation = 0;

    bool m_isRunning = false;
    bool m_isRunningStreamTest = false;
    FileOperationUtility::DataBuffer m_randomDataBuffer;
    // Where reads land, made before the run so no phase pays for it.
    std::shared_ptr<DirectIO::AlignedBuffer> m_readBuffer;
    AppendOnlyLog<StreamSample> m_streamResults;
    AppendOnlyLog<TimelineMarker> m_timelineMarkers;
    QString m_activeStreamType = QStringLiteral("write");
    std::int64_t m_currentPhaseId = 0;
    PhaseSwitches m_switches;
    std::optional<QString> m_currentTestDirectoryPath;
    std::optional<QString> m_currentTestLocationPath;
    std::optional<QString> m_currentInterfaceInfo;
    QStringList m_testWriteFiles;
    int m_testWriteFilesFailure = 0;  // why files of m_testWriteFiles could not be made
    QStringList m_testReadFiles;
    std::int64_t m_currentCycleCount = 0;
    std::int64_t m_totalCycles = 0;
    std::uint64_t m_bytesProcessedInCurrentPhase = 0;
    std::uint64_t m_totalBytesTargetPerPhase = 0;

    QTimer* m_globalProgressTimer = nullptr;
    QTimer* m_globalUiUpdateTimer = nullptr;
    QTimer* m_folderInUseTimer = nullptr;
};
