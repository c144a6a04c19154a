#include "testrun/PerformanceTestViewModel.h"

#include "core/AppNotifications.h"
#include "core/AppPaths.h"
#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "core/PreferencesManager.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "multiclient/LocalHostName.h"
#include "storage/ShareManager.h"
#include "storage/VolumeMonitor.h"
#include "testrun/LucidLinkCommand.h"
#include "testrun/TestRunRequest.h"
#include "testrun/TestRunRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

#include <algorithm>

namespace {

const QString kControllerBookmarkKey = QStringLiteral("bookmark.controllerTestLocation");
const QString kLastLocationKey = QStringLiteral("lastTestLocationPath");

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    if (trimmed == QLatin1String("/")) return trimmed;
    return trimmed.section(QLatin1Char('/'), -1);
}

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

PerformanceTestViewModel::PerformanceTestViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    m_scheduler = m_deps.scheduler ? m_deps.scheduler : TestRunScheduler::system();
    m_executionState = new TestExecutionState(m_scheduler->wallNow(), this);
    m_testProgress = new TestProgress(this);
    m_graphState = new GraphState(m_scheduler, this);
    m_testResults = new TestResults(this);
    if (m_deps.defaultTestLocation.isEmpty()) m_deps.defaultTestLocation = testDataDirectory();
    m_shareManager = m_deps.shareManager ? m_deps.shareManager : std::make_shared<ShareManager>();
    m_selectedLocation = m_deps.defaultTestLocation;
    m_share = localPseudoShare(m_selectedLocation);
    m_networkState = new NetworkMonitoringState(this);
    m_engine = m_deps.engine ? m_deps.engine
                             : std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
    if (!m_deps.makeControllerEngine) {
        m_deps.makeControllerEngine = [] {
            return std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
        };
    }
    if (!m_deps.makeMonitor) {
        m_deps.makeMonitor = [](std::shared_ptr<ShareManager> provider, Corvidlink::NetworkMonitorConfiguration config) {
            return std::make_shared<Corvidlink::NetworkInterfaceMonitor>(std::move(provider), std::move(config));
        };
    }
    if (!m_deps.startVolumeMonitor) m_deps.startVolumeMonitor = [] { VolumeMonitor::shared().startMonitoring(); };
    if (!m_deps.isNetworkVolume) m_deps.isNetworkVolume = [](const QString& path) { return NetworkShare::isNetworkVolume(path); };
    if (!m_deps.hostName) m_deps.hostName = [] { return localHostName(); };

    // Every sub-state change is a change of the model.
    for (QObject* state : std::initializer_list<QObject*>{m_executionState, m_testProgress, m_graphState,
                                                          m_networkState, m_testResults})
        connect(state, SIGNAL(changed()), this, SIGNAL(changed()));
}

PerformanceTestViewModel::~PerformanceTestViewModel() {
    if (m_settingsObserver) disconnect(m_settingsObserver);
    // Late engine callbacks must not reach a model that is gone.
    ++m_runGeneration;
}

// ---------------------------------------------------------------- fields

bool PerformanceTestViewModel::setTestConfig(const TestConfiguration& config) {
    if (m_executionState->isRunningTest() || isStartPending()) return false;
    m_testConfig = config;
    publish();
    return true;
}

void PerformanceTestViewModel::clearReadinessAlertMessage() {
    m_readinessAlertMessage.reset();
    publish();
}

void PerformanceTestViewModel::setWindowSize(double width, double height) {
    m_windowSize = {width, height};
    publish();
}

void PerformanceTestViewModel::clearLoadedSavedResult() {
    m_loadedSavedResult.reset();
    publish();
}

NetworkShare PerformanceTestViewModel::localPseudoShare(const QString& path) const {
    NetworkShare share;
    share.hostname = QStringLiteral("local");
    share.shareProtocol = shareProtocolFromFilesystemType(QStringLiteral("local"));
    share.shareName = lastPathComponent(path);
    share.mountPath = path;
    share.filesystemType = QStringLiteral("local");
    share.isDetected = true;
    return share;
}

NetworkShare PerformanceTestViewModel::clientPseudoShare(const QString& path) {
    NetworkShare share;
    share.hostname = QStringLiteral("coordinator");
    share.shareProtocol = shareProtocolFromFilesystemType(QStringLiteral("smbfs"));
    share.shareName = QStringLiteral("test");
    share.mountPath = path;
    share.filesystemType = QStringLiteral("smbfs");
    share.isDetected = true;
    return share;
}

bool PerformanceTestViewModel::isStartPending() const {
    return m_coordinatedStartPending && multiClient && multiClient->isMultiClientMode() &&
           !m_executionState->isRunningTest();
}

// ---------------------------------------------------------------- location

void PerformanceTestViewModel::setTestLocation(const QString& path, bool isNetwork,
                                               const std::optional<NetworkShare>& share,
                                               const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo) {
    // The clients were sent this location; a coordinated start waiting for them keeps it.
    if (m_executionState->isRunningTest() || isStartPending()) return;
    m_selectedLocation = path;
    m_share = share ? *share : localPseudoShare(path);
    m_networkState->setIsNetworkLocation(isNetwork);
    m_networkState->update(interfaceInfo, share);
    std::optional<QString> interfaceID;
    if (share && share->interfaceID) interfaceID = share->interfaceID;
    else if (interfaceInfo) interfaceID = interfaceInfo->interfaceID;
    if (interfaceID) {
        if (auto* monitor = m_networkState->networkMonitor()) {
            monitor->stopMonitoring();
            monitor->startMonitoring(*interfaceID);
        }
    }
    applyRecommendedSettings();
    if (multiClient) {
        multiClient->broadcastTestLocation(path);
        multiClient->testLocationChanged(path);
    }
    if (share && share->shareProtocol == NetworkShare::ShareProtocol::LucidLink) refreshShareDetails(*share);
    else m_lucidCacheCommand.reset();
    publish();
}

void PerformanceTestViewModel::applyRecommendedSettings() {
    const auto settings =
        TestRunRules::recommendedSettings(m_networkState->isNetworkLocation(), m_networkState->networkMaxSpeedMbps());
    m_testConfig.selectedBytesPerCycle = settings.bytesPerCycle;
    m_testConfig.queueDepth = settings.queueDepth;
    publish();
}

std::optional<Corvidlink::NetworkInterfaceInfo> PerformanceTestViewModel::interfaceInfo(const NetworkShare& share) const {
    if (share.cachedInterfaceInfo) return share.cachedInterfaceInfo;
    if (share.interfaceID) return m_shareManager->gatherNetworkInterfaceInfo(*share.interfaceID);
    return std::nullopt;
}

bool PerformanceTestViewModel::isDefaultTestLocation() const {
    return !m_selectedLocation.isEmpty() && m_selectedLocation.startsWith(m_deps.defaultTestLocation);
}

QString PerformanceTestViewModel::locationLabel() const {
    if (m_networkState->isNetworkLocation() && m_share.hostname != QLatin1String("local"))
        return rawValue(m_share.shareProtocol) + QStringLiteral(" - ") + m_share.shareName;
    return m_selectedLocation;
}

QString PerformanceTestViewModel::locationDisplayName() const {
    if (isDefaultTestLocation()) return rootVolumeName();
    if (m_networkState->isNetworkLocation() && m_share.hostname != QLatin1String("local"))
        return rawValue(m_share.shareProtocol) + QStringLiteral(" - ") + m_share.shareName;
    return lastPathComponent(m_selectedLocation);
}

QString PerformanceTestViewModel::rootVolumeName() {
    const QString name = QStorageInfo::root().name();
    return name.isEmpty() ? QStringLiteral("Root") : name;
}

QString PerformanceTestViewModel::locationIconPath() const {
    if (isDefaultTestLocation()) return QStringLiteral("/");
    if (m_selectedShareDetails && !m_selectedShareDetails->mountPath.isEmpty()) return m_selectedShareDetails->mountPath;
    return m_selectedLocation;
}

QString PerformanceTestViewModel::locationInterfaceDescription() const {
    QString text = m_selectedLocation.isEmpty() ? QStringLiteral("No location selected") : m_selectedLocation;
    if (m_selectedShareDetails && m_selectedShareDetails->interfaceID) {
        const Corvidlink::NetworkInterfaceInfo info =
            m_shareManager->gatherNetworkInterfaceInfo(*m_selectedShareDetails->interfaceID);
        text += QStringLiteral("\nInterface: ") + info.name;
        if (info.isWifi) text += QStringLiteral(" \u00B7 Wi-Fi");
        else if (info.speed) text += QStringLiteral(" \u00B7 ") + *info.speed;
    }
    return text;
}

void PerformanceTestViewModel::refreshShares() {
    const auto now = m_scheduler->steadyNow();
    if (m_lastRefreshTime) {
        const double since = secondsBetween(*m_lastRefreshTime, now);
        if (since < 2.0) {
            // A mount change inside the limit must still be seen: one trailing
            // refresh at the limit's end stands for every request made meanwhile.
            if (!m_trailingRefreshPending) {
                m_trailingRefreshPending = true;
                m_scheduler->after(2.0 - since, this, [this] {
                    m_trailingRefreshPending = false;
                    refreshShares();
                });
            }
            return;
        }
    }
    m_lastRefreshTime = now;
    m_isLoadingShares = true;
    publish();
    m_shareManager->clearNetworkCaches();
    const QPointer<PerformanceTestViewModel> self(this);
    // Scans block on the system: on a worker, results back on the main thread.
    runOnElasticThread([self, manager = m_shareManager] {
        std::vector<NetworkShare> shares = manager->detectMountedShares();
        std::vector<NetworkShare> storage = manager->detectSharedStorageVolumes();
        shares.insert(shares.end(), storage.begin(), storage.end());
        std::vector<LocalDrive> drives = manager->detectLocalDrives();
        postToMain(self, [self, shares = std::move(shares), drives = std::move(drives)](
                             PerformanceTestViewModel& model) mutable {
            model.m_mountedShares = shares;
            model.m_localDrives = std::move(drives);
            model.m_isLoadingShares = false;
            model.m_refreshTrigger = QUuid::createUuid();
            model.publish();
            model.validateSelectedLocation(shares);
            if (!model.m_selectedShareDetails && !model.m_selectedLocation.isEmpty()) {
                const auto match = model.matchShare(model.m_selectedLocation);
                if (match && (model.m_networkState->isNetworkLocation() ||
                              match->shareProtocol == NetworkShare::ShareProtocol::LucidLink)) {
                    model.m_selectedShareDetails = match;
                    model.setTestLocation(model.m_selectedLocation, true, match, model.interfaceInfo(*match));
                }
            }
            for (std::size_t i = 0; i < shares.size(); ++i) {
                // Capacity reads may hang on a dead mount: each on a worker of its own.
                runOnElasticThread([self, copy = shares[i], i]() mutable {
                    if (!copy.updateStorageCapacity()) return;
                    postToMain(self, [copy = std::move(copy), i](PerformanceTestViewModel& model) {
                        if (i >= model.m_mountedShares.size()) return;
                        model.m_mountedShares[i] = copy;
                        model.publish();
                    });
                });
            }
        });
    });
}

void PerformanceTestViewModel::validateSelectedLocation(const std::vector<NetworkShare>& shares) {
    if (m_selectedLocation.isEmpty()) return;
    if (!m_networkState->isNetworkLocation()) {
        if (!QFileInfo::exists(m_selectedLocation)) selectDefaultTestLocation();
        return;
    }
    const bool mounted = std::any_of(shares.begin(), shares.end(),
                                     [&](const NetworkShare& s) { return m_selectedLocation.startsWith(s.mountPath); });
    if (!mounted) selectDefaultTestLocation();
}

void PerformanceTestViewModel::selectDefaultTestLocation() {
    m_selectedLocation = m_deps.defaultTestLocation;
    if (appViewModel && appViewModel->set) appViewModel->set(m_selectedLocation);
    m_selectedShareName = QStringLiteral("Default Test Location");
    m_selectedShareDetails.reset();
    m_networkState->setIsNetworkLocation(false);
    publish();
}

void PerformanceTestViewModel::processFolderSelection(const QString& folderPath, const QString& name) {
    if (m_executionState->isRunningTest() || isStartPending()) return;
    const QString path = QDir::cleanPath(folderPath);
    m_selectedLocation = path;
    if (appViewModel && appViewModel->set) appViewModel->set(path);
    AppSettings::setValue(kLastLocationKey, path);
    if (const auto bookmark = BookmarkManager::shared().createBookmark(path))
        AppSettings::setValue(kControllerBookmarkKey, *bookmark);
    else
        logWarning(QStringLiteral("processFolderSelection: Failed to create bookmark for ") + path);
    if (m_selectedShareName.isEmpty() || m_selectedShareName == QLatin1String("Custom Location"))
        m_selectedShareName = name.isEmpty() ? lastPathComponent(path) : name;
    if (!m_deps.isNetworkVolume(path)) {
        const auto match = matchShare(path);
        if (!(match && match->shareProtocol == NetworkShare::ShareProtocol::LucidLink)) {
            m_selectedShareDetails.reset();
            setTestLocation(path, false, std::nullopt, std::nullopt);
            return;
        }
        m_selectedShareDetails = match;
    } else {
        m_selectedShareDetails = matchShare(path);
    }
    if (m_selectedShareDetails)
        setTestLocation(path, true, m_selectedShareDetails, interfaceInfo(*m_selectedShareDetails));
    else
        setTestLocation(path, true, std::nullopt, std::nullopt);
}

std::optional<NetworkShare> PerformanceTestViewModel::matchShare(const QString& path) const {
    QStringList mounts;
    for (const NetworkShare& share : m_mountedShares) mounts << share.mountPath;
    const auto index = TestRunRules::longestMountPrefix(mounts, path);
    if (!index) return std::nullopt;
    return m_mountedShares[*index];
}

void PerformanceTestViewModel::selectShare(const NetworkShare& share) {
    m_selectedShareDetails = share;
    if (share.interfaceID) m_networkState->setSelectedMonitorInterface(*share.interfaceID);
    publish();
}

void PerformanceTestViewModel::selectLocalDrive(const LocalDrive&) {
    m_selectedShareDetails.reset();
    m_networkState->setIsNetworkLocation(false);
    m_lucidCacheCommand.reset();
    publish();
}

void PerformanceTestViewModel::refreshShareDetails(const NetworkShare& share) {
    m_lucidCacheCommand.reset();
    publish();
    // The tool run blocks up to 5 s: on a worker.
    runOnElasticThread([self = QPointer<PerformanceTestViewModel>(this), mountPath = share.mountPath] {
        const auto command = LucidLink::fetchLucidCacheCommand(mountPath, &ShareManager::runCommand);
        postToMain(self, [command](PerformanceTestViewModel& model) {
            model.m_lucidCacheCommand = command;
            model.publish();
        });
    });
}

// ---------------------------------------------------------------- runs

void PerformanceTestViewModel::updateTotalTargetBytes() {
    m_testProgress->setTotalTargetBytes(TestRunRules::totalTargetBytes(
        m_testConfig.resolvedBytesPerCycle(), m_testConfig.totalCycles, m_testConfig.writePhaseEnabled,
        m_testConfig.readPhaseEnabled));
}

void PerformanceTestViewModel::resetRunDisplay() {
    if (m_executionState->isPostTestView()) m_networkState->setRestartMonitoringTrigger(true);
    m_executionState->setIsPostTestView(false);
    m_testResults->setLatestResult(std::nullopt);
}

void PerformanceTestViewModel::startRunTimers() {
    m_graphState->startGraphUpdateTimer(
        m_networkState->networkMonitor(),
        [state = QPointer<NetworkMonitoringState>(m_networkState)](const Corvidlink::TrafficHistory& samples) {
            if (state) state->setNetworkChartData(samples);
        },
        m_executionState->isRunningTest());
    m_executionState->runTimeTimer = m_scheduler->every(1.0, [state = m_executionState] { state->incrementRunTime(); });
    startStallWatchdog();
    m_executionState->setIsRunningTest(true);
    m_executionState->setTestStartTime(m_scheduler->wallNow());
    m_runStartSteady = m_scheduler->steadyNow();
}

void PerformanceTestViewModel::startTest() {
    if (m_executionState->isRunningTest()) return;
    if (isCoordinatedController() && !multiClient->isCoordinationComplete()) {
        if (auto message = TestRunRules::readinessAlertMessage(multiClient->participants())) {
            m_readinessAlertMessage = message;
            publish();
            return;
        }
    }
    resetRunDisplay();
    if (multiClient && multiClient->isMultiClientMode()) multiClient->reset();
    m_coordinatedStartPending = false;
    m_graphState->clearTimelineMarkers();
    m_testProgress->reset();
    m_executionState->setTestRunTime(0);
    updateTotalTargetBytes();
    m_graphState->clearSeries();
    m_engine->setSamplingRate(m_graphState->samplingRate());
    ++m_runGeneration;
    m_resultDelivered = false;
    if (!isCoordinatedController()) {
        startRunTimers();
        runTest();
        return;
    }
    runTest();
}

void PerformanceTestViewModel::runTest() {
    // Access to the chosen folder is recorded once the bookmark answers; the run does
    // not wait for that (a dead share would hold it up to the time-out).
    const QVariant bookmark = AppSettings::value(kControllerBookmarkKey);
    if (bookmark.isValid())
        BookmarkManager::shared().resolveBookmarkInBackground(bookmark.toByteArray(), 2.0, this,
                                                              [](const std::optional<QString>& folder) {
                                                                  if (folder) BookmarkManager::shared().startAccessing(*folder);
                                                              });
    const RunRequest request = makeRunRequest(m_testConfig, m_share, m_selectedLocation);
    if (!isCoordinatedController()) {
        observeEngineRun(*m_engine);
        if (const auto busy = m_engine->runStreamingTest(request)) {
            // The engine still ends an earlier run: nothing of it is this run's.
            disconnect(m_runProgressConnection);
            disconnect(m_runCompletionConnection);
            handleEngineCompletion(*busy);
        }
        return;
    }
    logInfo(QStringLiteral("PerformanceTestViewModel: Starting multi-client coordinated test"));
    const ConfigurePayload payload = makeConfigurePayload();
    std::shared_ptr<TestEngine> controllerEngine = m_deps.makeControllerEngine();
    observeEngineRun(*controllerEngine);
    QPointer<PerformanceTestViewModel> self(this);
    const std::uint64_t generation = m_runGeneration;
    auto onActuallyStarting = [self, generation] {
        if (!self) return;
        postTo(self.data(), [self, generation] {
            if (generation != self->m_runGeneration) return;
            self->m_coordinatedStartPending = false;
            self->startRunTimers();
        });
    };
    m_coordinatedStartPending = true;
    multiClient->requestCoordinatedStart(payload, std::move(controllerEngine), request, std::move(onActuallyStarting));
    multiClient->setMultiClientMode(true);
    publish();
}

void PerformanceTestViewModel::observeEngineRun(TestEngine& engine) {
    disconnect(m_runProgressConnection);
    disconnect(m_runCompletionConnection);
    const std::uint64_t generation = m_runGeneration;
    m_runProgressConnection = connect(&engine, &TestEngine::progressed, this, [this, generation](const RunProgress& p) {
        if (generation == m_runGeneration)
            handleEngineProgress(p.status, p.fraction, p.samples, p.markers, p.operation, p.cycle, p.phaseId);
    });
    m_runCompletionConnection = connect(
        &engine, &TestEngine::runCompleted, this,
        [this, generation](const PerformanceTestResult& result) {
            if (generation == m_runGeneration) handleEngineCompletion(result);
        },
        Qt::SingleShotConnection);
}

void PerformanceTestViewModel::handleEngineProgress(const QString& message, double fraction,
                                                    const StreamSamples& samples, const TimelineMarkers& markers,
                                                    const QString& operation, std::int64_t cycle, std::int64_t) {
    if (!samples.empty() && samples.back().throughput > 0) m_lastProgressTime = m_scheduler->steadyNow();
    const std::uint64_t bytes = TestRunRules::processedBytes(m_testConfig.resolvedBytesPerCycle(), cycle, fraction);
    m_graphState->setTimelineMarkers(markers);
    if (operation == QLatin1String("write")) {
        m_testProgress->setTotalWriteBytesProcessed(bytes);
        if (!samples.empty() && samples.back().operation == QLatin1String("write"))
            m_testProgress->setWriteValue(samples.back().throughput);
    } else if (operation == QLatin1String("read")) {
        m_testProgress->setTotalReadBytesProcessed(bytes);
        if (!samples.empty() && samples.back().operation == QLatin1String("read"))
            m_testProgress->setReadValue(samples.back().throughput);
    }
    m_testProgress->setProgressMessage(message);
    m_graphState->setStreamResults(samples);
    m_graphState->refreshChartData();
}

void PerformanceTestViewModel::handleEngineCompletion(const PerformanceTestResult& result) {
    m_resultDelivered = true;
    m_coordinatedStartPending = false;
    if (const auto it = result.metrics.find("readSpeed"); it != result.metrics.end()) {
        m_testProgress->setReadValue(it->second);
        m_testProgress->setOverallAverageRead(it->second);
    }
    if (const auto it = result.metrics.find("writeSpeed"); it != result.metrics.end()) {
        m_testProgress->setWriteValue(it->second);
        m_testProgress->setOverallAverageWrite(it->second);
    }
    // What the run really moved, not a share of the target (a stopped run did less).
    m_testProgress->setTotalWriteBytesProcessed(resultTotal(result, "totalWriteBytes").value_or(0));
    m_testProgress->setTotalReadBytesProcessed(resultTotal(result, "totalReadBytes").value_or(0));
    m_executionState->setIsStoppingTest(false);
    m_testResults->setLatestResult(result);

    if (multiClient && multiClient->role() == MultiClientPort::Role::client && onClientTestCompleted) {
        std::vector<StreamResultEntry> entries;
        const StreamSamples samples = m_engine->streamResults();
        entries.reserve(samples.size());
        for (const StreamSample& s : samples)
            entries.push_back({secondsSince1970(s.timestamp), s.operation, s.throughput, s.seconds, s.phaseId});
        onClientTestCompleted(result, entries);
    }

    const double elapsed = secondsBetween(m_runStartSteady, m_scheduler->steadyNow());
    if (multiClient && multiClient->isMultiClientMode() && !multiClient->isCoordinationComplete()) {
        m_executionState->runTimeTimer.reset();
        // The controller's own run is over: only the coordinator's deadline bounds the wait now.
        m_stallWatchdogTimer.reset();
        m_executionState->setIsWaitingForClients(true);
        QPointer<PerformanceTestViewModel> self(this);
        const std::uint64_t generation = m_runGeneration;
        multiClient->setOnCoordinationComplete([self, generation] {
            if (self && generation == self->m_runGeneration && self->m_executionState->isWaitingForClients())
                self->scheduleGraphWindowAdjustment();
        });
        publish();
        return;
    }
    QPointer<PerformanceTestViewModel> self(this);
    const std::uint64_t generation = m_runGeneration;
    m_scheduler->after(1.0, this, [self, generation, elapsed] {
        if (self && generation == self->m_runGeneration) self->adjustGraphTimeWindow(elapsed);
    });
    publish();
}

void PerformanceTestViewModel::completeTest() {
    if (m_executionState->isStoppingTest() || !m_executionState->isRunningTest()) return;
    const bool coordinated = multiClient && multiClient->isMultiClientMode();
    if (m_resultDelivered) {
        // The run's result is in; only a controller still waiting for its clients has
        // something left to stop.
        if (coordinated && m_executionState->isWaitingForClients()) {
            multiClient->setMultiClientMode(false);
            multiClient->stopCoordinatedTest(TestEngine::StopReason::manual, locationLabel());
            scheduleGraphWindowAdjustment();
        }
        return;
    }
    m_executionState->setIsStoppingTest(true);
    const bool stalled = m_isStallTimeout;
    m_isStallTimeout = false;
    const auto reason = stalled ? TestEngine::StopReason::stalled : TestEngine::StopReason::manual;
    bool stopped = false;
    if (coordinated) {
        // The controller's own run is the second engine's: its stop result is the one,
        // and it closes the run without waiting for the clients that were told to stop.
        multiClient->setMultiClientMode(false);
        stopped = multiClient->stopCoordinatedTest(reason, locationLabel());
    } else {
        stopped = m_engine->stopRun(reason, locationLabel());
    }
    if (!stopped) {
        m_executionState->setIsStoppingTest(false);
        scheduleGraphWindowAdjustment();
    }
}

void PerformanceTestViewModel::adjustGraphTimeWindow(double testDuration) {
    m_executionState->setFinalReferenceTime(m_scheduler->wallNow());
    stopStallWatchdog();
    m_executionState->setIsRunningTest(false);
    m_executionState->setIsWaitingForClients(false);
    m_executionState->setIsPostTestView(true);
    const double window = TestRunRules::graphWindowAfterRun(testDuration);
    logDebug(QStringLiteral("Adjusting graph time window to ") + Format::shortestDecimal(window) +
             QStringLiteral("s (test ran for ") + Format::shortestDecimal(testDuration) + QStringLiteral("s)"));
    m_graphState->setGraphHistoryDuration(window);
    if (auto* monitor = m_networkState->networkMonitor()) {
        monitor->updateConfiguration(m_graphState->samplingRate(), window);
        monitor->pauseSampling();
    }
    publish();
}

void PerformanceTestViewModel::scheduleGraphWindowAdjustment() {
    const double elapsed = secondsBetween(m_runStartSteady, m_scheduler->steadyNow());
    QPointer<PerformanceTestViewModel> self(this);
    const std::uint64_t generation = m_runGeneration;
    m_scheduler->after(1.0, this, [self, generation, elapsed] {
        if (self && generation == self->m_runGeneration) self->adjustGraphTimeWindow(elapsed);
    });
}

void PerformanceTestViewModel::startStallWatchdog() {
    m_lastProgressTime = m_scheduler->steadyNow();
    m_isStallTimeout = false;
    m_stallWatchdogTimer.reset();
    QPointer<PerformanceTestViewModel> self(this);
    m_stallWatchdogTimer = m_scheduler->every(10.0, [self] {
        if (self) self->checkForStall();
    });
}

void PerformanceTestViewModel::stopStallWatchdog() {
    m_executionState->runTimeTimer.reset();
    m_graphState->stopGraphUpdateTimer();
    m_stallWatchdogTimer.reset();
    m_lastProgressTime.reset();
}

void PerformanceTestViewModel::checkForStall() {
    if (!m_executionState->isRunningTest() || m_executionState->isStoppingTest() || !m_lastProgressTime) return;
    const double silent = secondsBetween(*m_lastProgressTime, m_scheduler->steadyNow());
    if (silent < stallTimeoutSeconds) return;
    logInfo(QStringLiteral("Stall detected: no throughput for ") + QString::number(static_cast<qint64>(silent)) +
            QStringLiteral("s \u2014 auto-stopping test"));
    m_isStallTimeout = true;
    completeTest();
}

double PerformanceTestViewModel::graphMaxThroughput() const {
    const SmoothedSeriesCache& smoothed = m_graphState->smoothedChart();
    std::optional<double> testPeak;
    if (!m_graphState->chartData().empty()) testPeak = smoothed.peak();
    std::optional<double> in, out;
    for (const auto& sample : m_networkState->networkChartData()) {
        in = std::max(in.value_or(sample.throughputIn), sample.throughputIn);
        out = std::max(out.value_or(sample.throughputOut), sample.throughputOut);
    }
    return TestRunRules::graphMaxThroughput(testPeak, in, out, m_networkState->networkMaxSpeedMbps());
}

// ---------------------------------------------------------------- roles

void PerformanceTestViewModel::applyClientTestLocation(const ConfigurePayload& payload) {
    m_testConfig.selectedFileSize =
        fromRawValue<ThroughputTestOptions>(payload.chunkSize).value_or(ThroughputTestOptions::size1MB);
    m_testConfig.queueDepth = payload.queueDepth;
    if (const auto option = fromRawValue<BytesPerCycleOptions>(payload.bytesPerCycle)) {
        m_testConfig.selectedBytesPerCycle = *option;
    } else {
        m_testConfig.selectedBytesPerCycle = BytesPerCycleOptions::custom;
        m_testConfig.customBytesValue = payload.bytesPerCycle;
    }
    m_testConfig.totalCycles = payload.totalCycles;
    m_testConfig.disableCache = payload.disableCache;
    m_testConfig.writePhaseEnabled = payload.writePhaseEnabled;
    m_testConfig.readPhaseEnabled = payload.readPhaseEnabled;
    m_selectedLocation = payload.testLocationPath;
    m_share = clientPseudoShare(payload.testLocationPath);
    publish();
}

void PerformanceTestViewModel::startClientTest() {
    resetRunDisplay();
    m_graphState->clearTimelineMarkers();
    m_testProgress->reset();
    m_executionState->setTestRunTime(0);
    updateTotalTargetBytes();
    m_graphState->clearSeries();
    m_engine->setSamplingRate(m_graphState->samplingRate());
    ++m_runGeneration;
    m_resultDelivered = false;
    startRunTimers();
    // A controller may name any path; this computer writes only where its user allowed.
    if (multiClient && !multiClient->isGrantedLocation(m_selectedLocation)) {
        const QString reason = QStringLiteral("The test location is not inside a folder granted on this computer: ") +
                               Format::forLog(m_selectedLocation);
        logWarning(reason);
        handleEngineCompletion(makeFailedResult(reason.toStdString()));
        return;
    }
    runTest();
}

void PerformanceTestViewModel::cancelClientTest() { completeTest(); }

void PerformanceTestViewModel::resetToIdle() {
    // The run ends now, without a result of its own: its completion finds a newer run number.
    ++m_runGeneration;
    if (multiClient && multiClient->isMultiClientMode()) {
        multiClient->setMultiClientMode(false);
        multiClient->stopCoordinatedTest(TestEngine::StopReason::manual, locationLabel());
    }
    m_engine->stopRun(TestEngine::StopReason::manual, locationLabel());
    m_coordinatedStartPending = false;
    stopStallWatchdog();
    if (multiClient) {
        multiClient->resetClientAfterDisconnect();
        multiClient->stopAll();
        logInfo(QStringLiteral("TolmPeerManager: Now idle"));
    }
    m_executionState->setIsRunningTest(false);
    m_executionState->setIsStoppingTest(false);
    m_executionState->setIsPostTestView(false);
    m_executionState->setIsWaitingForClients(false);
    m_executionState->setTestRunTime(0);
    m_executionState->setFinalReferenceTime(std::nullopt);
    m_testResults->setLatestResult(std::nullopt);
    m_graphState->clearSeries();
    m_graphState->clearTimelineMarkers();
    m_testProgress->reset();
    publish();
}

bool PerformanceTestViewModel::isCoordinatedController() const {
    return multiClient && multiClient->role() == MultiClientPort::Role::controller &&
           multiClient->connectedClientCount() > 0;
}

std::map<QString, std::vector<TestData>> PerformanceTestViewModel::clientGraphData() const {
    if (!multiClient) return {};
    return ::clientGraphData(multiClient->clientStreamResults(), multiClient->clientTimeOffsets());
}

ConfigurePayload PerformanceTestViewModel::makeConfigurePayload() const {
    ConfigurePayload payload;
    payload.chunkSize = rawValue(m_testConfig.selectedFileSize);
    payload.queueDepth = m_testConfig.queueDepth;
    payload.bytesPerCycle = m_testConfig.resolvedBytesPerCycle();
    payload.totalCycles = m_testConfig.totalCycles;
    payload.disableCache = m_testConfig.disableCache;
    payload.testLocationPath = m_selectedLocation;
    payload.mode = multiClient ? multiClient->mode() : CoordinationMode::staggered;
    payload.writePhaseEnabled = m_testConfig.writePhaseEnabled;
    payload.readPhaseEnabled = m_testConfig.readPhaseEnabled;
    return payload;
}

void PerformanceTestViewModel::sendConfigurationToClients() {
    if (!multiClient || multiClient->role() != MultiClientPort::Role::controller ||
        multiClient->connectedClientCount() == 0 || m_executionState->isRunningTest() || isStartPending())
        return;
    multiClient->configure(makeConfigurePayload());
}

// ---------------------------------------------------------------- monitoring

void PerformanceTestViewModel::applyGraphSettings() {
    copyGraphSettings();
    m_graphState->stopGraphUpdateTimer();
    bindNetworkSamples();
}

void PerformanceTestViewModel::copyGraphSettings() {
    if (preferencesManager) {
        m_graphState->setGraphHistoryDuration(preferencesManager->graphHistoryDuration());
        m_graphState->setSamplingRate(preferencesManager->graphSamplingRate());
        m_graphState->setGraphRefreshRate(preferencesManager->graphRefreshRate());
    }
}

void PerformanceTestViewModel::onAppear() {
    if (preferencesManager) m_testConfig.disableCache = preferencesManager->disableCacheEnabled();
    applyRecommendedSettings();
    refreshShares();
    if (m_selectedLocation == m_deps.defaultTestLocation) {
        QString candidate;
        if (appViewModel && appViewModel->get && !appViewModel->get().isEmpty()) candidate = appViewModel->get();
        else candidate = AppSettings::value(kLastLocationKey).toString();
        if (!candidate.isEmpty() && QFileInfo::exists(candidate)) processFolderSelection(candidate, QString());
    }
    startNetworkMonitoring();
    bindNetworkSamples();
    m_deps.startVolumeMonitor();
    if (multiClient) multiClient->broadcastTestLocation(m_selectedLocation);
    if (m_settingsObserver) disconnect(m_settingsObserver);
    m_settingsObserver = connect(&AppNotifications::shared(), &AppNotifications::developerSettingsChanged, this,
                                 &PerformanceTestViewModel::applyGraphSettings);
    publish();
}

void PerformanceTestViewModel::startNetworkMonitoring() {
    copyGraphSettings();
    if (auto* monitor = m_networkState->networkMonitor()) monitor->stopMonitoring();
    Corvidlink::NetworkMonitorConfiguration configuration;
    configuration.samplingInterval = m_graphState->samplingRate();
    configuration.historyDuration = m_graphState->graphHistoryDuration();
    configuration.tiers = Corvidlink::ConsolidationTiers::defaults();
    configuration.queueLabel = QStringLiteral("com.corvidlink.monitor");
    m_networkState->setNetworkMonitor(m_deps.makeMonitor(m_shareManager, configuration));
    m_networkState->setAvailableInterfaces(m_shareManager->listNetworkInterfaces());
    if (m_networkState->selectedMonitorInterface().isEmpty()) {
        if (const auto route = m_shareManager->defaultRouteInterface())
            m_networkState->setSelectedMonitorInterface(*route);
        else if (!m_networkState->availableInterfaces().empty())
            m_networkState->setSelectedMonitorInterface(m_networkState->availableInterfaces().front().first);
    }
    if (!m_networkState->selectedMonitorInterface().isEmpty())
        if (auto* monitor = m_networkState->networkMonitor())
            monitor->startMonitoring(m_networkState->selectedMonitorInterface());
}

void PerformanceTestViewModel::bindNetworkSamples() {
    m_graphState->startGraphUpdateTimer(
        m_networkState->networkMonitor(),
        [state = QPointer<NetworkMonitoringState>(m_networkState)](const Corvidlink::TrafficHistory& samples) {
            if (state) state->setNetworkChartData(samples);
        },
        false);
}

void PerformanceTestViewModel::resumeNetworkMonitoring() {
    if (!m_executionState->isPostTestView()) return;
    m_executionState->setIsPostTestView(false);
    m_executionState->setFinalReferenceTime(std::nullopt);
    m_graphState->clearSeries();
    m_graphState->clearTimelineMarkers();
    m_testProgress->reset();
    copyGraphSettings();
    QString interface = m_networkState->selectedMonitorInterface();
    if (interface.isEmpty()) interface = m_networkState->networkInterface().value_or(QString());
    if (auto* monitor = m_networkState->networkMonitor()) {
        monitor->updateConfiguration(m_graphState->samplingRate(), m_graphState->graphHistoryDuration());
        if (!interface.isEmpty()) monitor->restartMonitoring(interface);
    }
    bindNetworkSamples();
    logInfo(QStringLiteral("Resumed live network monitoring on ") + interface);
}

void PerformanceTestViewModel::onDisappear() {
    if (auto* monitor = m_networkState->networkMonitor()) monitor->stopMonitoring();
    m_graphState->stopGraphUpdateTimer();
    if (m_settingsObserver) {
        disconnect(m_settingsObserver);
        m_settingsObserver = {};
    }
}

// ---------------------------------------------------------------- files and reports

std::optional<SavedTestResult> PerformanceTestViewModel::makeSavedTestResult() const {
    const auto& latest = m_testResults->latestResult();
    if (!latest) return std::nullopt;
    SavedTestResult record;
    record.result = *latest;
    record.testConfig = m_testConfig;
    const StreamSamples& samples = m_graphState->streamResults();
    record.streamResults.reserve(samples.size());
    for (const StreamSample& s : samples)
        record.streamResults.push_back({secondsSince1970(s.timestamp), s.operation, s.throughput, s.seconds, s.phaseId});
    record.timelineMarkers = m_graphState->timelineMarkers().toVector();
    record.graphHistoryDuration = m_graphState->graphHistoryDuration();
    record.finalReferenceTime = m_executionState->finalReferenceTime();
    record.writeValue = m_testProgress->writeValue();
    record.readValue = m_testProgress->readValue();
    record.testRunTime = m_executionState->testRunTime();
    record.testLocation = m_selectedLocation;
    record.isNetworkLocation = m_networkState->isNetworkLocation();
    record.networkProtocol = m_networkState->networkProtocol();
    record.serverName = m_networkState->serverName();
    record.shareName = m_networkState->shareName();
    record.networkInterface = m_networkState->networkInterface();
    record.networkSpeed = m_networkState->networkSpeed();
    record.networkMaxSpeedMbps = m_networkState->networkMaxSpeedMbps();
    if (const auto& info = m_networkState->networkInterfaceInfo()) record.interfaceMTU = info->mtu;
    const QString host = m_deps.hostName();
    record.hostname = host.isEmpty() ? QStringLiteral("Unknown") : host;
    if (multiClient) {
        const auto results = multiClient->aggregatedResults();
        if (!results.empty()) {
            std::map<QString, FinalResultPayload> keyed;
            for (const auto& [id, payload] : results) keyed.emplace(uuidText(id), payload);
            record.clientResults = std::move(keyed);
            auto streams = multiClient->clientStreamResults();
            if (!streams.empty()) record.clientStreamResults = std::move(streams);
        }
        auto offsets = multiClient->clientTimeOffsets();
        if (!offsets.empty()) record.clientTimeOffsets = std::move(offsets);
    }
    return record;
}

void PerformanceTestViewModel::saveTestResult() {
    const auto record = makeSavedTestResult();
    if (!record) return;
    const auto bytes = encodeResultFile(*record);
    if (!bytes) {
        logWarning(QStringLiteral("Failed to encode test result"));
        return;
    }
    if (!fileDialogs) return;
    const auto path = fileDialogs->chooseSaveFile(proposedResultFileName(m_selectedLocation, record->result.timestamp));
    if (!path) return;
    // Written beside the target and renamed over it: a full disk never leaves half a file.
    QSaveFile file(*path);
    if (file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.commit())
        logInfo(QStringLiteral("Saved test result to ") + *path);
    else
        logWarning(QStringLiteral("Failed to save test result: ") + file.errorString());
}

void PerformanceTestViewModel::loadTestResult() {
    if (!fileDialogs) return;
    const auto path = fileDialogs->chooseOpenFile(QStringLiteral("Select a Vellumtide result file"));
    if (!path) return;
    OpenedResultFile opened = openResultFile(*path);
    if (opened.alert) {
        if (alerts) alerts->showWarning(opened.alert->message, opened.alert->informativeText);
        return;
    }
    m_loadedSavedResult = std::move(opened.record);
    logInfo(QStringLiteral("Loaded test result from ") + *path);
    publish();
}

ReportData PerformanceTestViewModel::makeReportData() const {
    ReportData data;
    data.testResult = m_testResults->latestResult();
    data.testConfig = m_testConfig;
    const WallTime now = m_scheduler->wallNow();
    data.testTimestamp = data.testResult ? data.testResult->timestamp : now;
    data.testLocation = m_selectedLocation;
    data.isNetworkLocation = m_networkState->isNetworkLocation();
    data.networkSpeed = m_networkState->networkSpeed();
    data.networkProtocol = m_networkState->networkProtocol();
    data.serverName = m_networkState->serverName();
    data.shareName = m_networkState->shareName();
    data.networkInterface = m_networkState->networkInterface();
    if (const auto& info = m_networkState->networkInterfaceInfo()) data.interfaceMTU = info->mtu;
    const auto results = multiClient ? multiClient->aggregatedResults() : std::map<QUuid, FinalResultPayload>{};
    data.isSwarmTest = isCoordinatedController() && !results.empty();
    const QString host = m_deps.hostName();
    data.controllerHostname = host.isEmpty() ? QStringLiteral("Controller") : host;
    if (data.isSwarmTest) data.clientResults = results;
    data.clientOverlayData = clientGraphData();
    QStringList hosts;
    for (const auto& [name, points] : data.clientOverlayData) hosts << name;
    data.sortedClientHostnames = TestRunRules::sortedByScalars(hosts);
    data.chartData = m_graphState->chartData();
    data.maxY = graphMaxThroughput();
    data.timeWindow = m_graphState->graphHistoryDuration();
    if (const auto reference = m_executionState->finalReferenceTime()) data.referenceTime = *reference;
    else if (!data.chartData.empty()) data.referenceTime = data.chartData.back().timestamp;
    else data.referenceTime = now;
    return data;
}
