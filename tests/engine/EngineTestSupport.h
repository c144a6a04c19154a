/*
 * Gives the engine tests what they need to start a run, wait for it on the Qt event loop and look
 * at what it left behind. start() hooks a RunRecorder to the engine before it requests the run,
 * then hands the recorder the refusal if the request returned one; waitForResult() spins the loop
 * through waitUntil() until a result is in. The log file and the I/O hooks are shared by the whole
 * process, so startWithDebugLog() empties the one and a HookReset puts back the others.
 */
#pragma once

#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "engine/PerformanceTestManager.h"
#include "engine/ResultAssembly.h"
#include "platform/DirectIO.h"
#include "platform/FileSystem.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

// Spins the event loop until the condition holds or the time runs out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    // The condition comes before the clock on each turn, so a condition that already holds returns
    // without spinning the loop, and it gets one more look after the last sleep.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// A log that is not there reads as empty text, so a search right after clearLog() finds nothing
// instead of failing.
inline QString logText() {
    QFile file(LogManager::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Forgets the log so each test reads only its own lines.
inline void clearLog() { QFile::remove(LogManager::shared().logFilePath()); }

// Fresh settings with debug lines on, and an empty log.
inline void startWithDebugLog() {
    TestEnvironment::resetSettings();
    AppSettings::setValue(QStringLiteral("debugLogging"), true);
    clearLog();
}

inline RunRequest::Share localShare(const QString& folder) { return {folder, QStringLiteral("Local"), std::nullopt}; }

// QDir::System keeps the links that lead to no regular file, such as pipes and sockets, which
// QDir::Files alone would leave out.
inline int openDescriptorCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size()); }

// Resets the I/O seams after every test.
struct HookReset {
    ~HookReset() {
        auto& hooks = DirectIO::testHooks();
        hooks.refuseDirect = false;
        hooks.refuseInPlaceWrite = false;
        hooks.ioDelayMicroseconds = 0;
        hooks.failWritesWithErrno = 0;
        hooks.failRandomWithErrno = 0;
        hooks.syncDelayMicroseconds = 0;
        hooks.closeDelayMicroseconds = 0;
        hooks.failSyncWithErrno = 0;
        hooks.lockDelayMicroseconds = 0;
        FileSystem::testHooks().createDelayMicroseconds = 0;
        FileSystem::testHooks().removeDelayMicroseconds = 0;
    }
};

// One run's outcome as the caller sees it: the engine's reports and its result from
// the moment the run is requested until that result is in.
struct RunRecorder {
    std::optional<PerformanceTestResult> result;
    int completions = 0;
    int reports = 0;
    std::size_t lastSampleCount = 0;
    std::size_t lastMarkerCount = 0;
    QStringList statuses;

    // Call before requesting the run: a refused request ends at once.
    void observe(PerformanceTestManager& engine) {
        // Replacing the context destroys the old one, and Qt drops the connections bound to it.
        // The same happens when the recorder goes, so no slot runs on a dead recorder.
        m_context = std::make_unique<QObject>();
        m_progress = QObject::connect(&engine, &PerformanceTestManager::progressed, m_context.get(),
                                      [this](const RunProgress& progress) {
                                          ++reports;
                                          statuses.append(progress.status);
                                          lastSampleCount = progress.samples.size();
                                          lastMarkerCount = progress.markers.size();
                                      });
        m_completion = QObject::connect(&engine, &PerformanceTestManager::runCompleted, m_context.get(),
                                        [this](const PerformanceTestResult& r) { record(r); });
    }
    // The engine's answer to the request: a busy refusal ends this run here.
    void requested(const std::optional<PerformanceTestResult>& busy) {
        if (busy) record(*busy);
    }
    bool waitForResult(int timeoutMs = 20000) {
        return waitUntil([this] { return result.has_value(); }, timeoutMs);
    }

private:
    // Disconnects before it stores. A recorder whose request was refused as busy therefore does
    // not take the result of the run that is still going on in the same engine.
    void record(const PerformanceTestResult& r) {
        QObject::disconnect(m_progress);
        QObject::disconnect(m_completion);
        ++completions;
        result = r;
    }

    std::unique_ptr<QObject> m_context;
    QMetaObject::Connection m_progress;
    QMetaObject::Connection m_completion;
};

// The defaults make a small run: 4 files of one 64 KB chunk each, 4 * 65536 = 262144 bytes,
// written and read once.
struct RunOptions {
    ThroughputTestOptions chunk = ThroughputTestOptions::size64KB;
    std::int64_t queueDepth = 4;
    BytesPerCycleOptions bytes = BytesPerCycleOptions::custom;
    // Counts only while `bytes` is custom; a preset size ignores it.
    std::uint64_t customBytes = 4 * 65536;
    std::int64_t cycles = 1;
    bool disableCache = true;
    bool write = true;
    bool read = true;
};

inline RunRequest request(const RunRequest::Share& share, const QString& location, const RunOptions& o = {}) {
    RunRequest r;
    r.location = location;
    r.share = share;
    r.chunkSize = o.chunk;
    r.queueDepth = o.queueDepth;
    r.bytesPerCycle = o.bytes;
    r.customBytes = o.customBytes;
    r.totalCycles = o.cycles;
    r.disableCache = o.disableCache;
    r.writePhaseEnabled = o.write;
    r.readPhaseEnabled = o.read;
    return r;
}

inline void start(PerformanceTestManager& engine, const RunRequest::Share& share, const QString& location,
                  RunRecorder& recorder, const RunOptions& o = {}) {
    recorder.observe(engine);
    recorder.requested(engine.runStreamingTest(request(share, location, o)));
}

// Also empty when the location itself does not exist, so waiting for an empty list ends for a
// removed location too.
inline QStringList testFolders(const QString& location) {
    return QDir(location).entryList({QStringLiteral("Vellumtide_Test_Data_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}
