#include "testrun/RoleControl.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "testrun/LiveMonitoring.h"
#include "testrun/LocationSelection.h"
#include "testrun/PerformanceTestViewModel.h"
#include "testrun/ReportData.h"
#include "testrun/RunControl.h"
#include "testrun/TestRunRequest.h"
#include "testrun/ViewModelContext.h"

RoleControl::RoleControl(ViewModelContext& context, RunControl& runs, LiveMonitoring& monitoring)
    : m_ctx(context), m_runs(runs), m_monitoring(monitoring) {}

NetworkShare RoleControl::clientPseudoShare(const QString& path) {
    NetworkShare share;
    share.hostname = QStringLiteral("coordinator");
    share.shareProtocol = shareProtocolFromFilesystemType(QStringLiteral("smbfs"));
    share.shareName = QStringLiteral("test");
    share.mountPath = path;
    share.filesystemType = QStringLiteral("smbfs");
    share.isDetected = true;
    return share;
}

void RoleControl::applyClientTestLocation(const ConfigurePayload& payload) {
    m_ctx.testConfig = configurationFromPayload(m_ctx.testConfig, payload);
    m_ctx.selectedLocation = payload.testLocationPath;
    m_ctx.share = clientPseudoShare(payload.testLocationPath);
    m_ctx.tellPeersTheLocation();
    m_ctx.publish();
}

void RoleControl::startClientTest() {
    m_runs.resetRunDisplay();
    m_runs.prepareRun();
    m_runs.startRunTimers();
    const std::uint64_t start = ++m_clientStart;
    // A controller may name any path; this computer writes only where its user allowed.
    // The grants are looked at again now, not only when the configuration came: a
    // granted folder swapped for a link since then grants nothing. They may lie on a
    // share that no longer answers, so they are looked at on a worker.
    MultiClientPort* peers = m_ctx.multiClient();
    if (!peers) {
        m_runs.runTest();
        return;
    }
    const QString requested = m_ctx.selectedLocation;
    peers->findGrantedLocation(requested, &m_ctx.model,
                               [this, start, requested](const std::optional<GrantedFolders::Location>& location) {
                                   // A cancel, a reset or another start meanwhile owns the run now;
                                   // a Stop meanwhile has ended it.
                                   if (start == m_clientStart && !m_runs.isStopRequested())
                                       startGrantedClientTest(requested, location);
                               });
}

void RoleControl::cancelClientTest() {
    ++m_clientStart;
    m_runs.completeTest();
}

void RoleControl::startGrantedClientTest(const QString& requested,
                                         const std::optional<GrantedFolders::Location>& location) {
    if (!location) {
        const QString reason = QStringLiteral("The test location is not inside a folder granted on this computer: ") +
                               Format::forLog(requested);
        logWarning(reason);
        m_runs.handleEngineCompletion(makeFailedResult(reason.toStdString()));
        return;
    }
    // The run goes where the check just found, a path without links, and the engine
    // makes its folder beneath the granted folder without following any link, so
    // nothing changed in the path afterwards can lead it elsewhere.
    if (location->path != m_ctx.selectedLocation) {
        m_ctx.selectedLocation = location->path;
        m_ctx.share = clientPseudoShare(location->path);
        m_ctx.tellPeersTheLocation();
        m_ctx.publish();
    }
    m_runs.runTest(location);
}

void RoleControl::resetToIdle() {
    ++m_clientStart;
    m_runs.abandonRun();
    // Idle before the client is reset: its reset stops the run it was given, and a run
    // still marked running would be closed a second later as a finished one.
    TestExecutionState& execution = *m_ctx.execution;
    execution.setIsRunningTest(false);
    execution.setIsStoppingTest(false);
    execution.setIsPostTestView(false);
    execution.setIsWaitingForClients(false);
    execution.setTestRunTime(0);
    execution.setFinalReferenceTime(std::nullopt);
    if (MultiClientPort* peers = m_ctx.multiClient()) {
        peers->resetClientAfterDisconnect();
        peers->stopAll();
        logInfo(QStringLiteral("TolmPeerManager: Now idle"));
    }
    m_ctx.model.location().runClosed();
    m_ctx.results->setLatestResult(std::nullopt);
    m_ctx.graph->clearSeries();
    m_ctx.graph->clearTimelineMarkers();
    m_ctx.progress->reset();
    // Idle is the live graph: the run's end stopped its refresh (and a finished run's
    // view paused the monitor), and nothing else would start them again.
    m_monitoring.returnToLive();
    m_ctx.publish();
}

std::map<QString, std::vector<TestData>> RoleControl::clientGraphData() const {
    MultiClientPort* peers = m_ctx.multiClient();
    if (!peers) return {};
    return ::clientGraphData(peers->clientStreamResults(), peers->clientTimeOffsets());
}

ConfigurePayload RoleControl::makeConfigurePayload() const {
    MultiClientPort* peers = m_ctx.multiClient();
    return ::makeConfigurePayload(m_ctx.testConfig, m_ctx.selectedLocation,
                                  peers ? peers->mode() : CoordinationMode::staggered);
}

void RoleControl::sendConfigurationToClients() {
    MultiClientPort* peers = m_ctx.multiClient();
    if (!peers || peers->role() != MultiClientPort::Role::controller || peers->connectedClientCount() == 0 ||
        m_ctx.isLocked())
        return;
    peers->configure(makeConfigurePayload());
}
