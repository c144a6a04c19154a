#include "multiclient/MultiClientTestManager.h"

#include "core/LogManager.h"

#include <memory>

MultiClientTestManager::MultiClientTestManager(TolmPeerManager* peerManager, QObject* parent)
    : QObject(parent), m_peerManager(peerManager), m_coordinator(new TolmCoordinator(peerManager, this)) {
    connect(m_coordinator, &TolmCoordinator::finalResultReceived, this, &MultiClientTestManager::storeClientResult);
    connect(m_coordinator, &TolmCoordinator::coordinationComplete, this,
            &MultiClientTestManager::forwardCoordinationComplete);
    connect(m_peerManager, &TolmPeerManager::clientAuthenticated, this,
            &MultiClientTestManager::handleClientAuthenticated);
    connect(m_peerManager, &TolmPeerManager::clientDisconnected, this, &MultiClientTestManager::handleClientDisconnected);
}

void MultiClientTestManager::reset() {
    m_coordinator->reset();
    localTestManager = nullptr;
    controllerResult.reset();
    aggregatedResults.clear();
    clientStreamResults.clear();
    clientTimeOffsets.clear();
    isMultiClientMode = false;
    m_testStartTime.reset();
    emit changed();
}

void MultiClientTestManager::storeClientResult(const QUuid& clientId, const QString& hostname,
                                               const FinalResultPayload& payload) {
    if (payload.streamResults) clientStreamResults[hostname] = *payload.streamResults;
    aggregatedResults[clientId] = payload;
    emit changed();
}

void MultiClientTestManager::handleClientAuthenticated(const std::shared_ptr<ConnectedClient>& client) {
    clientTimeOffsets[client->hostname] = client->timeOffset;
    emit changed();
    m_coordinator->clientAuthenticated(client);
}

void MultiClientTestManager::handleClientDisconnected(const QUuid& id) { m_coordinator->clientDisconnected(id); }

PerformanceTestManager::PhaseCompletionCallback MultiClientTestManager::makeControllerPhaseCallback() {
    const QPointer<MultiClientTestManager> self(this);
    auto reported = std::make_shared<bool>(false);
    return [self, reported](const QString& phase, std::int64_t cycle) {
        if (self) self->handleControllerPhaseComplete(phase, cycle, *reported);
    };
}

void MultiClientTestManager::handleControllerPhaseComplete(const QString& phase, std::int64_t cycle,
                                                           bool& firstPhaseReported) {
    if (firstPhaseReported || cycle != 1) return;
    const auto& config = m_coordinator->testConfig();
    const bool writes = !config || config->writePhaseEnabled;
    // Without a write phase the first read phase is the controller's first phase.
    const QString firstPhase = writes ? QStringLiteral("write") : QStringLiteral("read");
    if (phase != firstPhase) return;
    firstPhaseReported = true;
    m_coordinator->controllerFirstWriteComplete();
}

void MultiClientTestManager::startControllerLocalTest(const NetworkShare& share, ThroughputTestOptions chunkSize,
                                                      std::int64_t queueDepth, BytesPerCycleOptions bytesPerCycle,
                                                      std::uint64_t customBytes, std::int64_t totalCycles,
                                                      bool disableCache, const QString& location,
                                                      bool writePhaseEnabled, bool readPhaseEnabled,
                                                      PerformanceTestManager::ProgressCallback progressCallback,
                                                      PerformanceTestManager::CompletionCallback completionCallback) {
    if (!localTestManager) return;
    m_testStartTime = std::chrono::steady_clock::now();
    LogManager::shared().logInfo(QStringLiteral("MultiClientTestManager: All clients ready — starting controller's local test"));
    emit testActuallyStarting();
    const QPointer<MultiClientTestManager> self(this);
    localTestManager->runStreamingTest(share, chunkSize, queueDepth, bytesPerCycle, customBytes, totalCycles,
                                       disableCache, location, writePhaseEnabled, readPhaseEnabled,
                                       std::move(progressCallback),
                                       [self, completionCallback](const PerformanceTestResult& result) {
                                           if (self) self->localTestCompleted(result, completionCallback);
                                       });
}

void MultiClientTestManager::localTestCompleted(const PerformanceTestResult& result,
                                                const PerformanceTestManager::CompletionCallback& completion) {
    controllerResult = result;
    emit changed();
    if (!result.success && result.cycleResults.empty()) {
        // The controller never ran a phase: the clients are stopped and their stop
        // results awaited, rather than a deadline of nearly nothing.
        m_coordinator->controllerTestFailedToStart();
    } else {
        double duration = 0;
        if (m_testStartTime)
            duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_testStartTime).count();
        m_coordinator->controllerTestComplete(duration);
    }
    if (completion) completion(result);
}

void MultiClientTestManager::forwardCoordinationComplete() { emit coordinationComplete(); }
