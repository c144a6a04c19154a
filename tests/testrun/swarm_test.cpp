// A coordinated run on loopback: a controller's and a client's view model, each with
// its real engine and multi-client layer, on one shared folder.

#include "testrun/MultiClientBridge.h"
#include "testrun/PerformanceTestViewModel.h"

#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The monitor factory yields a null pointer, starting the volume monitor does nothing and no path
// counts as a network volume, so a model made here follows neither the machine's interfaces nor
// its mounts. No engine is set, which leaves the real one in place.
std::unique_ptr<PerformanceTestViewModel> makeModel() {
    PerformanceTestViewModel::Dependencies deps;
    deps.makeMonitor = [](auto, auto) { return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(); };
    deps.startVolumeMonitor = [] {};
    deps.isNetworkVolume = [](const QString&) { return false; };
    return std::make_unique<PerformanceTestViewModel>(deps);
}

}  // namespace

TEST(Swarm, ControllerAndClientRunTogether) {
    const QString secret = QStringLiteral("loopback-secret");
    const QString folder = TestEnvironment::makeTempFolder("share");

    // Declaration order matters on both sides: locals are destroyed in reverse, so each model goes
    // before the bridge it points to, and each bridge before the manager, client and peers it was
    // given.
    TolmPeerManager controllerPeers;
    controllerPeers.setSharedSecret(secret);
    MultiClientTestManager manager(&controllerPeers);
    manager.coordinator()->setMode(CoordinationMode::sync);
    MultiClientBridge controllerBridge(&controllerPeers, &manager, nullptr);
    auto controller = makeModel();
    controller->multiClient = &controllerBridge;
    ASSERT_TRUE(controllerPeers.becomeController());

    TolmPeerManager clientPeers;
    clientPeers.setSharedSecret(secret);
    TolmClient client(&clientPeers, secret);
    MultiClientBridge clientBridge(&clientPeers, nullptr, &client);
    auto clientModel = makeModel();
    clientModel->multiClient = &clientBridge;
    client.setHost(clientModel.get());
    // This hook carries the client model's result and samples to the network client. The
    // aggregated and stream results checked on the controller below depend on it.
    clientModel->onClientTestCompleted = [&client](const PerformanceTestResult& result,
                                                   const std::optional<std::vector<StreamResultEntry>>& samples) {
        client.sendFinalResults(result, samples);
    };
    // The folder has to be granted before a run reaches the client, because a client refuses to
    // run at a location outside its granted folders.
    ASSERT_TRUE(client.grantFolder(folder));
    ASSERT_TRUE(clientPeers.becomeClient());

    controllerPeers.connect(QStringLiteral("127.0.0.1"), clientPeers.listenerPort());
    // A listed peer may not have authenticated yet, so both are checked, and the emptiness test
    // comes first because back() needs an element.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !controllerPeers.connectedClients().empty() && controllerPeers.connectedClients().back()->authenticated;
    }, 5000));
    // This name is the key for the client's clock offset, its streams and its entry in the report.
    const QString clientHost = controllerPeers.connectedClients().back()->hostname;
    ASSERT_TRUE(controller->isCoordinatedController());
    ASSERT_EQ(manager.clientTimeOffsets.count(clientHost), 1u);

    controller->processFolderSelection(folder, QString());
    TestConfiguration config = controller->testConfig();
    // Each phase moves 2 * 1048576 = 2097152 bytes, which is 32 chunks of 65536, so one cycle ends
    // quickly.
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    config.customBytesValue = 2 * 1048576;
    config.queueDepth = 2;
    config.totalCycles = 1;
    ASSERT_TRUE(controller->setTestConfig(config));
    // Sent only once folder and settings are final, since the client judges its readiness by what
    // it receives. Starting before it is ready could raise the alert or leave the start pending.
    controller->sendConfigurationToClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerBridge.participants().size() == 1 &&
                                             controllerBridge.participants()[0].isReady; }, 10000));

    controller->startTest();
    EXPECT_FALSE(controller->readinessAlertMessage().has_value());
    // The controller's finished view comes after its own result, the end of the coordination and
    // the one second close, so the client's outcome is checked below without another wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->executionState().isPostTestView(); }, 60000));

    ASSERT_TRUE(controller->testResults().latestResult().has_value());
    EXPECT_TRUE(controller->testResults().latestResult()->success);
    ASSERT_TRUE(clientModel->testResults().latestResult().has_value());
    EXPECT_TRUE(clientModel->testResults().latestResult()->success);
    EXPECT_EQ(clientModel->selectedLocation(), folder);
    ASSERT_EQ(manager.aggregatedResults.size(), 1u);
    EXPECT_TRUE(manager.aggregatedResults.begin()->second.success);
    EXPECT_EQ(manager.clientStreamResults.count(clientHost), 1u);
    const ReportData report = controller->makeReportData();
    EXPECT_TRUE(report.isSwarmTest);
    EXPECT_EQ(report.sortedClientHostnames, QStringList{clientHost});
    const auto saved = controller->makeSavedTestResult();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->clientResults.has_value());
    EXPECT_TRUE(saved->clientTimeOffsets.has_value());

    // The next coordinated start forgets the run, not the connected client's clock offset.
    controllerBridge.reset();
    EXPECT_TRUE(manager.aggregatedResults.empty());
    EXPECT_EQ(manager.clientTimeOffsets.count(clientHost), 1u);

    // A long run stopped on the controller: the client is told to stop, the controller's
    // own engine gives the stop result, and both close.
    config.customBytesValue = 1024ull * 1048576;
    // 1024 * 1048576 bytes are 16384 chunks of 64 KB, moved one at a time, which leaves time to
    // stop the run midway.
    config.queueDepth = 1;
    ASSERT_TRUE(controller->setTestConfig(config));
    controller->sendConfigurationToClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerBridge.participants().size() == 1 &&
                                             controllerBridge.participants()[0].isReady; }, 10000));
    controller->startTest();
    // Both sides must be under way: a chart point shows the controller moving data, and the second
    // condition keeps the stop from coming before the client has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->graphState().chartData().empty() &&
                                             clientModel->executionState().isRunningTest(); }, 30000));
    controller->completeTest();
    // A stopped controller does not wait for its clients' results, so each side's close is
    // awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->executionState().isPostTestView() &&
                                             clientModel->executionState().isPostTestView(); }, 30000));
    EXPECT_EQ(controller->testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    EXPECT_EQ(clientModel->testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    EXPECT_FALSE(manager.isMultiClientMode);

    // The client holds a plain pointer to the model, which is destroyed before it, so the pointer
    // is cleared first.
    client.setHost(nullptr);
    controllerPeers.stopAll();
    clientPeers.stopAll();
    // Both engines worked in this one folder, so an empty list means that both have removed their
    // test data.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(folder).entryList({"Vellumtide_Test_Data_*"}, QDir::Dirs).isEmpty(); }, 10000));
}
