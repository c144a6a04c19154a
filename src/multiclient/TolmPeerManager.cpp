/*
 * Holds this instance's role and joins discovery, the listener and the client links, whose signals
 * the constructor forwards or filters by role. A role change checks the shared secret, shuts down
 * the side of the role being left, announces the new role and then starts browsing or advertising.
 * A discovered peer is first resolved to a host and port, then becomes a connection that the
 * client links admit. The test location is remembered, so a client that authenticates later is
 * told it too.
 */
#include "multiclient/TolmPeerManager.h"

#include "core/Format.h"
#include "core/LogManager.h"

namespace {

LogManager& log() { return LogManager::shared(); }

}  // namespace

TolmPeerManager::TolmPeerManager(QObject* parent) : QObject(parent) {
    QObject::connect(&m_discovery, &PeerDiscovery::peersChanged, this, &TolmPeerManager::discoveredPeersChanged);
    QObject::connect(&m_discovery, &PeerDiscovery::browsingChanged, this, &TolmPeerManager::browsingChanged);
    QObject::connect(&m_discovery, &PeerDiscovery::resolved, this,
                     [this](const QString& name, const QString& host, quint16 port) {
                         log().logInfo(QStringLiteral("TolmPeerManager: Resolved ") + name + QStringLiteral(" → ") + host +
                                       QLatin1Char(':') + QString::number(port) + QStringLiteral(", connecting..."));
                         // Inside this class the name connect means the manager's own overloads,
                         // which hide QObject::connect; that is why the signal wiring spells out
                         // the base class.
                         connect(host, port);
                     });
    QObject::connect(&m_discovery, &PeerDiscovery::resolveFailed, this, [](const QString& name) {
        log().logError(QStringLiteral("TolmPeerManager: Could not resolve ") + name +
                       QStringLiteral(" — try adding by IP instead"));
    });

    QObject::connect(&m_listener, &PeerListener::messageReceived, this,
                     [this](PeerConnection* connection, const TolmMessage& message) {
                         if (m_role != PeerRole::client) return;  // a message for a role this instance has left
                         emit controllerMessageReceived(connection, message);
                     });
    QObject::connect(&m_listener, &PeerListener::connectionEnded, this, &TolmPeerManager::controllerDisconnected);
    QObject::connect(&m_listener, &PeerListener::failed, this, [this](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Listener failed: ") + error);
        // The service would point at a port nobody answers; the next start makes a new
        // listener and publishes it again. The port shown stays the last one.
        m_discovery.stopAdvertising();
        if (m_isAdvertising) {
            m_isAdvertising = false;
            emit advertisingChanged(false);
        }
    });

    QObject::connect(&m_links, &ClientLinks::clientsChanged, this, &TolmPeerManager::connectedClientsChanged);
    QObject::connect(&m_links, &ClientLinks::messageReceived, this,
                     [this](const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
                         if (m_role != PeerRole::controller) return;
                         emit clientMessageReceived(client, message);
                     });
    QObject::connect(&m_links, &ClientLinks::clientAuthenticated, this,
                     [this](const std::shared_ptr<ConnectedClient>& client) {
                         // A client that proved the secret learns where the test runs.
                         if (!m_controllerTestLocation.isEmpty())
                             sendMessage(MessageType::testLocation, TestLocationPayload{m_controllerTestLocation},
                                         client->connection.get());
                         // Emitted after the location is sent, so what a slot sends in answer,
                         // such as a configuration, is handed over behind it.
                         emit clientAuthenticated(client);
                     });
    QObject::connect(&m_links, &ClientLinks::clientDisconnected, this, &TolmPeerManager::clientDisconnected);
}

// The copy kept here decides whether a role may be taken; the links get theirs for the handshake.
// The current role and roleError stay as they are until the next role change is asked for.
void TolmPeerManager::setSharedSecret(const QString& secret) {
    m_sharedSecret = secret;
    m_links.setSharedSecret(secret);
}

void TolmPeerManager::setTimingForTesting(int heartbeatMs, double silenceLimitSeconds, int connectMs) {
    m_links.setTiming(heartbeatMs, silenceLimitSeconds, connectMs);
}

// --- roles ------------------------------------------------------------------

void TolmPeerManager::setRole(PeerRole role) {
    if (m_role == role) return;
    m_role = role;
    emit roleChanged(role);
}

void TolmPeerManager::setRoleError(const QString& error) {
    if (m_roleError == error) return;
    m_roleError = error;
    emit roleErrorChanged(error);
}

// Returns true when the role must not be taken. With a secret set it also clears the error of an
// earlier refusal, so roleError describes the latest attempt.
bool TolmPeerManager::refuseWithoutSecret(const QString& roleName) {
    if (!m_sharedSecret.isEmpty()) {
        setRoleError({});
        return false;
    }
    setRoleError(QStringLiteral("Set a shared secret in Settings before acting as ") + roleName + QLatin1Char('.'));
    log().logError(QStringLiteral("TolmPeerManager: Refusing the ") + roleName +
                   QStringLiteral(" role: no shared secret is set"));
    return true;
}

// A refusal returns before anything is touched, so the role held until then keeps running.
bool TolmPeerManager::becomeController() {
    if (refuseWithoutSecret(QStringLiteral("controller"))) return false;
    stopAdvertising();
    m_listener.cancelConnections();
    setRole(PeerRole::controller);
    startBrowsing();
    log().logInfo(QStringLiteral("TolmPeerManager: Now acting as controller"));
    return true;
}

// True means that the role was taken, not that the listener is up: startAdvertising returns
// nothing, and a failed listen leaves isAdvertising false.
bool TolmPeerManager::becomeClient() {
    if (refuseWithoutSecret(QStringLiteral("client"))) return false;
    stopBrowsing();
    m_links.dropAll();
    setRole(PeerRole::client);
    startAdvertising();
    log().logInfo(QStringLiteral("TolmPeerManager: Now acting as client (advertising)"));
    return true;
}

void TolmPeerManager::stopAll() {
    // Goes first, so that a pending resolve cannot open a new connection after the links are
    // closed below.
    m_discovery.cancelResolve();
    stopAdvertising();
    stopBrowsing();
    m_listener.cancelConnections();
    // Every client goes without the disconnect signal: the role is over.
    m_links.closeAllSilently();
    setRole(PeerRole::idle);
    emit connectedClientsChanged();
}

// --- advertising --------------------------------------------------------------

void TolmPeerManager::startAdvertising() {
    if (m_listener.isListening()) return;
    if (!m_listener.listen(m_requestedPort)) return;
    m_isAdvertising = true;
    // With a requested port of 0 the system chooses, so the port to show and publish is read back
    // from the listener.
    m_listenerPort = m_listener.port();
    emit advertisingChanged(true);
    emit listenerPortChanged(m_listenerPort);
    log().logInfo(QStringLiteral("TolmPeerManager: Advertising on port ") + QString::number(m_listenerPort));
    m_discovery.startAdvertising(m_listenerPort);
}

void TolmPeerManager::stopAdvertising() {
    m_discovery.stopAdvertising();
    m_listener.close();
    // Taken before the fields are cleared. After a listener failure the flag is already false but
    // the port may still be 5000, say, so the signals go out and the views reset it to 0.
    const bool changed = m_isAdvertising || m_listenerPort != 0;
    m_isAdvertising = false;
    m_listenerPort = 0;
    if (changed) {
        emit advertisingChanged(false);
        emit listenerPortChanged(0);
    }
}

// --- connecting -------------------------------------------------------------

void TolmPeerManager::connect(const DiscoveredPeer& peer) {
    log().logInfo(QStringLiteral("TolmPeerManager: Resolving Bonjour service ") + peer.hostname + QStringLiteral("..."));
    m_discovery.resolve(peer);
}

void TolmPeerManager::connect(const QString& host, quint16 port) {
    if (port == 0) {
        log().logError(QStringLiteral("TolmPeerManager: Invalid port ") + QString::number(port));
        return;
    }
    // The address given or resolved also serves as the first host name of the client.
    connect(PeerConnection::makeShared(new PeerConnection(host, port)), host);
}

void TolmPeerManager::connect(const std::shared_ptr<PeerConnection>& connection, const QString& hostname) {
    m_links.admit(connection, hostname);
}

void TolmPeerManager::markControllerAuthenticated(PeerConnection* connection) {
    if (connection) connection->setAuthenticated();
}

// --- sending ----------------------------------------------------------------

bool TolmPeerManager::broadcastsTo(const ConnectedClient& client) const {
    // Stricter than the broadcast that carries a record, which still reaches clients in error: a
    // bare message such as startWrite goes to those able to take part.
    return client.authenticated && client.state != ClientState::disconnected && client.state != ClientState::error;
}

void TolmPeerManager::broadcast(MessageType type) {
    // Encoded once, so the clients get identical bytes with the same timestamp.
    const QByteArray body = encodeMessage(type);
    for (const auto& client : connectedClients())
        if (broadcastsTo(*client)) client->connection->send(body);
}

void TolmPeerManager::broadcastTestLocation(const QString& path) {
    if (path == m_controllerTestLocation) return;
    // Remembered in any role and even when empty, because the clientAuthenticated handler reads it
    // later. An empty path is not sent, so clients told earlier hear nothing of it.
    m_controllerTestLocation = path;
    if (m_role != PeerRole::controller || path.isEmpty()) return;
    for (const auto& client : connectedClients()) {
        // Only clients that have proved the secret learn where the test runs.
        if (!client->authenticated || client->state == ClientState::disconnected) continue;
        sendMessage(MessageType::testLocation, TestLocationPayload{path}, client->connection.get());
    }
    log().logInfo(QStringLiteral("TolmPeerManager: Broadcast test location to ") +
                  QString::number(connectedClients().size()) + QStringLiteral(" clients: ") + Format::forLog(path));
}
