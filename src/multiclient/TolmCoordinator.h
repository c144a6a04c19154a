#pragma once

// The controller's state machine of a coordinated run: one participant row per client
// and one for the controller itself, the configuration sent to the clients, their
// readiness, the Sync or Staggered start, and the collection of final results until
// every client still taking part has reported (or failed) or the deadline has passed.
// Main thread only.

#include "multiclient/Payloads.h"
#include "multiclient/TolmMessage.h"
#include "multiclient/TolmPeerManager.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <array>
#include <map>
#include <memory>
#include <optional>

enum class CoordinatorState { idle, configuring, waitingForReady, testing, collectingResults, complete, error };

template <>
struct EnumTable<CoordinatorState> {
    using S = CoordinatorState;
    static constexpr std::array<EnumCase<S>, 7> cases{{{S::idle, "idle"},
                                                       {S::configuring, "configuring"},
                                                       {S::waitingForReady, "waitingForReady"},
                                                       {S::testing, "testing"},
                                                       {S::collectingResults, "collectingResults"},
                                                       {S::complete, "complete"},
                                                       {S::error, "error"}}};
};

QString rawValue(CoordinatorState state);
std::optional<CoordinatorState> coordinatorStateFromRawValue(const QString& text);

// Where one participant stands in a coordinated run.
enum class ParticipantPhase {
    none,        // configured, not started yet
    waiting,     // held back for the second Staggered group
    testing,     // told to start (the controller: its own run started)
    complete,    // its result arrived (the controller: its own run ended)
    timedOut,    // no result came by the deadline
    notStarted,  // the controller's run ended before the second group was started
};

template <>
struct EnumTable<ParticipantPhase> {
    using P = ParticipantPhase;
    static constexpr std::array<EnumCase<P>, 6> cases{{{P::none, ""},
                                                       {P::waiting, "waiting"},
                                                       {P::testing, "testing"},
                                                       {P::complete, "complete"},
                                                       {P::timedOut, "timed out"},
                                                       {P::notStarted, "not started"}}};
};

// The text a row shows: "", "waiting", "testing", "complete", "timed out", "not started".
QString rawValue(ParticipantPhase phase);

// One participant row; the controller's own row has clientIndex -1.
struct ClientStatus {
    QUuid id;
    QString hostname;
    ClientState state = ClientState::configured;
    ParticipantPhase currentPhase = ParticipantPhase::none;
    std::optional<QString> errorReason;
    // The client's result without its samples (finalResultReceived carries them).
    std::optional<FinalResultPayload> finalResult;
    int clientIndex = 0;
};

class TolmCoordinator : public QObject {
    Q_OBJECT
public:
    explicit TolmCoordinator(TolmPeerManager* peerManager, QObject* parent = nullptr);

    // --- published state ---
    CoordinatorState coordinatorState() const { return m_coordinatorState; }
    const std::map<QUuid, ClientStatus>& clientStatuses() const { return m_clientStatuses; }
    CoordinationMode mode() const { return m_mode; }
    void setMode(CoordinationMode mode);
    const QString& statusMessage() const { return m_statusMessage; }
    const QUuid& controllerID() const { return m_controllerID; }
    const std::optional<ConfigurePayload>& testConfig() const { return m_testConfig; }
    // Each client's result without its samples (finalResultReceived carries them).
    const std::map<QUuid, FinalResultPayload>& finalResults() const { return m_finalResults; }
    std::optional<double> controllerTestDuration() const { return m_controllerTestDuration; }

    // The configuration the coordinator sends before the view model made one.
    ConfigurePayload defaultConfiguration(const QString& location) const;

    void configure(const ConfigurePayload& config);
    void clientAuthenticated(const std::shared_ptr<ConnectedClient>& client);
    void testLocationChanged(const QString& path);
    void clientDisconnected(const QUuid& id);
    void requestStart(const ConfigurePayload& config);
    void handleClientMessage(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);
    void checkAllReady();
    void startTest();
    void controllerFirstWriteComplete();
    void controllerTestComplete(double duration);
    // The controller's own run failed before it ran any phase: the clients are told to
    // stop and given the time a run of theirs takes to end, instead of a deadline of
    // about zero.
    void controllerTestFailedToStart();
    void deadlineExpired();
    bool checkAllResultsCollected();
    void stopTest();
    void reset();

    // How long clients told to stop get to send their results (seconds).
    static constexpr double stopGraceSeconds = 20.0;
    // The shortest result deadline: a short controller run must not time out clients
    // that are merely a network round trip and a clean-up behind (seconds).
    static constexpr double minimumDeadlineSeconds = 10.0;
    void setStopGraceForTesting(double seconds) { m_stopGrace = seconds; }
    void setMinimumDeadlineForTesting(double seconds) { m_minimumDeadline = seconds; }

signals:
    // Any published property changed.
    void changed();
    // A client's final result arrived: its connection id, the host name inside the
    // result, and the result.
    void finalResultReceived(const QUuid& clientId, const QString& hostname, const FinalResultPayload& result);
    // Every participant is ready and the clients of the first group were started: the
    // controller's own run is to start now.
    void controllerTestStartRequested();
    // The controller's run has ended and every started client has reported, failed or
    // run out of time.
    void coordinationComplete();

private:
    void clientReady(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);
    void clientNotReady(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);
    void clientFinalResult(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);
    void clientError(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message);

    void setState(CoordinatorState state) { m_coordinatorState = state; }
    void setStatus(const QString& text) { m_statusMessage = text; }
    void startClient(const std::shared_ptr<ConnectedClient>& client, ClientStatus& row);
    void complete(const QString& status);
    void startDeadline(double seconds);
    // Whether the end of the controller's own run belongs to the coordination going on.
    bool controllerRunStillCounts() const;
    int clientRowCount() const;
    // A client row that was started and has not reported yet: the only one whose final
    // result counts.
    bool takesResult(const ClientStatus& row) const;
    // A client row that was started and has neither reported nor failed.
    bool owesResult(const ClientStatus& row) const;

    TolmPeerManager* m_peerManager;
    CoordinatorState m_coordinatorState = CoordinatorState::idle;
    std::map<QUuid, ClientStatus> m_clientStatuses;
    CoordinationMode m_mode = CoordinationMode::staggered;
    QString m_statusMessage;
    std::optional<ConfigurePayload> m_testConfig;
    std::map<QUuid, FinalResultPayload> m_finalResults;
    QUuid m_controllerID = QUuid::createUuid();
    bool m_staggeredClientsStarted = false;
    bool m_startRequested = false;
    QTimer m_deadlineTimer;
    std::optional<double> m_controllerTestDuration;
    double m_stopGrace = stopGraceSeconds;
    double m_minimumDeadline = minimumDeadlineSeconds;
};
