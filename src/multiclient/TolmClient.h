#pragma once

// The client role: answers the controller's challenge (and checks the controller's
// proof in return), adopts its test location and configuration, proves that it can
// write there (only inside folders the local user granted), starts and stops the local
// run through its ClientTestHost, echoes and watches the controller's heartbeats, and
// sends the finished run's result. Main thread only.

#include "core/GrantedFolders.h"
#include "engine/TestResults.h"
#include "multiclient/ClientTestHost.h"
#include "multiclient/LateTickGrace.h"
#include "multiclient/Payloads.h"
#include "multiclient/PeerConnection.h"
#include "multiclient/TolmMessage.h"
#include "multiclient/TolmPeerManager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class TolmClient : public QObject {
    Q_OBJECT
public:
    static inline const QString probeFileName = QStringLiteral(".vellumtide_access_test");
    static inline const QString grantedFoldersKey = GrantedFolders::settingsKey;
    static constexpr int monitorIntervalMs = 5000;
    static constexpr double controllerSilenceLimitSeconds = 15.0;

    TolmClient(TolmPeerManager* peerManager, QString sharedSecret, QObject* parent = nullptr);

    // --- published state ---
    ClientState clientState() const { return m_clientState; }
    const QString& controllerHostname() const { return m_controllerHostname; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const QString& clientTestLocation() const { return m_clientTestLocation; }
    // Every assignment, also of an equal value, runs the readiness check.
    void setClientTestLocation(const QString& path);
    const QString& controllerSelectedPath() const { return m_controllerSelectedPath; }
    const std::optional<QString>& pendingPathAccess() const { return m_pendingPathAccess; }
    const std::optional<ConfigurePayload>& testConfig() const { return m_testConfig; }

    void setHost(ClientTestHost* host) { m_host = host; }
    void setSharedSecret(const QString& secret) { m_sharedSecret = secret; }
    PeerConnection* controllerConnection() const { return m_controllerConnection; }

    // --- messages from the controller ---
    void handleControllerMessage(const TolmMessage& message, PeerConnection* connection);

    // --- location access and readiness ---
    // Writes and removes the probe file in `path`.
    bool writeTest(const QString& path);
    // True when `path` is an absolute folder path without "..", lies inside a granted
    // folder, and takes the probe file. Blocks while the grants and the path answer.
    bool verifyWriteAccess(const QString& path);
    // What the write check of a path found on a worker: whether it passed, and the free
    // space there when it did.
    struct WriteAccess {
        bool writable = false;
        std::optional<std::uint64_t> freeBytes;
    };
    // The write check on a worker; the answer goes to `done` on the main thread unless
    // this client is gone by then. A path that does not answer in time (a dead share)
    // is not writable. Returns at once.
    void verifyWriteAccessInBackground(const QString& path, std::function<void(const WriteAccess&)> done);
    // Marks the client ready once the path it shows, which the controller chose, passes
    // the write check (on a worker; returns at once).
    void checkPathAndMarkReady();
    void reportReady(const QString& path);
    void reportReady(const QString& path, std::optional<std::uint64_t> freeBytes);

    // The folders the local user granted (canonical paths; see GrantedFolders).
    // Granting an existing folder again changes nothing.
    QStringList grantedFolders() const { return GrantedFolders::load(); }
    bool grantFolder(const QString& path) { return GrantedFolders::grant(path); }

    // --- heartbeat monitor ---
    void startHeartbeatMonitor();
    void stopHeartbeatMonitor();

    // --- results and reset ---
    void sendFinalResults(const PerformanceTestResult& result,
                          const std::optional<std::vector<StreamResultEntry>>& streamResults);
    void resetAfterDisconnect();

    // For tests.
    void setMonitorTimingForTesting(int intervalMs, double silenceLimitSeconds);
    void setRandomSourceForTesting(RandomSource random) { m_random = std::move(random); }
    // Replaces what a write check looks at on its worker (the grants and the probe).
    using WriteCheck = std::function<WriteAccess(const QString& path)>;
    void setWriteCheckForTesting(WriteCheck look) { m_writeCheckForTesting = std::move(look); }

signals:
    // Any published property changed.
    void changed();

private:
    void handleAuthChallenge(const TolmMessage& message, PeerConnection* connection);
    void handleAuthResult(const TolmMessage& message, PeerConnection* connection);
    void handleTestLocation(const TolmMessage& message);
    void handleConfigure(const TolmMessage& message);
    void refuseConfiguredPath(const QString& path);
    // The write check of the configuration and readiness steps: one at a time, a request
    // made meanwhile replacing the one still waiting (only the newest is started).
    void checkWriteAccessInTurn(const QString& path, std::function<void(const WriteAccess&)> done);
    void handleStartWrite();
    void handleStopTest();

    void setState(ClientState state);
    void failAuthentication(PeerConnection* connection, const QString& reason, const QString& userMessage);
    void stopRun();
    void monitorTick();

    // A challenge this client answered, held per connection until the controller's
    // result arrives or the connection ends.
    struct AnsweredChallenge {
        QPointer<PeerConnection> connection;
        QString nonce;
        QString clientNonce;
        ConnectionEnds ends;
        QString controllerName;
    };
    // The answered challenge of `connection`, or null.
    AnsweredChallenge* answeredOn(PeerConnection* connection);
    void connectionEnded(PeerConnection* connection);

    ClientState m_clientState = ClientState::connected;
    QString m_controllerHostname = QStringLiteral("Unknown");
    std::optional<QString> m_errorMessage;
    QString m_clientTestLocation;
    QString m_controllerSelectedPath;
    std::optional<QString> m_pendingPathAccess;
    std::optional<ConfigurePayload> m_testConfig;

    ClientTestHost* m_host = nullptr;
    TolmPeerManager* m_peerManager;
    QPointer<PeerConnection> m_controllerConnection;
    QString m_sharedSecret;
    // The connection of the last successful, proven authResult.
    QPointer<PeerConnection> m_authenticatedConnection;
    std::map<PeerConnection*, AnsweredChallenge> m_answered;
    // The connection whose handshake the published state shows while no controller is
    // authenticated.
    QPointer<PeerConnection> m_shownConnection;
    // A silent controller's connection, closed after its loss was handled: its end is
    // no second loss.
    QPointer<PeerConnection> m_givenUpConnection;
    std::optional<std::chrono::steady_clock::time_point> m_lastControllerHeartbeat;
    QTimer m_monitor;
    LateTickGrace m_monitorGrace;
    double m_silenceLimitSeconds = controllerSilenceLimitSeconds;
    RandomSource m_random = systemRandom;
    // Counts configurations and resets; a write check's answer for an older one is dropped.
    std::uint64_t m_configuration = 0;
    // The configuration the local run was started under: its result is sent only while
    // that configuration holds.
    std::optional<std::uint64_t> m_runConfiguration;
    // The configuration whose location check is under way, and whether a start order
    // came for it meanwhile.
    std::optional<std::uint64_t> m_checkingConfiguration;
    bool m_startAfterCheck = false;
    struct QueuedCheck {
        QString path;
        std::function<void(const WriteAccess&)> done;
    };
    bool m_checking = false;
    std::optional<QueuedCheck> m_nextCheck;
    WriteCheck m_writeCheckForTesting;
};
