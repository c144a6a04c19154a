/*
 * Runs the client's side of a session with a controller: it answers the challenge, checks the
 * controller's proof, takes locations and configurations, starts and stops the local run through
 * m_host and sends its result back. Messages enter through handleControllerMessage, which lets
 * only handshake and heartbeat messages past until their connection is authenticated. Write checks
 * run in the background one at a time and answer through callbacks. m_configuration is a counter
 * that these callbacks and finished runs compare with the value they started from, to see whether
 * they still matter; resetAfterDisconnect raises it and returns the client to waiting.
 */
#include "multiclient/TolmClient.h"

#include "core/BookmarkManager.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/VolumeCapacity.h"
#include "multiclient/Authentication.h"
#include "multiclient/FinalResultOfRun.h"
#include "multiclient/LocalHostName.h"
#include "multiclient/PeerText.h"
#include "platform/FileSystem.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

LogManager& log() { return LogManager::shared(); }

// Shown when the controller's proof fails, and when it refuses without giving a reason.
const QString secretMismatch = QStringLiteral("Shared secret mismatch — check Settings on both machines");

std::optional<std::uint64_t> freeSpace(const QString& path) {
    const CapacityResult result = statvfsCapacity(path);
    if (!result.capacity) return std::nullopt;
    // Raised to 0 before the cast, since a negative figure such as -1 would turn into
    // 18446744073709551615 bytes.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(result.capacity->available, 0));
}

}  // namespace

TolmClient::TolmClient(TolmPeerManager* peerManager, QString sharedSecret, QObject* parent)
    : QObject(parent), m_peerManager(peerManager), m_sharedSecret(std::move(sharedSecret)) {
    m_monitor.setInterval(monitorIntervalMs);
    connect(&m_monitor, &QTimer::timeout, this, [this] { monitorTick(); });
    connect(m_peerManager, &TolmPeerManager::controllerMessageReceived, this,
            [this](PeerConnection* connection, const TolmMessage& message) { handleControllerMessage(message, connection); });
    connect(m_peerManager, &TolmPeerManager::controllerDisconnected, this,
            [this](PeerConnection* connection) { connectionEnded(connection); });
}

void TolmClient::connectionEnded(PeerConnection* connection) {
    // Dropped before any return, so the search further down sees only handshakes on other
    // connections.
    m_answered.erase(connection);
    // monitorTick has already reset the client before it cancelled this connection. Handling the
    // end as well would reset a second time, perhaps over a session begun since.
    if (m_givenUpConnection && m_givenUpConnection == connection) {
        m_givenUpConnection = nullptr;
        return;
    }
    if (m_authenticatedConnection) {
        // A stranger's connection ending is no loss of the controller.
        if (m_authenticatedConnection != connection) return;
    } else {
        // Nor of a controller still mid-handshake on its own connection.
        if (m_shownConnection && m_shownConnection != connection) return;
        for (auto it = m_answered.begin(); it != m_answered.end();) {
            if (!it->second.connection) {
                it = m_answered.erase(it);
                continue;
            }
            // Another handshake is still under way, so the display moves to it and the client is
            // not reset. With several pending, the first live one in the container's order is
            // taken.
            m_shownConnection = it->second.connection;
            m_controllerHostname = it->second.controllerName;
            emit changed();
            return;
        }
        // A connection that never showed a controller (opened and closed by anyone on
        // the network) takes nothing away, and says so to no one.
        if (!m_shownConnection && m_clientState == ClientState::connected && !m_errorMessage) return;
    }
    // Until it proved the secret, the connection may have been anyone's, opened and closed
    // again and again.
    peerLog(connection).info(QStringLiteral("TolmClient: Controller disconnected"));
    stopHeartbeatMonitor();
    resetAfterDisconnect();
}

// The pointer returned leads into m_answered and must not be used once that entry is erased.
TolmClient::AnsweredChallenge* TolmClient::answeredOn(PeerConnection* connection) {
    const auto found = m_answered.find(connection);
    if (found == m_answered.end()) return nullptr;
    // A connection object gone without its end being reported: its entry is stale.
    if (!found->second.connection) {
        m_answered.erase(found);
        return nullptr;
    }
    return &found->second;
}

void TolmClient::setMonitorTimingForTesting(int intervalMs, double silenceLimitSeconds) {
    m_monitor.setInterval(intervalMs);
    m_silenceLimitSeconds = silenceLimitSeconds;
}

void TolmClient::setState(ClientState state) {
    m_clientState = state;
    emit changed();
}

void TolmClient::setClientTestLocation(const QString& path) {
    m_clientTestLocation = path;
    emit changed();
    // Has an effect only in the connected and authenticated states. handleConfigure, and the
    // reportReady it leads to, call this in the configured state, so no second check of the same
    // path is started from there.
    checkPathAndMarkReady();
}

void TolmClient::stopRun() {
    // Only asks for the run to be cancelled; what state the client takes is left to the caller.
    if (m_host) m_host->cancelClientTest();
}

// --- dispatch ---------------------------------------------------------------

void TolmClient::handleControllerMessage(const TolmMessage& message, PeerConnection* connection) {
    // These three are needed before authentication has happened. An error message is not among
    // them: its text and fatal flag would change what the user sees on a stranger's word.
    const bool exchange = message.type == MessageType::authChallenge || message.type == MessageType::authResult ||
                          message.type == MessageType::heartbeat;
    if (!exchange && (!m_authenticatedConnection || m_authenticatedConnection != connection)) {
        peerLog(connection).warning(QStringLiteral("TolmClient: Ignored "),
                                    rawValue(message.type) + QStringLiteral(" from a controller that has not authenticated"));
        return;
    }
    // Replies go to the authenticated controller only; a stranger's heartbeat or
    // challenge is answered on its own connection and redirects nothing.
    if (connection == m_authenticatedConnection) m_controllerConnection = connection;

    switch (message.type) {
    case MessageType::authChallenge:
        handleAuthChallenge(message, connection);
        break;
    case MessageType::authResult:
        handleAuthResult(message, connection);
        break;
    case MessageType::testLocation:
        handleTestLocation(message);
        break;
    case MessageType::configure:
        handleConfigure(message);
        break;
    case MessageType::startWrite:
        handleStartWrite();
        break;
    case MessageType::stopTest:
        handleStopTest();
        break;
    case MessageType::heartbeat:
        // If heartbeats from other connections counted, they would keep a silent controller from
        // timing out.
        if (m_authenticatedConnection == connection) m_lastControllerHeartbeat = std::chrono::steady_clock::now();
        m_peerManager->sendMessage(MessageType::heartbeat, connection);
        break;
    case MessageType::error: {
        ErrorPayload error;
        try {
            error = decodePayload<ErrorPayload>(message.payload);
        } catch (const JsonDecodeError&) {
            return;
        }
        const QString text = peerText(error.message);
        peerLog(connection).error(QStringLiteral("TolmClient: Controller error: "), text);
        m_errorMessage = text;
        // An error that is not fatal shows its text but leaves the state alone, so a client that
        // is testing stays in testing.
        if (error.fatal) m_clientState = ClientState::error;
        emit changed();
        break;
    }
    // Only the authenticated controller gets here: other senders of such types were turned back
    // above.
    default:
        peerLog(connection).warning(QStringLiteral("TolmClient: Unexpected message type: "), rawValue(message.type));
        break;
    }
}

// --- authentication ---------------------------------------------------------

void TolmClient::handleAuthChallenge(const TolmMessage& message, PeerConnection* connection) {
    AuthChallengePayload challenge;
    try {
        challenge = decodePayload<AuthChallengePayload>(message.payload);
    } catch (const JsonDecodeError& error) {
        peerLog(connection).error(QStringLiteral("TolmClient: Failed to decode auth challenge: "),
                                  peerText(QString::fromUtf8(error.what())));
        return;
    }
    if (!connection) return;
    if (m_authenticatedConnection && m_authenticatedConnection != connection) {
        // One controller at a time: a newcomer gets no proof to relay or replay.
        peerLog(connection).warning(QStringLiteral("TolmClient: Not answering a challenge from "),
                                    connection->remoteDescription() +
                                        QStringLiteral(" while another controller is authenticated"));
        connection->cancel();
        return;
    }
    // A second answer would overwrite the nonces stored for the first, and a result sent for the
    // first could no longer be verified.
    if (answeredOn(connection)) {
        peerLog(connection).warning(QStringLiteral("TolmClient: Ignored a second challenge on a connection that has one pending"));
        return;
    }
    if (m_sharedSecret.isEmpty()) {
        peerLog(connection).error(QStringLiteral("TolmClient: No shared secret is set; not answering the controller's challenge"));
        // The empty reason keeps failAuthentication from logging, as the line above has already
        // said why.
        failAuthentication(connection, {}, QStringLiteral("Set a shared secret in Settings to join a controller"));
        return;
    }
    // The controller's end is the peer of this accepted connection; this client's end
    // is the address and port it was reached on.
    const ConnectionEnds ends{connection->remoteEndpoint(), connection->localEndpoint()};
    const auto response = AuthResponsePayload::make(challenge.nonce, m_sharedSecret, localHostName(), ends, m_random);
    // Without an answer nothing is recorded or sent and the state stays as it was.
    if (!response) {
        log().logError(QStringLiteral("TolmClient: Cannot answer the challenge: the system's random source failed"));
        return;
    }
    // handleAuthResult needs these same nonces and ends to verify the controller's proof. They are
    // kept per connection, so handshakes running side by side do not mix their values.
    m_answered[connection] =
        AnsweredChallenge{connection, challenge.nonce, response->clientNonce, ends, peerText(challenge.controllerHostname)};
    m_peerManager->sendMessage(MessageType::authResponse, *response, connection);
    // Until a controller is authenticated, the handshake answered last is the one shown. A further
    // challenge on the authenticated connection is answered without leaving the present state, so
    // it does not disturb a run.
    if (!m_authenticatedConnection) {
        m_shownConnection = connection;
        m_clientState = ClientState::authenticating;
        m_controllerHostname = peerText(challenge.controllerHostname);
        emit changed();
    }
    peerLog(connection).info(QStringLiteral("TolmClient: Sent auth response (controller: "),
                             peerText(challenge.controllerHostname) + QStringLiteral(")"));
}

// `reason` goes to the log and `userMessage` to the user. The connection itself is not closed
// here, so a caller that wants it gone must cancel it. With the authenticated pointer cleared,
// configurations and starts are ignored until a new handshake succeeds.
void TolmClient::failAuthentication(PeerConnection* connection, const QString& reason, const QString& userMessage) {
    m_authenticatedConnection = nullptr;
    if (!reason.isEmpty()) peerLog(connection).error(QStringLiteral("TolmClient: Authentication failed: "), reason);
    m_clientState = ClientState::error;
    m_errorMessage = userMessage;
    emit changed();
}

void TolmClient::handleAuthResult(const TolmMessage& message, PeerConnection* connection) {
    AuthResultPayload result;
    try {
        result = decodePayload<AuthResultPayload>(message.payload);
    } catch (const JsonDecodeError& error) {
        peerLog(connection).error(QStringLiteral("TolmClient: Failed to decode auth result: "),
                                  peerText(QString::fromUtf8(error.what())));
        return;
    }
    if (m_authenticatedConnection && m_authenticatedConnection != connection) {
        // Nothing on a second connection unseats the controller this client works with.
        peerLog(connection).warning(QStringLiteral("TolmClient: Ignored an authentication result from another connection"));
        m_answered.erase(connection);
        if (connection) connection->cancel();
        return;
    }
    const AnsweredChallenge* answered = answeredOn(connection);
    // A result for a handshake other than the one shown (a stranger's, say) must not
    // change what the user sees of the controller's.
    const bool shown = !m_shownConnection || m_shownConnection == connection || m_authenticatedConnection == connection;
    // A refusal is taken without proof, since it grants nothing: on the handshake shown it leads
    // to the error state, on another it only closes that connection.
    if (!result.success) {
        m_answered.erase(connection);
        const QString reason = result.message ? peerText(*result.message) : QString();
        if (shown) {
            failAuthentication(connection, result.message ? reason : QStringLiteral("Unknown reason"),
                               result.message ? reason : secretMismatch);
        } else {
            peerLog(connection).warning(QStringLiteral("TolmClient: Authentication refused on another connection: "),
                                        result.message ? reason : QStringLiteral("Unknown reason"));
            if (connection) connection->cancel();
        }
        return;
    }
    // Success counts only with the controller's proof for the challenge answered on
    // this very connection, bound to its two ends.
    const bool proven = answered && result.proof &&
                        verifyControllerProof(m_sharedSecret, answered->nonce, answered->clientNonce, answered->ends,
                                              *result.proof);
    // Copied now, because the erase below leaves `answered` pointing at a removed entry.
    const QString controllerName = answered ? answered->controllerName : m_controllerHostname;
    // Erased whether or not the proof holds, so one answered challenge serves for one result. A
    // repeated success finds no entry and counts as unproven.
    m_answered.erase(connection);
    if (!proven) {
        if (shown)
            failAuthentication(connection,
                               QStringLiteral("the controller did not prove the shared secret, or the two sides see "
                                              "different addresses"),
                               secretMismatch);
        else
            peerLog(connection).error(QStringLiteral("TolmClient: A controller on another connection did not prove the shared secret"));
        if (connection) connection->cancel();
        return;
    }
    // The three pointers and the name are in place before setState emits changed, so a slot that
    // reads the client sees the whole new session.
    m_authenticatedConnection = connection;
    m_controllerConnection = connection;
    m_shownConnection = connection;
    m_controllerHostname = controllerName;
    m_peerManager->markControllerAuthenticated(connection);
    log().logInfo(QStringLiteral("TolmClient: Authentication successful"));
    startHeartbeatMonitor();
    setState(ClientState::authenticated);
}

// --- location and configuration -------------------------------------------

void TolmClient::handleTestLocation(const TolmMessage& message) {
    TestLocationPayload location;
    try {
        location = decodePayload<TestLocationPayload>(message.payload);
    } catch (const JsonDecodeError& error) {
        peerLog(m_authenticatedConnection)
            .error(QStringLiteral("TolmClient: Failed to decode test location: "), peerText(QString::fromUtf8(error.what())));
        return;
    }
    peerLog(m_authenticatedConnection).info(QStringLiteral("TolmClient: Controller test location: "), peerText(location.path));
    m_controllerSelectedPath = location.path;
    emit changed();
    // The controller's path serves as the default only. A location already set is kept, and if it
    // differs from the controller's, the client goes on waiting.
    if (m_clientTestLocation.isEmpty()) setClientTestLocation(location.path);
    // Needed when the location was already set, since then no check has been started for the path
    // just received.
    checkPathAndMarkReady();
}

void TolmClient::handleConfigure(const TolmMessage& message) {
    ConfigurePayload config;
    try {
        config = decodePayload<ConfigurePayload>(message.payload);
    } catch (const JsonDecodeError& error) {
        peerLog(m_authenticatedConnection)
            .error(QStringLiteral("TolmClient: Failed to decode configure: "), peerText(QString::fromUtf8(error.what())));
        return;
    }
    const QString path = config.testLocationPath;
    peerLog(m_authenticatedConnection)
        .info(QStringLiteral("TolmClient: Received config - controller path: "),
              peerText(path) + QStringLiteral(", chunk: ") + QString::number(config.chunkSize) +
                  QStringLiteral(", queueDepth: ") + QString::number(config.queueDepth) +
                  QStringLiteral(", bytesPerCycle: ") + QString::number(config.bytesPerCycle) +
                  QStringLiteral(", cycles: ") + QString::number(config.totalCycles));
    // Whatever ran is superseded: its end reports nothing to this configuration.
    const std::uint64_t configuration = ++m_configuration;
    // The counter has been raised by now, so a run that ends from within this call already counts
    // as superseded.
    stopRun();

    if (const auto problem = validateConfiguration(config)) {
        peerLog(m_authenticatedConnection).error(QStringLiteral("TolmClient: Refusing configuration: "), *problem);
        // With no configuration held, a start that follows ends at handleStartWrite's first check
        // instead of running with earlier settings.
        m_testConfig.reset();
        if (m_controllerConnection)
            m_peerManager->sendMessage(MessageType::readyError,
                                       ReadyErrorPayload{localHostName(), QStringLiteral("Unsupported configuration: ") + *problem},
                                       m_controllerConnection);
        m_clientState = ClientState::error;
        m_errorMessage = QStringLiteral("Unsupported configuration: ") + *problem;
        emit changed();
        return;
    }

    // Set before setClientTestLocation below, which in the authenticated state would start a
    // readiness check of its own beside the one made here.
    m_clientState = ClientState::configured;
    m_controllerSelectedPath = path;
    m_testConfig = config;
    m_errorMessage.reset();
    // Marks this configuration's check as pending. handleStartWrite compares it with
    // m_configuration to tell a start that came early, which waits, from one with no check to wait
    // for, which is refused.
    m_checkingConfiguration = configuration;
    m_startAfterCheck = false;
    setClientTestLocation(path);

    peerLog(m_authenticatedConnection).info(QStringLiteral("TolmClient: Verifying controller's path: "), peerText(path));
    // If configuration 5 arrives while the check for 4 is running, the callback for 4 compares 4
    // with 5 and returns, leaving the pending marks to the check for 5.
    checkWriteAccessInTurn(path, [this, configuration, path](const WriteAccess& access) {
        // A newer configuration or a reset owns the state now.
        if (configuration != m_configuration) return;
        m_checkingConfiguration.reset();
        // Taken and cleared in one step, so a waiting start is used once and does not outlive a
        // failed check.
        const bool start = std::exchange(m_startAfterCheck, false);
        // A stop or a run started meanwhile does too.
        if (m_clientState != ClientState::configured) return;
        if (!access.writable) return refuseConfiguredPath(path);
        reportReady(path, access.freeBytes);
        // Must follow reportReady, which hands the settings to the host and sets the ready state;
        // handleStartWrite does not run anything before that.
        if (start) handleStartWrite();
    });
}

// m_testConfig is kept, so a later reportReady for this path can still hand the settings to the
// host. m_pendingPathAccess records the path that is waiting for access.
void TolmClient::refuseConfiguredPath(const QString& path) {
    peerLog(m_authenticatedConnection)
        .info(QStringLiteral("TolmClient: Cannot write to "),
              peerText(path) + QStringLiteral(" — notifying controller and requesting user to grant access"));
    if (m_controllerConnection)
        m_peerManager->sendMessage(MessageType::readyError,
                                   ReadyErrorPayload{localHostName(), QStringLiteral("Cannot write to: ") + path},
                                   m_controllerConnection);
    m_pendingPathAccess = path;
    m_clientState = ClientState::error;
    m_errorMessage = QStringLiteral("Location inaccessible — grant access to continue");
    emit changed();
}

void TolmClient::handleStartWrite() {
    if (!m_testConfig) {
        peerLog(m_authenticatedConnection).error(QStringLiteral("TolmClient: Cannot start test - not configured"));
        return;
    }
    // Until the location check of the configuration held has passed, the local run would
    // still have the earlier settings (they are taken over when the check passes).
    if (m_clientState != ClientState::ready) {
        if (m_clientState == ClientState::configured && m_checkingConfiguration == m_configuration) {
            // The start follows the configuration being checked (the controller took a
            // ready this client sent for the one before, still on its way when it
            // configured again): it is that configuration's, and runs once the check passes.
            peerLog(m_authenticatedConnection)
                .info(QStringLiteral("TolmClient: Start waits for the check of the test location"));
            // A stop, a new configuration or a reset clears this again, so the start does not
            // carry over to something it was not meant for.
            m_startAfterCheck = true;
            return;
        }
        peerLog(m_authenticatedConnection)
            .error(QStringLiteral("TolmClient: Cannot start test - the test location has not been verified"));
        return;
    }
    peerLog(m_authenticatedConnection).info(QStringLiteral("TolmClient: Starting test via PerformanceTestViewModel"));
    // Ties the run to its configuration: a run started under 5 gets its result sent only while
    // m_configuration is still 5.
    m_runConfiguration = m_configuration;
    // Set before the host is called, so that a state set by a result arriving from within that
    // call is not overwritten here.
    setState(ClientState::testing);
    if (m_host) m_host->startClientTest();
}

void TolmClient::handleStopTest() {
    peerLog(m_authenticatedConnection).info(QStringLiteral("TolmClient: Test stopped by controller"));
    // Withdraws a start that is still waiting for the location check; otherwise the run would
    // begin after the controller had stopped it.
    m_startAfterCheck = false;
    stopRun();
    // Configured, not ready: a later start is refused, or waits if the location check is still
    // running.
    setState(ClientState::configured);
}

void TolmClient::resetAfterDisconnect() {
    // Raised before anything is stopped, so that checks under way and the run being cancelled find
    // themselves out of date when they report.
    ++m_configuration;
    stopHeartbeatMonitor();
    m_testConfig.reset();
    m_controllerConnection = nullptr;
    m_authenticatedConnection = nullptr;
    m_shownConnection = nullptr;
    m_answered.clear();
    // Drops the check that is queued. One already on a worker cannot be recalled, so m_checking
    // stays set until its callback comes.
    m_nextCheck.reset();
    m_checkingConfiguration.reset();
    m_startAfterCheck = false;
    stopRun();
    m_clientState = ClientState::connected;
    m_errorMessage.reset();
    m_pendingPathAccess.reset();
    // Only the controller's choice is forgotten; m_clientTestLocation is kept for the next
    // session.
    m_controllerSelectedPath.clear();
    emit changed();
}

// --- write access -----------------------------------------------------------

bool TolmClient::writeTest(const QString& path) { return FileSystem::probeWritable(path, probeFileName); }

namespace {

// Blocks while the grants and the path answer: a worker's call (or a test's).
bool checkWriteAccess(const QString& path, const QStringList& granted) {
    // Only a folder can take the probe; a path with ".." is refused before anything is looked up.
    if (!GrantedFolders::isPlainAbsolutePath(path) || !QFileInfo(path).isDir()) return false;
    // From here on the location this returns is opened and probed, not the path as it was
    // received.
    const auto location = GrantedFolders::grantedLocation(path, granted);
    if (!location) {
        log().logInfo(QStringLiteral("TolmClient: ") + peerText(path) +
                      QStringLiteral(" is not inside a folder granted on this computer"));
        return false;
    }
    BookmarkManager::shared().startAccessing(*location);
    return FileSystem::probeWritable(*location, TolmClient::probeFileName);
}

}  // namespace

bool TolmClient::verifyWriteAccess(const QString& path) { return checkWriteAccess(path, grantedFolders()); }

void TolmClient::verifyWriteAccessInBackground(const QString& path, std::function<void(const WriteAccess&)> done) {
    // The worker's function captures the path and a copy of the test hook, not the client itself,
    // so it reads no member from another thread.
    GrantedFolders::lookInBackground<WriteAccess>(
        path, this,
        [path, look = m_writeCheckForTesting](const QStringList& granted) {
            if (look) return look(path);
            WriteAccess access;
            access.writable = checkWriteAccess(path, granted);
            // Free space is looked up only for a writable path; otherwise the figure stays empty.
            if (access.writable) access.freeBytes = freeSpace(path);
            return access;
        },
        WriteAccess{}, std::move(done));
}

void TolmClient::checkWriteAccessInTurn(const QString& path, std::function<void(const WriteAccess&)> done) {
    // With A running, B is queued; if C then arrives it takes B's place, and B's callback is not
    // called at all. A caller must therefore not depend on `done` being run.
    if (m_checking) {
        // A controller can send configurations faster than a share answers; each check
        // holds a worker until it does. Only the newest can still matter: every answer
        // is dropped once a newer configuration or location owns the state.
        m_nextCheck = QueuedCheck{path, std::move(done)};
        return;
    }
    m_checking = true;
    verifyWriteAccessInBackground(path, [this, done = std::move(done)](const WriteAccess& access) {
        // The flag and the queue are settled before `done` runs, because `done` may ask for
        // another check. With the flag still set, that request would be queued with nothing left
        // to start it.
        m_checking = false;
        std::optional<QueuedCheck> next = std::exchange(m_nextCheck, std::nullopt);
        done(access);
        if (next) checkWriteAccessInTurn(next->path, std::move(next->done));
    });
}

// Makes the client ready without a configuration, once its own location is the one the controller
// chose. After a configuration has arrived the state is no longer a waiting one, and
// handleConfigure's check decides instead.
void TolmClient::checkPathAndMarkReady() {
    const auto waiting = [this] {
        return m_clientState == ClientState::connected || m_clientState == ClientState::authenticated;
    };
    if (!waiting()) return;
    const QString path = m_clientTestLocation;
    // The two paths are compared as text, so they must match exactly.
    if (path.isEmpty() || path != m_controllerSelectedPath) return;
    const std::uint64_t configuration = m_configuration;
    checkWriteAccessInTurn(path, [this, waiting, path, configuration](const WriteAccess& access) {
        // Only while nothing changed the path or the state meanwhile.
        if (!access.writable || configuration != m_configuration || !waiting() || m_clientTestLocation != path ||
            m_controllerSelectedPath != path)
            return;
        peerLog(m_authenticatedConnection).info(QStringLiteral("TolmClient: Path verified — marking ready"));
        // Unlike reportReady, this sends the controller nothing and hands the host no settings; a
        // start still needs a configuration.
        m_clientState = ClientState::ready;
        m_pendingPathAccess.reset();
        m_errorMessage.reset();
        emit changed();
    });
}

// Looks up the free space on the calling thread; handleConfigure uses the other form with the
// figure its background check brought back.
void TolmClient::reportReady(const QString& path) { reportReady(path, freeSpace(path)); }

void TolmClient::reportReady(const QString& path, std::optional<std::uint64_t> freeBytes) {
    setClientTestLocation(path);
    if (m_controllerConnection)
        m_peerManager->sendMessage(MessageType::ready, ReadyPayload{localHostName(), freeBytes}, m_controllerConnection);
    // The host takes the settings over before the state becomes ready, since ready is what lets
    // handleStartWrite begin the run.
    if (m_testConfig && m_host) m_host->applyClientTestLocation(*m_testConfig);
    m_pendingPathAccess.reset();
    m_errorMessage.reset();
    m_clientState = ClientState::ready;
    emit changed();
    peerLog(m_authenticatedConnection)
        .info(QStringLiteral("TolmClient: Path "), peerText(path) + QStringLiteral(" verified, reported ready"));
}

// --- heartbeat monitor ------------------------------------------------------

void TolmClient::startHeartbeatMonitor() {
    stopHeartbeatMonitor();
    // Authentication counts as the first sign of life, so the silence is measured from here until
    // a heartbeat comes.
    m_lastControllerHeartbeat = std::chrono::steady_clock::now();
    m_monitorGrace.reset();
    m_monitor.start();
    log().logInfo(QStringLiteral("TolmClient: Started controller heartbeat monitor"));
}

void TolmClient::stopHeartbeatMonitor() {
    m_monitor.stop();
    // An empty time marks the monitor as off, and monitorTick returns on it.
    m_lastControllerHeartbeat.reset();
}

void TolmClient::monitorTick() {
    if (!m_lastControllerHeartbeat) return;
    // A tick that is excused here does not judge the silence at all; the next one measures it
    // again from the same last heartbeat.
    if (m_monitorGrace.excuses(LateTickGrace::Clock::now(), m_monitor.intervalAsDuration())) return;
    const std::chrono::duration<double> silence = std::chrono::steady_clock::now() - *m_lastControllerHeartbeat;
    if (silence.count() <= m_silenceLimitSeconds) return;
    log().logWarning(QStringLiteral("TolmClient: Controller heartbeat timeout (") + Format::fixed(silence.count(), 1) +
                     QStringLiteral("s)"));
    log().logInfo(QStringLiteral("TolmClient: Controller disconnected"));
    // Kept aside because the reset clears the member, and as a QPointer because the slots it calls
    // might delete the connection, in which case this reads as null.
    QPointer<PeerConnection> silent = m_authenticatedConnection;
    stopHeartbeatMonitor();
    resetAfterDisconnect();
    // A silent controller's socket is closed too.
    if (silent) {
        // Noted before cancel, which can report the end at once; connectionEnded then knows this
        // connection and leaves the client alone.
        m_givenUpConnection = silent;
        silent->cancel();
    }
}

// --- final result -----------------------------------------------------------

void TolmClient::sendFinalResults(const PerformanceTestResult& result,
                                  const std::optional<std::vector<StreamResultEntry>>& streamResults) {
    // Without a controller there is no one to tell, and the state stays as it is.
    if (!m_controllerConnection) return;
    // A run stopped by a newer configuration (or a reset) ends after the client has
    // moved on: its result would answer the new configuration's ready with figures of
    // the old one, and its state would refuse the start that follows.
    if (m_runConfiguration != m_configuration) {
        log().logInfo(QStringLiteral("TolmClient: Result of a run superseded by a newer configuration not sent"));
        return;
    }
    FinalResultOfRun final = finalResultOfRun(result, streamResults, localHostName(), wallNow());
    for (const std::string& key : final.unusableByteTotals)
        log().logWarning(QStringLiteral("TolmClient: Metric ") + QString::fromStdString(key) +
                         QStringLiteral(" has no byte count; reporting 0"));
    if (final.replacedNonFinite)
        log().logWarning(QStringLiteral("TolmClient: The result held numbers that are not finite; they are sent as 0"));
    const std::uint32_t limit = m_controllerConnection->frameLimit();
    // Shared end for each way of failing: the cause goes to the log, the user gets a general
    // message and the client enters the error state. The result is not tried again.
    const auto notSent = [this](const QString& why) {
        log().logError(QStringLiteral("TolmClient: Final results not sent to controller: ") + why);
        m_errorMessage = QStringLiteral("Final results could not be sent to the controller");
        setState(ClientState::error);
    };
    std::optional<FinalResultMessage> message;
    try {
        // The payload is moved into this call, so it must not be read from `final` afterwards. The
        // limit is the connection's own, taken just before.
        message = finalResultMessage(std::move(final.payload), limit);
    } catch (const PayloadEncodeError& error) {
        return notSent(QString::fromUtf8(error.what()));
    }
    if (!message)
        return notSent(QStringLiteral("even without its samples the result is longer than the ") + QString::number(limit) +
                       QStringLiteral(" bytes a message may have"));
    // With 9000 samples in all and 3000 sent, the line ends "sending 3000 of them, evenly spread";
    // with 0 sent it ends "sending it without them".
    if (message->sentSamples < message->totalSamples) {
        const QString sending = message->sentSamples == 0
                                    ? QStringLiteral("sending it without them")
                                    : QStringLiteral("sending ") + QString::number(message->sentSamples) +
                                          QStringLiteral(" of them, evenly spread");
        log().logWarning(QStringLiteral("TolmClient: The final result with all its ") +
                         QString::number(message->totalSamples) +
                         QStringLiteral(" samples is more than one message carries (") + QString::number(limit) +
                         QStringLiteral(" bytes, ") + QString::number(FinalResultPayload::maxStreamSamples) +
                         QStringLiteral(" samples); ") + sending);
    }
    // The state becomes reporting only after the connection has taken the message; a refusal ends
    // in the error state like the other failures.
    if (!m_controllerConnection->send(message->body)) return notSent(QStringLiteral("the connection did not take it"));
    log().logInfo(QStringLiteral("TolmClient: Final results sent to controller"));
    setState(ClientState::reporting);
}
