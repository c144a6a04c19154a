// Costs of the test view model's live path and of result files.
//
//   build/bin/testrun_bench
//
// 1. One live tick (a progress report with every sample so far, the chart refresh,
//    the graph's scale and both gauge values) at 100 and at 36 000 samples: a tick
//    late in an hour-long run must cost no more than twice an early one.
// 2. Saving and opening the result file of a one-hour run (36 000 samples).

#include "testrun/PerformanceTestViewModel.h"

#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

class NullEngine final : public TestEngine {
public:
    std::optional<PerformanceTestResult> runStreamingTest(const RunRequest&) override { return std::nullopt; }
    bool stopRun(StopReason, const QString&) override { return false; }
    bool isRunning() const override { return false; }
    void setSamplingRate(double) override {}
    StreamSamples streamResults() const override { return {}; }
};

std::unique_ptr<PerformanceTestViewModel> makeModel() {
    PerformanceTestViewModel::Dependencies deps;
    deps.engine = std::make_shared<NullEngine>();
    deps.makeMonitor = [](auto, auto) { return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(); };
    deps.startVolumeMonitor = [] {};
    deps.isNetworkVolume = [](const QString&) { return false; };
    deps.hostName = [] { return QStringLiteral("bench"); };
    return std::make_unique<PerformanceTestViewModel>(deps);
}

StreamSample sampleAt(std::size_t i) {
    const auto phase = static_cast<std::int64_t>(i / 3000 + 1);  // five-minute phases at 10 samples a second
    const bool zero = i % 3000 < 5;                            // each phase opens slowly
    return {fromSecondsSince1970(1741010700.0 + 0.1 * static_cast<double>(i)), phase % 2 ? "write" : "read",
            zero ? 0.0 : 600.0 + static_cast<double>(i % 97), 0.1 * static_cast<double>(i), phase};
}

// Median microseconds of one tick while the run grows from `from` to `from + ticks` samples.
double tickCost(std::size_t from, std::size_t ticks) {
    auto model = makeModel();
    AppendOnlyLog<StreamSample> samples;
    AppendOnlyLog<TimelineMarker> markers;
    for (std::size_t i = 0; i < from; ++i) samples.append(sampleAt(i));
    model->runs().handleEngineProgress("warm-up", 0.5, samples.snapshot(), markers.snapshot(), "write", 1);
    std::vector<double> costs;
    double sink = 0;
    for (std::size_t t = 0; t < ticks; ++t) {
        samples.append(sampleAt(from + t));
        QElapsedTimer timer;
        timer.start();
        model->runs().handleEngineProgress("Writing", 0.5, samples.snapshot(), markers.snapshot(), "write", 1);
        sink += model->graphMaxThroughput();
        sink += model->graphState().smoothedChart().latestThroughput("write");
        sink += model->graphState().smoothedChart().latestThroughput("read");
        costs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(costs.begin(), costs.end());
    if (sink < 0) std::puts("");
    return costs[costs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());

    const double early = tickCost(100, 200);
    const double late = tickCost(36000, 200);
    std::printf("live tick, median of 200: %.1f us at 100 samples, %.1f us at 36000 samples (ratio %.2f, goal <= 2)\n",
                early, late, late / early);

    auto model = makeModel();
    AppendOnlyLog<StreamSample> samples;
    for (std::size_t i = 0; i < 36000; ++i) samples.append(sampleAt(i));
    model->runs().handleEngineProgress("done", 1.0, samples.snapshot(), {}, "read", 1);
    PerformanceTestResult result;
    result.timestamp = wallNow();
    result.success = true;
    result.metrics = {{"writeSpeed", 640}, {"readSpeed", 812.5}};
    model->runs().handleEngineCompletion(result);

    QElapsedTimer timer;
    timer.start();
    const auto record = model->files().makeSavedTestResult();
    const auto bytes = encodeResultFile(*record);
    const QString path = home.path() + "/hour.json";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(*bytes);
    file.close();
    const double saveMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    const OpenedResultFile opened = openResultFile(path);
    const double openMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("one-hour result file (%lld bytes, %zu samples): save %.0f ms, open %.0f ms (goal < 1000 each)%s\n",
                static_cast<long long>(bytes->size()), opened.record ? opened.record->streamResults.size() : 0,
                saveMs, openMs, opened.record ? "" : " OPEN FAILED");
    return 0;
}
