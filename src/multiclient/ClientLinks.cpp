/*
 * Runs the controller's client connections from admission to removal. An admitted connection is
 * wired up and started; once ready it is sent a challenge, and the judged answer either
 * authenticates the client and starts its heartbeats or, in most failures, sends a refusal and
 * closes the link. Messages other than heartbeats and authentication responses are passed on only
 * after that. The client list holds the records, while slots and timers keep weak pointers, so a
 * late event finds nothing once a record is gone. Removal goes through one function that reports
 * it once, except for the silent shutdown.
 */
#include "multiclient/ClientLinks.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "multiclient/LocalHostName.h"
#include "multiclient/MessageSending.h"
#include "multiclient/Payloads.h"
#include "multiclient/PeerText.h"

#include <algorithm>

namespace {

LogManager& log() { return LogManager::shared(); }

}  // namespace

ClientLinks::ClientLinks(QObject* parent) : QObject(parent) {}

ClientLinks::~ClientLinks() {
    // A connection is shared and may outlive this object. QObject would cut the signals only in
    // its own destructor, after the members used by the slots are gone.
    for (auto& client : m_clients) client->connection->disconnect(this);
}

void ClientLinks::setTiming(int heartbeatMs, double silenceLimitSeconds, int connectMs) {
    // A new interval sets only timers started later, though running ticks pass it to their grace
    // check. The silence limit is read at each tick, the connect timeout at each admission.
    m_heartbeatIntervalMs = heartbeatMs;
    m_silenceLimitSeconds = silenceLimitSeconds;
    m_connectTimeoutMs = connectMs;
}

// --- admission --------------------------------------------------------------

void ClientLinks::admit(const std::shared_ptr<PeerConnection>& connection, const QString& hostname) {
    // Several clients may share one address on different ports; the same address and
    // port twice is a duplicate.
    for (const auto& client : m_clients) {
        if (client->connection->target() == connection->target() && client->state != ClientState::disconnected) {
            log().logInfo(QStringLiteral("TolmPeerManager: Already connected to ") + peerHostText(hostname) +
                          QStringLiteral(", ignoring duplicate"));
            // Nothing is wired to this connection yet, so its cancellation changes no list and
            // emits no signal here.
            connection->cancel();
            return;
        }
    }
    auto client = std::make_shared<ConnectedClient>();
    client->connection = connection;
    client->hostname = hostname;
    // The record owns the connection, and the connection owns its slots; a strong pointer captured
    // in them would close a cycle and keep both alive.
    const std::weak_ptr<ConnectedClient> weak = client;
    const QString host = peerHostText(hostname);

    connect(connection.get(), &PeerConnection::preparing, this, [host] {
        log().logInfo(QStringLiteral("TolmPeerManager: Connection to ") + host + QStringLiteral(" setting up..."));
        log().logInfo(QStringLiteral("TolmPeerManager: Connection to ") + host +
                      QStringLiteral(" preparing (resolving endpoint)..."));
    });
    connect(connection.get(), &PeerConnection::ready, this, [this, weak, host] {
        auto client = weak.lock();
        if (!client) {
            log().logWarning(QStringLiteral("TolmPeerManager: State update for ") + host + QStringLiteral(" but self/client is nil"));
            return;
        }
        log().logInfo(QStringLiteral("TolmPeerManager: Connected to ") + host);
        linkReady(client);
    });
    connect(connection.get(), &PeerConnection::messageReceived, this, [this, weak](const TolmMessage& message) {
        if (auto client = weak.lock()) receive(message, client);
    });
    // The raw pointer is the sender itself, which exists while its own slot runs. A shared pointer
    // here would make the connection keep itself alive.
    connect(connection.get(), &PeerConnection::decodeFailed, this, [raw = connection.get()](const QString& error) {
        raw->peerLog().error(QStringLiteral("TolmPeerManager: Decode error: "), error);
    });
    connect(connection.get(), &PeerConnection::finished, this,
            [this, weak, host](PeerConnection::Outcome outcome, const QString& error) {
                linkFinished(weak, host, outcome, error);
            });

    // Listed before start(), so a connection that finishes at once is found and removed instead of
    // being added after its end.
    m_clients.push_back(client);
    emit clientsChanged();
    connection->start();

    // A connection that is not ready in time is given up.
    QTimer::singleShot(m_connectTimeoutMs, this, [this, weak, host] {
        auto client = weak.lock();
        // A link that became ready has left the connected state, so this timer no longer touches
        // it. A timeout of 2500 ms is logged as 2.5 seconds.
        if (!client || client->state != ClientState::connected) return;
        log().logError(QStringLiteral("TolmPeerManager: Connection to ") + host + QStringLiteral(" timed out after ") +
                       Format::shortestDecimal(m_connectTimeoutMs / 1000.0) + QStringLiteral("s"));
        client->connection->cancel();
    });
}

void ClientLinks::linkReady(const std::shared_ptr<ConnectedClient>& client) {
    // Leaving the connected state here is what disarms the connect timeout.
    client->state = ClientState::authenticating;
    client->lastHeartbeat = wallNow();
    // Silence is counted from this moment until the peer is heard again. The check uses the steady
    // time, so setting the system clock can neither cause nor hide a timeout.
    client->lastHeartbeatSteady = std::chrono::steady_clock::now();
    emit clientsChanged();
    sendChallenge(client);
}

void ClientLinks::linkFinished(const std::weak_ptr<ConnectedClient>& weakClient, const QString& host,
                               PeerConnection::Outcome outcome, const QString& error) {
    // The strong pointer keeps the record alive to the end of this function, although the removal
    // below takes it off the list.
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
    m_handshake.forget(client->connection.get());
    handleDisconnect(client);
}

// --- removal ----------------------------------------------------------------

void ClientLinks::drop(const std::shared_ptr<ConnectedClient>& client) {
    // If cancelling reports the finish at once, linkFinished has already removed the client, and
    // the call below then returns without a second report.
    client->connection->cancel();
    handleDisconnect(client);
}

void ClientLinks::dropLater(const std::shared_ptr<ConnectedClient>& client, int delayMs) {
    // The wait leaves the link open for a reply just sent. A client that went away meanwhile is
    // skipped, and a delay of 0 means a later turn of the event loop.
    const std::weak_ptr<ConnectedClient> weak = client;
    QTimer::singleShot(delayMs, this, [this, weak] {
        if (auto c = weak.lock()) drop(c);
    });
}

void ClientLinks::handleDisconnect(const std::shared_ptr<ConnectedClient>& client) {
    // Destroys the client's heartbeat timer, so this must not run from inside that timer's own
    // tick.
    m_heartbeatTimers.erase(client->id);
    // The nonce goes with its client: a later connection object may reuse the address.
    m_handshake.forget(client->connection.get());
    // The caller must hold its own shared pointer: given a reference to an element of m_clients,
    // this erase would leave `client` dangling for the lines below.
    const bool listed = std::erase_if(m_clients, [&](const auto& c) { return c->id == client->id; }) > 0;
    const bool wasLive = client->state != ClientState::disconnected;
    // Set before the signals, so their slots see the final state and a nested call for the same
    // client ends at the check below.
    client->state = ClientState::disconnected;
    client->authenticated = false;
    if (!listed && !wasLive) return;  // already forgotten: nothing to report twice
    emit clientsChanged();
    log().logInfo(QStringLiteral("TolmPeerManager: Client ") + peerHostText(client->hostname) + QStringLiteral(" disconnected"));
    emit clientDisconnected(client->id);
}

void ClientLinks::dropAll() {
    // Each drop erases from m_clients, so the loop runs over a copy, which also keeps the records
    // alive.
    const auto clients = m_clients;
    for (const auto& client : clients) drop(client);
}

void ClientLinks::closeAllSilently() {
    auto clients = std::move(m_clients);
    // A moved-from vector is only promised to be valid, not empty, so it is cleared explicitly.
    m_clients.clear();
    m_heartbeatTimers.clear();
    m_handshake.clear();
    for (auto& client : clients) {
        // Disconnected before the cancel, so linkFinished does not run and neither clientsChanged
        // nor clientDisconnected is emitted. A delayed drop that still finds such a record sees it
        // unlisted and disconnected, and reports nothing either.
        client->connection->disconnect(this);
        client->connection->cancel();
        client->state = ClientState::disconnected;
        client->authenticated = false;
    }
}

// --- receiving --------------------------------------------------------------

void ClientLinks::receive(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client) {
    // Heartbeats and authentication responses are taken before the client has proven itself; every
    // other type must pass the check below the switch.
    switch (message.type) {
    case MessageType::heartbeat:
        // Only the heartbeat check reads these; no view shows them. Telling the views
        // of a change here had them rebuilt once per heartbeat, and any peer we
        // connect to can send thousands before it proves anything.
        client->lastHeartbeat = wallNow();
        client->lastHeartbeatSteady = std::chrono::steady_clock::now();
        return;
    case MessageType::authResponse:
        handleAuthResponse(message, client);
        return;
    default:
        break;
    }
    if (!client->authenticated || client->state == ClientState::disconnected) {
        client->connection->peerLog().warning(QStringLiteral("TolmPeerManager: Dropped "),
                                              rawValue(message.type) + QStringLiteral(" from unauthenticated client ") +
                                                  peerHostText(client->hostname));
        return;
    }
    emit messageReceived(client, message);
}

// --- authentication ---------------------------------------------------------

void ClientLinks::sendChallenge(const std::shared_ptr<ConnectedClient>& client) {
    if (m_handshake.isPending(client->connection.get())) return;  // the first challenge stands
    const auto challenge = m_handshake.challenge(client->connection.get(), localHostName());
    if (!challenge) {
        log().logError(QStringLiteral("TolmPeerManager: Cannot challenge ") + peerHostText(client->hostname) +
                       QStringLiteral(": the system's random source failed; closing the connection"));
        // Without a nonce no answer could be judged, so the link cannot go on to authentication.
        client->connection->cancel();
        return;
    }
    // The challenge was stamped when it was made, so the time spent sending it counts as part of
    // the exchange in the clock offset.
    sendRecord(client->connection.get(), MessageType::authChallenge, *challenge);
    log().logInfo(QStringLiteral("TolmPeerManager: Sent auth challenge to ") + peerHostText(client->hostname));
}

void ClientLinks::handleAuthResponse(const TolmMessage& message, const std::shared_ptr<ConnectedClient>& client) {
    PeerConnection* connection = client->connection.get();
    // The controller's end comes first and is the local one, because the controller opened the
    // connection. The order must match the one the client hashed; swapped, every proof would be
    // refused.
    const ClientHandshake::Answer answer = m_handshake.judge(
        connection, message.payload, m_sharedSecret, ConnectionEnds{connection->localEndpoint(), connection->remoteEndpoint()});
    using Outcome = ClientHandshake::Answer::Outcome;
    switch (answer.outcome) {
    // This also catches a second response after a successful one: the first used up the challenge,
    // so repeating it closes even an authenticated link.
    case Outcome::noChallenge:
        log().logError(QStringLiteral("TolmPeerManager: No pending nonce for ") + peerHostText(client->hostname));
        sendRecord(connection, MessageType::authResult, AuthResultPayload{false, QStringLiteral("No pending challenge"), {}});
        connection->cancel();
        return;
    case Outcome::undecodable:
        // No result is sent and the link stays open, but the challenge is spent: another response
        // on it ends in the noChallenge case.
        connection->peerLog().error(QStringLiteral("TolmPeerManager: Failed to decode auth response: "),
                                    Format::forLog(answer.decodeError));
        return;
    case Outcome::refused: {
        const QString reportedName = peerHostText(answer.response.hostname);
        QString refusal = QStringLiteral("Shared secret mismatch — check Settings on both machines");
        // The refusal text depends on this: with differing endpoints, advice to check the secret
        // would send the user the wrong way.
        if (const auto& seen = answer.clientSawOtherEnds) {
            // The proof covers the connection's ends: through address translation or a
            // relay the two sides name different ones, and no secret can mend that.
            const QString views = QStringLiteral("the controller sees ") + connection->localEndpoint() +
                                  QStringLiteral(" to ") + connection->remoteEndpoint() +
                                  QStringLiteral(", the client sees ") + peerHostText(seen->controllerEndpoint) +
                                  QStringLiteral(" to ") + peerHostText(seen->clientEndpoint);
            refusal = QStringLiteral("The two sides see different addresses (") + views +
                      QStringLiteral("); connect directly, without address translation");
            log().logWarning(QStringLiteral("TolmPeerManager: Auth failed for ") + reportedName +
                             QStringLiteral(": the two sides see different addresses (") + views + QLatin1Char(')'));
        } else {
            log().logWarning(QStringLiteral("TolmPeerManager: Auth failed for ") + reportedName);
        }
        sendRecord(connection, MessageType::authResult, AuthResultPayload{false, refusal, {}});
        client->hostname = reportedName;
        // The record stays listed in this state for five seconds, so views can show the failure.
        // Until it goes, admit() treats its address and port as taken, and receive() drops its
        // ordinary messages.
        client->state = ClientState::error;
        emit clientsChanged();
        dropLater(client, 5000);
        return;
    }
    case Outcome::proven:
        break;
    }

    const QString reportedName = peerHostText(answer.response.hostname);
    // The name keys the client's results and rows: one that shows as nothing names no one.
    if (Format::displayText(reportedName).isEmpty()) {
        log().logWarning(QStringLiteral("TolmPeerManager: Client at ") + connection->remoteDescription() +
                         QStringLiteral(" gave no usable host name, dropping connection"));
        sendRecord(connection, MessageType::authResult, AuthResultPayload{false, QStringLiteral("No host name given"), {}});
        dropLater(client, 500);
        return;
    }

    // The offset is stored only after the proof held and the name was usable; refused clients do
    // not reach this line.
    client->timeOffset = answer.clockOffset;
    log().logInfo(QStringLiteral("TolmPeerManager: Clock offset for ") + reportedName + QStringLiteral(": ") +
                  offsetMilliseconds(answer.clockOffset) + QStringLiteral("ms"));

    for (const auto& other : m_clients) {
        // The connection answering now is the one dropped, and the other stays. The other need not
        // be authenticated: a record carries the name given to admit() until its own answer
        // replaces it, so a link still connecting under this name counts too.
        if (other->id != client->id && other->hostname == reportedName && other->state != ClientState::disconnected) {
            log().logInfo(QStringLiteral("TolmPeerManager: Duplicate auth from ") + reportedName +
                          QStringLiteral(", dropping connection"));
            sendRecord(connection, MessageType::authResult, AuthResultPayload{false, QStringLiteral("Already connected"), {}});
            dropLater(client, 500);
            return;
        }
    }

    client->authenticated = true;
    connection->setAuthenticated();
    log().logInfo(QStringLiteral("TolmPeerManager: ") + reportedName + QStringLiteral(" authenticated"));
    // This is the one result that carries the controller's proof; the refusals leave that field
    // empty.
    sendRecord(connection, MessageType::authResult, AuthResultPayload{true, std::nullopt, answer.proof});
    // From here the record goes by the name the client gave, not the one it was admitted under;
    // both are set before the signals so slots read the final values.
    client->hostname = reportedName;
    client->state = ClientState::authenticated;
    emit clientsChanged();
    startHeartbeat(client);
    // Emitted last, when the heartbeat timer is already stored: a slot that drops the client then
    // removes the timer too, and none is started for it afterwards.
    emit clientAuthenticated(client);
}

// --- heartbeats -------------------------------------------------------------

void ClientLinks::startHeartbeat(const std::shared_ptr<ConnectedClient>& client) {
    // The timer has no QObject parent; its entry in m_heartbeatTimers owns it, and erasing that
    // entry stops it.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(m_heartbeatIntervalMs);
    const std::weak_ptr<ConnectedClient> weak = client;
    // The grace object lives inside the mutable lambda, so each client has its own and it keeps
    // its state from tick to tick.
    connect(timer.get(), &QTimer::timeout, this,
            [this, weak, grace = LateTickGrace()]() mutable { heartbeatTick(weak, grace); });
    timer->start();
    m_heartbeatTimers[client->id] = std::move(timer);
}

void ClientLinks::heartbeatTick(const std::weak_ptr<ConnectedClient>& weakClient, LateTickGrace& grace) {
    auto client = weakClient.lock();
    if (!client) return;
    // Sent before any of the checks, so the peer still hears from us on ticks that are excused or
    // fall during decoding.
    sendBare(client->connection.get(), MessageType::heartbeat);
    // An excused tick passes no judgement on the peer; the next one measures the silence afresh.
    if (grace.excuses(LateTickGrace::Clock::now(), std::chrono::milliseconds(m_heartbeatIntervalMs))) return;
    // A peer is heard by any bytes of it, such as a long result still arriving; while we
    // decode one of its frames its heartbeats wait unread behind it, so it is not silent.
    auto heard = client->lastHeartbeatSteady;
    if (const PeerConnection* connection = client->connection.get()) {
        if (connection->isDecoding()) return;
        // The later time wins: a heartbeat handled at 100 s and bytes received at 112 s count as
        // heard at 112 s.
        heard = std::max(heard, connection->lastHeardSteady());
    }
    const std::chrono::duration<double> silence = std::chrono::steady_clock::now() - heard;
    // Silence exactly at the limit is still accepted: with a limit of 15, 15.0 s passes and 15.1 s
    // does not.
    if (silence.count() <= m_silenceLimitSeconds) return;
    log().logWarning(QStringLiteral("TolmPeerManager: Heartbeat timeout for ") + peerHostText(client->hostname));
    // The tick runs inside the timer that the drop destroys: leave that to a later turn.
    dropLater(client, 0);
}
