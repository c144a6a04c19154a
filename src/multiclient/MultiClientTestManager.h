#pragma once

// Joins the controller's own run of a coordinated test with the clients' results:
// keeps each client's clock offset, starts the controller's second engine when the
// coordinator has started the clients, reports that run's first finished phase
// (Staggered mode) and its end to the coordinator, and keeps every client's final
// result and samples. Main thread only; the view model drives it.

#include "engine/PerformanceTestManager.h"
#include "multiclient/Payloads.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class MultiClientTestManager : public QObject {
    Q_OBJECT
public:
    explicit MultiClientTestManager(TolmPeerManager* peerManager, QObject* parent = nullptr);

    // --- state read by the view model ---
    bool isMultiClientMode = false;
    std::optional<PerformanceTestResult> controllerResult;
    // One entry per client connection of the last coordinated run; a repeated result of
    // the same connection replaces the earlier one.
    std::map<QUuid, FinalResultPayload> aggregatedResults;
    std::map<QString, std::vector<StreamResultEntry>> clientStreamResults;
    // Controller clock minus client clock (seconds), by host name.
    std::map<QString, double> clientTimeOffsets;
    // The offset each held sample series was taken with. A client that authenticates
    // again after its result (a reconnect, a clock set right meanwhile) gets a new
    // offset for the next run, which must not move the finished run's samples.
    std::map<QString, double> resultTimeOffsets;
    // What the held samples are drawn and saved with: the current offsets, and for each
    // held series the one it was taken with.
    std::map<QString, double> offsetsOfHeldResults() const;

    // The controller's second engine; owned by the view model.
    QPointer<PerformanceTestManager> localTestManager;

    TolmPeerManager* peerManager() const { return m_peerManager; }
    TolmCoordinator* coordinator() const { return m_coordinator; }

    void reset();
    void storeClientResult(const QUuid& clientId, const QString& hostname, const FinalResultPayload& payload);
    void handleClientAuthenticated(const std::shared_ptr<ConnectedClient>& client);
    void handleClientDisconnected(const QUuid& id);

    // A phase callback for the second engine in Staggered mode: it starts the second
    // group once, when the controller's write phase of cycle 1 has ended (the engine
    // writes in cycle 1 also when writing is switched off).
    std::function<void(const QString& phase, std::int64_t cycle)> makeControllerPhaseCallback();
    void handleControllerPhaseComplete(const QString& phase, std::int64_t cycle, bool& firstPhaseReported);

    // Starts the controller's own run on localTestManager; its phases and its result
    // are taken from the engine's signals, which the view model observes as well.
    void startControllerLocalTest(const RunRequest& request);
    void localTestCompleted(const PerformanceTestResult& result);
    void forwardCoordinationComplete();

signals:
    void changed();
    // The coordinator's collection has ended (forwarded from the coordinator).
    void coordinationComplete();
    // Every participant is ready: the controller's own run starts right after this.
    void testActuallyStarting();

private:
    TolmPeerManager* m_peerManager;
    TolmCoordinator* m_coordinator;
    std::optional<std::chrono::steady_clock::time_point> m_testStartTime;
};
