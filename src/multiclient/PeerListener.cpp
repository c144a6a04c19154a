/*
 * Accepts TCP connections and keeps each open one, wrapped in a PeerConnection, until it ends. The
 * socket notifier wakes acceptWaiting, which takes the waiting connections one by one; accept then
 * turns a socket away by the total and per-address limits, or wires up its signals and starts it.
 * The list of shared pointers is this class's hold on its connections, and an entry leaves it when
 * the connection finishes or cancelConnections takes the list. Closing the listener and closing
 * its connections are separate steps.
 */
#include "multiclient/PeerListener.h"

#include "core/LogManager.h"
#include "platform/SocketOptions.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <algorithm>

namespace {

LogManager& log() { return LogManager::shared(); }

}  // namespace

PeerListener::PeerListener(QObject* parent) : QObject(parent) {}

PeerListener::~PeerListener() {
    // Connections still open are deleted later, which never comes once the application
    // is quitting: what they and the listener held back is counted now.
    for (auto& connection : m_connections) {
        // Members are destroyed before QObject's own destructor cuts the signal connections, so a
        // signal sent while they are released could otherwise reach a handler that uses them.
        connection->disconnect(this);
        connection->peerLog().flush();
    }
    // Comes last, because flushing a connection's own limit can add its counts to this shared one.
    m_connectionLog->flush();
}

bool PeerListener::listen(quint16 port) {
    // Succeeds without looking at `port` when already listening; port() tells the one in use.
    if (m_server) return true;
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::Any, port)) {
        log().logError(QStringLiteral("TolmPeerManager: Failed to create listener: ") + server->errorString());
        delete server;
        return false;
    }
    m_server = server;
    // Connections are taken by our own accept loop: Qt's spins without a word once the
    // process is out of descriptors.
    server->pauseAccepting();
    m_ready = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, server);
    connect(m_ready, &QSocketNotifier::activated, this, [this, server] { acceptWaiting(server); });
    return true;
}

void PeerListener::acceptWaiting(QTcpServer* server) {
    // A slot called during the loop can close the listener, which clears m_server; the comparison
    // then ends the loop before the old descriptor is used again.
    while (m_server == server) {
        const AcceptOutcome outcome = acceptConnection(server->socketDescriptor());
        switch (outcome.kind) {
        case AcceptOutcome::Kind::drained:
            return;
        case AcceptOutcome::Kind::skipped:
            continue;
        case AcceptOutcome::Kind::failed:
            // A listener that only looks alive would leave the client deaf: it is given
            // up (its descriptor freed at once) and the owner told.
            close();
            // Emitted after close, so a slot may call listen again at once; nothing of the old
            // server is touched afterwards.
            emit failed(outcome.error);
            return;
        case AcceptOutcome::Kind::accepted: {
            auto* socket = new QTcpSocket;
            // One unusable connection does not end the listener: its descriptor and socket are
            // released and the loop goes on to the next.
            if (!socket->setSocketDescriptor(outcome.descriptor)) {
                log().logWarning(QStringLiteral("TolmPeerManager: Incoming connection unusable: ") + socket->errorString());
                closeSocketDescriptor(outcome.descriptor);
                delete socket;
                continue;
            }
            accept(socket);
            break;
        }
        }
    }
}

void PeerListener::close() {
    if (!m_server) return;
    m_connectionLog->flush();
    // This can run from the notifier's own signal, so the notifier is only disabled and forgotten
    // here; it goes with the server, its parent, which is deleted later.
    if (m_ready) m_ready->setEnabled(false);
    m_ready = nullptr;
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

quint16 PeerListener::port() const { return m_server ? m_server->serverPort() : 0; }

void PeerListener::cancelConnections() {
    // Taken out of the member first, since cancel can report the end at once, and that handler
    // erases from m_connections while the loop would be walking it. The local list keeps the
    // connections alive until the loop is done.
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& connection : connections) connection->cancel();
}

QString PeerListener::refusal(const QString& address) const {
    // With 64 connections open the 65th is refused whatever its address; with 8 open from one
    // address, the ninth from there is.
    if (m_connections.size() >= maxConnections)
        return QString::number(maxConnections) + QStringLiteral(" connections are already open");
    const auto fromAddress = std::count_if(m_connections.begin(), m_connections.end(), [&](const auto& connection) {
        return connection->remoteAddress() == address;
    });
    if (static_cast<std::size_t>(fromAddress) >= maxConnectionsPerAddress)
        return QString::number(maxConnectionsPerAddress) + QStringLiteral(" connections from that address are already open");
    return {};
}

void PeerListener::accept(QTcpSocket* socket) {
    const QString address = endpointAddress(socket->peerAddress());
    if (const QString why = refusal(address); !why.isEmpty()) {
        m_connectionLog->warning(QStringLiteral("TolmPeerManager: Refusing connection from "), address + QStringLiteral(": ") + why);
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto connection = PeerConnection::makeShared(new PeerConnection(socket));
    // The handlers capture the raw pointer: a shared one held in the connection's own signal
    // handlers would keep the connection alive through itself.
    PeerConnection* raw = connection.get();
    raw->peerLog().alsoWithin(m_connectionLog);
    m_connectionLog->info(QStringLiteral("TolmPeerManager: Incoming connection from "), raw->remoteDescription());
    // Stored before start, so that an end reported at once finds its entry.
    m_connections.push_back(connection);

    connect(raw, &PeerConnection::ready, this, [this, raw] {
        m_connectionLog->info(QStringLiteral("TolmPeerManager: Incoming connection ready from "), raw->remoteDescription());
    });
    connect(raw, &PeerConnection::messageReceived, this,
            [this, raw](const TolmMessage& message) { emit messageReceived(raw, message); });
    connect(raw, &PeerConnection::decodeFailed, this, [raw](const QString& error) {
        raw->peerLog().error(QStringLiteral("TolmPeerManager: Decode error: "), error);
    });
    connect(raw, &PeerConnection::finished, this, [this, raw](PeerConnection::Outcome outcome, const QString& error) {
        if (outcome == PeerConnection::Outcome::failed)
            m_connectionLog->error(QStringLiteral("TolmPeerManager: Incoming connection failed: "), error);
        else
            m_connectionLog->info(QStringLiteral("TolmPeerManager: Incoming connection cancelled"));
        // Keep the object alive until this handler has returned.
        std::shared_ptr<PeerConnection> keep;
        // After cancelConnections no entry is found here and `keep` stays empty; connectionEnded
        // is sent all the same.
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
