#include "testrun/MultiClientBridge.h"

#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "testrun/ReportData.h"
#include "support/TestEnvironment.h"
#include "../multiclient/LoopbackPeers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

TEST(MultiClientBridge, GrantedLocationsOnly) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    TolmClient client(&peers, QStringLiteral("secret"));
    MultiClientBridge bridge(&peers, &manager, &client);

    const QString granted = TestEnvironment::makeTempFolder("granted");
    const QString other = TestEnvironment::makeTempFolder("other");
    QDir(granted).mkdir("run");
    ASSERT_TRUE(QFile::link(other, granted + "/escape"));
    // Where a path leads, or none; the answer comes on the main thread after the call.
    QObject receiver;
    const auto at = [&](const QString& path) -> std::optional<QString> {
        std::optional<std::optional<GrantedFolders::Location>> answer;
        bridge.findGrantedLocation(path, &receiver, [&](const std::optional<GrantedFolders::Location>& found) {
            answer = found;
        });
        EXPECT_FALSE(answer.has_value());
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
        const auto location = answer.value_or(std::nullopt);
        if (location) {
            EXPECT_EQ(location->folder, QFileInfo(granted).canonicalFilePath());
        }
        return location ? std::optional(location->path) : std::nullopt;
    };
    EXPECT_EQ(at(granted + "/run"), std::nullopt);
    ASSERT_TRUE(client.grantFolder(granted));
    const QString canonical = QFileInfo(granted).canonicalFilePath();
    EXPECT_EQ(at(granted), canonical);
    EXPECT_EQ(at(granted + "/run"), canonical + "/run");
    EXPECT_EQ(at(granted + "/run/.."), std::nullopt);
    EXPECT_EQ(at(granted + "/escape"), std::nullopt);  // a link out of the folder
    EXPECT_EQ(at(granted + "-sibling"), std::nullopt);
    EXPECT_EQ(at(other), std::nullopt);
    EXPECT_EQ(at("relative/path"), std::nullopt);
    EXPECT_EQ(at(granted + "/missing"), std::nullopt);
    // A link that stays inside the folder leads to where it points.
    ASSERT_TRUE(QFile::link(granted + "/run", granted + "/inside"));
    EXPECT_EQ(at(granted + "/inside"), canonical + "/run");
}

TEST(MultiClientBridge, ForwardsCoordinationCompleteAndStartsClean) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    MultiClientBridge bridge(&peers, &manager, nullptr);
    EXPECT_EQ(bridge.role(), MultiClientPort::Role::idle);
    EXPECT_EQ(bridge.connectedClientCount(), 0u);
    EXPECT_TRUE(bridge.participants().empty());

    // Every report reaches every listener; a one-shot listener hears only the first.
    int calls = 0, onceCalls = 0;
    QObject::connect(&bridge, &MultiClientPort::coordinationComplete, [&] { ++calls; });
    QObject::connect(&bridge, &MultiClientPort::coordinationComplete, &bridge, [&] { ++onceCalls; },
                     Qt::SingleShotConnection);
    manager.forwardCoordinationComplete();
    manager.forwardCoordinationComplete();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(onceCalls, 1);

    auto engine = std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
    MultiClientPort::ControllerRun run{};
    bridge.requestCoordinatedStart(ConfigurePayload{}, engine, run, [] {});
    EXPECT_EQ(manager.localTestManager.data(), engine->manager());

    bridge.setMultiClientMode(true);
    EXPECT_TRUE(manager.isMultiClientMode);
    bridge.reset();
    EXPECT_FALSE(bridge.isMultiClientMode());
    EXPECT_FALSE(bridge.stopCoordinatedTest(TestEngine::StopReason::manual, {}));  // no run to stop
}

// The view model hears the peer manager take another role, whichever way it did.
TEST(MultiClientBridge, ForwardsRoleChanges) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    MultiClientBridge bridge(&peers, &manager, nullptr);
    std::vector<MultiClientPort::Role> heard;
    QObject::connect(&bridge, &MultiClientPort::roleChanged, [&] { heard.push_back(bridge.role()); });
    peers.setSharedSecret(QStringLiteral("s3cret"));
    ASSERT_TRUE(peers.becomeController());
    peers.stopAll();
    EXPECT_EQ(heard, (std::vector<MultiClientPort::Role>{MultiClientPort::Role::controller, MultiClientPort::Role::idle}));
}

// The view model hears the controller's clients come and go (a pending start with none
// left is given up).
// A client's result stored by the manager (one after the deadline too) is told.
TEST(MultiClientBridge, ForwardsStoredClientResults) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    MultiClientBridge bridge(&peers, &manager, nullptr);
    int heard = 0;
    QObject::connect(&bridge, &MultiClientPort::clientResultsChanged, [&] { ++heard; });
    FinalResultPayload late;
    late.hostname = QStringLiteral("edit-bay-2");
    late.streamResults = std::vector<StreamResultEntry>{{100, "write", 300, 1, 1}};
    manager.storeClientResult(QUuid::createUuid(), late.hostname, late);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(bridge.clientStreamResults().count(QStringLiteral("edit-bay-2")), 1u);
}

// A client that authenticates again after its result came in (it reconnected, or its
// clock was set right meanwhile) gets a new offset for the next run; the finished run's
// samples stay where they were taken, in the graph and in a file saved now.
TEST(MultiClientBridge, AnAuthenticationAfterTheResultLeavesTheHeldSamplesInPlace) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    MultiClientBridge bridge(&peers, &manager, nullptr);
    const auto authenticate = [&](const QString& host, double offset) {
        auto client = std::make_shared<ConnectedClient>();
        client->hostname = host;
        client->timeOffset = offset;
        client->authenticated = true;
        manager.handleClientAuthenticated(client);
        return client;
    };
    const QString bay = QStringLiteral("edit-bay-2");
    const QString grade = QStringLiteral("grade-1");
    const auto first = authenticate(bay, 0.25);
    authenticate(grade, -1.5);
    FinalResultPayload result;
    result.hostname = bay;
    result.streamResults = std::vector<StreamResultEntry>{{100, "write", 300, 1, 1}};
    manager.storeClientResult(first->id, bay, result);

    authenticate(bay, 5.0);   // ahead by five seconds now
    authenticate(grade, 2.0);  // sent no samples: nothing of it to keep in place
    EXPECT_EQ(manager.clientTimeOffsets.at(bay), 5.0);
    const auto offsets = bridge.clientTimeOffsets();
    EXPECT_EQ(offsets.at(bay), 0.25);
    EXPECT_EQ(offsets.at(grade), 2.0);
    const auto graph = clientGraphData(bridge.clientStreamResults(), offsets);
    EXPECT_DOUBLE_EQ(secondsSince1970(graph.at(bay).at(0).timestamp), 100.25);

    // The kept offsets go with the run's results: a new run carries over only those of
    // the clients still connected (none here).
    bridge.reset();
    EXPECT_TRUE(bridge.clientTimeOffsets().empty());
}

TEST(MultiClientBridge, ForwardsClientListChanges) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    MultiClientBridge bridge(&peers, &manager, nullptr);
    std::vector<std::size_t> heard;
    QObject::connect(&bridge, &MultiClientPort::clientsChanged, [&] { heard.push_back(bridge.connectedClientCount()); });
    peers.setSharedSecret(QStringLiteral("k"));
    ASSERT_TRUE(peers.becomeController());
    {
        ClientSide side(QStringLiteral("k"));
        ASSERT_TRUE(side.peers.becomeClient());
        peers.connect(QStringLiteral("127.0.0.1"), side.peers.listenerPort());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty() && heard.back() == 1; }, 5000));
    }
    // The client's end closed: the controller drops it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.back() == 0; }, 10000));
}
