#include "multiclient/PeerConnection.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/MainThread.h"
#include "platform/SocketOptions.h"

#include <QHostAddress>

#include <algorithm>
#include <limits>

void applyPeerKeepAlive(QTcpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    setTcpKeepAlive(socket.socketDescriptor(), 30, 30);
}

PeerConnection::PeerConnection(QString host, quint16 port)
    : m_socket(new QTcpSocket(this)), m_host(std::move(host)), m_port(port), m_outgoing(true) {
    wire();
}

PeerConnection::PeerConnection(QTcpSocket* accepted) : m_socket(accepted), m_outgoing(false) {
    m_socket->setParent(this);
    wire();
}

PeerConnection::~PeerConnection() {
    m_socket->disconnect(this);
    m_socket->abort();
}

PeerLogLimit& peerLog(PeerConnection* connection) {
    // Lines written with no connection at hand are no peer's doing: all of them go out.
    static PeerLogLimit unconnected(&std::chrono::steady_clock::now, std::numeric_limits<int>::max());
    return connection ? connection->peerLog() : unconnected;
}

std::shared_ptr<PeerConnection> PeerConnection::makeShared(PeerConnection* connection) {
    return std::shared_ptr<PeerConnection>(connection, [](PeerConnection* c) { c->deleteLater(); });
}

void PeerConnection::wire() {
    // Qt buffers at most this much of what the peer sent; beyond it the kernel's window
    // holds the sender back until the frames taken are handled.
    m_socket->setReadBufferSize(socketReadBufferBytes);
    m_authTimer.setSingleShot(true);
    m_authTimer.setInterval(authenticationTimeoutMs);
    connect(&m_authTimer, &QTimer::timeout, this, [this] {
        if (m_authenticated || m_finished) return;
        m_peerLog.warning(QStringLiteral("TolmPeerManager: Closing connection with "),
                          remoteDescription() + QStringLiteral(": not authenticated within 15 s"));
        m_cancelling = true;
        m_socket->abort();
        finish(Outcome::failed, QStringLiteral("not authenticated within 15 s"));
    });
    connect(m_socket, &QTcpSocket::connected, this, [this] { becomeReady(); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { readAvailable(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_cancelling) return;
        remoteEnded();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_cancelling || m_finished) return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            remoteEnded();
            return;
        }
        finish(Outcome::failed, m_socket->errorString());
    });
}

void PeerConnection::start() {
    if (m_outgoing) {
        emit preparing();
        m_socket->connectToHost(m_host, m_port);
    } else {
        becomeReady();
    }
}

void PeerConnection::becomeReady() {
    if (m_ready || m_finished) return;
    m_ready = true;
    applyPeerKeepAlive(*m_socket);
    m_authTimer.start();
    emit ready();
    // Bytes that arrived with the connection itself.
    if (!m_finished && m_socket->bytesAvailable() > 0) readAvailable();
}

void PeerConnection::cancel() {
    if (m_finished || m_cancelling) return;
    m_cancelling = true;
    m_authTimer.stop();
    // A last message (a refusal) still goes out before the close.
    m_socket->flush();
    m_socket->abort();
    QTimer::singleShot(0, this, [this] { finish(Outcome::cancelled, {}); });
}

bool PeerConnection::send(const QByteArray& body) {
    if (m_finished || m_cancelling || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_peerLog.error(QStringLiteral("TolmPeerManager: Send error: "), QStringLiteral("the connection is closed"));
        return false;
    }
    // The peer closes the connection on a frame longer than it takes in this state, so
    // such a message is never sent (nor cut short to fit).
    const std::uint32_t limit = frameLimit();
    if (body.size() > static_cast<qsizetype>(limit)) {
        m_peerLog.error(QStringLiteral("TolmPeerManager: Send error: "),
                        QStringLiteral("a message of ") + QString::number(body.size()) +
                            QStringLiteral(" bytes exceeds the limit of ") + QString::number(limit) +
                            QStringLiteral(" bytes"));
        return false;
    }
    if (const qint64 unsent = m_socket->bytesToWrite(); unsent > static_cast<qint64>(limit) + unsentSlackBytes) {
        const QString reason = QString::number(unsent) + QStringLiteral(" bytes left unread by the peer");
        m_peerLog.warning(QStringLiteral("TolmPeerManager: Closing connection with "),
                          remoteDescription() + QStringLiteral(": ") + reason);
        m_cancelling = true;
        m_authTimer.stop();
        m_socket->abort();
        QTimer::singleShot(0, this, [this, reason] { finish(Outcome::failed, reason); });
        return false;
    }
    if (m_socket->write(TolmFramer::frame(body)) < 0) {
        m_peerLog.error(QStringLiteral("TolmPeerManager: Send error: "), m_socket->errorString());
        return false;
    }
    return true;
}

void PeerConnection::setAuthenticated() {
    m_authenticated = true;
    m_authTimer.stop();
    // A peer that proved the secret is no stranger: its lines count on its own connection.
    m_peerLog.alsoWithin(nullptr);
    m_framer.setMaximumLength(m_authenticatedLimit);
}

void PeerConnection::setAuthenticatedLimitForTesting(std::uint32_t bytes) {
    m_authenticatedLimit = bytes;
    if (m_authenticated) m_framer.setMaximumLength(bytes);
}

QString PeerConnection::remoteDescription() const {
    const QHostAddress address = m_socket->peerAddress();
    if (address.isNull()) return Format::forLog(m_host, 255) + QLatin1Char(':') + QString::number(m_port);
    const QString text = address.toString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + text + QLatin1Char(']') : text) +
           QLatin1Char(':') + QString::number(m_socket->peerPort());
}

QString PeerConnection::localEndpoint() const { return endpointText(m_socket->localAddress(), m_socket->localPort()); }

QString PeerConnection::remoteEndpoint() const { return endpointText(m_socket->peerAddress(), m_socket->peerPort()); }

void PeerConnection::remoteEnded() {
    if (m_finished) return;
    if (!m_ready) {
        finish(Outcome::ended, {});
        return;
    }
    // Whole frames that came with the end of the stream are still delivered first.
    m_pendingEnd = true;
    readAvailable();
}

void PeerConnection::readAvailable() {
    if (m_finished || !m_ready) return;
    // A bounded piece at a time, and nothing while a frame decodes: the rest waits in
    // the kernel, whose receive window then holds the sender back.
    processFrames();  // whole frames already taken in come first
    while (!m_finished && !m_cancelling && !m_decoding) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0) break;
        m_framer.append(m_socket->read(std::min<qint64>(available, readChunkBytes)));
        m_lastHeard = std::chrono::steady_clock::now();
        processFrames();
    }
    if (m_pendingEnd && !m_finished && !m_decoding && m_socket->bytesAvailable() <= 0) finish(Outcome::ended, {});
}

void PeerConnection::processFrames() {
    while (!m_finished && !m_cancelling && !m_decoding) {
        TolmFramer::Next next = m_framer.next();
        if (next.status == TolmFramer::Status::needMore) break;
        if (next.status == TolmFramer::Status::tooLong) {
            m_peerLog.error(QStringLiteral("TolmPeerManager: Frame of "),
                            QString::number(next.length) + QStringLiteral(" bytes from ") + remoteDescription() +
                                QStringLiteral(" exceeds the limit of ") + QString::number(m_framer.maximumLength()) +
                                QStringLiteral(" bytes; closing the connection"));
            m_cancelling = true;
            m_socket->abort();
            finish(Outcome::failed, QStringLiteral("frame too long"));
            return;
        }
        if (next.body.size() >= backgroundDecodeBytes) {
            decodeInBackground(std::move(next.body));
            return;
        }
        try {
            deliver(TolmMessage::decode(next.body));
        } catch (const JsonDecodeError& error) {
            emit decodeFailed(Format::forLog(QString::fromUtf8(error.what())));
        }
    }
}

void PeerConnection::deliver(const TolmMessage& message) { emit messageReceived(message); }

void PeerConnection::decodeInBackground(QByteArray body) {
    m_decoding = true;
    const QPointer<PeerConnection> self(this);
    // On a worker: pure decoding, then the outcome goes back to the main thread, where
    // the connection lives (dropped there if the connection is gone by then).
    runOnElasticThread([self, body = std::move(body)]() mutable {
        std::optional<TolmMessage> message;
        QString error;
        try {
            message = TolmMessage::decode(body);
            body = QByteArray();  // the envelope is read: only the payload is kept
            if (message->type == MessageType::finalResult) {
                try {
                    message->decodedFinalResult =
                        std::make_shared<const FinalResultPayload>(decodePayload<FinalResultPayload>(message->payload));
                    message->payload = QByteArray();  // the decoded result is the one copy kept
                } catch (const JsonDecodeError& payloadError) {
                    message->payloadError = payloadError.what();
                }
            }
        } catch (const JsonDecodeError& envelopeError) {
            error = Format::forLog(QString::fromUtf8(envelopeError.what()));
        }
        postToMain(self, [message = std::move(message), error](PeerConnection& connection) {
            connection.m_decoding = false;
            if (connection.m_finished || connection.m_cancelling) return;
            const QPointer<PeerConnection> alive(&connection);
            if (message) connection.deliver(*message);
            else emit connection.decodeFailed(error);
            // A handler may have closed the connection; then nothing more is read.
            if (!alive) return;
            connection.m_lastHeard = std::chrono::steady_clock::now();
            connection.readAvailable();
        });
    });
}

void PeerConnection::finish(Outcome outcome, const QString& error) {
    if (m_finished) return;
    m_finished = true;
    m_authTimer.stop();
    m_peerLog.flush();
    emit finished(outcome, error);
}
