#include "multiclient/TolmPeerManager.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "multiclient/LocalHostName.h"

#include <QHostAddress>

#include <array>

namespace {

constexpr std::array<const char*, 9> clientStateNames{"connected", "authenticating", "authenticated", "configured", "ready",
                                                      "testing",   "reporting",      "error",         "disconnected"};

LogManager& log() { return LogManager::shared(); }

// Peer-supplied names are capped and stripped of control characters before they are
// kept, shown or logged.
QString peerText(const QString& text) { return Format::forLog(text, 255); }

}  // namespace

QString rawValue(ClientState state) { return QString::fromLatin1(clientStateNames[static_cast<std::size_t>(state)]); }

std::optional<ClientState> clientStateFromRawValue(const QString& text) {
    for (std::size_t i = 0; i < clientStateNames.size(); ++i)
        if (text == QLatin1String(clientStateNames[i])) return static_cast<ClientState>(i);
    return std::nullopt;
}

TolmPeerManager::TolmPeerManager(QObject* parent) : QObject(parent) {}

TolmPeerManager::~TolmPeerManager() {
    for (auto& connection : m_incomingConnections) connection->disconnect(this);
    for (auto& client : m_connectedClients) client->connection->disconnect(this);
}

void TolmPeerManager::setTimingForTesting(int heartbeatMs, double silenceLimitSeconds, int connectTimeoutMs) {
    m_heartbeatIntervalMs = heartbeatMs;
    m_silenceLimitSeconds = silenceLimitSeconds;
    m_connectTimeoutMs = connectTimeoutMs;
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

bool TolmPeerManager::becomeController() {
    if (refuseWithoutSecret(QStringLiteral("controller"))) return false;
    stopAdvertising();
    closeControllerConnections();
    setRole(PeerRole::controller);
    startBrowsing();
    log().logInfo(QStringLiteral("TolmPeerManager: Now acting as controller"));
    return true;
}

bool TolmPeerManager::becomeClient() {
    if (refuseWithoutSecret(QStringLiteral("client"))) return false;
    stopBrowsing();
    closeClientConnections();
    setRole(PeerRole::client);
    startAdvertising();
    log().logInfo(QStringLiteral("TolmPeerManager: Now acting as client (advertising)"));
    return true;
}

void TolmPeerManager::stopAll() {
    if (m_activeResolver) {
        m_activeResolver->deleteLater();
        m_activeResolver = nullptr;
    }
    stopAdvertising();
    stopBrowsing();
    closeControllerConnections();
    // Every client goes without the disconnect callback: the role is over.
    auto clients = std::move(m_connectedClients);
    m_connectedClients.clear();
    m_heartbeatTimers.clear();
    m_pendingNonces.clear();
    for (auto& client : clients) {
        client->connection->disconnect(this);
        client->connection->cancel();
        client->state = ClientState::disconnected;
        client->authenticated = false;
    }
    setRole(PeerRole::idle);
    publishClients();
}

void TolmPeerManager::closeClientConnections() {
    const auto clients = m_connectedClients;
    for (const auto& client : clients) dropClient(client);
}

void TolmPeerManager::closeControllerConnections() {
    auto incoming = std::move(m_incomingConnections);
    m_incomingConnections.clear();
    for (auto& connection : incoming) connection->cancel();
}

// --- advertising and browsing ----------------------------------------------

void TolmPeerManager::startAdvertising() {
    if (m_listener) return;
    auto* listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress::Any, m_requestedPort)) {
        log().logError(QStringLiteral("TolmPeerManager: Failed to create listener: ") + listener->errorString());
        delete listener;
        return;
    }
    m_listener = listener;
    QObject::connect(listener, &QTcpServer::newConnection, this, [this, listener] {
        while (QTcpSocket* socket = listener->nextPendingConnection()) handleIncomingConnection(socket);
    });
    m_isAdvertising = true;
    m_listenerPort = listener->serverPort();
    emit advertisingChanged(true);
    emit listenerPortChanged(m_listenerPort);
    log().logInfo(QStringLiteral("TolmPeerManager: Advertising on port ") + QString::number(m_listenerPort));

    // Without a DNS-SD daemon the listener still serves "Add by IP".
    m_publisher = new DnsSdPublisher(serviceType, m_listenerPort, this);
    QObject::connect(m_publisher, &DnsSdPublisher::published, this, [](const QString& name) {
        log().logInfo(QStringLiteral("TolmPeerManager: Published service \"") + peerText(name) + QStringLiteral("\""));
    });
    QObject::connect(m_publisher, &DnsSdPublisher::failed, this, [](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Listener failed: ") + error);
    });
    QString error;
    if (!m_publisher->start(&error))
        log().logError(QStringLiteral("TolmPeerManager: DNS-SD advertising unavailable (") + error +
                       QStringLiteral("); clients can still be added by IP"));
}

void TolmPeerManager::stopAdvertising() {
    if (m_publisher) {
        m_publisher->deleteLater();
        m_publisher = nullptr;
    }
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    const bool changed = m_isAdvertising || m_listenerPort != 0;
    m_isAdvertising = false;
    m_listenerPort = 0;
    if (changed) {
        emit advertisingChanged(false);
        emit listenerPortChanged(0);
    }
}

void TolmPeerManager::startBrowsing() {
    if (m_browser) return;
    m_browser = new DnsSdBrowser(serviceType, this);
    DnsSdBrowser* browser = m_browser;
    QObject::connect(browser, &DnsSdBrowser::ready, this, [this] {
        if (m_isBrowsing) return;
        m_isBrowsing = true;
        emit browsingChanged(true);
        log().logInfo(QStringLiteral("TolmPeerManager: Browsing for peers"));
    });
    QObject::connect(browser, &DnsSdBrowser::servicesChanged, this, [this] { updateDiscoveredPeers(); });
    QObject::connect(browser, &DnsSdBrowser::failed, this, [this](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Browser failed: ") + error);
        if (m_isBrowsing) {
            m_isBrowsing = false;
            emit browsingChanged(false);
        }
    });
    QString error;
    if (!browser->start(&error))
        log().logError(QStringLiteral("TolmPeerManager: Browser failed: ") + error +
                       QStringLiteral(" (add clients by IP instead)"));
}

void TolmPeerManager::stopBrowsing() {
    if (m_browser) {
        m_browser->deleteLater();
        m_browser = nullptr;
    }
    const bool changed = m_isBrowsing || !m_discoveredPeers.empty();
    m_isBrowsing = false;
    m_discoveredPeers.clear();
    if (changed) {
        emit browsingChanged(false);
        emit discoveredPeersChanged();
    }
}

void TolmPeerManager::updateDiscoveredPeers() {
    if (!m_browser) return;
    std::vector<DiscoveredPeer> peers;
    for (const DnsSdService& service : m_browser->services()) {
        DiscoveredPeer peer;
        peer.service = service;
        peer.hostname = peerText(service.name);
        peers.push_back(std::move(peer));
    }
    m_discoveredPeers = std::move(peers);
    emit discoveredPeersChanged();
}

// --- connecting -------------------------------------------------------------

void TolmPeerManager::connect(const DiscoveredPeer& peer) {
    const QString name = peer.hostname;
    log().logInfo(QStringLiteral("TolmPeerManager: Resolving Bonjour service ") + name + QStringLiteral("..."));
    if (m_activeResolver) m_activeResolver->deleteLater();  // its outcome is abandoned
    auto* resolver = new DnsSdResolver(peer.service, resolveTimeoutMs, this);
    m_activeResolver = resolver;
    QObject::connect(resolver, &DnsSdResolver::resolved, this, [this, resolver, name](const QString& host, quint16 port) {
        if (m_activeResolver != resolver) return;
        m_activeResolver = nullptr;
        resolver->deleteLater();
        if (host.contains(QLatin1Char(':')))
            log().logInfo(QStringLiteral("BonjourResolver: Resolved ") + name + QStringLiteral(" → [") + host +
                          QStringLiteral("]:") + QString::number(port) + QStringLiteral(" (IPv6)"));
        else
            log().logInfo(QStringLiteral("BonjourResolver: Resolved ") + name + QStringLiteral(" → ") + host +
                          QLatin1Char(':') + QString::number(port));
        log().logInfo(QStringLiteral("TolmPeerManager: Resolved ") + name + QStringLiteral(" → ") + host +
                      QLatin1Char(':') + QString::number(port) + QStringLiteral(", connecting..."));
        connect(host, port);
    });
    QObject::connect(resolver, &DnsSdResolver::failed, this, [this, resolver, name](const QString& error) {
        if (m_activeResolver != resolver) return;
        m_activeResolver = nullptr;
        resolver->deleteLater();
        log().logError(QStringLiteral("BonjourResolver: Failed to resolve ") + name + QStringLiteral(": ") + error);
        log().logError(QStringLiteral("TolmPeerManager: Could not resolve ") + name +
                       QStringLiteral(" — try adding by IP instead"));
    });
    resolver->start();
}

void TolmPeerManager::connect(const QString& host, quint16 port) {
    if (port == 0) {
        log().logError(QStringLiteral("TolmPeerManager: Invalid port ") + QString::number(port));
        return;
    }
    connect(PeerConnection::makeShared(new PeerConnection(host, port)), host);
}

void TolmPeerManager::connect(const std::shared_ptr<PeerConnection>& connection, const QString& hostname) {
    // Several clients may share one address on different ports; the same address and
    // port twice is a duplicate.
    for (const auto& client : m_connectedClients) {
        if (client->connection->target() == connection->target() && client->state != ClientState::disconnected) {
            log().logInfo(QStringLiteral("TolmPeerManager: Already connected to ") + peerText(hostname) +
                          QStringLiteral(", ignoring duplicate"));
            connection->cancel();
            return;
        }
    }
    auto client = std::make_shared<ConnectedClient>();
    client->connection = connection;
    client->hostname = hostname;
    const std::weak_ptr<ConnectedClient> weak = client;
    const QString host = peerText(hostname);

    QObject::connect(connection.get(), &PeerConnection::preparing, this, [host] {
        log().logInfo(QStringLiteral("TolmPeerManager: Connection to ") + host + QStringLiteral(" setting up..."));
        log().logInfo(QStringLiteral("TolmPeerManager: Connection to ") + host +
                      QStringLiteral(" preparing (resolving endpoint)..."));
    });
    QObject::connect(connection.get(), &PeerConnection::ready, this, [this, weak, host] {
        auto client = weak.lock();
        if (!client) {
            log().logWarning(QStringLiteral("TolmPeerManager: State update for ") + host + QStringLiteral(" but self/client is nil"));
            return;
        }
        log().logInfo(QStringLiteral("TolmPeerManager: Connected to ") + host);
        handleClientConnectionReady(client);
    });
    QObject::connect(connection.get(), &PeerConnection::messageReceived, this, [this, weak](const TolmMessage& message) {
        if (auto client = weak.lock()) handleClientMessage(message, client);
    });
    QObject::connect(connection.get(), &PeerConnection::decodeFailed, this, [](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Decode error: ") + error);
    });
    QObject::connect(connection.get(), &PeerConnection::finished, this,
                     [this, weak, host](PeerConnection::Outcome outcome, const QString& error) {
                         handleClientConnectionFinished(weak, host, outcome, error);
                     });

    m_connectedClients.push_back(client);
    publishClients();
    connection->start();

    // A connection that is not ready in time is given up.
    QTimer::singleShot(m_connectTimeoutMs, this, [this, weak, host] {
        auto client = weak.lock();
        if (!client || client->state != ClientState::connected) return;
        log().logError(QStringLiteral("TolmPeerManager: Connection to ") + host + QStringLiteral(" timed out after ") +
                       Format::shortestDecimal(m_connectTimeoutMs / 1000.0) + QStringLiteral("s"));
        client->connection->cancel();
    });
}

void TolmPeerManager::handleClientConnectionReady(const std::shared_ptr<ConnectedClient>& client) {
    client->state = ClientState::authenticating;
    client->lastHeartbeat = wallNow();
    client->lastHeartbeatSteady = std::chrono::steady_clock::now();
    publishClients();
    sendAuthChallenge(client);
}

void TolmPeerManager::handleClientConnectionFinished(const std::weak_ptr<ConnectedClient>& weakClient, const QString& host,
                                                     PeerConnection::Outcome outcome, const QString& error) {
    auto client = weakClient.lock();
    if (!client) {
        log().logWarning(QStringLiteral("TolmPeerManager: State update for ") + host + QStringLiteral(" but self/client is nil"));
        return;
    }
    switch (outcome) {
    case PeerConnection::Outcome::failed:
        log().logError(QStringLiteral("TolmPeerManager: Connection to ") + host + QStringLiteral(" failed: ") + error);
        break;
    case PeerConnection::Outcome::cancelled:
        log().logInfo(QStringLiteral("TolmPeerManager: Connection to ") + host + QStringLiteral(" cancelled"));
        break;
    case PeerConnection::Outcome::ended:
        break;
    }
    m_pendingNonces.erase(client->connection.get());
    handleDisconnect(client);
}

void TolmPeerManager::dropClient(const std::shared_ptr<ConnectedClient>& client) {
    client->connection->cancel();
    handleDisconnect(client);
}

void TolmPeerManager::handleDisconnect(const std::shared_ptr<ConnectedClient>& client) {
    m_heartbeatTimers.erase(client->id);
    const bool listed = std::erase_if(m_connectedClients, [&](const auto& c) { return c->id == client->id; }) > 0;
    const bool wasLive = client->state != ClientState::disconnected;
    client->state = ClientState::disconnected;
    client->authenticated = false;
    if (!listed && !wasLive) return;  // already forgotten: nothing to report twice
    publishClients();
    log().logInfo(QStringLiteral("TolmPeerManager: Client ") + peerText(client->hostname) + QStringLiteral(" disconnected"));
    emit clientDisconnected(client->id);
}

std::shared_ptr<ConnectedClient> TolmPeerManager::findClient(const QUuid& id) const {
    for (const auto& client : m_connectedClients)
        if (client->id == id) return client;
    return nullptr;
}

// --- the client side's accepted connections --------------------------------

void TolmPeerManager::handleIncomingConnection(QTcpSocket* socket) {
    auto connection = PeerConnection::makeShared(new PeerConnection(socket));
    PeerConnection* raw = connection.get();
    log().logInfo(QStringLiteral("TolmPeerManager: Incoming connection from ") + raw->remoteDescription());
    m_incomingConnections.push_back(connection);

    QObject::connect(raw, &PeerConnection::ready, this, [raw] {
        log().logInfo(QStringLiteral("TolmPeerManager: Incoming connection ready from ") + raw->remoteDescription());
    });
    QObject::connect(raw, &PeerConnection::messageReceived, this, [this, raw](const TolmMessage& message) {
        if (m_role != PeerRole::client) return;  // a message for a role this instance has left
        emit controllerMessageReceived(raw, message);
    });
    QObject::connect(raw, &PeerConnection::decodeFailed, this, [](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Decode error: ") + error);
    });
    QObject::connect(raw, &PeerConnection::finished, this,
                     [this, raw](PeerConnection::Outcome outcome, const QString& error) {
                         if (outcome == PeerConnection::Outcome::failed)
                             log().logError(QStringLiteral("TolmPeerManager: Incoming connection failed: ") + error);
                         else
                             log().logInfo(QStringLiteral("TolmPeerManager: Incoming connection cancelled"));
                         // Keep the object alive until this handler has returned.
                         std::shared_ptr<PeerConnection> keep;
                         for (auto it = m_incomingConnections.begin(); it != m_incomingConnections.end(); ++it) {
                             if (it->get() == raw) {
                                 keep = *it;
                                 m_incomingConnections.erase(it);
                                 break;
                             }
                         }
                         emit controllerDisconnected(raw);
                     });
    raw->start();
}

void TolmPeerManager::markControllerAuthenticated(PeerConnection* connection) {
    if (connection) connection->setAuthenticated();
}

// --- receiving on the controller side --------------------------------------

void TolmPeerManager::handleClientMessage(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client) {
    switch (message.type) {
    case MessageType::heartbeat:
        client->lastHeartbeat = wallNow();
        client->lastHeartbeatSteady = std::chrono::steady_clock::now();
        publishClients();
        return;
    case MessageType::authResponse:
        handleAuthResponse(message, client);
        return;
    default:
        break;
    }
    if (!client->authenticated || client->state == ClientState::disconnected) {
        log().logWarning(QStringLiteral("TolmPeerManager: Dropped ") + rawValue(message.type) +
                         QStringLiteral(" from unauthenticated client ") + peerText(client->hostname));
        return;
    }
    if (m_role != PeerRole::controller) return;
    emit clientMessageReceived(client, message);
}

// --- authentication and heartbeats -----------------------------------------

void TolmPeerManager::sendAuthChallenge(const std::shared_ptr<ConnectedClient>& client) {
    const auto challenge = AuthChallengePayload::make(localHostName(), m_random);
    if (!challenge) {
        log().logError(QStringLiteral("TolmPeerManager: Cannot challenge ") + peerText(client->hostname) +
                       QStringLiteral(": the system's random source failed; closing the connection"));
        client->connection->cancel();
        return;
    }
    m_pendingNonces[client->connection.get()] = {challenge->nonce, challenge->controllerTime};
    sendMessage(MessageType::authChallenge, *challenge, client->connection.get());
    log().logInfo(QStringLiteral("TolmPeerManager: Sent auth challenge to ") + peerText(client->hostname));
}

void TolmPeerManager::handleAuthResponse(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client) {
    PeerConnection* connection = client->connection.get();
    const auto pending = m_pendingNonces.find(connection);
    if (pending == m_pendingNonces.end()) {
        log().logError(QStringLiteral("TolmPeerManager: No pending nonce for ") + peerText(client->hostname));
        sendMessage(MessageType::authResult, AuthResultPayload{false, QStringLiteral("No pending challenge"), {}}, connection);
        connection->cancel();
        return;
    }
    const PendingChallenge challenge = pending->second;
    m_pendingNonces.erase(pending);

    AuthResponsePayload response;
    try {
        response = decodePayload<AuthResponsePayload>(message.payload);
    } catch (const JsonDecodeError& error) {
        log().logError(QStringLiteral("TolmPeerManager: Failed to decode auth response: ") +
                       Format::forLog(QString::fromUtf8(error.what())));
        return;
    }
    const QString reportedName = peerText(response.hostname);

    // An empty secret proves nothing, even when both sides hold it.
    if (m_sharedSecret.isEmpty() || !AuthResponsePayload::verify(challenge.nonce, m_sharedSecret, response.hash)) {
        log().logWarning(QStringLiteral("TolmPeerManager: Auth failed for ") + reportedName);
        sendMessage(MessageType::authResult,
                    AuthResultPayload{false, QStringLiteral("Shared secret mismatch — check Settings on both machines"), {}},
                    connection);
        client->hostname = reportedName;
        client->state = ClientState::error;
        publishClients();
        const std::weak_ptr<ConnectedClient> weak = client;
        QTimer::singleShot(5000, this, [this, weak] {
            if (auto c = weak.lock()) dropClient(c);
        });
        return;
    }

    const double now = secondsSince1970(wallNow());
    const double offset = clockOffset(challenge.challengeTime, now, response.clientTime);
    client->timeOffset = offset;
    log().logInfo(QStringLiteral("TolmPeerManager: Clock offset for ") + reportedName + QStringLiteral(": ") +
                  offsetMilliseconds(offset) + QStringLiteral("ms"));

    for (const auto& other : m_connectedClients) {
        if (other->id != client->id && other->hostname == reportedName && other->state != ClientState::disconnected) {
            log().logInfo(QStringLiteral("TolmPeerManager: Duplicate auth from ") + reportedName +
                          QStringLiteral(", dropping connection"));
            sendMessage(MessageType::authResult, AuthResultPayload{false, QStringLiteral("Already connected"), {}}, connection);
            const std::weak_ptr<ConnectedClient> weak = client;
            QTimer::singleShot(500, this, [this, weak] {
                if (auto c = weak.lock()) dropClient(c);
            });
            return;
        }
    }

    client->authenticated = true;
    connection->setAuthenticated();
    log().logInfo(QStringLiteral("TolmPeerManager: ") + reportedName + QStringLiteral(" authenticated"));
    AuthResultPayload result{true, std::nullopt, std::nullopt};
    if (response.clientNonce) result.proof = controllerProof(m_sharedSecret, challenge.nonce, *response.clientNonce);
    sendMessage(MessageType::authResult, result, connection);
    if (!m_controllerTestLocation.isEmpty())
        sendMessage(MessageType::testLocation, TestLocationPayload{m_controllerTestLocation}, connection);
    client->hostname = reportedName;
    client->state = ClientState::authenticated;
    publishClients();
    startHeartbeat(client);
    emit clientAuthenticated(client);
}

void TolmPeerManager::startHeartbeat(const std::shared_ptr<ConnectedClient>& client) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(m_heartbeatIntervalMs);
    const std::weak_ptr<ConnectedClient> weak = client;
    QObject::connect(timer.get(), &QTimer::timeout, this, [this, weak] { heartbeatTick(weak); });
    timer->start();
    m_heartbeatTimers[client->id] = std::move(timer);
}

void TolmPeerManager::heartbeatTick(const std::weak_ptr<ConnectedClient>& weakClient) {
    auto client = weakClient.lock();
    if (!client) return;
    sendMessage(MessageType::heartbeat, client->connection.get());
    const std::chrono::duration<double> silence = std::chrono::steady_clock::now() - client->lastHeartbeatSteady;
    if (silence.count() <= m_silenceLimitSeconds) return;
    log().logWarning(QStringLiteral("TolmPeerManager: Heartbeat timeout for ") + peerText(client->hostname));
    // The tick runs inside the timer that the drop destroys: leave that to a later turn.
    QTimer::singleShot(0, this, [this, weakClient] {
        if (auto c = weakClient.lock()) dropClient(c);
    });
}

// --- sending ----------------------------------------------------------------

void TolmPeerManager::sendBody(const QByteArray& body, PeerConnection* connection) {
    if (!connection) return;
    connection->send(body);
}

void TolmPeerManager::sendMessage(MessageType type, PeerConnection* connection) {
    sendBody(encodeMessage(type), connection);
}

void TolmPeerManager::broadcast(MessageType type) {
    const QByteArray body = encodeMessage(type);
    for (const auto& client : m_connectedClients) {
        if (!client->authenticated || client->state == ClientState::disconnected || client->state == ClientState::error)
            continue;
        sendBody(body, client->connection.get());
    }
}

void TolmPeerManager::broadcastTestLocation(const QString& path) {
    if (path == m_controllerTestLocation) return;
    m_controllerTestLocation = path;
    if (m_role != PeerRole::controller || path.isEmpty()) return;
    for (const auto& client : m_connectedClients) {
        // Only clients that have proved the secret learn where the test runs.
        if (!client->authenticated || client->state == ClientState::disconnected) continue;
        sendMessage(MessageType::testLocation, TestLocationPayload{path}, client->connection.get());
    }
    log().logInfo(QStringLiteral("TolmPeerManager: Broadcast test location to ") +
                  QString::number(m_connectedClients.size()) + QStringLiteral(" clients: ") + path);
}
