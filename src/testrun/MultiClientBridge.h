#pragma once

#include "testrun/TestRunPorts.h"

#include <QMetaObject>
#include <QPointer>

class MultiClientTestManager;
class TolmClient;
class TolmPeerManager;

// The multi-client layer as the test view model sees it: forwards to the peer manager,
// the coordinator, the multi-client manager and the client role of the application.
// Any of them may be absent (then that part answers "nothing" and does nothing).
// The manager's coordination complete and the peer manager's role change are this port's.
class MultiClientBridge final : public MultiClientPort {
public:
    MultiClientBridge(TolmPeerManager* peerManager, MultiClientTestManager* manager, TolmClient* client);

    Role role() const override;
    std::size_t connectedClientCount() const override;
    void broadcastTestLocation(const QString& path) override;
    void stopAll() override;
    bool isCoordinationComplete() const override;
    bool startConfiguresAfresh() const override;
    std::vector<TestRunRules::ReadinessRow> participants() const override;
    CoordinationMode mode() const override;
    void configure(const ConfigurePayload& payload) override;
    void testLocationChanged(const QString& path) override;
    bool isMultiClientMode() const override;
    void setMultiClientMode(bool on) override;
    void reset() override;
    void requestCoordinatedStart(const ConfigurePayload& payload, std::shared_ptr<TestEngine> engine,
                                 ControllerRun run, std::function<void()> onActuallyStarting) override;
    bool stopCoordinatedTest(TestEngine::StopReason reason, const QString& interfaceInfo) override;
    std::map<QUuid, FinalResultPayload> aggregatedResults() const override;
    std::map<QString, std::vector<StreamResultEntry>> clientStreamResults() const override;
    bool holdsClientResults() const override;
    std::map<QString, double> clientTimeOffsets() const override;
    void resetClientAfterDisconnect() override;
    void findGrantedLocation(const QString& path, QObject* receiver,
                             std::function<void(const std::optional<GrantedFolders::Location>&)> done) override;

private:
    QPointer<TolmPeerManager> m_peerManager;
    QPointer<MultiClientTestManager> m_manager;
    QPointer<TolmClient> m_client;
    // The controller's second engine of the current coordinated run (the manager only
    // watches it).
    std::shared_ptr<TestEngine> m_secondEngine;
    // The handlers of the current coordinated run; a new run or a reset removes them.
    QMetaObject::Connection m_controllerStart;
    QMetaObject::Connection m_actuallyStarting;
};
