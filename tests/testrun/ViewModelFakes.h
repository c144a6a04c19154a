#pragma once

// Hand-driven time, a scripted engine, a scripted multi-client layer, a scripted machine,
// quiet dependencies and listed mounts for the test view model's tests.

#include "storage/ShareManager.h"
#include "storage/SystemProbe.h"
#include "testrun/PerformanceTestViewModel.h"
#include "testrun/TestEngine.h"
#include "testrun/TestRunPorts.h"
#include "testrun/TestRunScheduler.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <map>

class ManualScheduler final : public TestRunScheduler {
public:
    WallTime wallNow() override { return m_wall; }
    std::chrono::steady_clock::time_point steadyNow() override { return m_steady; }

    std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) override {
        auto timer = std::make_unique<ManualTimer>(this);
        m_timers.push_back({timer.get(), seconds, now() + seconds, std::move(tick)});
        return timer;
    }
    void after(double seconds, QObject* context, std::function<void()> step) override {
        m_steps.push_back({now() + seconds, QPointer<QObject>(context), std::move(step)});
    }

    double now() const { return m_now; }
    std::size_t timerCount() const { return m_timers.size(); }
    std::size_t pendingSteps() const { return m_steps.size(); }

    // Moves both clocks forward, firing every timer and delayed step that falls due, in
    // time order; queued main-thread work runs after each.
    void advance(double seconds) {
        const double end = now() + seconds;
        while (true) {
            double next = end;
            for (const auto& t : m_timers) next = std::min(next, t.due);
            for (const auto& s : m_steps) next = std::min(next, s.due);
            setNow(next);
            bool fired = false;
            for (std::size_t i = 0; i < m_steps.size(); ++i) {
                if (m_steps[i].due > next) continue;
                Step step = std::move(m_steps[i]);
                m_steps.erase(m_steps.begin() + static_cast<long>(i));
                if (step.context) step.run();
                fired = true;
                break;
            }
            if (!fired) {
                for (auto& t : m_timers) {
                    if (t.due > next) continue;
                    t.due += t.interval;
                    auto tick = t.tick;  // the tick may stop its own timer
                    tick();
                    fired = true;
                    break;
                }
            }
            QCoreApplication::processEvents();
            if (!fired && next >= end) break;
        }
    }

private:
    struct Entry {
        void* owner;
        double interval;
        double due;
        std::function<void()> tick;
    };
    struct Step {
        double due;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    class ManualTimer final : public Timer {
    public:
        explicit ManualTimer(ManualScheduler* scheduler) : m_scheduler(scheduler) {}
        ~ManualTimer() override {
            auto& timers = m_scheduler->m_timers;
            timers.erase(std::remove_if(timers.begin(), timers.end(), [this](const Entry& e) { return e.owner == this; }),
                         timers.end());
        }

    private:
        ManualScheduler* m_scheduler;
    };
    void setNow(double seconds) {
        const double delta = seconds - m_now;
        m_now = seconds;
        m_steady = std::chrono::steady_clock::time_point(
            std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(m_now)));
        m_wall = fromSecondsSince1970(secondsSince1970(m_wall) + delta);
    }

    double m_now = 0;
    std::chrono::steady_clock::time_point m_steady{};
    WallTime m_wall = fromSecondsSince1970(1741010700.0);
    std::vector<Entry> m_timers;
    std::vector<Step> m_steps;
};

// An engine whose run is driven by the test.
class FakeEngine final : public TestEngine {
public:
    std::optional<PerformanceTestResult> runStreamingTest(const RunRequest& request) override {
        ++runs;
        lastLocation = request.location;
        lastRequest = request;
        if (running) return makeFailedResult("A test is already running");
        if (refusal) {
            // As the engine refuses a request it cannot run: at once, through its completion.
            emit runCompleted(makeFailedResult(refusal->toStdString()));
            return std::nullopt;
        }
        running = true;
        return std::nullopt;
    }
    bool stopRun(StopReason reason, const QString& interfaceInfo) override {
        stops.push_back({reason, interfaceInfo});
        if (!running || ending) return false;
        PerformanceTestResult result;
        result.timestamp = wallNow();
        result.success = true;
        result.details["cycleCompletion"] =
            reason == StopReason::stalled ? "Stalled \u2014 no throughput for 60s" : "Manually stopped";
        result.metrics = {{"writeSpeed", 0}, {"readSpeed", 0}, {"totalWriteBytes", 1000}, {"totalReadBytes", 0}};
        finish(result);
        return true;
    }
    bool isRunning() const override { return running; }
    void setSamplingRate(double seconds) override { samplingRate = seconds; }
    StreamSamples streamResults() const override { return m_samples.snapshot(); }

    // One live tick with a new sample of `throughput`.
    void tick(const QString& operation, double throughput, double fraction, std::int64_t cycle = 1) {
        m_samples.append({wallNow(), operation, throughput, 0.1 * static_cast<double>(m_samples.size()), cycle});
        if (running)
            emit progressed({QStringLiteral("status"), fraction, m_samples.snapshot(), m_markers.snapshot(), operation,
                             cycle, cycle});
    }
    // A marker on the run's timeline, shown with the next tick.
    void mark(const QString& message) { m_markers.append({QUuid::createUuid(), wallNow(), message, QStringLiteral("write")}); }
    void finish(const PerformanceTestResult& result) {
        if (!running) return;
        running = false;
        ending = false;
        emit runCompleted(result);
    }

    int runs = 0;
    bool running = false;
    // The run ends on its own and its result is still on its way (the engine waits for
    // the run's last file work): it is running, but has nothing left to stop.
    bool ending = false;
    // The next requests are refused with this text.
    std::optional<QString> refusal;
    double samplingRate = 0;
    QString lastLocation;
    RunRequest lastRequest;
    std::vector<std::pair<StopReason, QString>> stops;

private:
    AppendOnlyLog<StreamSample> m_samples;
    AppendOnlyLog<TimelineMarker> m_markers;
};

class FakeMultiClient final : public MultiClientPort {
public:
    Role role() const override { return currentRole; }
    std::size_t connectedClientCount() const override { return clients; }
    void broadcastTestLocation(const QString& path) override { broadcasts << path; }
    void stopAll() override { ++stopAllCalls; }
    bool isCoordinationComplete() const override { return complete; }
    bool startConfiguresAfresh() const override { return complete || stopped; }
    std::vector<TestRunRules::ReadinessRow> participants() const override { return rows; }
    CoordinationMode mode() const override { return coordinationMode; }
    void configure(const ConfigurePayload& payload) override {
        configured.push_back(payload);
        stopped = false;
    }
    void testLocationChanged(const QString& path) override { locationChanges << path; }
    bool isMultiClientMode() const override { return multiClientMode; }
    void setMultiClientMode(bool on) override { multiClientMode = on; }
    void reset() override {
        ++resets;
        multiClientMode = false;
        results.clear();
        streams.clear();
    }
    void requestCoordinatedStart(const ConfigurePayload& payload, std::shared_ptr<TestEngine> engine, ControllerRun run,
                                 std::function<void()> onActuallyStarting) override {
        requested.push_back(payload);
        stopped = false;
        secondEngine = std::move(engine);
        controllerRun = std::move(run);
        actuallyStarting = std::move(onActuallyStarting);
    }
    // What the coordinator does once every client is ready.
    void startControllerRun() {
        if (actuallyStarting) actuallyStarting();
        (void)secondEngine->runStreamingTest(controllerRun);
    }
    bool stopCoordinatedTest(TestEngine::StopReason reason, const QString& info) override {
        ++coordinatedStops;
        stopped = true;
        return secondEngine && secondEngine->stopRun(reason, info);
    }
    void takeRole(Role role) {
        currentRole = role;
        emit roleChanged();
    }
    void setClients(std::size_t count) {
        clients = count;
        emit clientsChanged();
    }
    void fireCoordinationComplete() {
        complete = true;
        emit coordinationComplete();
    }
    std::map<QUuid, FinalResultPayload> aggregatedResults() const override { return results; }
    std::map<QString, std::vector<StreamResultEntry>> clientStreamResults() const override { return streams; }
    bool holdsClientResults() const override { return !results.empty() || !streams.empty(); }
    std::map<QString, double> clientTimeOffsets() const override { return offsets; }
    void resetClientAfterDisconnect() override {
        ++clientResets;
        if (onClientReset) onClientReset();
    }
    // Answers at once, as a grant on a folder that answers at once would, unless the
    // answers are held (a slow share), to be given by heldGrantAnswer().
    void findGrantedLocation(const QString& path, QObject*,
                             std::function<void(const std::optional<GrantedFolders::Location>&)> done) override {
        std::optional<GrantedFolders::Location> found;
        if (!granted.isEmpty() && path.startsWith(granted)) found = GrantedFolders::Location{resolvedTo.value_or(path), granted};
        if (holdGrantAnswers) heldGrantAnswer = [done = std::move(done), found] { done(found); };
        else done(found);
    }

    Role currentRole = Role::idle;
    std::size_t clients = 0;
    bool complete = false;
    // The coordinator went idle through a stop; a configuration or start ends that.
    bool stopped = false;
    bool multiClientMode = false;
    CoordinationMode coordinationMode = CoordinationMode::sync;
    std::vector<TestRunRules::ReadinessRow> rows;
    QStringList broadcasts, locationChanges;
    std::vector<ConfigurePayload> configured, requested;
    std::shared_ptr<TestEngine> secondEngine;
    ControllerRun controllerRun;
    std::function<void()> actuallyStarting;
    int resets = 0, coordinatedStops = 0, stopAllCalls = 0, clientResets = 0;
    // What the real client does when reset: it stops the run it was given.
    std::function<void()> onClientReset;
    std::map<QUuid, FinalResultPayload> results;
    std::map<QString, std::vector<StreamResultEntry>> streams;
    std::map<QString, double> offsets;
    QString granted;
    bool holdGrantAnswers = false;
    std::function<void()> heldGrantAnswer;
    // Where a granted path leads, when not to itself.
    std::optional<QString> resolvedTo;
};

class FakeDialogs final : public ResultFileDialogs, public AlertPresenter {
public:
    std::optional<QString> chooseSaveFile(const QString& proposedName) override {
        proposed = proposedName;
        return savePath;
    }
    std::optional<QString> chooseOpenFile(const QString&) override { return openPath; }
    void showWarning(const QString& message, const QString& informative) override {
        alertsShown.push_back({message, informative});
    }
    std::optional<QString> savePath, openPath;
    QString proposed;
    std::vector<std::pair<QString, QString>> alertsShown;
};

// A model's dependencies with nothing of the running system behind them: no traffic
// monitor, no volume monitor, and every location a local folder. Tests add what they script.
inline PerformanceTestViewModel::Dependencies quietDependencies() {
    PerformanceTestViewModel::Dependencies deps;
    deps.makeMonitor = [](auto, auto) { return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(); };
    deps.startVolumeMonitor = [] {};
    deps.isNetworkVolume = [](const QString&) { return false; };
    return deps;
}

// A machine whose mounts, ports and routes the test sets; every interface has the same
// MTU and link speed.
class ScriptedProbe final : public SystemProbe {
public:
    std::vector<MountedVolume> mountedVolumes() override { return mounts; }
    std::optional<std::vector<HardwarePort>> hardwarePorts() override { return ports; }
    std::optional<ParsedInterfaceInfo> interfaceDetails(const QString&) override {
        return ParsedInterfaceInfo{false, mtu, std::nullopt, std::nullopt, std::nullopt};
    }
    std::optional<InterfaceSpeedInfo> linkSpeed(const QString&, const QString&) override { return speed; }
    std::optional<QString> routeInterface(const QString&) override { return route; }
    std::optional<QString> defaultRouteInterface() override { return defaultRoute; }

    std::vector<MountedVolume> mounts;
    std::vector<HardwarePort> ports{{"eth0", "Ethernet", true}};
    std::int64_t mtu = 1500;
    InterfaceSpeedInfo speed{"1 Gbps", "1000", 1000, "Ethernet", false};
    QString route = QStringLiteral("eth0");
    std::optional<QString> defaultRoute = QStringLiteral("eth0");
};

// Quiet dependencies on a scripted machine: the test's probe behind the shares, its clock
// and engine, and its answer to whether a folder lies on a network volume.
inline PerformanceTestViewModel::Dependencies scriptedDependencies(std::shared_ptr<SystemProbe> probe,
                                                                   std::shared_ptr<ManualScheduler> clock,
                                                                   std::shared_ptr<FakeEngine> engine,
                                                                   std::function<bool(const QString&)> isNetworkVolume) {
    PerformanceTestViewModel::Dependencies deps = quietDependencies();
    deps.scheduler = std::move(clock);
    deps.engine = std::move(engine);
    deps.followLocalLinks = [probe](const QString& path) { return NetworkShare::withLocalLinksFollowed(path, *probe); };
    deps.shareManager = std::make_shared<ShareManager>(std::move(probe));
    deps.isNetworkVolume = std::move(isNetworkVolume);
    return deps;
}

// A mounted network share as the system lists it, routed through 198.18.0.2.
inline MountedVolume networkMount(const QString& device, const QString& mountPoint, const QString& type, const QUrl& url) {
    MountedVolume volume;
    volume.device = device;
    volume.mountPoint = mountPoint;
    volume.filesystemType = type;
    volume.isLocal = false;
    volume.remountURL = url;
    volume.routeAddress = QStringLiteral("198.18.0.2");
    return volume;
}
