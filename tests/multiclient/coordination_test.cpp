// The coordinator's start, staggering and collection with real clients on loopback.

#include "LoopbackPeers.h"
#include "core/LogManager.h"
#include "multiclient/MultiClientTestManager.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

inline void PrintTo(ParticipantPhase phase, std::ostream* out) { *out << '"' << rawValue(phase).toStdString() << '"'; }
inline void PrintTo(CoordinatorState state, std::ostream* out) { *out << '"' << rawValue(state).toStdString() << '"'; }

namespace {

// How many lines of the log hold `text`.
qsizetype logLinesWith(const QString& text) {
    QFile file(LogManager::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return QString::fromUtf8(file.readAll()).count(text);
}

PerformanceTestResult result(bool success, int cycles) {
    PerformanceTestResult r;
    r.success = success;
    for (int i = 1; i <= cycles; ++i) {
        CycleResult c;
        c.cycleNumber = i;
        c.writePhase = PhaseResult{100, 1024, 1, 1, 1, 1};
        r.cycleResults.push_back(c);
    }
    if (!success) r.errorMessage = "Could not create the test folder";
    return r;
}

class Coordination : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnvironment::resetSettings();
        folder = TestEnvironment::makeTempFolder("share");
        controller.setSharedSecret("k");
        ASSERT_TRUE(controller.becomeController());
        coordinator.setStopGraceForTesting(30);
        coordinator.setMinimumDeadlineForTesting(0);
    }

    // Connects `count` more clients (in admission order) that can write to the folder.
    // Makes `side` a client and connects the controller to it: the authenticated peer, or
    // none (a failure recorded) when it did not authenticate.
    std::shared_ptr<ConnectedClient> connectSide(ClientSide& side) {
        EXPECT_TRUE(side.peers.becomeClient());
        controller.connect(QStringLiteral("127.0.0.1"), side.peers.listenerPort());
        auto peer = controller.connectedClients().back();
        if (QTest::qWaitFor([&] { return peer->authenticated; }, 5000)) return peer;
        ADD_FAILURE() << "the client did not authenticate";
        return nullptr;
    }

    void connectClients(int count) {
        for (int i = 0; i < count; ++i) {
            auto side = std::make_unique<ClientSide>("k");
            ASSERT_TRUE(side->client.grantFolder(folder));
            auto client = connectSide(*side);
            ASSERT_TRUE(client);
            // One machine: the duplicate-host rule would refuse the next one, so each
            // gets a name of its own here.
            client->hostname = QStringLiteral("client-%1").arg(sides.size());
            sides.push_back(std::move(side));
        }
    }

    void configureAndStart(CoordinationMode mode, bool writePhase = true) {
        ConfigurePayload config = coordinator.defaultConfiguration(folder);
        config.mode = mode;
        config.writePhaseEnabled = writePhase;
        coordinator.configure(config);
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.statusMessage() == "All clients ready"; }, 5000));
        QObject::connect(&coordinator, &TolmCoordinator::controllerTestStartRequested, [this] { ++controllerStarts; });
        QObject::connect(&coordinator, &TolmCoordinator::coordinationComplete, [this] { ++completions; });
        coordinator.requestStart(config);
        ASSERT_EQ(controllerStarts, 1);
    }

    int started() const {
        int n = 0;
        for (const auto& s : sides) n += s->host.starts;
        return n;
    }

    std::shared_ptr<ConnectedClient> client(int index) const { return controller.connectedClients().at(index); }
    const ClientStatus& row(int index) const { return coordinator.clientStatuses().at(client(index)->id); }

    QString folder;
    TolmPeerManager controller;
    MultiClientTestManager manager{&controller};
    TolmCoordinator& coordinator = *manager.coordinator();
    std::vector<std::unique_ptr<ClientSide>> sides;
    int controllerStarts = 0;
    int completions = 0;
};

}  // namespace

TEST_F(Coordination, SyncStartsEveryClient) {
    connectClients(3);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 3; }, 5000));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row(i).currentPhase, ParticipantPhase::testing);
    EXPECT_EQ(coordinator.clientStatuses().at(coordinator.controllerID()).state, ClientState::testing);
}

TEST_F(Coordination, StaggeredSecondGroupStartsAfterTheControllersFirstPhase) {
    connectClients(3);
    configureAndStart(CoordinationMode::staggered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    EXPECT_EQ(row(0).currentPhase, ParticipantPhase::waiting);
    EXPECT_EQ(row(1).currentPhase, ParticipantPhase::testing);
    EXPECT_EQ(row(2).currentPhase, ParticipantPhase::waiting);

    auto phase = manager.makeControllerPhaseCallback();
    phase("read", 1);  // a read phase never starts it
    phase("write", 2);
    QTest::qWait(100);
    EXPECT_EQ(started(), 1);
    phase("write", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 3; }, 5000));
    phase("write", 1);
    QTest::qWait(100);
    EXPECT_EQ(started(), 3);
}

// With writing switched off the engine still writes the data its reads need, in a write
// phase of cycle 1: that phase, not the whole read phase after it, is the first group's
// head start.
TEST_F(Coordination, StaggeredWithWritingOffStartsTheSecondGroupWhenTheDataIsWritten) {
    connectClients(2);
    PerformanceTestManager engine;
    manager.localTestManager = &engine;
    RunRequest request;
    request.location = folder;
    request.share = {folder, QStringLiteral("Local"), std::nullopt};
    request.chunkSize = ThroughputTestOptions::size64KB;
    request.bytesPerCycle = BytesPerCycleOptions::custom;
    request.customBytes = 4 * 65536;
    request.disableCache = false;
    request.writePhaseEnabled = false;
    QObject::connect(&coordinator, &TolmCoordinator::controllerTestStartRequested, &manager,
                     [&] { manager.startControllerLocalTest(request); });
    configureAndStart(CoordinationMode::staggered, /*writePhase=*/false);

    // What the second group's row shows as each of the controller's phases ends.
    std::vector<std::pair<QString, ParticipantPhase>> seen;
    QObject::connect(&engine, &PerformanceTestManager::phaseCompleted, &manager,
                     [&](const QString& phase, std::int64_t) { seen.emplace_back(phase, row(0).currentPhase); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.controllerResult.has_value(); }, 20000));
    const std::vector<std::pair<QString, ParticipantPhase>> expected{{QStringLiteral("write"), ParticipantPhase::testing},
                                                                     {QStringLiteral("read"), ParticipantPhase::testing}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));
}

TEST_F(Coordination, CompletionWaitsForEveryStartedClientAndTheControllersRun) {
    connectClients(2);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));

    // The same client twice is still one client.
    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.finalResults().size() == 1 && row(0).finalResult; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(manager.aggregatedResults.size(), 1u);

    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::collectingResults);

    sides[1]->client.sendFinalResults(result(true, 1),
                                      std::vector<StreamResultEntry>(3, StreamResultEntry{1.0, "write", 2.0, 3.0, 1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
    EXPECT_EQ(coordinator.statusMessage(), "All results collected");
    EXPECT_EQ(manager.aggregatedResults.size(), 2u);
    // The samples are kept where the results are gathered, not again in the rows.
    ASSERT_EQ(manager.clientStreamResults.size(), 1u);
    EXPECT_EQ(manager.clientStreamResults.begin()->second.size(), 3u);
    EXPECT_FALSE(row(1).finalResult->streamResults);
    for (const auto& [id, kept] : coordinator.finalResults()) EXPECT_FALSE(kept.streamResults);
}

TEST_F(Coordination, ClientLostDuringCollectionNoLongerHoldsItUp) {
    connectClients(2);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));
    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.finalResults().size() == 1; }, 5000));
    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(completions, 0);
    sides[1]->peers.stopAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::complete);
}

TEST_F(Coordination, ControllerRunThatNeverStartedStopsTheClientsAndAwaitsThem) {
    connectClients(2);
    configureAndStart(CoordinationMode::staggered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));

    manager.localTestCompleted(result(false, 0));
    // The started client is told to stop; the one never started owes nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sides[1]->host.cancels > 0; }, 5000));
    EXPECT_EQ(row(0).currentPhase, ParticipantPhase::notStarted);
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::collectingResults);
    EXPECT_EQ(completions, 0);

    // Its stop result arrives and ends the collection.
    sides[1]->client.sendFinalResults(result(true, 0), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
    EXPECT_EQ(coordinator.statusMessage(), "All results collected");
}

TEST_F(Coordination, DeadlineMarksSilentClientsTimedOut) {
    connectClients(2);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));
    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.finalResults().size() == 1; }, 5000));
    coordinator.setMinimumDeadlineForTesting(1.0);
    coordinator.controllerTestComplete(0.2);  // one cycle: 0.2 s, raised to the 1 s floor
    QTest::qWait(300);
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
    EXPECT_EQ(row(1).currentPhase, ParticipantPhase::timedOut);
    EXPECT_EQ(row(1).state, ClientState::error);
    EXPECT_EQ(coordinator.statusMessage(), "Results collected (1 client(s) timed out)");

    // Its result, late, is still its run's result.
    sides[1]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(1).finalResult.has_value(); }, 5000));
    EXPECT_EQ(coordinator.finalResults().size(), 2u);
}

// A late result still joins the run's results, but the run ended once: a second
// completion would make whoever acts on it (the node harness prints and exits on it)
// act twice, and a result after a stop would bring a stopped coordination back.
TEST_F(Coordination, AResultAfterTheEndIsKeptWithoutEndingTheRunAgain) {
    connectClients(2);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));
    const auto ends = [] { return logLinesWith(QStringLiteral("TolmCoordinator: Deadline expired. ")); };
    const auto allCollected = [] { return logLinesWith(QStringLiteral(" client results collected")); };
    const auto kept = [] { return logLinesWith(QStringLiteral("TolmCoordinator: Final results from ")); };
    const qsizetype endsBefore = ends(), allCollectedBefore = allCollected(), keptBefore = kept();
    coordinator.controllerTestComplete(0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
    ASSERT_EQ(row(0).currentPhase, ParticipantPhase::timedOut);
    ASSERT_EQ(row(1).currentPhase, ParticipantPhase::timedOut);

    // After the deadline: kept, the run stays ended as it was.
    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept() == keptBefore + 1; }, 5000));
    EXPECT_TRUE(row(0).finalResult);
    EXPECT_EQ(manager.aggregatedResults.count(client(0)->id), 1u);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::complete);
    EXPECT_EQ(coordinator.statusMessage(), "Results collected (2 client(s) timed out)");
    EXPECT_EQ(ends(), endsBefore + 1);
    EXPECT_EQ(allCollected(), allCollectedBefore);

    // After a stop: the coordination stays stopped.
    coordinator.stopTest();
    sides[1]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept() == keptBefore + 2; }, 5000));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::idle);
    EXPECT_EQ(coordinator.statusMessage(), "Test stopped");
    EXPECT_EQ(allCollected(), allCollectedBefore);
}

// A stopped coordination stays stopped: the controller's own run still ends after the
// stop (with the result of what it did), and that end must neither start a wait for
// the clients told to stop nor complete a run nobody finished. The next run then
// collects as usual.
TEST_F(Coordination, TheControllersRunEndingAfterAStopLeavesTheCoordinationStopped) {
    connectClients(2);
    QObject::connect(&coordinator, &TolmCoordinator::coordinationComplete, [this] { ++completions; });
    const auto kept = [] { return logLinesWith(QStringLiteral("TolmCoordinator: Final results from ")); };
    const auto dropped = [] { return logLinesWith(QStringLiteral("TolmCoordinator: Dropped final results from ")); };
    const auto run = [&](std::int64_t cycles) {
        ConfigurePayload config = coordinator.defaultConfiguration(folder);
        config.mode = CoordinationMode::sync;
        config.totalCycles = cycles;
        const int before = started();
        coordinator.configure(config);
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.statusMessage() == "All clients ready"; }, 5000));
        coordinator.requestStart(config);
        ASSERT_TRUE(QTest::qWaitFor([&] { return started() == before + 2; }, 5000));
    };
    const struct {
        const char* name;
        bool reset;            // the stop came with a reset (a role change, the app's reset)
        int controllerCycles;  // 0: the controller's run was stopped inside its first phase
    } cases[] = {{"stop", false, 1}, {"stop in the first phase", false, 0}, {"reset", true, 1}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        run(static_cast<std::int64_t>(i) + 1);
        if (c.reset) manager.reset();
        else coordinator.stopTest();
        const CoordinatorState stoppedState = coordinator.coordinatorState();
        const QString stoppedStatus = coordinator.statusMessage();

        manager.localTestCompleted(result(c.controllerCycles > 0, c.controllerCycles));
        EXPECT_EQ(coordinator.coordinatorState(), stoppedState);
        EXPECT_EQ(coordinator.statusMessage(), stoppedStatus);
        // The clients' stop results arrive: kept (or dropped after a reset), and still
        // nothing completes and nobody times out.
        const qsizetype heard = kept() + dropped();
        for (auto& side : sides) side->client.sendFinalResults(result(true, 1), std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return kept() + dropped() == heard + 2; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(completions, 0);
        EXPECT_EQ(coordinator.coordinatorState(), stoppedState);
        EXPECT_EQ(coordinator.statusMessage(), stoppedStatus);
        for (const auto& [id, row] : coordinator.clientStatuses()) EXPECT_NE(row.currentPhase, ParticipantPhase::timedOut);
    }

    manager.reset();
    run(1);
    for (auto& side : sides) side->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.finalResults().size() == 2; }, 5000));
    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(coordinator.statusMessage(), "All results collected");
    EXPECT_EQ(manager.aggregatedResults.size(), 2u);
}

// Only a client this run started reports for it, and only once: a result sent before
// its start order (or while it is held back) would otherwise complete the run with
// figures nobody measured.
TEST_F(Coordination, OnlyTheFirstResultOfAStartedClientCounts) {
    connectClients(2);
    const auto dropped = [] { return logLinesWith(QStringLiteral("TolmCoordinator: Dropped final results from ")); };
    const auto claim = [](double writeSpeed) {
        FinalResultPayload p;
        p.hostname = QStringLiteral("any");
        p.totalWriteBytes = 999999999999;
        p.averageWriteThroughput = writeSpeed;
        p.success = true;
        return p;
    };
    const auto send = [&](int side, double writeSpeed) {
        sides[side]->peers.sendMessage(MessageType::finalResult, claim(writeSpeed), sides[side]->client.controllerConnection());
    };
    const qsizetype before = dropped();

    // Configured and ready, not started: client 0 (second Staggered group) reports anyway.
    ConfigurePayload config = coordinator.defaultConfiguration(folder);
    config.mode = CoordinationMode::staggered;
    coordinator.configure(config);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.statusMessage() == "All clients ready"; }, 5000));
    send(0, 124420.79);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped() == before + 1; }, 5000));

    QObject::connect(&coordinator, &TolmCoordinator::coordinationComplete, [this] { ++completions; });
    coordinator.requestStart(config);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    ASSERT_EQ(row(0).currentPhase, ParticipantPhase::waiting);
    send(0, 124420.79);  // held back, still not started
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped() == before + 2; }, 5000));

    send(1, 100);
    send(1, 200);  // a second result of a row that has reported
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped() == before + 3; }, 5000));
    ASSERT_TRUE(row(1).finalResult);
    EXPECT_EQ(row(1).finalResult->averageWriteThroughput, 100);

    EXPECT_FALSE(row(0).finalResult);
    EXPECT_EQ(coordinator.finalResults().count(client(0)->id), 0u);
    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(row(0).currentPhase, ParticipantPhase::notStarted);
    ASSERT_EQ(coordinator.finalResults().size(), 1u);
    EXPECT_EQ(coordinator.finalResults().begin()->second.averageWriteThroughput, 100);
}

// A controller may configure again while a run is on. The run it stopped ends after
// the client has checked the new configuration: that end must neither answer for the
// new configuration nor keep the client from the start that follows.
TEST_F(Coordination, ARunStoppedByANewConfigurationReportsNothing) {
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    TolmClient& runner = sides[0]->client;
    ASSERT_EQ(runner.clientState(), ClientState::testing);
    std::vector<MessageType> heard;
    QObject::connect(&controller, &TolmPeerManager::clientMessageReceived,
                     [&](const std::shared_ptr<ConnectedClient>&, const TolmMessage& message) {
                         if (message.type != MessageType::heartbeat) heard.push_back(message.type);
                     });

    ConfigurePayload second = *coordinator.testConfig();
    second.totalCycles = 2;
    coordinator.configure(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.statusMessage() == "All clients ready"; }, 5000));
    EXPECT_GT(sides[0]->host.cancels, 0);
    // The stopped run's end arrives now.
    runner.sendFinalResults(result(true, 1), std::nullopt);
    EXPECT_EQ(runner.clientState(), ClientState::ready);

    coordinator.requestStart(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));
    runner.sendFinalResults(result(true, 2), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0).finalResult.has_value(); }, 5000));
    EXPECT_EQ(heard, (std::vector<MessageType>{MessageType::ready, MessageType::finalResult}));
    EXPECT_EQ(row(0).finalResult->cycleResults.size(), 2u);
}

// Configurations sent back to back must not each start a location check: every check
// holds a worker until the share answers, and only the newest configuration's answer
// is ever sent.
TEST_F(Coordination, AConfigurationBurstIsCheckedForTheNewestOnly) {
    connectClients(1);
    TolmClient& checker = sides[0]->client;
    // The checks wait at a gate, as on a share slow to answer, and are counted.
    struct Gate {
        QSemaphore open;
        std::atomic<int> checks{0};
    };
    auto gate = std::make_shared<Gate>();
    checker.setWriteCheckForTesting([gate](const QString&) {
        ++gate->checks;
        gate->open.acquire();
        return TolmClient::WriteAccess{true, std::nullopt};
    });
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->open.release(1000); }
    } release{gate};
    int readies = 0;
    QObject::connect(&controller, &TolmPeerManager::clientMessageReceived,
                     [&](const std::shared_ptr<ConnectedClient>&, const TolmMessage& message) {
                         if (message.type == MessageType::ready) ++readies;
                     });

    ConfigurePayload config = coordinator.defaultConfiguration(folder);
    constexpr int burst = 50;
    for (int cycles = 1; cycles <= burst; ++cycles) {
        config.totalCycles = cycles;
        controller.sendMessage(MessageType::configure, config, client(0)->connection.get());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker.testConfig() && checker.testConfig()->totalCycles == burst; }, 5000));
    gate->open.release(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readies == 1; }, 5000));
    ASSERT_EQ(sides[0]->host.applied.size(), 1u);
    EXPECT_EQ(sides[0]->host.applied.back().totalCycles, burst);

    // One more configuration: once its answer is in, every earlier one was given.
    config.totalCycles = burst + 1;
    controller.sendMessage(MessageType::configure, config, client(0)->connection.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return readies == 2; }, 5000));
    EXPECT_EQ(sides[0]->host.applied.size(), 2u);
    EXPECT_LE(gate->checks.load(), 3);
}

// A client's ready for one configuration can cross the next on the wire: the controller
// then counts it for the new one and may send the start while the client still checks
// the location of the new one. That start is the new configuration's: the client runs
// it once the check passes, instead of sitting the run out while its row shows testing.
TEST_F(Coordination, AStartThatOvertakesTheLocationCheckRunsWhenTheCheckPasses) {
    connectClients(1);
    TolmClient& checker = sides[0]->client;
    auto gate = std::make_shared<QSemaphore>();
    checker.setWriteCheckForTesting([gate](const QString&) {
        gate->acquire();
        return TolmClient::WriteAccess{true, std::nullopt};
    });
    struct Release {
        std::shared_ptr<QSemaphore> gate;
        ~Release() { gate->release(1000); }
    } release{gate};

    ConfigurePayload first = coordinator.defaultConfiguration(folder);
    first.mode = CoordinationMode::sync;
    ConfigurePayload second = first;
    second.totalCycles = 2;
    coordinator.configure(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker.testConfig() == first; }, 5000));
    // The moment the client has sent its ready for the first configuration, the
    // controller starts with the second: that ready is still on its way.
    bool requested = false;
    QObject::connect(&checker, &TolmClient::changed, &coordinator, [&] {
        if (requested || checker.clientState() != ClientState::ready) return;
        requested = true;
        coordinator.requestStart(second);
    });
    // The second configuration's check answers only once the start has reached the client.
    QObject::connect(&sides[0]->peers, &TolmPeerManager::controllerMessageReceived, &coordinator,
                     [&](PeerConnection*, const TolmMessage& message) {
                         if (message.type == MessageType::startWrite) gate->release();
                     });
    int readies = 0;
    QObject::connect(&controller, &TolmPeerManager::clientMessageReceived, &coordinator,
                     [&](const std::shared_ptr<ConnectedClient>&, const TolmMessage& message) {
                         if (message.type == MessageType::ready) ++readies;
                     });
    gate->release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0).currentPhase == ParticipantPhase::testing; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sides[0]->host.starts == 1; }, 5000));
    EXPECT_EQ(checker.clientState(), ClientState::testing);
    ASSERT_FALSE(sides[0]->host.applied.empty());
    EXPECT_EQ(sides[0]->host.applied.back(), second);
    // The ready the passed check sends on its way to the start reaches a row already
    // testing: the controller still shows it testing, and the run as under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readies == 2; }, 5000));
    EXPECT_EQ(row(0).state, ClientState::testing);
    EXPECT_EQ(coordinator.statusMessage(), "All clients testing (sync mode)...");
}

TEST_F(Coordination, StopTellsTheClientsAndKeepsTheRows) {
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    coordinator.stopTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sides[0]->host.cancels > 0; }, 5000));
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::idle);
    EXPECT_EQ(coordinator.statusMessage(), "Test stopped");
    EXPECT_EQ(coordinator.clientStatuses().size(), 2u);
    manager.reset();
    EXPECT_TRUE(coordinator.clientStatuses().empty());
    EXPECT_TRUE(manager.clientTimeOffsets.empty());
}

// A client that could not write to the location is in error until its user grants the
// folder; a configuration changed meanwhile must still reach it, or it would answer
// ready to the old one and run other sizes than the controller and everyone else.
TEST_F(Coordination, AClientThatRefusedTheLocationRunsTheLatestConfiguration) {
    auto side = std::make_unique<ClientSide>("k");  // nothing granted yet
    auto peer = connectSide(*side);
    ASSERT_TRUE(peer);

    const ConfigurePayload first = coordinator.defaultConfiguration(folder);
    coordinator.configure(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->state == ClientState::error; }, 5000));
    EXPECT_EQ(side->client.pendingPathAccess(), folder);

    ConfigurePayload second = first;
    second.bytesPerCycle = 4ull << 30;
    second.totalCycles = 2;
    second.mode = CoordinationMode::sync;
    coordinator.configure(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->client.testConfig() == second; }, 5000));

    // The user grants the folder on the client.
    ASSERT_TRUE(side->client.grantFolder(folder));
    side->client.reportReady(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.statusMessage() == "All clients ready"; }, 5000));
    coordinator.requestStart(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->host.starts == 1; }, 5000));
    ASSERT_FALSE(side->host.applied.empty());
    EXPECT_EQ(side->host.applied.back(), second);
    sides.push_back(std::move(side));
}

// Clients that authenticate while a run is on get a row and the configuration, but the
// run is not theirs: they neither hold up its end nor turn the coordinator to error.
TEST_F(Coordination, ClientsJoiningDuringTheRunLeaveItsCompletionAlone) {
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));

    connectClients(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(1).state == ClientState::ready && row(2).state == ClientState::ready; }, 5000));
    // The second joiner's location check fails after all, as on a share gone read-only.
    sides[2]->peers.sendMessage(MessageType::readyError, ReadyErrorPayload{QStringLiteral("client-2"), QStringLiteral("Cannot write to: ") + folder},
                                sides[2]->client.controllerConnection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(2).state == ClientState::error; }, 5000));
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::testing);

    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0).finalResult.has_value(); }, 5000));
    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::complete);
    EXPECT_EQ(coordinator.statusMessage(), "All results collected");
    EXPECT_EQ(started(), 1);
}

// The second Staggered group is the rows that passed their location check: a client
// that joined during the run and is still checking is not started.
TEST_F(Coordination, StaggeredSecondGroupLeavesOutARowStillCheckingItsLocation) {
    connectClients(2);
    configureAndStart(CoordinationMode::staggered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));

    // The controller's first write phase ends the moment a third client (index 2, so in
    // the second group) has been admitted and sent the configuration.
    auto phase = manager.makeControllerPhaseCallback();
    QObject::connect(&controller, &TolmPeerManager::clientAuthenticated, &manager, [&] { phase("write", 1); });
    connectClients(1);
    EXPECT_EQ(row(0).currentPhase, ParticipantPhase::testing);
    EXPECT_EQ(row(2).currentPhase, ParticipantPhase::none);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(2).state == ClientState::ready; }, 5000));
    EXPECT_EQ(row(2).currentPhase, ParticipantPhase::none);
    EXPECT_EQ(sides[0]->host.starts, 1);
    EXPECT_EQ(sides[2]->host.starts, 0);

    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    sides[1]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.finalResults().size() == 2; }, 5000));
    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(coordinator.statusMessage(), "All results collected");
}

// A start order reaches a client only once its location check has passed; before, its
// run would still hold the earlier configuration.
TEST_F(Coordination, AClientStartsOnlyOnceItsLocationCheckPassed) {
    auto side = std::make_unique<ClientSide>("k");  // nothing granted yet
    auto peer = connectSide(*side);
    ASSERT_TRUE(peer);
    coordinator.configure(coordinator.defaultConfiguration(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->client.clientState() == ClientState::error; }, 5000));

    controller.sendMessage(MessageType::startWrite, peer->connection.get());  // refused
    ASSERT_TRUE(side->client.grantFolder(folder));
    side->client.reportReady(folder);
    controller.sendMessage(MessageType::startWrite, peer->connection.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->client.clientState() == ClientState::testing; }, 5000));
    EXPECT_EQ(side->host.starts, 1);
    ASSERT_FALSE(side->host.applied.empty());
    EXPECT_EQ(side->host.applied.back().testLocationPath, folder);
    sides.push_back(std::move(side));
}

// Standalone closes the controller's connections without a disconnect for each; the
// coordinator must not keep their rows into the next time this instance is controller,
// where a gone client that was still checking the location would hold every start.
TEST_F(Coordination, LeavingTheControllerRoleForgetsItsClients) {
    connectClients(1);
    // This client's location check does not answer before the role is left.
    QObject::disconnect(&sides[0]->peers, &TolmPeerManager::controllerMessageReceived, &sides[0]->client, nullptr);
    const QUuid goneId = client(0)->id;
    ConfigurePayload config = coordinator.defaultConfiguration(folder);
    config.mode = CoordinationMode::sync;
    coordinator.configure(config);
    EXPECT_EQ(coordinator.clientStatuses().at(goneId).state, ClientState::configured);

    controller.stopAll();
    EXPECT_EQ(coordinator.clientStatuses().count(goneId), 0u);
    ASSERT_TRUE(controller.becomeController());
    sides.clear();
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    EXPECT_EQ(coordinator.clientStatuses().size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    sides[0]->client.sendFinalResults(result(true, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0).finalResult.has_value(); }, 5000));
    coordinator.controllerTestComplete(60.0);
    EXPECT_EQ(coordinator.statusMessage(), "All results collected");
}

// A final result longer than a message may be (here a lowered limit stands for the 256 MiB
// of a very long run's samples) goes with fewer samples; one that cannot go at all is
// not reported as sent.
TEST_F(Coordination, AFinalResultTooLongForOneMessageGoesWithFewerSamplesOrIsNotClaimedSent) {
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    TolmClient& client = sides[0]->client;
    client.controllerConnection()->setAuthenticatedLimitForTesting(64 * 1024);
    std::vector<StreamResultEntry> samples;
    for (int i = 0; i < 5000; ++i) samples.push_back({1741010700.0 + 0.1 * i, "write", 812.123456789 + i, 0.1 * i, 1});

    client.sendFinalResults(result(true, 1), samples);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.clientStreamResults.empty(); }, 5000));
    const auto& got = manager.clientStreamResults.begin()->second;
    EXPECT_GT(got.size(), 100u);
    EXPECT_LT(got.size(), samples.size());
    EXPECT_EQ(got.front(), samples.front());
    EXPECT_EQ(client.clientState(), ClientState::reporting);

    client.controllerConnection()->setAuthenticatedLimitForTesting(100);  // not even the bare result
    client.sendFinalResults(result(true, 1), samples);
    EXPECT_EQ(client.clientState(), ClientState::error);
    EXPECT_EQ(client.errorMessage(), "Final results could not be sent to the controller");
}

// Figures no run measures, which would otherwise reach the tiles, the log and the report.
TEST_F(Coordination, AFinalResultWithNegativeFiguresIsRefusedAsUnreadable) {
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));

    const auto logged = [] { return logLinesWith(QStringLiteral("Unreadable final results from client-0: ")); };
    const auto sound = [](double marker) {
        FinalResultPayload p;
        p.hostname = QStringLiteral("client-0");
        p.totalWriteBytes = 1048576;
        p.averageWriteThroughput = marker;
        p.averageReadThroughput = 90;
        CycleResultPayload cycle;
        cycle.cycleNumber = 1;
        cycle.writePhase = PhaseCompletePayload{QStringLiteral("write"), 1, 1048576, 0.5, 100, 0.1, 0.2, 0.3};
        cycle.readPhase = PhaseCompletePayload{QStringLiteral("read"), 1, 1048576, 0.5, 90, 0.1, 0.2, 0.3};
        p.cycleResults = {cycle};
        p.success = true;
        p.streamResults = std::vector<StreamResultEntry>{{1.0, "write", 100, 0.1, 1}};
        return p;
    };
    const struct {
        const char* name;
        void (*spoil)(FinalResultPayload&);
    } cases[] = {
        {"write average", [](FinalResultPayload& p) { p.averageWriteThroughput = -1; }},
        {"read average", [](FinalResultPayload& p) { p.averageReadThroughput = -1e308; }},
        {"phase duration", [](FinalResultPayload& p) { p.cycleResults[0].writePhase->durationSeconds = -1e308; }},
        {"phase throughput", [](FinalResultPayload& p) { p.cycleResults[0].readPhase->throughputMBps = -5; }},
        {"latency to sync", [](FinalResultPayload& p) { p.cycleResults[0].writePhase->latencyIOToSync = -1e308; }},
        {"latency to close", [](FinalResultPayload& p) { p.cycleResults[0].readPhase->latencySyncToClose = -0.5; }},
        {"total latency", [](FinalResultPayload& p) { p.cycleResults[0].writePhase->latencyTotal = -1; }},
        {"sample throughput", [](FinalResultPayload& p) { (*p.streamResults)[0].throughput = -1e308; }},
    };
    PeerConnection* link = sides[0]->client.controllerConnection();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = logged();
        FinalResultPayload hostile = sound(1e5);
        c.spoil(hostile);
        sides[0]->peers.sendMessage(MessageType::finalResult, hostile, link);
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged() == before + 1; }, 5000));
        EXPECT_FALSE(row(0).finalResult);
        EXPECT_EQ(coordinator.finalResults().count(client(0)->id), 0u);
    }
    // None of them counted as the client's one result: a sound one still does.
    sides[0]->peers.sendMessage(MessageType::finalResult, sound(101), link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0).finalResult.has_value(); }, 5000));
    EXPECT_EQ(coordinator.finalResults().at(client(0)->id).averageWriteThroughput, 101);
}

// A client's result is filed under the name it authenticated with, whatever name the
// result itself gives: one client cannot report for another.
TEST_F(Coordination, AResultIsFiledUnderItsSendersNameNotTheNameItGives) {
    connectClients(2);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 5000));
    QStringList announced;
    QObject::connect(&coordinator, &TolmCoordinator::finalResultReceived,
                     [&](const QUuid&, const QString& hostname, const FinalResultPayload&) { announced << hostname; });

    FinalResultPayload claim;
    claim.hostname = QStringLiteral("client-1");
    claim.averageWriteThroughput = 123;
    claim.success = true;
    claim.streamResults = std::vector<StreamResultEntry>{{1.0, "write", 123, 0.1, 1}};
    sides[0]->peers.sendMessage(MessageType::finalResult, claim, sides[0]->client.controllerConnection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0).finalResult.has_value(); }, 5000));

    EXPECT_EQ(coordinator.finalResults().at(client(0)->id).hostname, QStringLiteral("client-0"));
    EXPECT_EQ(announced, QStringList{QStringLiteral("client-0")});
    EXPECT_FALSE(row(1).finalResult.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.clientStreamResults.count(QStringLiteral("client-0")) == 1; }, 5000));
    EXPECT_EQ(manager.clientStreamResults.count(QStringLiteral("client-1")), 0u);
}

// While the controller decodes a long result, the client's heartbeat answers wait unread
// behind it: the client is not taken for silent, and its result is kept.
TEST_F(Coordination, AClientWhoseLongResultIsStillDecodingIsNotTimedOut) {
    FinalResultPayload big;
    big.hostname = QStringLiteral("client-0");
    big.averageWriteThroughput = 812.25;
    big.success = true;
    big.streamResults = std::vector<StreamResultEntry>(300'000, StreamResultEntry{1741010700.5, "write", 812.25, 0.5, 1});
    const QByteArray body = encodeMessage(MessageType::finalResult, big);
    // Far shorter than the decode of that many samples takes.
    controller.setTimingForTesting(50, 0.5, 5000);
    connectClients(1);
    configureAndStart(CoordinationMode::sync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 5000));
    const QUuid id = client(0)->id;

    ASSERT_TRUE(sides[0]->client.controllerConnection()->send(body));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.clientStreamResults.empty() || controller.connectedClients().empty(); },
                                120000));
    ASSERT_EQ(controller.connectedClients().size(), 1u);
    ASSERT_EQ(manager.clientStreamResults.size(), 1u);
    EXPECT_EQ(manager.clientStreamResults.begin()->second.size(), 300'000u);
    EXPECT_DOUBLE_EQ(coordinator.finalResults().at(id).averageWriteThroughput, 812.25);
    // And it is still heard afterwards.
    QTest::qWait(500);
    EXPECT_EQ(controller.connectedClients().size(), 1u);
}
