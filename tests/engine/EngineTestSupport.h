#pragma once

#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "engine/PerformanceTestManager.h"
#include "platform/DirectIO.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>
#include <optional>

// Spins the event loop until the condition holds or the time runs out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline QString logText() {
    QFile file(LogManager::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Forgets the log so each test reads only its own lines.
inline void clearLog() { QFile::remove(LogManager::shared().logFilePath()); }

inline NetworkShare localShare(const QString& folder) {
    NetworkShare share;
    share.hostname = QStringLiteral("local");
    share.shareName = QStringLiteral("Local");
    share.mountPath = folder;
    return share;
}

inline int openDescriptorCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size()); }

// Resets the I/O seams after every test.
struct HookReset {
    ~HookReset() {
        auto& hooks = DirectIO::testHooks();
        hooks.refuseDirect = false;
        hooks.ioDelayMicroseconds = 0;
        hooks.failWritesWithErrno = 0;
        hooks.failRandomWithErrno = 0;
        hooks.syncDelayMicroseconds = 0;
        hooks.closeDelayMicroseconds = 0;
    }
};

// One run's outcome as the caller sees it.
struct RunRecorder {
    std::optional<PerformanceTestResult> result;
    int completions = 0;
    int reports = 0;
    std::size_t lastSampleCount = 0;
    std::size_t lastMarkerCount = 0;
    QStringList statuses;

    PerformanceTestManager::ProgressCallback progress() {
        return [this](const QString& status, double, const StreamSamples& samples, const TimelineMarkers& markers,
                      const QString&, std::int64_t, std::int64_t) {
            ++reports;
            statuses.append(status);
            lastSampleCount = samples.size();
            lastMarkerCount = markers.size();
        };
    }
    PerformanceTestManager::CompletionCallback completion() {
        return [this](const PerformanceTestResult& r) {
            ++completions;
            result = r;
        };
    }
    bool waitForResult(int timeoutMs = 20000) {
        return waitUntil([this] { return result.has_value(); }, timeoutMs);
    }
};

struct RunOptions {
    ThroughputTestOptions chunk = ThroughputTestOptions::size64KB;
    std::int64_t queueDepth = 4;
    BytesPerCycleOptions bytes = BytesPerCycleOptions::custom;
    std::uint64_t customBytes = 4 * 65536;
    std::int64_t cycles = 1;
    bool disableCache = true;
    bool write = true;
    bool read = true;
};

inline void start(PerformanceTestManager& engine, const NetworkShare& share, const QString& location,
                  RunRecorder& recorder, const RunOptions& o = {}) {
    engine.runStreamingTest(share, o.chunk, o.queueDepth, o.bytes, o.customBytes, o.cycles, o.disableCache, location,
                            o.write, o.read, recorder.progress(), recorder.completion());
}

inline QStringList testFolders(const QString& location) {
    return QDir(location).entryList({QStringLiteral("Vellumtide_Test_Data_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}
