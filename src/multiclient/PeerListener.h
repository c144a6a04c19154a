#pragma once

// The client role's TCP listener and the connections it accepted: its controller's, and
// any stranger's that is still to prove the secret. Main thread (Qt sockets are
// asynchronous).

#include "multiclient/PeerConnection.h"
#include "multiclient/PeerLogLimit.h"
#include "multiclient/TolmMessage.h"

#include <QObject>
#include <QString>
#include <QSocketNotifier>
#include <QTcpServer>

#include <memory>
#include <vector>

class PeerListener : public QObject {
    Q_OBJECT
public:
    // Open connections this listener keeps, whether still to authenticate or not: a
    // flood of connections is turned away at accept instead of holding descriptors and
    // memory.
    static constexpr std::size_t maxConnectionsPerAddress = 8;
    static constexpr std::size_t maxConnections = 64;

    explicit PeerListener(QObject* parent = nullptr);
    ~PeerListener() override;

    // Listens on every address at `port` (0: any free port). False, with a log line,
    // when the port cannot be had.
    bool listen(quint16 port);
    // Stops accepting; the connections already accepted stay open.
    void close();
    bool isListening() const { return m_server != nullptr; }
    quint16 port() const;

    // Closes every accepted connection; each reports its end through connectionEnded.
    void cancelConnections();
    std::size_t connectionCount() const { return m_connections.size(); }

signals:
    void messageReceived(PeerConnection* connection, const TolmMessage& message);
    // An accepted connection failed or was cancelled.
    void connectionEnded(PeerConnection* connection);
    // The listener can accept no more (out of descriptors, say); it stopped listening
    // and the accepted connections stay open.
    void failed(const QString& error);

private:
    void acceptWaiting(QTcpServer* server);
    void accept(QTcpSocket* socket);
    // Why a connection from `address` is turned away, or empty when it is taken.
    QString refusal(const QString& address) const;

    QTcpServer* m_server = nullptr;
    QSocketNotifier* m_ready = nullptr;  // owned by m_server
    // Every accepted connection that is still open; the last one is the newest.
    std::vector<std::shared_ptr<PeerConnection>> m_connections;
    // Connections come and go, or are turned away, as fast as anyone on the network can
    // open them: their lines, and those of their peers until they prove the secret, are
    // limited across connections.
    std::shared_ptr<PeerLogLimit> m_connectionLog = std::make_shared<PeerLogLimit>();
};
