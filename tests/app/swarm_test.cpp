// A coordinated run on loopback between two applications, each with its own objects
// as the application creates and connects them (its real engine and multi-client
// layer), on one shared folder.

#include "app/Application.h"
#include "app/VellumtideApp.h"

#include "app/AppTestSupport.h"
#include "app/AppViewModel.h"
#include "core/PreferencesManager.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "support/TestEnvironment.h"
#include "testrun/MultiClientBridge.h"
#include "platform/NoFollowFiles.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

TEST(Swarm, ControllerAndClientRunTogether) {
    const QString secret = QStringLiteral("loopback-secret");
    const QString folder = TestEnvironment::makeTempFolder("share");

    // The two start with different secrets: only the one typed into their settings
    // later lets them authenticate each other.
    // The controller is the desktop application, whose quit clean-up is tested last.
    const auto shell = std::make_unique<VellumtideApp>(makeApplication(QStringLiteral("controller-old")));
    Application* controllerApp = &shell->application();
    controllerApp->preferences().setNetworkSharedSecret(secret);
    TolmPeerManager& controllerPeers = controllerApp->peerManager();
    MultiClientTestManager& manager = controllerApp->multiClientTestManager();
    manager.coordinator()->setMode(CoordinationMode::sync);
    MultiClientBridge& controllerBridge = controllerApp->multiClientBridge();
    PerformanceTestViewModel* controller = &controllerApp->viewModel();
    ASSERT_TRUE(controllerPeers.becomeController());

    const auto clientApp = makeApplication(QStringLiteral("client-old"));
    clientApp->preferences().setNetworkSharedSecret(secret);
    TolmPeerManager& clientPeers = clientApp->peerManager();
    TolmClient& client = clientApp->tolmClient();
    PerformanceTestViewModel* clientModel = &clientApp->viewModel();
    ASSERT_TRUE(client.grantFolder(folder));
    ASSERT_TRUE(clientPeers.becomeClient());

    controllerPeers.connect(QStringLiteral("127.0.0.1"), clientPeers.listenerPort());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !controllerPeers.connectedClients().empty() && controllerPeers.connectedClients().back()->authenticated;
    }, 5000));
    const QString clientHost = controllerPeers.connectedClients().back()->hostname;
    ASSERT_TRUE(controller->isCoordinatedController());
    ASSERT_EQ(manager.clientTimeOffsets.count(clientHost), 1u);

    controller->location().processFolderSelection(folder, QString());
    EXPECT_EQ(controllerApp->appViewModel().selectedLocation(), folder);
    TestConfiguration config = controller->testConfig();
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    config.customBytesValue = 2 * 1048576;
    config.queueDepth = 2;
    config.totalCycles = 1;
    ASSERT_TRUE(controller->setTestConfig(config));
    controller->roles().sendConfigurationToClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerBridge.participants().size() == 1 &&
                                             controllerBridge.participants()[0].isReady; }, 10000));

    controller->runs().startTest();
    EXPECT_FALSE(controller->runs().readinessAlertMessage().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->executionState().isPostTestView(); }, 60000));

    ASSERT_TRUE(controller->testResults().latestResult().has_value());
    EXPECT_TRUE(controller->testResults().latestResult()->success);
    ASSERT_TRUE(clientModel->testResults().latestResult().has_value());
    EXPECT_TRUE(clientModel->testResults().latestResult()->success);
    EXPECT_EQ(clientModel->selectedLocation(), folder);
    ASSERT_EQ(manager.aggregatedResults.size(), 1u);
    EXPECT_TRUE(manager.aggregatedResults.begin()->second.success);
    EXPECT_EQ(manager.clientStreamResults.count(clientHost), 1u);
    const ReportData report = controller->files().makeReportData();
    EXPECT_TRUE(report.isSwarmTest);
    EXPECT_EQ(report.sortedClientHostnames, QStringList{clientHost});
    const auto saved = controller->files().makeSavedTestResult();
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
    config.queueDepth = 1;
    ASSERT_TRUE(controller->setTestConfig(config));
    // Until both ends are writing.
    const auto startLongRun = [&] {
        controller->roles().sendConfigurationToClients();
        if (!QTest::qWaitFor([&] { return controllerBridge.participants().size() == 1 &&
                                          controllerBridge.participants()[0].isReady; }, 10000))
            return false;
        controller->runs().startTest();
        return QTest::qWaitFor([&] { return !controller->graphState().chartData().empty() &&
                                            clientModel->executionState().isRunningTest(); }, 30000);
    };
    ASSERT_TRUE(startLongRun());
    controller->runs().completeTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->executionState().isPostTestView() &&
                                             clientModel->executionState().isPostTestView(); }, 30000));
    EXPECT_EQ(controller->testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    EXPECT_EQ(clientModel->testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    EXPECT_FALSE(manager.isMultiClientMode);

    // Start again after that stop, nothing changed in between: the rows still hold the
    // stopped run's states, which say nothing of the next start. It sends the
    // configuration again and runs once the client answers, and is not refused as
    // waiting for a client that would never turn ready on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clientModel->executionState().isRunningTest(); }, 10000));
    controller->runs().startTest();
    EXPECT_FALSE(controller->runs().readinessAlertMessage().has_value())
        << controller->runs().readinessAlertMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->graphState().chartData().empty() &&
                                             clientModel->executionState().isRunningTest(); }, 30000));
    controller->runs().completeTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->executionState().isPostTestView() &&
                                             clientModel->executionState().isPostTestView(); }, 30000));

    // Quitting in the middle of a coordinated run: the controller's own run (on its
    // second engine) leaves no folder behind, as a local run does not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clientModel->executionState().isRunningTest(); }, 10000));
    ASSERT_TRUE(startLongRun());
    ASSERT_TRUE(manager.localTestManager && manager.localTestManager->currentTestDirectoryPath());
    const QString controllersRun = *manager.localTestManager->currentTestDirectoryPath();
    shell->delegate().performTerminationCleanup();
    EXPECT_EQ(NoFollowFiles::kindOf(controllersRun), NoFollowFiles::Kind::missing);

    controllerPeers.stopAll();
    clientPeers.stopAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(folder).entryList({"Vellumtide_Test_Data_*"}, QDir::Dirs).isEmpty(); }, 10000));
}

// Every way a coordinated run can end early, as the controller and as the client, and
// a Start right after it with nothing changed: the run comes, or a refusal that says
// something true.
TEST(Swarm, StartAgainAfterEveryEarlyEnd) {
    const QString secret = QStringLiteral("loopback-secret");
    const QString folder = TestEnvironment::makeTempFolder("share");

    const auto controllerApp = makeApplication(QStringLiteral("controller-old"));
    controllerApp->preferences().setNetworkSharedSecret(secret);
    TolmPeerManager& controllerPeers = controllerApp->peerManager();
    MultiClientTestManager& manager = controllerApp->multiClientTestManager();
    TolmCoordinator* coordinator = manager.coordinator();
    MultiClientBridge& bridge = controllerApp->multiClientBridge();
    PerformanceTestViewModel* controller = &controllerApp->viewModel();
    ASSERT_TRUE(controllerPeers.becomeController());

    struct Client {
        std::unique_ptr<Application> app;
        PerformanceTestViewModel* model = nullptr;
    };
    const auto addClient = [&](Client& c) {
        c.app = makeApplication(QStringLiteral("client-old"));
        c.app->preferences().setNetworkSharedSecret(secret);
        c.model = &c.app->viewModel();
        if (!c.app->tolmClient().grantFolder(folder) || !c.app->peerManager().becomeClient()) return false;
        const std::size_t before = controllerPeers.connectedClients().size();
        controllerPeers.connect(QStringLiteral("127.0.0.1"), c.app->peerManager().listenerPort());
        return QTest::qWaitFor([&] {
            const auto& clients = controllerPeers.connectedClients();
            return clients.size() == before + 1 && clients.back()->authenticated;
        }, 5000);
    };
    Client first;
    ASSERT_TRUE(addClient(first));
    controller->location().processFolderSelection(folder, QString());
    TestConfiguration config = controller->testConfig();
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    config.customBytesValue = 1024ull * 1048576;
    config.queueDepth = 1;
    config.totalCycles = 1;
    ASSERT_TRUE(controller->setTestConfig(config));

    const auto allReady = [&] {
        const auto rows = bridge.participants();
        return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.isReady; });
    };
    const auto quiet = [&](PerformanceTestViewModel* m) { return !m->executionState().isRunningTest(); };
    // Start with nothing changed since the last run ended; true once the controller runs.
    const auto startAgain = [&](const char* after) {
        SCOPED_TRACE(after);
        controller->runs().startTest();
        EXPECT_FALSE(controller->runs().readinessAlertMessage().has_value())
            << after << ": " << controller->runs().readinessAlertMessage().value_or(QString()).toStdString();
        controller->runs().clearReadinessAlertMessage();
        return QTest::qWaitFor([&] { return controller->executionState().isRunningTest() &&
                                            !controller->graphState().chartData().empty(); }, 30000);
    };
    const auto stopAndSettle = [&] {
        controller->runs().completeTest();
        return QTest::qWaitFor([&] { return controller->executionState().isPostTestView() && quiet(first.model); }, 30000);
    };

    controller->roles().sendConfigurationToClients();
    ASSERT_TRUE(QTest::qWaitFor(allReady, 10000));

    // Staggered with one client: it is the held-back group, started only after the
    // controller's first write. Stopped before that.
    coordinator->setMode(CoordinationMode::staggered);
    ASSERT_TRUE(startAgain("first staggered start"));
    ASSERT_TRUE(stopAndSettle());
    ASSERT_TRUE(startAgain("a stop before the held-back client started"));

    // Stopped while only the clients still run: the controller's write and read are
    // done and it waits for the held-back client's result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->executionState().isWaitingForClients(); }, 120000));
    ASSERT_TRUE(stopAndSettle());
    ASSERT_TRUE(startAgain("a stop while collecting the clients' results"));
    ASSERT_TRUE(stopAndSettle());

    // The client dropped in the middle of a sync run: the controller's run goes on alone,
    // the next Start runs alone, and once the client is back, with it again.
    coordinator->setMode(CoordinationMode::sync);
    ASSERT_TRUE(startAgain("a sync start"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.model->executionState().isRunningTest(); }, 30000));
    first.app->peerManager().stopAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerPeers.connectedClients().empty(); }, 30000));
    ASSERT_TRUE(stopAndSettle());
    ASSERT_TRUE(startAgain("the only client dropped mid-run"));
    ASSERT_TRUE(stopAndSettle());
    ASSERT_TRUE(first.app->peerManager().becomeClient());
    controllerPeers.connect(QStringLiteral("127.0.0.1"), first.app->peerManager().listenerPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerPeers.connectedClients().size() == 1 &&
                                             controllerPeers.connectedClients().back()->authenticated; }, 5000));
    // A client that has just joined is still checking the location it was sent.
    ASSERT_TRUE(QTest::qWaitFor(allReady, 10000));
    ASSERT_TRUE(startAgain("the client came back"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.model->executionState().isRunningTest(); }, 30000));

    // The client's side: its controller goes away mid-run (as when it quits), comes
    // back, configures and starts again.
    controller->roles().resetToIdle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quiet(first.model) && quiet(controller); }, 30000));
    ASSERT_TRUE(controllerPeers.becomeController());
    controllerPeers.connect(QStringLiteral("127.0.0.1"), first.app->peerManager().listenerPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerPeers.connectedClients().size() == 1 &&
                                             controllerPeers.connectedClients().back()->authenticated; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(allReady, 10000));
    ASSERT_TRUE(startAgain("the controller came back"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.model->executionState().isRunningTest(); }, 30000));
    ASSERT_TRUE(stopAndSettle());

    controllerPeers.stopAll();
    first.app->peerManager().stopAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(folder).entryList({"Vellumtide_Test_Data_*"}, QDir::Dirs).isEmpty(); }, 10000));
}
