#include "testrun/MultiClientBridge.h"

#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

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
    EXPECT_FALSE(bridge.isGrantedLocation(granted + "/run"));
    ASSERT_TRUE(client.grantFolder(granted));
    EXPECT_TRUE(bridge.isGrantedLocation(granted));
    EXPECT_TRUE(bridge.isGrantedLocation(granted + "/run"));
    EXPECT_FALSE(bridge.isGrantedLocation(granted + "/run/.."));
    EXPECT_FALSE(bridge.isGrantedLocation(granted + "/escape"));  // a link out of the folder
    EXPECT_FALSE(bridge.isGrantedLocation(granted + "-sibling"));
    EXPECT_FALSE(bridge.isGrantedLocation(other));
    EXPECT_FALSE(bridge.isGrantedLocation("relative/path"));
    EXPECT_FALSE(bridge.isGrantedLocation(granted + "/missing"));
}

TEST(MultiClientBridge, CoordinationCompleteHandlerRunsOnceAndStartsClean) {
    TolmPeerManager peers;
    MultiClientTestManager manager(&peers);
    MultiClientBridge bridge(&peers, &manager, nullptr);
    EXPECT_EQ(bridge.role(), MultiClientPort::Role::idle);
    EXPECT_EQ(bridge.connectedClientCount(), 0u);
    EXPECT_TRUE(bridge.participants().empty());

    int calls = 0;
    bridge.setOnCoordinationComplete([&] { ++calls; });
    manager.forwardCoordinationComplete();
    manager.forwardCoordinationComplete();
    EXPECT_EQ(calls, 1);

    // A handler left over from an earlier run is dropped when the next run is requested.
    bridge.setOnCoordinationComplete([&] { ++calls; });
    auto engine = std::make_shared<EngineAdapter>(std::make_shared<PerformanceTestManager>());
    MultiClientPort::ControllerRun run{};
    bridge.requestCoordinatedStart(ConfigurePayload{}, engine, run, [] {});
    EXPECT_EQ(manager.localTestManager.data(), engine->manager());
    manager.forwardCoordinationComplete();
    EXPECT_EQ(calls, 1);

    bridge.setMultiClientMode(true);
    EXPECT_TRUE(manager.isMultiClientMode);
    bridge.reset();
    EXPECT_FALSE(bridge.isMultiClientMode());
    EXPECT_FALSE(bridge.stopCoordinatedTest(TestEngine::StopReason::manual, {}));  // no run to stop
}
