/*
 * Routes signals between the peer manager, the coordinator and the controller's own engine. An
 * authentication stores the client's clock offset before the coordinator hears of it, and a final
 * result with samples later fixes that offset beside them. startControllerLocalTest observes the
 * engine for one run: the first write phase and the end of the run are passed to the coordinator.
 * Results and offsets stay held until reset.
 */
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

// Only the reference to the engine is given up here; a run in progress on it is not stopped.
void MultiClientTestManager::reset() {
    m_coordinator->reset();
    localTestManager = nullptr;
    controllerResult.reset();
    aggregatedResults.clear();
    clientStreamResults.clear();
    clientTimeOffsets.clear();
    resultTimeOffsets.clear();
    isMultiClientMode = false;
    m_testStartTime.reset();
    emit changed();
}

void MultiClientTestManager::storeClientResult(const QUuid& clientId, const QString& hostname,
                                               const FinalResultPayload& payload) {
    if (payload.streamResults) {
        clientStreamResults[hostname] = *payload.streamResults;
        // The series and its offset are replaced together. When the host has no known offset, one
        // left from an earlier series is erased, so it cannot be applied to the new samples.
        if (const auto offset = clientTimeOffsets.find(hostname); offset != clientTimeOffsets.end())
            resultTimeOffsets[hostname] = offset->second;
        else
            resultTimeOffsets.erase(hostname);
    }
    aggregatedResults[clientId] = payload;
    emit changed();
}

std::map<QString, double> MultiClientTestManager::offsetsOfHeldResults() const {
    std::map<QString, double> offsets = clientTimeOffsets;
    // The held offsets are written last and win: a host with a current offset of 1.5 whose samples
    // were taken at 0.2 is returned with 0.2.
    for (const auto& [host, offset] : resultTimeOffsets) offsets[host] = offset;
    return offsets;
}

void MultiClientTestManager::handleClientAuthenticated(const std::shared_ptr<ConnectedClient>& client) {
    // Stored before the coordinator is told, so whatever it does in response already finds the new
    // offset. A later authentication under the same host name overwrites it.
    clientTimeOffsets[client->hostname] = client->timeOffset;
    emit changed();
    m_coordinator->clientAuthenticated(client);
}

void MultiClientTestManager::handleClientDisconnected(const QUuid& id) { m_coordinator->clientDisconnected(id); }

std::function<void(const QString&, std::int64_t)> MultiClientTestManager::makeControllerPhaseCallback() {
    const QPointer<MultiClientTestManager> self(this);
    // The flag is shared by all copies of the returned function, while each call of this method
    // creates a new one, so every run can report its first phase once.
    auto reported = std::make_shared<bool>(false);
    return [self, reported](const QString& phase, std::int64_t cycle) {
        if (self) self->handleControllerPhaseComplete(phase, cycle, *reported);
    };
}

void MultiClientTestManager::handleControllerPhaseComplete(const QString& phase, std::int64_t cycle,
                                                           bool& firstPhaseReported) {
    // The engine's first phase is always a write: with writing switched off it still
    // writes the data the reads need, so that phase ends the first group's head start.
    if (firstPhaseReported || cycle != 1 || phase != QStringLiteral("write")) return;
    // Set before the call, so a phase that arrives while the coordinator is still reacting is not
    // reported again.
    firstPhaseReported = true;
    m_coordinator->controllerFirstWriteComplete();
}

void MultiClientTestManager::startControllerLocalTest(const RunRequest& request) {
    // Without an engine nothing starts, and neither testActuallyStarting nor a result follows.
    if (!localTestManager) return;
    m_testStartTime = std::chrono::steady_clock::now();
    LogManager::shared().logInfo(QStringLiteral("MultiClientTestManager: All clients ready — starting controller's local test"));
    emit testActuallyStarting();
    PerformanceTestManager* engine = localTestManager;
    // This run's observers only: the same engine may run again later.
    const auto phases = std::make_shared<QMetaObject::Connection>(
        connect(engine, &PerformanceTestManager::phaseCompleted, this, makeControllerPhaseCallback()));
    // Connected before the run starts, so a completion signalled during the start is not missed.
    // The single-shot connection removes itself after the first result.
    const auto completed = connect(
        engine, &PerformanceTestManager::runCompleted, this,
        [this, phases](const PerformanceTestResult& result) {
            disconnect(*phases);
            localTestCompleted(result);
        },
        Qt::SingleShotConnection);
    // The engine of a coordinated run is its own and never busy; if it were, the
    // refusal would still end the controller's part.
    if (auto refused = engine->runStreamingTest(request)) {
        // A refused run is handled here directly, so both connections are removed; otherwise they
        // would react to a later run of the same engine.
        disconnect(*phases);
        disconnect(completed);
        localTestCompleted(*refused);
    }
}

void MultiClientTestManager::localTestCompleted(const PerformanceTestResult& result) {
    controllerResult = result;
    emit changed();
    // Both conditions count: a run that failed after recording a cycle takes the other branch and
    // reports its duration.
    if (!result.success && result.cycleResults.empty()) {
        // The controller never ran a phase: the clients are stopped and their stop
        // results awaited, rather than a deadline of nearly nothing.
        m_coordinator->controllerTestFailedToStart();
    } else {
        // Stays 0 when no start time is held, as after a reset.
        double duration = 0;
        if (m_testStartTime)
            duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_testStartTime).count();
        m_coordinator->controllerTestComplete(duration);
    }
}

void MultiClientTestManager::forwardCoordinationComplete() { emit coordinationComplete(); }
