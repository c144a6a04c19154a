#pragma once

// The client role's TCP listener and the connections it accepted: its controller's, and
// any stranger's that is still to prove the secret. Main thread (Qt sockets are
// asynchronous).

#include "multiclient/PeerConnection.h"
#include "multiclient/TolmMessage.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <vector>

class PeerListener : public QObject {
    Q_OBJECT
public:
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

signals:
    void messageReceived(PeerConnection* connection, const TolmMessage& message);
    // An accepted connection failed or was cancelled.
    void connectionEnded(PeerConnection* connection);

private:
    void accept(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    // Every accepted connection that is still open; the last one is the newest.
    std::vector<std::shared_ptr<PeerConnection>> m_connections;
};
