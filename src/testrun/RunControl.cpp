#include "testrun/RunControl.h"

#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "testrun/LocationSelection.h"
#include "testrun/PerformanceTestViewModel.h"
#include "testrun/TestRunRequest.h"
#include "testrun/TestRunRules.h"
#include "testrun/ViewModelContext.h"

#include <QPointer>

#include <cmath>

namespace {

// A byte total of a result: its metric when the engine recorded one, else its detail text.
std::optional<std::uint64_t> resultTotal(const PerformanceTestResult& result, const std::string& key) {
    if (const auto it = result.metrics.find(key); it != result.metrics.end() && std::isfinite(it->second) && it->second >= 0)
        return static_cast<std::uint64_t>(it->second);
    if (const auto it = result.details.find(key); it != result.details.end()) {
        bool ok = false;
        const qulonglong value = QString::fromStdString(it->second).toULongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

}  // namespace

RunControl::RunControl(ViewModelContext& context) : m_ctx(context) {}

RunControl::~RunControl() {
    // Late engine reports must not reach a model that is going.
    QObject::disconnect(m_runProgressConnection);
    QObject::disconnect(m_runCompletionConnection);
    QObject::disconnect(m_coordinationComplete);
    QObject::disconnect(m_roleChange);
    QObject::disconnect(m_clientsChange);
    ++m_runGeneration;
}

void RunControl::clearReadinessAlertMessage() {
    m_readinessAlertMessage.reset();
    m_ctx.publish();
}

double RunControl::secondsSinceRunStart() const {
    return std::chrono::duration<double>(m_ctx.scheduler->steadyNow() - m_runStartSteady).count();
}

void RunControl::updateTotalTargetBytes() {
    const TestConfiguration& config = m_ctx.testConfig;
    m_ctx.progress->setTotalTargetBytes(TestRunRules::totalTargetBytes(
        config.resolvedBytesPerCycle(), config.totalCycles, config.writePhaseEnabled, config.readPhaseEnabled));
}

void RunControl::resetRunDisplay() {
    if (m_ctx.execution->isPostTestView()) m_ctx.network->setRestartMonitoringTrigger(true);
    m_ctx.execution->setIsPostTestView(false);
    // The graph follows the time again: a coordinated start shows the live traffic while
    // it waits for the clients, not the window of the run before.
    m_ctx.execution->setFinalReferenceTime(std::nullopt);
    m_ctx.results->setLatestResult(std::nullopt);
    // The clients' results of the last coordinated run belong to that run's report. Kept
    // into the next one, they would be counted again in its aggregate (a controller
    // that stopped the last run still takes the clients' late results), or shown and
    // saved as the swarm of a run that had none (a run in the client role).
    MultiClientPort* peers = m_ctx.multiClient();
    if (peers && (peers->isMultiClientMode() || peers->holdsClientResults())) peers->reset();
}

void RunControl::prepareRun() {
    m_ctx.graph->clearTimelineMarkers();
    m_ctx.progress->reset();
    m_ctx.execution->setTestRunTime(0);
    updateTotalTargetBytes();
    m_ctx.graph->clearSeries();
    m_ctx.engine->setSamplingRate(m_ctx.graph->samplingRate());
    // A client may be started again while the Stop of its last run still waits for that
    // run's end, which the new run number now drops: left stopping, the new run would
    // ignore the next Stop and its stall watchdog.
    m_ctx.execution->setIsStoppingTest(false);
    ++m_runGeneration;
    m_resultDelivered = false;
    m_stopRequested = false;
    m_isCoordinatedRun = false;
    m_engineTookRun = false;
    m_controllerEngine.reset();
}

void RunControl::startRunTimers() {
    m_ctx.startGraphUpdates(m_ctx.execution->isRunningTest());
    m_ctx.execution->runTimeTimer =
        m_ctx.scheduler->every(1.0, [state = m_ctx.execution] { state->incrementRunTime(); });
    startStallWatchdog();
    m_ctx.execution->setIsRunningTest(true);
    m_ctx.execution->setTestStartTime(m_ctx.scheduler->wallNow());
    m_runStartSteady = m_ctx.scheduler->steadyNow();
}

void RunControl::startTest() {
    if (m_ctx.execution->isRunningTest()) return;
    MultiClientPort* peers = m_ctx.multiClient();
    if (m_ctx.isCoordinatedController() && !peers->startConfiguresAfresh()) {
        if (auto message = TestRunRules::readinessAlertMessage(peers->participants())) {
            m_readinessAlertMessage = message;
            m_ctx.publish();
            return;
        }
    }
    resetRunDisplay();
    QObject::disconnect(m_coordinationComplete);
    m_ctx.coordinatedStartPending = false;
    prepareRun();
    if (m_ctx.isCoordinatedController()) {
        // The run's timers wait for the clients; the graph meanwhile shows the live
        // traffic, also after a finished run's view, which had stopped its refresh.
        m_ctx.startGraphUpdates(false);
    } else {
        startRunTimers();
    }
    runTest();
}

void RunControl::runTest(const std::optional<GrantedFolders::Location>& grant) {
    // Access to the chosen folder is recorded once the bookmark answers; the run does
    // not wait for that (a dead share would hold it up to the time-out).
    const QVariant bookmark = AppSettings::value(LocationSelection::controllerBookmarkKey);
    if (bookmark.isValid())
        BookmarkManager::shared().resolveBookmarkInBackground(bookmark.toByteArray(), 2.0, &m_ctx.model,
                                                              [](const std::optional<QString>& folder) {
                                                                  if (folder) BookmarkManager::shared().startAccessing(*folder);
                                                              });
    RunRequest request = makeRunRequest(m_ctx.testConfig, m_ctx.share, m_ctx.selectedLocation);
    if (grant) {
        request.grantedFolder = grant->folder;
        request.grantedFolderIdentity = grant->folderIdentity;
    }
    if (!m_ctx.isCoordinatedController()) {
        observeEngineRun(*m_ctx.engine);
        if (const auto busy = m_ctx.engine->runStreamingTest(request)) {
            // The engine still ends an earlier run: nothing of it is this run's.
            QObject::disconnect(m_runProgressConnection);
            QObject::disconnect(m_runCompletionConnection);
            handleEngineCompletion(*busy);
            return;
        }
        // A request the engine refused has had its completion already, inside the call.
        m_engineTookRun = !m_resultDelivered;
        return;
    }
    logInfo(QStringLiteral("PerformanceTestViewModel: Starting multi-client coordinated test"));
    m_isCoordinatedRun = true;
    MultiClientPort* peers = m_ctx.multiClient();
    const ConfigurePayload payload = makeConfigurePayload(m_ctx.testConfig, m_ctx.selectedLocation, peers->mode());
    std::shared_ptr<TestEngine> controllerEngine = m_ctx.deps.makeControllerEngine();
    observeEngineRun(*controllerEngine);
    m_controllerEngine = controllerEngine;
    const QPointer<PerformanceTestViewModel> model(&m_ctx.model);
    const std::uint64_t generation = m_runGeneration;
    // The coordinator starts the controller's own run once every client is ready.
    auto onActuallyStarting = [this, model, generation] {
        if (!model) return;
        postTo(model.data(), [this, generation] {
            if (generation != m_runGeneration) return;
            m_ctx.coordinatedStartPending = false;
            startRunTimers();
        });
    };
    m_ctx.coordinatedStartPending = true;
    // Only a controller's start can come: one that left the role waits for nothing. Nor
    // does one whose clients have all gone (a client lost before it was ready is dropped
    // without the others being looked at again): a client added later would otherwise
    // set off this start, long after it seemed to have come to nothing.
    QObject::disconnect(m_roleChange);
    QObject::disconnect(m_clientsChange);
    const auto giveUpWhenNoStartCanCome = [this, generation] {
        MultiClientPort* port = m_ctx.multiClient();
        if (generation != m_runGeneration || !m_ctx.isStartPending() || !port) return;
        if (port->role() != MultiClientPort::Role::controller)
            abandonPendingStart(QStringLiteral("no longer the controller"));
        else if (port->connectedClientCount() == 0)
            abandonPendingStart(QStringLiteral("no client left"));
    };
    m_roleChange = QObject::connect(peers, &MultiClientPort::roleChanged, &m_ctx.model, giveUpWhenNoStartCanCome);
    m_clientsChange = QObject::connect(peers, &MultiClientPort::clientsChanged, &m_ctx.model, giveUpWhenNoStartCanCome);
    peers->requestCoordinatedStart(payload, std::move(controllerEngine), request, std::move(onActuallyStarting));
    peers->setMultiClientMode(true);
    m_ctx.publish();
}

void RunControl::giveWayToUserChange(const QString& change) {
    if (m_ctx.isStartPending()) abandonPendingStart(change);
}

void RunControl::abandonPendingStart(const QString& reason) {
    logInfo(QStringLiteral("PerformanceTestViewModel: Coordinated start given up: ") + reason);
    // A client that turns ready later starts nothing: the coordinator forgets the
    // start, and anything of it that still reaches here finds a newer run number.
    ++m_runGeneration;
    QObject::disconnect(m_roleChange);
    QObject::disconnect(m_clientsChange);
    m_ctx.coordinatedStartPending = false;
    if (MultiClientPort* peers = m_ctx.multiClient()) peers->reset();
    m_ctx.model.location().runClosed();
    m_ctx.publish();
}

void RunControl::observeEngineRun(TestEngine& engine) {
    QObject::disconnect(m_runProgressConnection);
    QObject::disconnect(m_runCompletionConnection);
    const std::uint64_t generation = m_runGeneration;
    m_runProgressConnection =
        QObject::connect(&engine, &TestEngine::progressed, &m_ctx.model, [this, generation](const RunProgress& p) {
            if (generation == m_runGeneration)
                handleEngineProgress(p.status, p.fraction, p.samples, p.markers, p.operation, p.cycle);
        });
    m_runCompletionConnection = QObject::connect(
        &engine, &TestEngine::runCompleted, &m_ctx.model,
        [this, generation](const PerformanceTestResult& result) {
            if (generation == m_runGeneration) handleEngineCompletion(result);
        },
        Qt::SingleShotConnection);
}

void RunControl::handleEngineProgress(const QString& message, double fraction, const StreamSamples& samples,
                                      const TimelineMarkers& markers, const QString& operation, std::int64_t cycle) {
    if (!samples.empty() && samples.back().throughput > 0) m_lastProgressTime = m_ctx.scheduler->steadyNow();
    const std::uint64_t bytes = TestRunRules::processedBytes(m_ctx.testConfig.resolvedBytesPerCycle(), cycle, fraction);
    m_ctx.graph->setTimelineMarkers(markers);
    if (operation == QLatin1String("write")) {
        m_ctx.progress->setTotalWriteBytesProcessed(bytes);
        if (!samples.empty() && samples.back().operation == QLatin1String("write"))
            m_ctx.progress->setWriteValue(samples.back().throughput);
    } else if (operation == QLatin1String("read")) {
        m_ctx.progress->setTotalReadBytesProcessed(bytes);
        if (!samples.empty() && samples.back().operation == QLatin1String("read"))
            m_ctx.progress->setReadValue(samples.back().throughput);
    }
    m_ctx.progress->setProgressMessage(message);
    m_ctx.graph->setStreamResults(samples);
    m_ctx.graph->refreshChartData();
}

void RunControl::handleEngineCompletion(const PerformanceTestResult& result) {
    m_resultDelivered = true;
    m_ctx.coordinatedStartPending = false;
    if (const auto it = result.metrics.find("readSpeed"); it != result.metrics.end()) {
        m_ctx.progress->setReadValue(it->second);
        m_ctx.progress->setOverallAverageRead(it->second);
    }
    if (const auto it = result.metrics.find("writeSpeed"); it != result.metrics.end()) {
        m_ctx.progress->setWriteValue(it->second);
        m_ctx.progress->setOverallAverageWrite(it->second);
    }
    // What the run really moved, not a share of the target (a stopped run did less).
    m_ctx.progress->setTotalWriteBytesProcessed(resultTotal(result, "totalWriteBytes").value_or(0));
    m_ctx.progress->setTotalReadBytesProcessed(resultTotal(result, "totalReadBytes").value_or(0));
    m_ctx.execution->setIsStoppingTest(false);
    m_ctx.results->setLatestResult(result);

    MultiClientPort* peers = m_ctx.multiClient();
    if (peers && peers->role() == MultiClientPort::Role::client) {
        std::optional<std::vector<StreamResultEntry>> entries;
        if (m_engineTookRun) {
            const StreamSamples samples = m_ctx.engine->streamResults();
            entries.emplace();
            entries->reserve(samples.size());
            for (const StreamSample& s : samples)
                entries->push_back({secondsSince1970(s.timestamp), s.operation, s.throughput, s.seconds, s.phaseId});
        }
        emit m_ctx.model.clientTestCompleted(result, entries);
    }

    const QPointer<PerformanceTestViewModel> model(&m_ctx.model);
    const std::uint64_t generation = m_runGeneration;
    if (peers && peers->isMultiClientMode() && !peers->isCoordinationComplete()) {
        m_ctx.execution->runTimeTimer.reset();
        // The watchdog keeps running: a wait with no client left to report ends after
        // the stall limit, not at the coordinator's deadline, which may be minutes away.
        m_ctx.execution->setIsWaitingForClients(true);
        // Once: a later coordination complete belongs to a later run.
        QObject::disconnect(m_coordinationComplete);
        m_coordinationComplete = QObject::connect(
            peers, &MultiClientPort::coordinationComplete, &m_ctx.model,
            [this, model, generation] {
                if (model && generation == m_runGeneration && m_ctx.execution->isWaitingForClients())
                    scheduleGraphWindowAdjustment();
            },
            Qt::SingleShotConnection);
        m_ctx.publish();
        return;
    }
    const double elapsed = secondsSinceRunStart();
    m_ctx.scheduler->after(1.0, &m_ctx.model, [this, generation, elapsed] {
        if (generation == m_runGeneration) adjustGraphTimeWindow(elapsed);
    });
    m_ctx.publish();
}

void RunControl::completeTest() {
    if (m_ctx.execution->isStoppingTest() || !m_ctx.execution->isRunningTest()) return;
    m_stopRequested = true;
    MultiClientPort* peers = m_ctx.multiClient();
    const bool coordinated = peers && peers->isMultiClientMode();
    const bool stalled = m_isStallTimeout;
    m_isStallTimeout = false;
    const auto reason = stalled ? TestEngine::StopReason::stalled : TestEngine::StopReason::manual;
    if (m_resultDelivered) {
        // The run's result is in; only a controller still waiting for its clients has
        // something left to stop. Its own result stays the run's result.
        if (coordinated && m_ctx.execution->isWaitingForClients()) {
            peers->setMultiClientMode(false);
            peers->stopCoordinatedTest(reason, m_ctx.locationLabel());
            scheduleGraphWindowAdjustment();
        }
        return;
    }
    m_ctx.execution->setIsStoppingTest(true);
    bool stopped = false;
    std::shared_ptr<TestEngine> runEngine;
    if (coordinated) {
        // The controller's own run is the second engine's: its stop result is the one,
        // and it closes the run without waiting for the clients that were told to stop.
        peers->setMultiClientMode(false);
        stopped = peers->stopCoordinatedTest(reason, m_ctx.locationLabel());
        runEngine = m_controllerEngine.lock();
    } else {
        stopped = m_ctx.engine->stopRun(reason, m_ctx.locationLabel());
        if (m_engineTookRun) runEngine = m_ctx.engine;
    }
    // An engine that took this run and still runs, yet has nothing to stop, is already
    // ending it on its own: its result is on its way (after its bounded wait for the
    // run's last file work) and the run ends with it. Closed here instead, the run would
    // end without a result, Start would meet the engine still busy (or, for a controller,
    // leave that result behind), and the result would close the run a second time.
    if (!stopped && runEngine && runEngine->isRunning()) return;
    if (!stopped) {
        m_ctx.execution->setIsStoppingTest(false);
        scheduleGraphWindowAdjustment();
    }
}

void RunControl::abandonRun() {
    ++m_runGeneration;
    QObject::disconnect(m_coordinationComplete);
    MultiClientPort* peers = m_ctx.multiClient();
    if (peers && peers->isMultiClientMode()) {
        peers->setMultiClientMode(false);
        peers->stopCoordinatedTest(TestEngine::StopReason::manual, m_ctx.locationLabel());
    }
    m_ctx.engine->stopRun(TestEngine::StopReason::manual, m_ctx.locationLabel());
    m_ctx.coordinatedStartPending = false;
    stopStallWatchdog();
}

void RunControl::adjustGraphTimeWindow(double testDuration) {
    m_ctx.execution->setFinalReferenceTime(m_ctx.scheduler->wallNow());
    stopStallWatchdog();
    m_ctx.execution->setIsRunningTest(false);
    m_ctx.execution->setIsWaitingForClients(false);
    m_ctx.execution->setIsPostTestView(true);
    const double window = TestRunRules::graphWindowAfterRun(testDuration);
    logDebug(QStringLiteral("Adjusting graph time window to ") + Format::shortestDecimal(window) +
             QStringLiteral("s (test ran for ") + Format::shortestDecimal(testDuration) + QStringLiteral("s)"));
    m_ctx.graph->setGraphHistoryDuration(window);
    if (auto* monitor = m_ctx.network->networkMonitor()) {
        monitor->updateConfiguration(m_ctx.graph->samplingRate(), window);
        monitor->pauseSampling();
    }
    m_ctx.model.files().keepFinishedRunView();
    m_ctx.model.location().runClosed();
    m_ctx.publish();
}

void RunControl::scheduleGraphWindowAdjustment() {
    const double elapsed = secondsSinceRunStart();
    const std::uint64_t generation = m_runGeneration;
    m_ctx.scheduler->after(1.0, &m_ctx.model, [this, generation, elapsed] {
        if (generation == m_runGeneration) adjustGraphTimeWindow(elapsed);
    });
}

void RunControl::startStallWatchdog() {
    m_lastProgressTime = m_ctx.scheduler->steadyNow();
    m_isStallTimeout = false;
    m_stallWatchdogTimer.reset();
    m_stallWatchdogTimer = m_ctx.scheduler->every(10.0, [this, model = QPointer<PerformanceTestViewModel>(&m_ctx.model)] {
        if (model) checkForStall();
    });
}

void RunControl::stopStallWatchdog() {
    m_ctx.execution->runTimeTimer.reset();
    m_ctx.graph->stopGraphUpdateTimer();
    m_stallWatchdogTimer.reset();
    m_lastProgressTime.reset();
}

void RunControl::checkForStall() {
    if (!m_ctx.execution->isRunningTest() || m_ctx.execution->isStoppingTest() || !m_lastProgressTime) return;
    // Waiting for its clients, the controller hears nothing of their runs but their
    // heartbeats until their results. A client still connected ends a stalled run of its
    // own through its own watchdog and reports, one that goes silent is dropped, and the
    // coordinator's deadline bounds the rest; a second Staggered group rightly ends about
    // one write phase after the controller. So only a wait with no client left is
    // stopped here.
    MultiClientPort* peers = m_ctx.multiClient();
    if (m_ctx.execution->isWaitingForClients() && peers && peers->connectedClientCount() > 0) {
        m_lastProgressTime = m_ctx.scheduler->steadyNow();
        return;
    }
    const double silent = std::chrono::duration<double>(m_ctx.scheduler->steadyNow() - *m_lastProgressTime).count();
    if (silent < stallTimeoutSeconds) return;
    logInfo(QStringLiteral("Stall detected: no throughput for ") + QString::number(static_cast<qint64>(silent)) +
            QStringLiteral("s \u2014 auto-stopping test"));
    m_isStallTimeout = true;
    completeTest();
}

double RunControl::graphMaxThroughput() const {
    const SmoothedSeriesCache& smoothed = m_ctx.graph->smoothedChart();
    std::optional<double> testPeak;
    if (!m_ctx.graph->chartData().empty()) testPeak = smoothed.peak();
    const Corvidlink::TrafficHistory& traffic = m_ctx.network->networkChartData();
    return TestRunRules::graphMaxThroughput(testPeak, traffic.peakThroughputIn(), traffic.peakThroughputOut(),
                                            m_ctx.network->networkMaxSpeedMbps());
}
