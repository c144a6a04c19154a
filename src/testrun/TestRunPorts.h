#pragma once

#include "core/GrantedFolders.h"
#include "engine/RunRequest.h"
#include "engine/TestResults.h"
#include "multiclient/Payloads.h"
#include "storage/NetworkShare.h"
#include "testrun/TestEngine.h"
#include "testrun/TestRunRules.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What the test view model needs of the multi-client layer (peer manager, coordinator,
// multi-client manager and client role), in one place. The application's
// implementation forwards to those objects; tests script it.
class MultiClientPort : public QObject {
    Q_OBJECT
public:
    enum class Role { idle, controller, client };

    // The controller's own run as the coordinator starts it once every client is ready.
    // Its reports and result come as the signals of the engine it runs on.
    using ControllerRun = RunRequest;

    ~MultiClientPort() override = default;

    // Peer manager.
    virtual Role role() const = 0;
    virtual std::size_t connectedClientCount() const = 0;
    virtual void broadcastTestLocation(const QString& path) = 0;
    virtual void stopAll() = 0;

    // Coordinator.
    virtual bool isCoordinationComplete() const = 0;
    // Whether the next coordinated start sends the configuration again, so that the
    // clients' answers to it, not the rows as they stand, decide when it runs: after a
    // finished run, and after a stopped one, whose rows still hold that run's states.
    virtual bool startConfiguresAfresh() const = 0;
    // Every participant but the controller's own row, in stored order.
    virtual std::vector<TestRunRules::ReadinessRow> participants() const = 0;
    virtual CoordinationMode mode() const = 0;
    virtual void configure(const ConfigurePayload& payload) = 0;
    virtual void testLocationChanged(const QString& path) = 0;

    // Multi-client manager.
    virtual bool isMultiClientMode() const = 0;
    virtual void setMultiClientMode(bool on) = 0;
    // Forgets the last coordinated run (the clients' clock offsets stay: they belong
    // to the connections, not to a run).
    virtual void reset() = 0;
    // Hands the controller's second engine to the manager and asks the coordinator to
    // start: `run` starts on `engine` when every client is ready, after
    // `onActuallyStarting`; in Staggered mode the engine's first write phase releases
    // the second group of clients.
    virtual void requestCoordinatedStart(const ConfigurePayload& payload, std::shared_ptr<TestEngine> engine,
                                         ControllerRun run, std::function<void()> onActuallyStarting) = 0;
    // Tells the clients to stop and ends the controller's second engine through its
    // stop path (its completion then reaches the view model). False when that engine
    // had no run in progress.
    virtual bool stopCoordinatedTest(TestEngine::StopReason reason, const QString& interfaceInfo) = 0;
    virtual std::map<QUuid, FinalResultPayload> aggregatedResults() const = 0;
    virtual std::map<QString, std::vector<StreamResultEntry>> clientStreamResults() const = 0;
    // Whether results or samples of clients are held: a coordinated run's are kept
    // after it (for its report) until reset.
    virtual bool holdsClientResults() const = 0;
    // By host name; a held sample series keeps the offset it was taken with.
    virtual std::map<QString, double> clientTimeOffsets() const = 0;

    // Client role.
    virtual void resetClientAfterDisconnect() = 0;
    // Where `path` leads (its canonical form) and the granted folder that holds it,
    // when it lies inside a folder the local user granted, as the grants resolve now;
    // none otherwise, also when they or the path do not answer in time. Only there may
    // a client write. Looked at on a worker: the answer goes to `done` on the main
    // thread, unless `receiver` is gone by then. Returns at once.
    virtual void findGrantedLocation(const QString& path, QObject* receiver,
                                     std::function<void(const std::optional<GrantedFolders::Location>&)> done) = 0;

signals:
    // The coordinator reports coordination complete: the controller's run has ended
    // and every started client has reported, failed or run out of time.
    void coordinationComplete();
    // The peer manager took another role (controller, client, or none).
    void roleChanged();
    // The controller's list of connected clients changed.
    void clientsChanged();
    // The clients' results, samples or clock offsets changed: a result that came after
    // the deadline too, when nothing else about the run changes.
    void clientResultsChanged();
};

// The file panels of the window, as the view model asks for them.
class ResultFileDialogs {
public:
    virtual ~ResultFileDialogs() = default;
    // A path to save to, or none when the user cancelled.
    virtual std::optional<QString> chooseSaveFile(const QString& proposedName) = 0;
    // A result file to open, or none when the user cancelled.
    virtual std::optional<QString> chooseOpenFile(const QString& message) = 0;
};

// Warning alerts with one "OK" button.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void showWarning(const QString& message, const QString& informativeText) = 0;
};
