#include "testrun/PerformanceTestViewModel.h"

#include "core/AppPaths.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "multiclient/LocalHostName.h"
#include "storage/ShareManager.h"
#include "storage/VolumeMonitor.h"
#include "testrun/LiveMonitoring.h"
#include "testrun/LocationSelection.h"
#include "testrun/ResultFiles.h"
#include "testrun/RoleControl.h"
#include "testrun/RunControl.h"
#include "testrun/ViewModelContext.h"

namespace {

// The running system's parts for every dependency left empty.
PerformanceTestViewModel::Dependencies completed(PerformanceTestViewModel::Dependencies deps) {
    if (!deps.scheduler) deps.scheduler = TestRunScheduler::system();
    if (deps.defaultTestLocation.isEmpty()) deps.defaultTestLocation = testDataDirectory();
    if (!deps.shareManager) deps.shareManager = std::make_shared<ShareManager>();
    if (!deps.engine) deps.engine = std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
    if (!deps.makeControllerEngine)
        deps.makeControllerEngine = [] {
            return std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
        };
    if (!deps.makeMonitor)
        deps.makeMonitor = [](std::shared_ptr<ShareManager> provider, Corvidlink::NetworkMonitorConfiguration config) {
            return std::make_shared<Corvidlink::NetworkInterfaceMonitor>(std::move(provider), std::move(config));
        };
    if (!deps.startVolumeMonitor) deps.startVolumeMonitor = [] { VolumeMonitor::shared().startMonitoring(); };
    if (!deps.isNetworkVolume)
        deps.isNetworkVolume = [](const QString& path) { return NetworkShare::isNetworkVolume(path); };
    if (!deps.hostName) deps.hostName = [] { return localHostName(); };
    return deps;
}

}  // namespace

PerformanceTestViewModel::PerformanceTestViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_ctx(std::make_unique<ViewModelContext>(*this, completed(std::move(dependencies)))) {
    ViewModelContext& ctx = *m_ctx;
    ctx.scheduler = ctx.deps.scheduler;
    ctx.shareManager = ctx.deps.shareManager;
    ctx.engine = ctx.deps.engine;
    ctx.execution = new TestExecutionState(ctx.scheduler->wallNow(), this);
    ctx.progress = new TestProgress(this);
    ctx.graph = new GraphState(ctx.scheduler, this);
    ctx.results = new TestResults(this);
    ctx.network = new NetworkMonitoringState(this);
    ctx.selectedLocation = ctx.deps.defaultTestLocation;
    ctx.share = LocationSelection::localPseudoShare(ctx.selectedLocation);

    m_location = std::make_unique<LocationSelection>(ctx);
    m_runs = std::make_unique<RunControl>(ctx);
    m_roles = std::make_unique<RoleControl>(ctx, *m_runs);
    m_monitoring = std::make_unique<LiveMonitoring>(ctx, *m_location);
    m_files = std::make_unique<ResultFiles>(ctx, *m_runs, *m_roles);

    // Every sub-state change is a change of the model.
    for (QObject* state :
         std::initializer_list<QObject*>{ctx.execution, ctx.progress, ctx.graph, ctx.network, ctx.results})
        connect(state, SIGNAL(changed()), this, SIGNAL(changed()));
}

PerformanceTestViewModel::~PerformanceTestViewModel() = default;

// ---------------------------------------------------------------- sub-states and fields

TestExecutionState& PerformanceTestViewModel::executionState() { return *m_ctx->execution; }
TestProgress& PerformanceTestViewModel::testProgress() { return *m_ctx->progress; }
GraphState& PerformanceTestViewModel::graphState() { return *m_ctx->graph; }
NetworkMonitoringState& PerformanceTestViewModel::networkState() { return *m_ctx->network; }
TestResults& PerformanceTestViewModel::testResults() { return *m_ctx->results; }
TestEngine& PerformanceTestViewModel::performanceManager() { return *m_ctx->engine; }

const QString& PerformanceTestViewModel::selectedLocation() const { return m_ctx->selectedLocation; }
const NetworkShare& PerformanceTestViewModel::share() const { return m_ctx->share; }
const TestConfiguration& PerformanceTestViewModel::testConfig() const { return m_ctx->testConfig; }

bool PerformanceTestViewModel::setTestConfig(const TestConfiguration& config) {
    if (m_ctx->isLocked()) return false;
    m_ctx->testConfig = config;
    m_ctx->publish();
    return true;
}

const std::optional<QString>& PerformanceTestViewModel::readinessAlertMessage() const {
    return m_runs->readinessAlertMessage();
}
void PerformanceTestViewModel::clearReadinessAlertMessage() { m_runs->clearReadinessAlertMessage(); }

void PerformanceTestViewModel::setWindowSize(double width, double height) {
    m_windowSize = {width, height};
    m_ctx->publish();
}

const std::vector<NetworkShare>& PerformanceTestViewModel::mountedShares() const { return m_location->mountedShares(); }
const std::vector<LocalDrive>& PerformanceTestViewModel::localDrives() const { return m_location->localDrives(); }
bool PerformanceTestViewModel::isLoadingShares() const { return m_location->isLoadingShares(); }
QUuid PerformanceTestViewModel::refreshTrigger() const { return m_location->refreshTrigger(); }
const std::optional<NetworkShare>& PerformanceTestViewModel::selectedShareDetails() const {
    return m_location->selectedShareDetails();
}
const QString& PerformanceTestViewModel::selectedShareName() const { return m_location->selectedShareName(); }
const std::optional<QString>& PerformanceTestViewModel::lucidCacheCommand() const {
    return m_location->lucidCacheCommand();
}
const std::optional<SavedTestResult>& PerformanceTestViewModel::loadedSavedResult() const {
    return m_files->loadedSavedResult();
}
void PerformanceTestViewModel::clearLoadedSavedResult() { m_files->clearLoadedSavedResult(); }

// ---------------------------------------------------------------- location

void PerformanceTestViewModel::setTestLocation(const QString& path, bool isNetwork,
                                               const std::optional<NetworkShare>& share,
                                               const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo) {
    m_location->setTestLocation(path, isNetwork, share, interfaceInfo);
}
void PerformanceTestViewModel::applyRecommendedSettings() { m_location->applyRecommendedSettings(); }
bool PerformanceTestViewModel::isDefaultTestLocation() const { return m_location->isDefaultTestLocation(); }
QString PerformanceTestViewModel::locationDisplayName() const { return m_location->locationDisplayName(); }
QString PerformanceTestViewModel::locationIconPath() const { return m_location->locationIconPath(); }
QString PerformanceTestViewModel::locationInterfaceDescription() const {
    return m_location->locationInterfaceDescription();
}
QString PerformanceTestViewModel::rootVolumeName() { return LocationSelection::rootVolumeName(); }
void PerformanceTestViewModel::refreshShares() { m_location->refreshShares(); }
void PerformanceTestViewModel::validateSelectedLocation(const std::vector<NetworkShare>& shares) {
    m_location->validateSelectedLocation(shares);
}
void PerformanceTestViewModel::selectDefaultTestLocation() { m_location->selectDefaultTestLocation(); }
void PerformanceTestViewModel::processFolderSelection(const QString& folderPath, const QString& name) {
    m_location->processFolderSelection(folderPath, name);
}
std::optional<NetworkShare> PerformanceTestViewModel::matchShare(const QString& path) const {
    return m_location->matchShare(path);
}
void PerformanceTestViewModel::selectShare(const NetworkShare& share) { m_location->selectShare(share); }
void PerformanceTestViewModel::selectLocalDrive(const LocalDrive& drive) { m_location->selectLocalDrive(drive); }
void PerformanceTestViewModel::refreshShareDetails(const NetworkShare& share) { m_location->refreshShareDetails(share); }

// ---------------------------------------------------------------- runs

void PerformanceTestViewModel::startTest() { m_runs->startTest(); }
void PerformanceTestViewModel::completeTest() { m_runs->completeTest(); }
void PerformanceTestViewModel::adjustGraphTimeWindow(double testDuration) { m_runs->adjustGraphTimeWindow(testDuration); }
void PerformanceTestViewModel::scheduleGraphWindowAdjustment() { m_runs->scheduleGraphWindowAdjustment(); }
void PerformanceTestViewModel::updateTotalTargetBytes() { m_runs->updateTotalTargetBytes(); }
double PerformanceTestViewModel::graphMaxThroughput() const { return m_runs->graphMaxThroughput(); }
void PerformanceTestViewModel::handleEngineProgress(const QString& message, double fraction,
                                                    const StreamSamples& samples, const TimelineMarkers& markers,
                                                    const QString& operation, std::int64_t cycle, std::int64_t) {
    m_runs->handleEngineProgress(message, fraction, samples, markers, operation, cycle);
}
void PerformanceTestViewModel::handleEngineCompletion(const PerformanceTestResult& result) {
    m_runs->handleEngineCompletion(result);
}
void PerformanceTestViewModel::checkForStall() { m_runs->checkForStall(); }

// ---------------------------------------------------------------- roles

void PerformanceTestViewModel::applyClientTestLocation(const ConfigurePayload& payload) {
    m_roles->applyClientTestLocation(payload);
}
void PerformanceTestViewModel::startClientTest() { m_roles->startClientTest(); }
void PerformanceTestViewModel::cancelClientTest() { m_runs->completeTest(); }
void PerformanceTestViewModel::resetToIdle() { m_roles->resetToIdle(); }
bool PerformanceTestViewModel::isCoordinatedController() const { return m_ctx->isCoordinatedController(); }
std::map<QString, std::vector<TestData>> PerformanceTestViewModel::clientGraphData() const {
    return m_roles->clientGraphData();
}
ConfigurePayload PerformanceTestViewModel::makeConfigurePayload() const { return m_roles->makeConfigurePayload(); }
void PerformanceTestViewModel::sendConfigurationToClients() { m_roles->sendConfigurationToClients(); }

// ---------------------------------------------------------------- monitoring

void PerformanceTestViewModel::onAppear() { m_monitoring->onAppear(); }
void PerformanceTestViewModel::onDisappear() { m_monitoring->onDisappear(); }
void PerformanceTestViewModel::startNetworkMonitoring() { m_monitoring->startNetworkMonitoring(); }
void PerformanceTestViewModel::bindNetworkSamples() { m_monitoring->bindNetworkSamples(); }
void PerformanceTestViewModel::resumeNetworkMonitoring() { m_monitoring->resumeNetworkMonitoring(); }
void PerformanceTestViewModel::applyGraphSettings() { m_monitoring->applyGraphSettings(); }

// ---------------------------------------------------------------- files and reports

std::optional<SavedTestResult> PerformanceTestViewModel::makeSavedTestResult() const {
    return m_files->makeSavedTestResult();
}
void PerformanceTestViewModel::saveTestResult() { m_files->saveTestResult(); }
void PerformanceTestViewModel::loadTestResult() { m_files->loadTestResult(); }
ReportData PerformanceTestViewModel::makeReportData() const { return m_files->makeReportData(); }
