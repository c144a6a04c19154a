/*
 * Builds the model behind a test window and hands its calls on to five parts. The constructor
 * fills in the dependencies the caller left empty, puts them and five sub-states into one
 * ViewModelContext, and makes the parts over that context, so they all work on the same state. Two
 * setters write state here and then call publish(); the other methods return something from the
 * context or pass the call to a part. A changed() from a sub-state is sent on as the model's own
 * changed(), so a view can follow one signal.
 */
#include "testrun/PerformanceTestViewModel.h"

#include "core/AppPaths.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "multiclient/LocalHostName.h"
#include "storage/ShareManager.h"
#include "storage/VolumeMonitor.h"
#include "testrun/LucidLinkCommand.h"
#include "testrun/ViewModelContext.h"

namespace {

// The running system's parts for every dependency left empty.
PerformanceTestViewModel::Dependencies completed(PerformanceTestViewModel::Dependencies deps) {
    // Each member is tested by itself, so a caller may give some and leave the rest; a member that
    // was given is kept as it is.
    if (!deps.scheduler) deps.scheduler = TestRunScheduler::system();
    // isEmpty() holds for a null and an empty text alike. testDataDirectory() is called only then,
    // so a caller who names a folder never touches the default one.
    if (deps.defaultTestLocation.isEmpty()) deps.defaultTestLocation = testDataDirectory();
    if (!deps.shareManager) deps.shareManager = std::make_shared<ShareManager>();
    if (!deps.engine) deps.engine = std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
    // A factory, while engine is one object: each call makes a new adapter around a new manager,
    // so a controller's second engine is separate from deps.engine.
    if (!deps.makeControllerEngine)
        deps.makeControllerEngine = [] {
            return std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
        };
    if (!deps.makeMonitor)
        deps.makeMonitor = [](std::shared_ptr<ShareManager> provider, Corvidlink::NetworkMonitorConfiguration config) {
            return std::make_shared<Corvidlink::NetworkInterfaceMonitor>(std::move(provider), std::move(config));
        };
    // Only stored here: monitoring starts when the function is called, not when the model is
    // built.
    if (!deps.startVolumeMonitor) deps.startVolumeMonitor = [] { VolumeMonitor::shared().startMonitoring(); };
    if (!deps.isNetworkVolume)
        deps.isNetworkVolume = [](const QString& path) { return NetworkShare::isNetworkVolume(path); };
    if (!deps.followLocalLinks)
        deps.followLocalLinks = [](const QString& path) { return NetworkShare::withLocalLinksFollowed(path); };
    if (!deps.hostName) deps.hostName = [] { return localHostName(); };
    if (!deps.lucidCacheCommand)
        deps.lucidCacheCommand = [](const QString& mountPath) {
            return LucidLink::fetchLucidCacheCommand(mountPath, &ShareManager::runCommand);
        };
    if (!deps.readShareCapacity) deps.readShareCapacity = [](NetworkShare& share) { return share.updateStorageCapacity(); };
    return deps;
}

}  // namespace

// completed() runs before the context is made, so code that uses ctx.deps finds each dependency
// filled and needs no null checks.
PerformanceTestViewModel::PerformanceTestViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_ctx(std::make_unique<ViewModelContext>(*this, completed(std::move(dependencies)))) {
    ViewModelContext& ctx = *m_ctx;
    // Set before the sub-states: execution reads the clock from the scheduler and the graph keeps
    // working with it.
    ctx.scheduler = ctx.deps.scheduler;
    ctx.shareManager = ctx.deps.shareManager;
    ctx.engine = ctx.deps.engine;
    ctx.execution = new TestExecutionState(ctx.scheduler->wallNow(), this);
    ctx.progress = new TestProgress(this);
    ctx.graph = new GraphState(ctx.scheduler, this);
    ctx.results = new TestResults(this);
    ctx.network = new NetworkMonitoringState(this);
    ctx.selectedLocation = ctx.deps.defaultTestLocation;
    // Derived from the location set on the line before, so these two must stay in this order.
    ctx.share = LocationSelection::localPseudoShare(ctx.selectedLocation);

    // The order matters: a part takes references to parts that must already exist. Monitoring
    // needs the location, roles need runs and monitoring, and files need runs and roles;
    // dereferencing a pointer not yet filled would be undefined behaviour.
    m_location = std::make_unique<LocationSelection>(ctx);
    m_runs = std::make_unique<RunControl>(ctx);
    m_monitoring = std::make_unique<LiveMonitoring>(ctx, *m_location);
    m_roles = std::make_unique<RoleControl>(ctx, *m_runs, *m_monitoring);
    m_files = std::make_unique<ResultFiles>(ctx, *m_runs, *m_roles);

    // Every sub-state change is a change of the model.
    for (QObject* state :
         std::initializer_list<QObject*>{ctx.execution, ctx.progress, ctx.graph, ctx.network, ctx.results})
        connect(state, SIGNAL(changed()), this, SIGNAL(changed()));
}

// Defined here because the header only declares ViewModelContext, and unique_ptr needs the
// complete type to delete it.
PerformanceTestViewModel::~PerformanceTestViewModel() = default;

// ---------------------------------------------------------------- sub-states and fields

TestExecutionState& PerformanceTestViewModel::executionState() { return *m_ctx->execution; }
TestProgress& PerformanceTestViewModel::testProgress() { return *m_ctx->progress; }
GraphState& PerformanceTestViewModel::graphState() { return *m_ctx->graph; }
NetworkMonitoringState& PerformanceTestViewModel::networkState() { return *m_ctx->network; }
TestResults& PerformanceTestViewModel::testResults() { return *m_ctx->results; }
TestEngine& PerformanceTestViewModel::performanceManager() { return *m_ctx->engine; }

// A reference to the live field: copy it to keep the value across a later change.
const QString& PerformanceTestViewModel::selectedLocation() const { return m_ctx->selectedLocation; }
const NetworkShare& PerformanceTestViewModel::share() const { return m_ctx->share; }
const TestConfiguration& PerformanceTestViewModel::testConfig() const { return m_ctx->testConfig; }

bool PerformanceTestViewModel::setTestConfig(const TestConfiguration& config) {
    // Comes before the lock test, so that isLocked() is asked about the state after giving way. An
    // equal configuration interrupts nothing.
    if (config != m_ctx->testConfig) m_runs->giveWayToUserChange(QStringLiteral("the settings were changed"));
    // A refusal leaves the old configuration in place and publishes nothing.
    if (m_ctx->isLocked()) return false;
    m_ctx->testConfig = config;
    m_ctx->publish();
    return true;
}

// Has no lock test, unlike setTestConfig(), so the size can change during a run.
void PerformanceTestViewModel::setWindowSize(double width, double height) {
    m_windowSize = {width, height};
    m_ctx->publish();
}

bool PerformanceTestViewModel::isCoordinatedController() const { return m_ctx->isCoordinatedController(); }

// ---------------------------------------------------------------- parts

LocationSelection& PerformanceTestViewModel::location() { return *m_location; }
const LocationSelection& PerformanceTestViewModel::location() const { return *m_location; }
RunControl& PerformanceTestViewModel::runs() { return *m_runs; }
const RunControl& PerformanceTestViewModel::runs() const { return *m_runs; }
RoleControl& PerformanceTestViewModel::roles() { return *m_roles; }
LiveMonitoring& PerformanceTestViewModel::monitoring() { return *m_monitoring; }
ResultFiles& PerformanceTestViewModel::files() { return *m_files; }
const ResultFiles& PerformanceTestViewModel::files() const { return *m_files; }

// ---------------------------------------------------------------- the live graphs

double PerformanceTestViewModel::graphMaxThroughput() const { return m_runs->graphMaxThroughput(); }
std::map<QString, std::vector<TestData>> PerformanceTestViewModel::clientGraphData() const {
    return m_roles->clientGraphData();
}
void PerformanceTestViewModel::resumeNetworkMonitoring() { m_monitoring->resumeNetworkMonitoring(); }

// ---------------------------------------------------------------- the client role

void PerformanceTestViewModel::applyClientTestLocation(const ConfigurePayload& payload) {
    m_roles->applyClientTestLocation(payload);
}
void PerformanceTestViewModel::startClientTest() { m_roles->startClientTest(); }
void PerformanceTestViewModel::cancelClientTest() { m_roles->cancelClientTest(); }
