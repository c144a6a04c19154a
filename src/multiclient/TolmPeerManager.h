#pragma once

// The one network object of the process: the instance's role, the client role's
// listener and DNS-SD advertisement, the controller role's browser, the controller's
// connections to its clients (with authentication, clock offsets and heartbeats), and
// the client's accepted connection from its controller. Everything runs on the main
// thread (Qt sockets are asynchronous), so no state here is shared with another
// thread. Messages and connection events reach the client role, the coordinator and the
// multi-client manager as signals.

#include "core/LogManager.h"
#include "core/WallClock.h"
#include "multiclient/Authentication.h"
#include "multiclient/Payloads.h"
#include "multiclient/PeerConnection.h"
#include "multiclient/TolmMessage.h"
#include "platform/AvahiDnsSd.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

enum class PeerRole { idle, controller, client };

enum class ClientState { connected, authenticating, authenticated, configured, ready, testing, reporting, error, disconnected };

QString rawValue(ClientState state);
std::optional<ClientState> clientStateFromRawValue(const QString& text);

// The controller's record of one client connection.
struct ConnectedClient {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<PeerConnection> connection;
    QString hostname;
    ClientState state = ClientState::connected;
    WallTime lastHeartbeat = wallNow();
    // Controller clock minus client clock, in seconds; set at authentication.
    double timeOffset = 0;
    // From a successful authentication until the client is disconnected.
    bool authenticated = false;
    // Silence is measured on the monotonic clock.
    std::chrono::steady_clock::time_point lastHeartbeatSteady = std::chrono::steady_clock::now();
};

// One browse result.
struct DiscoveredPeer {
    QUuid id = QUuid::createUuid();
    DnsSdService service;
    QString hostname;  // the service's instance name
};

class TolmPeerManager : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceType = QStringLiteral("_vellumtide._tcp");
    static constexpr int connectTimeoutMs = 10000;
    static constexpr int heartbeatIntervalMs = 5000;
    static constexpr double heartbeatSilenceLimitSeconds = 15.0;
    static constexpr int resolveTimeoutMs = 10000;

    explicit TolmPeerManager(QObject* parent = nullptr);
    ~TolmPeerManager() override;

    // --- published state (main thread) ---
    const std::vector<DiscoveredPeer>& discoveredPeers() const { return m_discoveredPeers; }
    const std::vector<std::shared_ptr<ConnectedClient>>& connectedClients() const { return m_connectedClients; }
    bool isAdvertising() const { return m_isAdvertising; }
    bool isBrowsing() const { return m_isBrowsing; }
    PeerRole role() const { return m_role; }
    quint16 listenerPort() const { return m_listenerPort; }
    // Why the last role change was refused, or empty.
    const QString& roleError() const { return m_roleError; }

    const QString& sharedSecret() const { return m_sharedSecret; }
    void setSharedSecret(const QString& secret) { m_sharedSecret = secret; }
    const QString& controllerTestLocation() const { return m_controllerTestLocation; }

    // The port the client role listens on (0 = any; the default).
    void setRequestedListenerPort(quint16 port) { m_requestedPort = port; }

    // --- roles ---
    // Both refuse while the shared secret is empty (roleError says why); switching role
    // closes the connections of the role left behind.
    virtual bool becomeController();
    virtual bool becomeClient();
    virtual void stopAll();

    // --- discovery ---
    virtual void startAdvertising();
    virtual void stopAdvertising();
    virtual void startBrowsing();
    virtual void stopBrowsing();

    // --- connections (controller) ---
    virtual void connect(const DiscoveredPeer& peer);
    virtual void connect(const QString& host, quint16 port);
    // Admits a new, not yet started connection as a client and starts it.
    virtual void connect(const std::shared_ptr<PeerConnection>& connection, const QString& hostname);
    // Closes a client's connection and forgets it (the row's remove button).
    virtual void dropClient(const std::shared_ptr<ConnectedClient>& client);
    virtual void handleDisconnect(const std::shared_ptr<ConnectedClient>& client);

    // --- sending ---
    // To every authenticated client that is neither disconnected nor in error.
    virtual void broadcast(MessageType type);
    virtual void broadcastTestLocation(const QString& path);
    template <typename Record>
    void broadcast(MessageType type, const Record& payload);
    template <typename Record>
    void sendMessage(MessageType type, const Record& payload, PeerConnection* connection);
    void sendMessage(MessageType type, PeerConnection* connection);

    // The client side marks its controller connection authenticated (raises its frame
    // limit and stops its authentication clock).
    void markControllerAuthenticated(PeerConnection* connection);

    // For tests: shorter heartbeat and connect clocks; a failing random source.
    void setTimingForTesting(int heartbeatIntervalMs, double silenceLimitSeconds, int connectTimeoutMs);
    void setRandomSourceForTesting(RandomSource random) { m_random = std::move(random); }

signals:
    void discoveredPeersChanged();
    void connectedClientsChanged();
    void advertisingChanged(bool advertising);
    void browsingChanged(bool browsing);
    void roleChanged(PeerRole role);
    void listenerPortChanged(quint16 port);
    void roleErrorChanged(const QString& error);

    // A message of an authenticated client, other than the authentication exchange and
    // heartbeats, while this instance is the controller.
    void clientMessageReceived(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);
    // A message on a connection the listener accepted, while this instance is a client.
    void controllerMessageReceived(PeerConnection* connection, const TolmMessage& message);
    // A client passed authentication; its host name and state are already updated.
    void clientAuthenticated(const std::shared_ptr<ConnectedClient>& client);
    void clientDisconnected(const QUuid& id);
    // An accepted connection ended (the client role decides whether it was its
    // controller's).
    void controllerDisconnected(PeerConnection* connection);

protected:
    virtual void handleIncomingConnection(QTcpSocket* socket);
    virtual void sendAuthChallenge(const std::shared_ptr<ConnectedClient>& client);
    virtual void handleClientMessage(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client);
    virtual void handleAuthResponse(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client);
    virtual void startHeartbeat(const std::shared_ptr<ConnectedClient>& client);

private:
    bool refuseWithoutSecret(const QString& roleName);
    void setRole(PeerRole role);
    void setRoleError(const QString& error);
    void closeClientConnections();
    void closeControllerConnections();
    void handleClientConnectionReady(const std::shared_ptr<ConnectedClient>& client);
    void handleClientConnectionFinished(const std::weak_ptr<ConnectedClient>& weakClient, const QString& host,
                                        PeerConnection::Outcome outcome, const QString& error);
    void heartbeatTick(const std::weak_ptr<ConnectedClient>& weakClient);
    void updateDiscoveredPeers();
    void sendBody(const QByteArray& body, PeerConnection* connection);
    std::shared_ptr<ConnectedClient> findClient(const QUuid& id) const;
    void publishClients() { emit connectedClientsChanged(); }

    struct PendingChallenge {
        QString nonce;
        double challengeTime = 0;
    };

    std::vector<DiscoveredPeer> m_discoveredPeers;
    std::vector<std::shared_ptr<ConnectedClient>> m_connectedClients;
    bool m_isAdvertising = false;
    bool m_isBrowsing = false;
    PeerRole m_role = PeerRole::idle;
    quint16 m_listenerPort = 0;
    quint16 m_requestedPort = 0;
    QString m_roleError;

    QTcpServer* m_listener = nullptr;
    DnsSdPublisher* m_publisher = nullptr;
    DnsSdBrowser* m_browser = nullptr;
    DnsSdResolver* m_activeResolver = nullptr;

    QString m_sharedSecret;
    QString m_controllerTestLocation;
    std::map<QUuid, std::unique_ptr<QTimer>> m_heartbeatTimers;
    std::map<const PeerConnection*, PendingChallenge> m_pendingNonces;
    // Every connection the listener accepted that is still open; the last one is the
    // current controller's.
    std::vector<std::shared_ptr<PeerConnection>> m_incomingConnections;

    int m_heartbeatIntervalMs = heartbeatIntervalMs;
    double m_silenceLimitSeconds = heartbeatSilenceLimitSeconds;
    int m_connectTimeoutMs = connectTimeoutMs;
    RandomSource m_random = systemRandom;
};

template <typename Record>
void TolmPeerManager::sendMessage(MessageType type, const Record& payload, PeerConnection* connection) {
    QByteArray body;
    try {
        body = encodeMessage(type, payload);
    } catch (const PayloadEncodeError& error) {
        LogManager::shared().logError(QStringLiteral("TolmPeerManager: Encode error: ") + QString::fromUtf8(error.what()));
        return;
    }
    sendBody(body, connection);
}

template <typename Record>
void TolmPeerManager::broadcast(MessageType type, const Record& payload) {
    // Only clients that proved the secret are told anything.
    for (const auto& client : m_connectedClients) {
        if (!client->authenticated || client->state == ClientState::disconnected || client->state == ClientState::error)
            continue;
        sendMessage(type, payload, client->connection.get());
    }
}
