// vellumtide-bench: runs the benchmark engine once, through the same API the
// application uses, on a folder and without a window.
//
//   vellumtide-bench --location DIR [--chunk 1MB] [--queue-depth 4]
//                    [--bytes-per-cycle 1GB] [--cycles 1] [--write-only|--read-only]
//                    [--cache-bypass on|off] [--sampling 0.1]
//
// Sizes are the option labels ("64K" ... "64MB", "512MB" ... "16GB") or plain byte
// counts; a bytes-per-cycle count that is no option's size runs as a custom size.
//
// Output on stdout: one JSON object, the run's result as saved result files hold it
// ("testType", "timestamp", "metrics" with "writeSpeed"/"readSpeed" in MB/s of
// 1048576 bytes, "details", "success", "errorMessage", "isAutoStop",
// "cycleResults"), plus "liveSamples" and "timelineMarkers": the number of live
// samples and timeline markers the run produced. Exit status 0 when the run
// succeeded, 1 when it failed, 2 for bad arguments. SIGINT, SIGTERM and SIGHUP stop the
// run as the window's Stop does (its result is printed, its files removed); a second
// one ends the program at once. It exits once the run's folder is deleted; a deletion
// that removes nothing for 30 s (a share that stopped answering) is left to itself,
// with a line on stderr naming the folder.
#include "core/Format.h"
#include "engine/PerformanceTestManager.h"
#include "engine/TestFolder.h"
#include "platform/QuitSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

int usage(const QString& problem) {
    std::fprintf(stderr, "vellumtide-bench: %s\n", problem.toUtf8().constData());
    std::fprintf(stderr,
                 "usage: vellumtide-bench --location DIR [--chunk 1MB] [--queue-depth 4] [--bytes-per-cycle 1GB]\n"
                 "                        [--cycles 1] [--write-only|--read-only] [--cache-bypass on|off]\n"
                 "                        [--sampling 0.1]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const auto option = [&parser](const char* name, bool takesValue = true) {
        QCommandLineOption added(QString::fromLatin1(name), QString(), takesValue ? QStringLiteral("value") : QString());
        parser.addOption(added);
        return added;
    };
    const QCommandLineOption locationOption = option("location");
    const QCommandLineOption chunkOption = option("chunk");
    const QCommandLineOption queueDepthOption = option("queue-depth");
    const QCommandLineOption bytesPerCycleOption = option("bytes-per-cycle");
    const QCommandLineOption cyclesOption = option("cycles");
    const QCommandLineOption cacheBypassOption = option("cache-bypass");
    const QCommandLineOption samplingOption = option("sampling");
    option("write-only", false);
    option("read-only", false);
    if (!parser.parse(app.arguments())) return usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unknown option ") + parser.positionalArguments().front());

    const QString location = parser.value(locationOption);
    ThroughputTestOptions chunk = ThroughputTestOptions::size1MB;
    std::int64_t queueDepth = 4;
    BytesPerCycleOptions bytesOption = BytesPerCycleOptions::size1GB;
    std::uint64_t customBytes = 0;
    std::int64_t cycles = 1;
    bool write = true;
    bool read = true;
    bool bypass = true;
    double sampling = 0.1;

    // The last of --write-only and --read-only counts.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("write-only") || name == QLatin1String("read-only")) {
            write = name == QLatin1String("write-only");
            read = !write;
        }
    }
    const auto bad = [&](const QCommandLineOption& which) {
        return usage(QStringLiteral("bad value for --") + which.names().front() + QStringLiteral(": ") +
                     parser.value(which));
    };
    bool ok = true;
    if (parser.isSet(chunkOption)) {
        const auto size = Format::parseByteSize(parser.value(chunkOption));
        const auto chosen = size ? fromRawValue<ThroughputTestOptions>(*size) : std::nullopt;
        if (!chosen) return usage(QStringLiteral("--chunk must be one of 64K ... 64MB, got ") + parser.value(chunkOption));
        chunk = *chosen;
    }
    if (parser.isSet(queueDepthOption)) {
        queueDepth = parser.value(queueDepthOption).toLongLong(&ok);
        if (!ok) return bad(queueDepthOption);
    }
    if (parser.isSet(bytesPerCycleOption)) {
        const auto size = Format::parseByteSize(parser.value(bytesPerCycleOption));
        if (!size) return usage(QStringLiteral("--bytes-per-cycle must be a size, got ") + parser.value(bytesPerCycleOption));
        const auto preset = fromRawValue<BytesPerCycleOptions>(*size);
        bytesOption = preset.value_or(BytesPerCycleOptions::custom);
        customBytes = preset ? 0 : *size;
    }
    if (parser.isSet(cyclesOption)) {
        cycles = parser.value(cyclesOption).toLongLong(&ok);
        if (!ok) return bad(cyclesOption);
    }
    if (parser.isSet(cacheBypassOption)) {
        const QString v = parser.value(cacheBypassOption);
        if (v != QLatin1String("on") && v != QLatin1String("off"))
            return usage(QStringLiteral("--cache-bypass takes on or off"));
        bypass = v == QLatin1String("on");
    }
    if (parser.isSet(samplingOption)) {
        sampling = parser.value(samplingOption).toDouble(&ok);
        if (!ok || !(sampling > 0)) return bad(samplingOption);
    }
    if (location.isEmpty()) return usage(QStringLiteral("--location is required"));

    RunRequest request;
    request.location = location;
    request.share.mountPath = location;
    request.chunkSize = chunk;
    request.queueDepth = queueDepth;
    request.bytesPerCycle = bytesOption;
    request.customBytes = customBytes;
    request.totalCycles = cycles;
    request.writePhaseEnabled = write;
    request.readPhaseEnabled = read;
    request.disableCache = bypass;

    PerformanceTestManager engine;
    engine.samplingRate = sampling;
    std::size_t samples = 0;
    std::size_t markers = 0;
    int status = 1;
    bool finished = false;
    QObject::connect(&engine, &PerformanceTestManager::progressed, &app, [&](const RunProgress& progress) {
        samples = progress.samples.size();
        markers = progress.markers.size();
    });
    const auto report = [&](const PerformanceTestResult& result) {
        samples = std::max(samples, engine.streamResults().size());
        markers = std::max(markers, engine.timelineMarkers().size());
        Json out = toJson(result);
        out["liveSamples"] = samples;
        out["timelineMarkers"] = markers;
        std::cout << out.dump(2) << std::endl;
        status = result.success ? 0 : 1;
        finished = true;
    };
    QObject::connect(&engine, &PerformanceTestManager::runCompleted, &app, report);
    // Ctrl+C, the terminal closing or a kill stop the run as the window's Stop does: its
    // files are removed and the result so far is printed. Asked again, it goes at once.
    bool stopping = false;
    deliverQuitSignals(&app, [&] {
        if (finished || stopping) {
            std::fflush(stdout);
            std::_Exit(finished ? status : 1);
        }
        stopping = true;
        engine.stopRun(PerformanceTestManager::StopReason::manual);
    });
    if (const auto busy = engine.runStreamingTest(request)) report(*busy);
    // Leave once the test folder's deletion (in the background) has ended. Deleting a
    // large run on a slow share takes as long as it takes; only a deletion that has
    // stopped getting anywhere (a share that no longer answers) is left behind.
    const std::optional<QString> folder = engine.currentTestDirectoryPath();
    std::optional<TestFolder::DeletionWatch> deletion;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!finished) return;
        if (!folder) return QCoreApplication::quit();
        if (!deletion) deletion.emplace(*folder);
        switch (deletion->check()) {
        case TestFolder::DeletionWatch::State::underway:
            return;
        case TestFolder::DeletionWatch::State::stalled:
            std::fprintf(stderr, "vellumtide-bench: %s\n", deletion->stalledNotice().toUtf8().constData());
            [[fallthrough]];
        case TestFolder::DeletionWatch::State::ended:
            QCoreApplication::quit();
        }
    });
    poll.start(20);
    if (!finished || folder) app.exec();
    // Work that may still hang on the storage (a stuck close) is not waited for.
    std::fflush(stdout);
    std::cout.flush();
    std::_Exit(status);
}
