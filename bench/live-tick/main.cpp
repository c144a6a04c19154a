// The engine's live tick must cost the same at the start of a long run and after
// 36 000 samples: every report hands out the whole history as a shared snapshot,
// never as a copy.
//
//   build/bin/bench-live-tick [samples=36000]
//
// Runs a real engine whose I/O is held up (so the phase lasts), samples every 1 ms,
// and measures the main thread's CPU time per tick in buckets of samples. Prints one
// line per bucket: the sample range and the mean CPU microseconds per tick.
#include "engine/PerformanceTestManager.h"
#include "platform/DirectIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::size_t target = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 36000;
    const std::size_t bucket = target / 6;
    QTemporaryDir folder;
    DirectIO::testHooks().ioDelayMicroseconds = 3600LL * 1000000;  // the writes never finish on their own

    PerformanceTestManager engine;
    engine.samplingRate = 0.001;
    engine.fileOperationsTimeout = 0.1;
    RunRequest request;
    request.location = folder.path();
    request.share.mountPath = folder.path();
    request.chunkSize = ThroughputTestOptions::size64KB;
    request.queueDepth = 1;
    request.bytesPerCycle = BytesPerCycleOptions::custom;
    request.customBytes = 65536;
    request.disableCache = false;

    std::vector<double> cpuPerBucket;
    double bucketStart = threadCpuMicros();
    std::size_t lastSeen = 0;
    double checksum = 0;
    QObject::connect(&engine, &PerformanceTestManager::runCompleted, &app, [] { QCoreApplication::quit(); });
    QObject::connect(&engine, &PerformanceTestManager::progressed, &app, [&](const RunProgress& progress) {
        const StreamSamples& samples = progress.samples;
        // What a consumer does per tick: look at what is new.
        for (std::size_t i = lastSeen; i < samples.size(); ++i) checksum += samples[i].throughput;
        lastSeen = samples.size();
        if (samples.size() % bucket == 0) {
            const double now = threadCpuMicros();
            cpuPerBucket.push_back((now - bucketStart) / static_cast<double>(bucket));
            bucketStart = now;
        }
        if (samples.size() >= target) engine.stopRun(PerformanceTestManager::StopReason::manual);
    });
    if (engine.runStreamingTest(request)) return 1;
    app.exec();
    std::printf("samples per bucket %zu, main-thread CPU per tick (includes the event loop):\n", bucket);
    for (std::size_t i = 0; i < cpuPerBucket.size(); ++i)
        std::printf("  samples %6zu-%6zu: %7.2f us/tick\n", i * bucket, (i + 1) * bucket, cpuPerBucket[i]);
    std::printf("(checksum %g)\n", checksum);
    // The stuck writer threads are abandoned on purpose; leave without waiting for them.
    std::fflush(stdout);
    std::_Exit(0);
}
