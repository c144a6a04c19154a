#pragma once

// The one network object of the process: the instance's role and what the views show of
// the network (discovered peers, connected clients, advertising and browsing, the
// listener's port). It joins three collaborators, each with one job:
//   PeerDiscovery   DNS-SD advertising, browsing and resolving
//   PeerListener    the client role's listener and the connections it accepted
//   ClientLinks     the controller role's links to its clients, with the authentication
//                   handshake and heartbeats
// Everything runs on the main thread (Qt sockets and Avahi are driven by its event
// loop), so no state here is shared with another thread. Messages and connection events
// reach the client role, the coordinator and the multi-client manager as signals.

#include "multiclient/Authentication.h"
#include "multiclient/ClientLinks.h"
#include "multiclient/ConnectedClient.h"
#include "multiclient/MessageSending.h"
#include "multiclient/Payloads.h"
#include "multiclient/PeerConnection.h"
#include "multiclient/PeerDiscovery.h"
#include "multiclient/PeerListener.h"
#include "multiclient/TolmMessage.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

enum class PeerRole { idle, controller, client };

class TolmPeerManager : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceType = PeerDiscovery::serviceType;
    static constexpr int connectTimeoutMs = ClientLinks::connectTimeoutMs;
    static constexpr int heartbeatIntervalMs = ClientLinks::heartbeatIntervalMs;
    static constexpr double heartbeatSilenceLimitSeconds = ClientLinks::heartbeatSilenceLimitSeconds;
    static constexpr int resolveTimeoutMs = PeerDiscovery::resolveTimeoutMs;

    explicit TolmPeerManager(QObject* parent = nullptr);

    // --- published state (main thread) ---
    const std::vector<DiscoveredPeer>& discoveredPeers() const { return m_discovery.peers(); }
    const std::vector<std::shared_ptr<ConnectedClient>>& connectedClients() const { return m_links.clients(); }
    bool isAdvertising() const { return m_isAdvertising; }
    bool isBrowsing() const { return m_discovery.isBrowsing(); }
    PeerRole role() const { return m_role; }
    quint16 listenerPort() const { return m_listenerPort; }
    // Why the last role change was refused, or empty.
    const QString& roleError() const { return m_roleError; }

    const QString& sharedSecret() const { return m_sharedSecret; }
    void setSharedSecret(const QString& secret);
    const QString& controllerTestLocation() const { return m_controllerTestLocation; }

    // The port the client role listens on (0 = any; the default).
    void setRequestedListenerPort(quint16 port) { m_requestedPort = port; }

    // --- roles ---
    // Both refuse while the shared secret is empty (roleError says why); switching role
    // closes the connections of the role left behind.
    bool becomeController();
    bool becomeClient();
    void stopAll();

    // --- discovery ---
    void startAdvertising();
    void stopAdvertising();
    void startBrowsing() { m_discovery.startBrowsing(); }
    void stopBrowsing() { m_discovery.stopBrowsing(); }

    // --- connections (controller) ---
    void connect(const DiscoveredPeer& peer);
    void connect(const QString& host, quint16 port);
    // Admits a new, not yet started connection as a client and starts it.
    void connect(const std::shared_ptr<PeerConnection>& connection, const QString& hostname);
    // Closes a client's connection and forgets it (the row's remove button).
    void dropClient(const std::shared_ptr<ConnectedClient>& client) { m_links.drop(client); }
    void handleDisconnect(const std::shared_ptr<ConnectedClient>& client) { m_links.handleDisconnect(client); }

    // --- sending ---
    // To every authenticated client that is neither disconnected nor in error.
    void broadcast(MessageType type);
    void broadcastTestLocation(const QString& path);
    template <typename Record>
    void broadcast(MessageType type, const Record& payload);
    template <typename Record>
    void sendMessage(MessageType type, const Record& payload, PeerConnection* connection) {
        sendRecord(connection, type, payload);
    }
    void sendMessage(MessageType type, PeerConnection* connection) { sendBare(connection, type); }

    // The client side marks its controller connection authenticated (raises its frame
    // limit and stops its authentication clock).
    void markControllerAuthenticated(PeerConnection* connection);

    // For tests: shorter heartbeat and connect clocks; a failing random source.
    void setTimingForTesting(int heartbeatIntervalMs, double silenceLimitSeconds, int connectTimeoutMs);
    void setRandomSourceForTesting(RandomSource random) { m_links.setRandomSource(std::move(random)); }
    std::size_t pendingHandshakes() const { return m_links.pendingHandshakes(); }
    void showBrowseResultsForTesting(std::vector<DiscoveredPeer> peers) {
        m_discovery.showBrowseResultsForTesting(std::move(peers));
    }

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

private:
    bool refuseWithoutSecret(const QString& roleName);
    void setRole(PeerRole role);
    void setRoleError(const QString& error);
    bool broadcastsTo(const ConnectedClient& client) const;

    PeerRole m_role = PeerRole::idle;
    bool m_isAdvertising = false;
    quint16 m_listenerPort = 0;
    quint16 m_requestedPort = 0;
    QString m_roleError;
    QString m_sharedSecret;
    QString m_controllerTestLocation;

    PeerDiscovery m_discovery;
    PeerListener m_listener;
    ClientLinks m_links;
};

template <typename Record>
void TolmPeerManager::broadcast(MessageType type, const Record& payload) {
    // Only clients that proved the secret are told anything. A client in error (one that
    // could not write to the location) is sent the configuration too: it gets a row like
    // every other, and once its user grants the folder it answers ready to what it holds.
    for (const auto& client : connectedClients())
        if (client->authenticated && client->state != ClientState::disconnected)
            sendMessage(type, payload, client->connection.get());
}
