#pragma once

#include "engine/CyclePlan.h"
#include "engine/FileOperationUtility.h"
#include "engine/StreamSample.h"
#include "engine/StreamingIO.h"
#include "engine/TestOptions.h"
#include "engine/TestResults.h"
#include "engine/TimelineMarker.h"
#include "storage/NetworkShare.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class QTimer;
class ShareManager;

// The benchmark engine: one streaming write/read test at a time on one location,
// in cycles of a write phase and a read phase with the page cache bypassed.
//
// Usage (main thread only; the engine lives there, every callback arrives there):
//
//     PerformanceTestManager engine;
//     engine.samplingRate = 0.5;                       // seconds between live samples
//     engine.runStreamingTest(share, ThroughputTestOptions::size1MB, 4,
//                             BytesPerCycleOptions::size1GB, 0, 3, true, folder, true, true,
//                             onProgress,              // every live tick
//                             onCompletion);           // exactly once, also for a refusal
//     ...
//     engine.stopRun(StopReason::manual, label);       // Stop, stall, client reset, coordinated stop
//
// A run ends in exactly one of three ways, each calling the completion once and then
// deleting the run's test folder in the background: its last cycle ends (isAutoStop),
// its owner calls stopRun (success true, "cycleCompletion" tells why), or an I/O
// error or a phase without any usable file ends it at once (success false with the
// error text). setCancelRequested(true) alone only makes the phases stop at their
// next check; the run then waits for stopRun.
class PerformanceTestManager : public QObject {
    Q_OBJECT

public:
    using ProgressCallback =
        std::function<void(const QString& status, double fraction, const StreamSamples& samples,
                           const TimelineMarkers& markers, const QString& operation, std::int64_t cycle,
                           std::int64_t phaseId)>;
    using CompletionCallback = std::function<void(const PerformanceTestResult&)>;
    using PhaseCompletionCallback = std::function<void(const QString& phase, std::int64_t cycle)>;

    // One value of a phase result entry: the engine stores doubles and unsigned
    // counts; anything else reads as 0 when the results are built.
    using PhaseValue = std::variant<double, std::uint64_t, std::int64_t>;
    using PhaseEntry = std::map<QString, PhaseValue>;
    using PhaseResults = std::map<QString, PhaseEntry>;

    enum class StopReason { manual, stalled };

    explicit PerformanceTestManager(ShareManager* shareManager = nullptr, QObject* parent = nullptr);
    ~PerformanceTestManager() override;

    // Virtual so the view model's and the multi-client layer's tests can substitute a fake.
    virtual void runStreamingTest(const NetworkShare& share, ThroughputTestOptions chunkSize, std::int64_t queueDepth,
                          BytesPerCycleOptions bytesPerCycle, std::uint64_t customBytes, std::int64_t totalCycles,
                          bool disableCache, const QString& location, bool writePhaseEnabled,
                          bool readPhaseEnabled, ProgressCallback progressCallback,
                          CompletionCallback completionCallback);

    // The one way to end a run early. Stops the phases, waits at most
    // fileOperationsTimeout for their file work (without blocking the main thread),
    // stops the live progress, builds the stop result ("Manually stopped" or
    // "Stalled — no throughput for 60s"; `interfaceInfo` becomes its "interfaceInfo"
    // when not empty) and hands it to the run's completion. False when no run is in
    // progress or the run is already ending.
    virtual bool stopRun(StopReason reason, const QString& interfaceInfo = {});

    // Hands a result to `completion` on the calling (main) thread, then deletes the
    // test folder captured now on a background thread.
    void finishAndCleanUp(const PerformanceTestResult& result, const NetworkShare& share, const QString& location,
                          const CompletionCallback& completion);

    PhaseResults phaseResults() const;
    std::vector<CycleResult> buildCycleResults() const;
    static std::vector<CycleResult> buildCycleResults(const PhaseResults& phaseResults);
    static std::int64_t extractCycleNumber(const QString& key);
    static std::uint64_t adjustTargetBytes(std::uint64_t bytes, ThroughputTestOptions chunkSize);
    static std::uint64_t bytesPerCycle(BytesPerCycleOptions option, std::uint64_t customBytes);
    QString testDirectoryPath(const QString& location, const NetworkShare& share) const;
    // Creates the folder exclusively (a taken name gets "_1", "_2", ...) and records
    // the path it made in currentTestDirectoryPath.
    bool createTestDirectory(const QString& path);

    // Run flags and records (main thread).
    virtual bool isRunning() const { return m_isRunning; }
    bool isRunningStreamTest() const { return m_isRunningStreamTest; }
    virtual bool cancelRequested() const;
    // Only asks the phases to stop at their next check (see stopRun).
    virtual void setCancelRequested(bool requested);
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
    std::optional<QString> currentTestLocationPath() const { return m_currentTestLocationPath; }
    std::optional<QString> currentInterfaceInfo() const { return m_currentInterfaceInfo; }
    void setCurrentInterfaceInfo(const std::optional<QString>& info) { m_currentInterfaceInfo = info; }
    QStringList testWriteFiles() const { return m_testWriteFiles; }
    QStringList testReadFiles() const { return m_testReadFiles; }
    std::uint64_t bytesProcessedInCurrentPhase() const { return m_bytesProcessedInCurrentPhase; }
    std::uint64_t totalBytesTargetPerPhase() const { return m_totalBytesTargetPerPhase; }
    FileOperationUtility::DataBuffer randomDataBuffer() const { return m_randomDataBuffer; }

    struct Totals {
        std::uint64_t readTotalBytes = 0;
        std::uint64_t writeTotalBytes = 0;
        double readTotalDuration = 0;
        double writeTotalDuration = 0;
        double cumulativeReadTime = 0;
        double cumulativeWriteTime = 0;
        std::optional<WallTime> lastReadEndTime;
        std::optional<WallTime> lastWriteEndTime;
    };
    Totals totals() const;

    const QString testFolderName = QStringLiteral("Vellumtide_Test_Data");
    double samplingRate = 0.1;
    PhaseCompletionCallback phaseCompletionCallback;

    // Bounds of the waits at the end of a run and in the phases (seconds); tests
    // shorten them instead of waiting out real time-outs.
    double fileOperationsTimeout = 10.0;
    double synchronizeTimeout = 45.0;
    double closeTimeout = 10.0;
    double verifyTimeout = 10.0;
    double flushTimeout = 30.0;

private:
    struct Run;
    struct PhaseArguments;
    struct Outcome;
    struct PhaseTask;

    void refuse(const CompletionCallback& completion, const QString& message, bool log);
    void setupProgressTimers(const std::shared_ptr<Run>& run);
    void stopProgressTimers();
    void updateLiveProgress();
    void report(const std::shared_ptr<Run>& run, const QString& status, double fraction);

    void startWritePhase(const std::shared_ptr<Run>& run, int bufferAttempt = 0);
    void handleWritePhaseComplete(const std::shared_ptr<Run>& run);
    void startReadPhase(const std::shared_ptr<Run>& run, bool prepareReRead);
    void handleReadPhaseComplete(const std::shared_ptr<Run>& run);
    bool createCycleFiles(const std::shared_ptr<Run>& run);
    void applyTransition(const std::shared_ptr<Run>& run, const PhaseTransition& next, bool afterWrite);

    void concludeRun(const std::shared_ptr<Run>& run, Outcome outcome);
    void completeConclusion(const std::shared_ptr<Run>& run, const Outcome& outcome, bool workFinished);
    PerformanceTestResult buildResult(const std::shared_ptr<Run>& run, const Outcome& outcome) const;
    static void cleanupTestDirectory(const std::optional<QString>& path, const QStringList& writeFiles,
                                     const QStringList& readFiles);
    void forgetTestDirectory(const std::optional<QString>& folder);

    // Phase bodies and I/O helpers run off the main thread and reach the engine only
    // through posts that drop themselves once their run is no longer current.
    static void runWritePhase(QPointer<PerformanceTestManager> engine, std::shared_ptr<Run> run, PhaseTask task);
    static void runReadPhase(QPointer<PerformanceTestManager> engine, std::shared_ptr<Run> run, PhaseTask task);
    struct PhaseStream {
        std::vector<FileOperationUtility::Handle> handles;
        StreamingIOResult io;
    };
    static std::optional<PhaseStream> streamPhaseFiles(const QPointer<PerformanceTestManager>& engine,
                                                       const std::shared_ptr<Run>& run, const PhaseTask& task,
                                                       bool reading);
    static void recordPhaseResult(const std::shared_ptr<Run>& run, bool reading, std::int64_t cycle,
                                  const StreamingIOResult& io, double duration,
                                  std::chrono::steady_clock::time_point syncEnd,
                                  std::chrono::steady_clock::time_point closeEnd, WallTime phaseEndWall);
    template <typename F>
    static void postToRun(const QPointer<PerformanceTestManager>& engine, const std::shared_ptr<Run>& run, F&& work);

    ShareManager* m_shareManager;  // not owned, not used by the run itself
    std::shared_ptr<Run> m_run;
    std::uint64_t m_generation = 0;

    bool m_isRunning = false;
    bool m_isRunningStreamTest = false;
    FileOperationUtility::DataBuffer m_randomDataBuffer;
    AppendOnlyLog<StreamSample> m_streamResults;
    AppendOnlyLog<TimelineMarker> m_timelineMarkers;
    QString m_activeStreamType = QStringLiteral("write");
    std::int64_t m_currentPhaseId = 0;
    PhaseSwitches m_switches;
    std::optional<QString> m_currentTestDirectoryPath;
    std::optional<QString> m_currentTestLocationPath;
    std::optional<QString> m_currentInterfaceInfo;
    QStringList m_testWriteFiles;
    QStringList m_testReadFiles;
    std::int64_t m_currentCycleCount = 0;
    std::int64_t m_totalCycles = 0;
    std::uint64_t m_bytesProcessedInCurrentPhase = 0;
    std::uint64_t m_totalBytesTargetPerPhase = 0;

    QTimer* m_globalProgressTimer = nullptr;
    QTimer* m_globalUiUpdateTimer = nullptr;
};
