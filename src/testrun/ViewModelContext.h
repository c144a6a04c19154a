#pragma once

#include "storage/NetworkShare.h"
#include "testrun/PerformanceTestViewModel.h"
#include "testrun/TestConfiguration.h"
#include "testrun/TestEngine.h"
#include "testrun/TestRunScheduler.h"
#include "testrun/ViewModelStates.h"

#include <QPointer>
#include <QString>

#include <memory>

class ShareManager;

// What the test view model's collaborators (location, runs, roles, monitoring, files)
// share: the model itself (its references to the settings, the multi-client layer and
// the window's panels, and its change signal), its dependencies, its five sub-states
// and the fields more than one job reads or writes. Owned by the view model; main
// thread only.
struct ViewModelContext {
    ViewModelContext(PerformanceTestViewModel& owner, PerformanceTestViewModel::Dependencies dependencies)
        : model(owner), deps(std::move(dependencies)) {}

    PerformanceTestViewModel& model;
    PerformanceTestViewModel::Dependencies deps;
    std::shared_ptr<TestRunScheduler> scheduler;
    std::shared_ptr<ShareManager> shareManager;
    // The engine of local and client runs.
    std::shared_ptr<TestEngine> engine;

    TestExecutionState* execution = nullptr;
    TestProgress* progress = nullptr;
    GraphState* graph = nullptr;
    NetworkMonitoringState* network = nullptr;
    TestResults* results = nullptr;

    QString selectedLocation;
    NetworkShare share;
    TestConfiguration testConfig;
    // A coordinated start waits for the clients: the location and settings stay as sent.
    bool coordinatedStartPending = false;

    MultiClientPort* multiClient() const { return model.multiClient; }
    bool isStartPending() const {
        return coordinatedStartPending && multiClient() && multiClient()->isMultiClientMode() &&
               !execution->isRunningTest();
    }
    // The location and settings may change only while no run holds them.
    bool isLocked() const { return execution->isRunningTest() || isStartPending(); }
    bool isCoordinatedController() const {
        return multiClient() && multiClient()->role() == MultiClientPort::Role::controller &&
               multiClient()->connectedClientCount() > 0;
    }
    // How a result names its location: the share ("SMB - media") or the folder.
    QString locationLabel() const {
        if (network->isNetworkLocation() && share.hostname != QLatin1String("local"))
            return rawValue(share.shareProtocol) + QStringLiteral(" - ") + share.shareName;
        return selectedLocation;
    }
    // (Re)starts the chart refresh: the monitor's samples into the network state at
    // every tick, and the test series too while `isRunningTest`.
    void startGraphUpdates(bool isRunningTest) const {
        graph->startGraphUpdateTimer(
            network->networkMonitor(),
            [state = QPointer<NetworkMonitoringState>(network)](const Corvidlink::TrafficHistory& samples) {
                if (state) state->setNetworkChartData(samples);
            },
            isRunningTest);
    }
    // The multi-client layer keeps its own copy of where the test runs, for the clients a
    // controller configures later: it follows every change of the window's location,
    // also those made in the client role.
    void tellPeersTheLocation() const {
        if (MultiClientPort* peers = multiClient()) peers->broadcastTestLocation(selectedLocation);
    }
    void publish() const { emit model.changed(); }
};
