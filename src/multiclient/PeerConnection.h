#pragma once

#include "multiclient/Authentication.h"
#include "multiclient/PeerLogLimit.h"
#include "multiclient/TolmFramer.h"
#include "multiclient/TolmMessage.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>

// One TCP connection between a controller and a client, on the main thread: keep-alive
// at 30 s, length-prefixed frames in and out, one decoded message per frame. It ends
// exactly once (failed, ended by the peer, or cancelled by us); after that nothing more
// is delivered. A connection that is not authenticated 15 s after it became ready is
// closed, and frames longer than the limit for its authentication state close it too.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Outcome { failed, ended, cancelled };

    static constexpr int authenticationTimeoutMs = 15000;
    // Frames at least this long are decoded on a worker thread, so a long run's result
    // never stalls the main thread; messages are still delivered in arrival order.
    static constexpr qsizetype backgroundDecodeBytes = 256 * 1024;
    // What is taken from the socket at once, and what Qt may buffer of it.
    static constexpr qint64 readChunkBytes = 64 * 1024;
    static constexpr qint64 socketReadBufferBytes = 1024 * 1024;
    // What may wait unsent beyond the longest frame the connection carries. A peer that
    // leaves more unread (a stranger flooding heartbeats and never reading the echoes)
    // is closed rather than let grow our memory without end.
    static constexpr qint64 unsentSlackBytes = 1024 * 1024;

    // An outgoing connection to a host name or address; start() connects.
    PeerConnection(QString host, quint16 port);
    // A connection the listener accepted; start() makes it ready.
    explicit PeerConnection(QTcpSocket* accepted);
    ~PeerConnection() override;

    // Connections are shared between their owner and the handlers that hold them; the
    // object itself goes away on a later turn of the event loop, never inside its own
    // signal.
    static std::shared_ptr<PeerConnection> makeShared(PeerConnection* connection);

    void start();
    // Closes the connection; `cancelled` follows on a later turn (once).
    void cancel();
    // Sends one message body as one frame. False (and a log line) when the connection
    // cannot take it; a connection whose peer has left too much unread is closed.
    bool send(const QByteArray& body);

    // Raises the frame limit and stops the authentication clock.
    void setAuthenticated();
    bool isAuthenticated() const { return m_authenticated; }
    // The longest message body either end takes in the connection's present state.
    std::uint32_t frameLimit() const { return m_authenticated ? m_authenticatedLimit : TolmFramer::unauthenticatedLimit; }
    bool isReady() const { return m_ready; }
    bool isFinished() const { return m_finished; }
    // "address:port" of the peer, for log lines.
    QString remoteDescription() const;
    // The two ends of the connection as the authentication proofs name them (see
    // endpointText); empty while not connected.
    QString localEndpoint() const;
    QString remoteEndpoint() const;
    // The peer's address alone, in the same form.
    QString remoteAddress() const { return endpointAddress(m_socket->peerAddress()); }
    // The host and port an outgoing connection was asked for ("nas.local:4000").
    QString target() const { return m_host + QLatin1Char(':') + QString::number(m_port); }

    // Whether a long frame is being decoded: meanwhile nothing more is read, so what
    // the peer sends waits unheard.
    bool isDecoding() const { return m_decoding; }
    // When the peer was last heard: bytes taken from the socket, or the end of handling a
    // frame decoded on a worker.
    std::chrono::steady_clock::time_point lastHeardSteady() const { return m_lastHeard; }

    // The lines the peer's messages cause; what was held back is summed up when the
    // while is over or the connection ends.
    PeerLogLimit& peerLog() { return m_peerLog; }

    // Bytes received and not yet handed out as messages (in Qt's buffer and the framer's).
    qint64 bufferedBytes() const { return m_socket->bytesAvailable() + m_framer.bufferedBytes(); }

    // For tests: another authentication clock; a lower limit once authenticated.
    void setAuthenticationTimeoutForTesting(int ms) { m_authTimer.setInterval(ms); }
    void setAuthenticatedLimitForTesting(std::uint32_t bytes);

signals:
    void preparing();
    void ready();
    void messageReceived(const TolmMessage& message);
    void decodeFailed(const QString& error);
    void finished(PeerConnection::Outcome outcome, const QString& error);

private:
    void wire();
    void readAvailable();
    void processFrames();
    void finish(Outcome outcome, const QString& error);
    void becomeReady();
    void remoteEnded();
    void decodeInBackground(QByteArray body);
    void deliver(const TolmMessage& message);

    QTcpSocket* m_socket;
    QString m_host;
    quint16 m_port = 0;
    bool m_outgoing;
    TolmFramer m_framer;
    QTimer m_authTimer;
    bool m_authenticated = false;
    std::uint32_t m_authenticatedLimit = TolmFramer::authenticatedLimit;
    bool m_ready = false;
    bool m_finished = false;
    bool m_cancelling = false;
    bool m_decoding = false;    // a frame is being decoded on a worker thread
    bool m_pendingEnd = false;  // the peer ended the stream while a frame was decoding
    std::chrono::steady_clock::time_point m_lastHeard = std::chrono::steady_clock::now();
    PeerLogLimit m_peerLog;
};

// The connection's peerLog(); without a connection, a log without limits.
PeerLogLimit& peerLog(PeerConnection* connection);

// Applies TCP keep-alive with a 30 s idle time and interval to a connected socket.
void applyPeerKeepAlive(QTcpSocket& socket);
