/*
 * Carries the calls of MultiClientPort to the peer manager, the test manager with its coordinator,
 * and the client, and passes their signals on as the port's own. Where one of these objects is
 * absent, queries answer with a neutral value and commands do nothing. The bridge's own state
 * belongs to a coordinated start: requestCoordinatedStart stores the engine and two signal
 * connections, stopCoordinatedTest uses that engine, and reset lets it go.
 */
#include "testrun/MultiClientBridge.h"

#include "core/GrantedFolders.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"

MultiClientBridge::MultiClientBridge(TolmPeerManager* peerManager, MultiClientTestManager* manager, TolmClient* client)
    : m_peerManager(peerManager), m_manager(manager), m_client(client) {
    if (manager) {
        // These are signal-to-signal connections: whoever listens to the port needs to know
        // neither manager.
        QObject::connect(manager, &MultiClientTestManager::coordinationComplete, this,
                         &MultiClientPort::coordinationComplete);
        QObject::connect(manager, &MultiClientTestManager::changed, this, &MultiClientPort::clientResultsChanged);
    }
    if (peerManager) {
        QObject::connect(peerManager, &TolmPeerManager::roleChanged, this, &MultiClientPort::roleChanged);
        QObject::connect(peerManager, &TolmPeerManager::connectedClientsChanged, this, &MultiClientPort::clientsChanged);
    }
}

MultiClientPort::Role MultiClientBridge::role() const {
    if (!m_peerManager) return Role::idle;
    switch (m_peerManager->role()) {
    case PeerRole::controller: return Role::controller;
    case PeerRole::client: return Role::client;
    case PeerRole::idle: break;
    }
    return Role::idle;
}

std::size_t MultiClientBridge::connectedClientCount() const {
    return m_peerManager ? m_peerManager->connectedClients().size() : 0;
}

void MultiClientBridge::broadcastTestLocation(const QString& path) {
    if (m_peerManager) m_peerManager->broadcastTestLocation(path);
}

void MultiClientBridge::stopAll() {
    if (m_peerManager) m_peerManager->stopAll();
}

bool MultiClientBridge::isCoordinationComplete() const {
    return m_manager && m_manager->coordinator()->coordinatorState() == CoordinatorState::complete;
}

// True when the coordinator is idle or has completed a run; in its other states, and without a
// manager, the answer is false. isCoordinationComplete differs in leaving idle out.
bool MultiClientBridge::startConfiguresAfresh() const {
    if (!m_manager) return false;
    const CoordinatorState state = m_manager->coordinator()->coordinatorState();
    return state == CoordinatorState::complete || state == CoordinatorState::idle;
}

std::vector<TestRunRules::ReadinessRow> MultiClientBridge::participants() const {
    std::vector<TestRunRules::ReadinessRow> rows;
    if (!m_manager) return rows;
    const TolmCoordinator& coordinator = *m_manager->coordinator();
    for (const auto& [id, status] : coordinator.clientStatuses()) {
        // The coordinator's statuses can include the controller itself, which is not one of the
        // clients listed here.
        if (id == coordinator.controllerID()) continue;
        // The two flags stand for error and ready, in that order; a client in neither state gets
        // false for both and is still listed.
        rows.push_back({status.hostname, status.state == ClientState::error, status.state == ClientState::ready,
                        status.errorReason});
    }
    return rows;
}

CoordinationMode MultiClientBridge::mode() const {
    return m_manager ? m_manager->coordinator()->mode() : CoordinationMode::staggered;
}

void MultiClientBridge::configure(const ConfigurePayload& payload) {
    if (m_manager) m_manager->coordinator()->configure(payload);
}

void MultiClientBridge::testLocationChanged(const QString& path) {
    if (m_manager) m_manager->coordinator()->testLocationChanged(path);
}

bool MultiClientBridge::isMultiClientMode() const { return m_manager && m_manager->isMultiClientMode; }

void MultiClientBridge::setMultiClientMode(bool on) {
    if (m_manager) m_manager->isMultiClientMode = on;
}

void MultiClientBridge::reset() {
    if (!m_manager) return;
    m_manager->reset();
    // Gives up the bridge's share of the engine, so a later stopCoordinatedTest returns false
    // until another start stores one.
    m_secondEngine.reset();
    // A clock offset is measured once per connection, at authentication: the clients
    // still connected keep theirs for the next run.
    if (m_peerManager)
        for (const auto& client : m_peerManager->connectedClients())
            if (client && client->authenticated) m_manager->clientTimeOffsets[client->hostname] = client->timeOffset;
}

// Prepares the local engine and the handlers, then asks the coordinator to start. The engine must
// not be null when a manager exists, as it is used at once. Each call replaces the engine and both
// handlers of the call before.
void MultiClientBridge::requestCoordinatedStart(const ConfigurePayload& payload, std::shared_ptr<TestEngine> engine,
                                                ControllerRun run, std::function<void()> onActuallyStarting) {
    if (!m_manager) return;
    MultiClientTestManager* manager = m_manager;
    TolmCoordinator* coordinator = manager->coordinator();
    m_secondEngine = std::move(engine);
    manager->localTestManager = m_secondEngine->manager();
    // Handlers left from an earlier run must not start this one.
    QObject::disconnect(m_controllerStart);
    // Done even when no new callback is given, or the previous start's callback would fire for
    // this run.
    QObject::disconnect(m_actuallyStarting);
    // An empty std::function throws when called, so it is never connected.
    if (onActuallyStarting)
        m_actuallyStarting = QObject::connect(manager, &MultiClientTestManager::testActuallyStarting, manager,
                                              std::move(onActuallyStarting));
    // With the manager as context object, Qt drops the connection when the manager is destroyed,
    // so the captured pointer is not used after that. The lambda holds its own copy of the run.
    m_controllerStart = QObject::connect(coordinator, &TolmCoordinator::controllerTestStartRequested, manager,
                                         [manager, run] { manager->startControllerLocalTest(run); });
    // Comes last: a signal emitted during this call already finds its handlers and the local
    // engine in place.
    coordinator->requestStart(payload);
}

// The coordinator is told to stop even when no local engine is held. The result speaks for the
// local engine alone: false means none was held or its stopRun returned false.
bool MultiClientBridge::stopCoordinatedTest(TestEngine::StopReason reason, const QString& interfaceInfo) {
    if (m_manager) m_manager->coordinator()->stopTest();
    return m_secondEngine && m_secondEngine->stopRun(reason, interfaceInfo);
}

// Returns a copy, so the caller's map stays as it was when the manager's results change or are
// reset.
std::map<QUuid, FinalResultPayload> MultiClientBridge::aggregatedResults() const {
    return m_manager ? m_manager->aggregatedResults : std::map<QUuid, FinalResultPayload>{};
}

// Either kind of result is enough: stream results count even while no final result is in.
bool MultiClientBridge::holdsClientResults() const {
    return m_manager && (!m_manager->aggregatedResults.empty() || !m_manager->clientStreamResults.empty());
}

std::map<QString, std::vector<StreamResultEntry>> MultiClientBridge::clientStreamResults() const {
    return m_manager ? m_manager->clientStreamResults : std::map<QString, std::vector<StreamResultEntry>>{};
}

// Asks for the offsets belonging to the held results, not for clientTimeOffsets directly, which
// reset also fills for clients that have no results yet.
std::map<QString, double> MultiClientBridge::clientTimeOffsets() const {
    return m_manager ? m_manager->offsetsOfHeldResults() : std::map<QString, double>{};
}

void MultiClientBridge::resetClientAfterDisconnect() {
    if (m_client) m_client->resetAfterDisconnect();
}

void MultiClientBridge::findGrantedLocation(const QString& path, QObject* receiver,
                                            std::function<void(const std::optional<GrantedFolders::Location>&)> done) {
    if (!m_client) {
        // Without a client the empty answer is still delivered through the receiver instead of by
        // a direct call from here, so the caller gets an answer on either path.
        postTo(receiver, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    GrantedFolders::findLocationInBackground(path, receiver, std::move(done));
}
