#include "multiclient/PeerListener.h"

#include "core/LogManager.h"

#include <QHostAddress>

namespace {

LogManager& log() { return LogManager::shared(); }

}  // namespace

PeerListener::PeerListener(QObject* parent) : QObject(parent) {}

PeerListener::~PeerListener() {
    for (auto& connection : m_connections) connection->disconnect(this);
}

bool PeerListener::listen(quint16 port) {
    if (m_server) return true;
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::Any, port)) {
        log().logError(QStringLiteral("TolmPeerManager: Failed to create listener: ") + server->errorString());
        delete server;
        return false;
    }
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection()) accept(socket);
    });
    return true;
}

void PeerListener::close() {
    if (!m_server) return;
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

quint16 PeerListener::port() const { return m_server ? m_server->serverPort() : 0; }

void PeerListener::cancelConnections() {
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& connection : connections) connection->cancel();
}

void PeerListener::accept(QTcpSocket* socket) {
    auto connection = PeerConnection::makeShared(new PeerConnection(socket));
    PeerConnection* raw = connection.get();
    log().logInfo(QStringLiteral("TolmPeerManager: Incoming connection from ") + raw->remoteDescription());
    m_connections.push_back(connection);

    connect(raw, &PeerConnection::ready, this, [raw] {
        log().logInfo(QStringLiteral("TolmPeerManager: Incoming connection ready from ") + raw->remoteDescription());
    });
    connect(raw, &PeerConnection::messageReceived, this,
            [this, raw](const TolmMessage& message) { emit messageReceived(raw, message); });
    connect(raw, &PeerConnection::decodeFailed, this, [](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Decode error: ") + error);
    });
    connect(raw, &PeerConnection::finished, this, [this, raw](PeerConnection::Outcome outcome, const QString& error) {
        if (outcome == PeerConnection::Outcome::failed)
            log().logError(QStringLiteral("TolmPeerManager: Incoming connection failed: ") + error);
        else
            log().logInfo(QStringLiteral("TolmPeerManager: Incoming connection cancelled"));
        // Keep the object alive until this handler has returned.
        std::shared_ptr<PeerConnection> keep;
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->get() == raw) {
                keep = *it;
                m_connections.erase(it);
                break;
            }
        }
        emit connectionEnded(raw);
    });
    raw->start();
}
