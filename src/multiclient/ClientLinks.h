#pragma once

// The controller role's links to its clients: the admission of a connection (one per
// address and port), the connect time-out, the authentication handshake once a link is
// ready, a heartbeat every 5 s with the silence limit, the gate that passes on only the
// messages of clients that proved the secret, and the removal of a client. Main thread
// (Qt sockets are asynchronous).

#include "multiclient/ClientHandshake.h"
#include "multiclient/ConnectedClient.h"
#include "multiclient/LateTickGrace.h"
#include "multiclient/PeerConnection.h"
#include "multiclient/TolmMessage.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <map>
#include <memory>
#include <vector>

class ClientLinks : public QObject {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 10000;
    static constexpr int heartbeatIntervalMs = 5000;
    static constexpr double heartbeatSilenceLimitSeconds = 15.0;

    explicit ClientLinks(QObject* parent = nullptr);
    ~ClientLinks() override;

    // In admission order.
    const std::vector<std::shared_ptr<ConnectedClient>>& clients() const { return m_clients; }

    void setSharedSecret(const QString& secret) { m_sharedSecret = secret; }

    // Admits a new, not yet started connection as a client and starts it; the same
    // address and port twice is a duplicate and is closed.
    void admit(const std::shared_ptr<PeerConnection>& connection, const QString& hostname);
    // Closes a client's connection and forgets it.
    void drop(const std::shared_ptr<ConnectedClient>& client);
    // Forgets a client (its connection is left as it is) and announces it once.
    void handleDisconnect(const std::shared_ptr<ConnectedClient>& client);
    void dropAll();
    // Closes every link and forgets every client without announcing any: the role is
    // over. Announces no change of the list either; the caller does.
    void closeAllSilently();

    void setTiming(int heartbeatIntervalMs, double silenceLimitSeconds, int connectTimeoutMs);
    void setRandomSource(RandomSource random) { m_handshake.setRandomSource(std::move(random)); }
    // Challenges sent and not yet answered.
    std::size_t pendingHandshakes() const { return m_handshake.pendingCount(); }

signals:
    void clientsChanged();
    // A message of an authenticated client other than the handshake and heartbeats.
    void messageReceived(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);
    // A client proved the secret; its host name and state are already updated.
    void clientAuthenticated(const std::shared_ptr<ConnectedClient>& client);
    void clientDisconnected(const QUuid& id);

private:
    void linkReady(const std::shared_ptr<ConnectedClient>& client);
    void linkFinished(const std::weak_ptr<ConnectedClient>& weakClient, const QString& host,
                      PeerConnection::Outcome outcome, const QString& error);
    void receive(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client);
    void sendChallenge(const std::shared_ptr<ConnectedClient>& client);
    void handleAuthResponse(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client);
    void dropLater(const std::shared_ptr<ConnectedClient>& client, int delayMs);
    void startHeartbeat(const std::shared_ptr<ConnectedClient>& client);
    void heartbeatTick(const std::weak_ptr<ConnectedClient>& weakClient, LateTickGrace& grace);

    std::vector<std::shared_ptr<ConnectedClient>> m_clients;
    QString m_sharedSecret;
    ClientHandshake m_handshake;
    std::map<QUuid, std::unique_ptr<QTimer>> m_heartbeatTimers;

    int m_heartbeatIntervalMs = heartbeatIntervalMs;
    double m_silenceLimitSeconds = heartbeatSilenceLimitSeconds;
    int m_connectTimeoutMs = connectTimeoutMs;
};
