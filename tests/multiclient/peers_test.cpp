// Controller and clients in one process over real loopback TCP.

#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/PeerLogLimit.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "support/TestEnvironment.h"
#include "LoopbackPeers.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString readLog() {
    QFile file(LogManager::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};  // nothing logged yet
    return QString::fromUtf8(file.readAll());
}

PerformanceTestResult finishedResult() {
    PerformanceTestResult result;
    result.success = true;
    result.metrics = {{"totalWriteBytes", 1048576.0}, {"totalReadBytes", 1048576.0}, {"writeSpeed", 100.0},
                      {"readSpeed", std::numeric_limits<double>::quiet_NaN()}};
    CycleResult cycle;
    cycle.cycleNumber = 1;
    cycle.readPhase = PhaseResult{120.0, 1048576, 0.5, 1, 2, 3};
    result.cycleResults.push_back(cycle);
    return result;
}

class Peers : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnvironment::resetSettings();
        folder = TestEnvironment::makeTempFolder("share");
        controller.setSharedSecret("s3cret");
    }

    std::shared_ptr<ConnectedClient> connectTo(ClientSide& side) {
        if (side.peers.role() != PeerRole::client) {
            EXPECT_TRUE(side.peers.becomeClient());
        }
        const auto before = controller.connectedClients().size();
        controller.connect(QStringLiteral("127.0.0.1"), side.peers.listenerPort());
        EXPECT_EQ(controller.connectedClients().size(), before + 1);
        return controller.connectedClients().back();
    }

    QString folder;
    TolmPeerManager controller;
    MultiClientTestManager manager{&controller};
};

// A plain socket writing to a PeerConnection that reads on loopback (members end in
// reverse order: the receiver first, the server last).
struct RawSenderLink {
    QTcpServer server;
    QTcpSocket sender;
    std::shared_ptr<PeerConnection> receiver;
};

void connectRawSender(RawSenderLink& link) {
    ASSERT_TRUE(link.server.listen(QHostAddress::LocalHost));
    link.sender.connectToHost(QHostAddress::LocalHost, link.server.serverPort());
    ASSERT_TRUE(link.server.waitForNewConnection(3000));
    ASSERT_TRUE(link.sender.waitForConnected(3000));
    link.receiver = PeerConnection::makeShared(new PeerConnection(link.server.nextPendingConnection()));
}

}  // namespace

TEST_F(Peers, RolesNeedASharedSecret) {
    TolmPeerManager peers;
    EXPECT_FALSE(peers.becomeController());
    EXPECT_FALSE(peers.becomeClient());
    EXPECT_EQ(peers.role(), PeerRole::idle);
    EXPECT_FALSE(peers.roleError().isEmpty());
    EXPECT_FALSE(peers.isAdvertising());
    peers.setSharedSecret("x");
    EXPECT_TRUE(peers.becomeClient());
    EXPECT_TRUE(peers.isAdvertising());
    EXPECT_NE(peers.listenerPort(), 0);
    EXPECT_TRUE(peers.roleError().isEmpty());
    peers.stopAll();
    EXPECT_EQ(peers.role(), PeerRole::idle);
    EXPECT_EQ(peers.listenerPort(), 0);
}

TEST_F(Peers, AuthenticatedClientIsConfiguredStartedAndReports) {
    const qsizetype logBefore = readLog().size();
    ASSERT_TRUE(controller.becomeController());
    controller.broadcastTestLocation(folder);
    ClientSide side("s3cret");
    ASSERT_TRUE(side.client.grantFolder(folder));
    const auto client = connectTo(side);

    ASSERT_TRUE(QTest::qWaitFor([&] { return client->state == ClientState::authenticated || client->state == ClientState::ready; }, 5000));
    EXPECT_TRUE(client->authenticated);
    EXPECT_TRUE(manager.clientTimeOffsets.count(client->hostname));
    EXPECT_LT(std::abs(client->timeOffset), 1.0);
    // The controller's location arrives after the proof and the client adopts it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.controllerSelectedPath() == folder; }, 5000));
    EXPECT_EQ(side.client.clientTestLocation(), folder);

    // The location was set, so the coordinator configured every client by default.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->state == ClientState::ready; }, 5000));
    EXPECT_EQ(side.client.clientState(), ClientState::ready);
    ASSERT_EQ(side.host.applied.size(), 1u);
    EXPECT_EQ(side.host.applied[0].testLocationPath, folder);
    EXPECT_FALSE(QFile::exists(folder + "/.vellumtide_access_test"));

    TolmCoordinator& coordinator = *manager.coordinator();
    int controllerStarts = 0;
    QObject::connect(&coordinator, &TolmCoordinator::controllerTestStartRequested, [&] { ++controllerStarts; });
    int completions = 0;
    QObject::connect(&coordinator, &TolmCoordinator::coordinationComplete, [&] { ++completions; });
    ConfigurePayload config = *coordinator.testConfig();
    config.mode = CoordinationMode::sync;
    coordinator.requestStart(config);  // a changed mode reconfigures first
    ASSERT_TRUE(QTest::qWaitFor([&] { return controllerStarts == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.host.starts == 1; }, 5000));
    EXPECT_EQ(side.client.clientState(), ClientState::testing);

    side.client.sendFinalResults(finishedResult(), std::vector<StreamResultEntry>{{1.5, "read", 120, 0.1, 2}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.aggregatedResults.size() == 1; }, 5000));
    const FinalResultPayload& got = manager.aggregatedResults.begin()->second;
    EXPECT_EQ(got.totalWriteBytes, 1048576u);
    EXPECT_EQ(got.averageReadThroughput, 0.0);  // NaN went out as 0
    ASSERT_EQ(got.cycleResults.size(), 1u);
    EXPECT_FALSE(got.cycleResults[0].writePhase);
    EXPECT_EQ(got.cycleResults[0].readPhase->phase, "read");
    EXPECT_EQ(manager.clientStreamResults[got.hostname].size(), 1u);
    // Not complete before the controller's own run has ended.
    EXPECT_EQ(completions, 0);
    coordinator.controllerTestComplete(2.0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(coordinator.coordinatorState(), CoordinatorState::complete);

    // A repeated result of the same connection stands for no second run: it is dropped
    // and completes nothing again.
    side.client.sendFinalResults(finishedResult(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog().contains("TolmCoordinator: Dropped final results from "); }, 5000));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(manager.aggregatedResults.size(), 1u);
    // An honest coordination's lines are all written.
    const QString log = readLog().mid(logBefore);
    EXPECT_EQ(log.count("TolmCoordinator: Final results from "), 1);
    EXPECT_FALSE(log.contains("more suppressed"));
}

TEST_F(Peers, WrongSecretIsRefusedOnBothSides) {
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("other");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::error; }, 5000));
    EXPECT_EQ(*side.client.errorMessage(), "Shared secret mismatch — check Settings on both machines");
    EXPECT_EQ(client->state, ClientState::error);
    EXPECT_FALSE(client->authenticated);
    EXPECT_TRUE(readLog().contains("TolmPeerManager: Auth failed for "));
    EXPECT_FALSE(readLog().contains("s3cret"));
}

TEST_F(Peers, ClientRefusesASuccessWithoutTheControllersProof) {
    // A forged success on a fresh connection, without a proof, is refused.
    ClientSide lonely("s3cret");
    ASSERT_TRUE(lonely.peers.becomeClient());
    QTcpSocket raw;
    raw.connectToHost("127.0.0.1", lonely.peers.listenerPort());
    ASSERT_TRUE(raw.waitForConnected(3000));
    raw.write(TolmFramer::frame(encodeMessage(MessageType::authResult, AuthResultPayload{true, {}, {}})));
    raw.write(TolmFramer::frame(encodeMessage(MessageType::startWrite)));
    raw.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lonely.client.clientState() == ClientState::error; }, 5000));
    EXPECT_EQ(lonely.host.starts, 0);
}

// A client that proves the secret but names itself with nothing that shows: it would be
// listed, logged and keyed by an empty name.
TEST_F(Peers, AClientWithoutAUsableHostNameIsRefused) {
    ASSERT_TRUE(controller.becomeController());
    const struct {
        const char* name;
        QString hostname;
    } cases[] = {
        {"empty", QString()},
        {"control characters", QStringLiteral("\x01\t\n\x1b\x7f")},
        {"reordering marks", QString(QChar(0x202E)) + QChar(0x2066)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer fake;
        ASSERT_TRUE(fake.listen(QHostAddress::LocalHost));
        controller.connect(QStringLiteral("127.0.0.1"), fake.serverPort());
        const auto client = controller.connectedClients().back();
        ASSERT_TRUE(fake.waitForNewConnection(3000));
        QTcpSocket* raw = fake.nextPendingConnection();
        TolmFramer framer;
        const auto nextMessage = [&] {
            std::optional<TolmMessage> message;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    framer.append(raw->readAll());
                    TolmFramer::Next next = framer.next();
                    if (next.status == TolmFramer::Status::frame) message = TolmMessage::decode(next.body);
                    return message.has_value();
                },
                5000));
            return message;
        };
        const auto challenge = nextMessage();
        ASSERT_TRUE(challenge);
        ASSERT_EQ(challenge->type, MessageType::authChallenge);
        const ConnectionEnds ends{endpointText(raw->peerAddress(), raw->peerPort()),
                                  endpointText(raw->localAddress(), raw->localPort())};
        const auto response = AuthResponsePayload::make(decodePayload<AuthChallengePayload>(challenge->payload).nonce,
                                                        QStringLiteral("s3cret"), c.hostname, ends);
        ASSERT_TRUE(response);
        raw->write(TolmFramer::frame(encodeMessage(MessageType::authResponse, *response)));

        const auto answer = nextMessage();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->type, MessageType::authResult);
        EXPECT_FALSE(decodePayload<AuthResultPayload>(answer->payload).success);
        EXPECT_FALSE(client->authenticated);
        EXPECT_TRUE(readLog().contains(QStringLiteral("TolmPeerManager: Client at 127.0.0.1:") + QString::number(raw->localPort()) +
                                       QStringLiteral(" gave no usable host name, dropping connection")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.connectedClients().empty(); }, 5000));
    }
    EXPECT_FALSE(readLog().contains(QStringLiteral("TolmPeerManager:  authenticated")));
}

// A heartbeat changes nothing the window shows, and anyone the controller connects to
// may send them before it proves anything: a flood of them (a few megabytes) must not
// have every view of the clients rebuilt once per heartbeat, which held the window up
// for many seconds. The heartbeats still count as hearing the peer.
TEST_F(Peers, AFloodOfHeartbeatsIsNoChangeForTheViews) {
    ASSERT_TRUE(controller.becomeController());
    QTcpServer stranger;
    ASSERT_TRUE(stranger.listen(QHostAddress::LocalHost));
    controller.connect(QStringLiteral("127.0.0.1"), stranger.serverPort());
    const auto client = controller.connectedClients().back();
    ASSERT_TRUE(stranger.waitForNewConnection(3000));
    QTcpSocket* raw = stranger.nextPendingConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->state == ClientState::authenticating; }, 5000));
    const auto heardBefore = client->lastHeartbeatSteady;

    int changes = 0;
    QObject::connect(&controller, &TolmPeerManager::connectedClientsChanged, [&] { ++changes; });
    constexpr int heartbeats = 5000;
    raw->write(TolmFramer::frame(encodeMessage(MessageType::heartbeat)).repeated(heartbeats));
    // Then an answer without the secret: frames are handled in order, so once it is
    // refused every heartbeat before it has been handled.
    const ConnectionEnds ends{endpointText(raw->peerAddress(), raw->peerPort()),
                              endpointText(raw->localAddress(), raw->localPort())};
    const auto wrong = AuthResponsePayload::make(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                                 QStringLiteral("guess"), QStringLiteral("stranger"), ends);
    ASSERT_TRUE(wrong);
    raw->write(TolmFramer::frame(encodeMessage(MessageType::authResponse, *wrong)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->state == ClientState::error; }, 60000));

    EXPECT_GT(client->lastHeartbeatSteady, heardBefore);
    EXPECT_LT(changes, 10) << "the views were told of " << changes << " changes for " << heartbeats << " heartbeats";
}

TEST_F(Peers, DuplicateHostIsRejected) {
    ASSERT_TRUE(controller.becomeController());
    ClientSide first("s3cret");
    ClientSide second("s3cret");  // same machine, same host name
    const auto a = connectTo(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->authenticated; }, 5000));
    const auto b = connectTo(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.client.clientState() == ClientState::error; }, 5000));
    EXPECT_EQ(*second.client.errorMessage(), "Already connected");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.connectedClients().size() == 1; }, 3000));
    EXPECT_EQ(controller.connectedClients().front()->id, a->id);
    EXPECT_TRUE(a->authenticated);
}

TEST_F(Peers, SilentClientIsTimedOutAndSocketClosed) {
    controller.setTimingForTesting(100, 0.5, 10000);
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated; }, 5000));
    // The client stops answering heartbeats: it no longer handles controller messages.
    QObject::disconnect(&side.peers, &TolmPeerManager::controllerMessageReceived, &side.client, nullptr);
    int disconnected = 0;
    QObject::connect(&side.peers, &TolmPeerManager::controllerDisconnected, [&] { ++disconnected; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.connectedClients().empty(); }, 5000));
    EXPECT_EQ(client->state, ClientState::disconnected);
    EXPECT_TRUE(readLog().contains("TolmPeerManager: Heartbeat timeout for "));
    // The socket was closed, so the client learns of it too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return disconnected > 0; }, 5000));
}

TEST_F(Peers, SilentControllerResetsTheClient) {
    controller.setTimingForTesting(60000, 15, 10000);  // the controller sends no heartbeat in time
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    side.client.setMonitorTimingForTesting(100, 0.5);
    const auto lost = [] { return readLog().count(QStringLiteral("TolmClient: Controller disconnected")); };
    const qsizetype lostBefore = lost();
    int ended = 0;
    QObject::connect(&side.peers, &TolmPeerManager::controllerDisconnected, [&] { ++ended; });
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::authenticated; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::connected; }, 5000));
    EXPECT_FALSE(side.client.testConfig());
    EXPECT_TRUE(readLog().contains("TolmClient: Controller heartbeat timeout ("));
    // Its socket was closed, so the controller forgets the client.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.connectedClients().empty(); }, 5000));
    // The closed socket's end is the same loss, told once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended > 0; }, 5000));
    EXPECT_EQ(lost() - lostBefore, 1);
}

// A process held up for longer than the silence limit (busy, or suspended) has not heard
// its peer because it could not listen: both sides answer the heartbeat sent after it and
// keep the link.
TEST_F(Peers, AProcessHeldUpPastTheSilenceLimitKeepsItsPeer) {
    controller.setTimingForTesting(100, 0.5, 10000);
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    side.client.setMonitorTimingForTesting(100, 0.5);
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::authenticated; }, 5000));
    const qsizetype timeoutsBefore = readLog().count(QStringLiteral("heartbeat timeout"), Qt::CaseInsensitive);
    for (int stall = 0; stall < 2; ++stall) {
        QTest::qWait(400);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    QTest::qWait(1000);
    EXPECT_EQ(controller.connectedClients().size(), 1u);
    EXPECT_TRUE(client->authenticated);
    EXPECT_EQ(side.client.clientState(), ClientState::authenticated);
    EXPECT_EQ(readLog().count(QStringLiteral("heartbeat timeout"), Qt::CaseInsensitive), timeoutsBefore);
}

TEST_F(Peers, ChangingRoleClosesTheOtherRolesConnections) {
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated; }, 5000));
    int lost = 0;
    QObject::connect(&side.peers, &TolmPeerManager::controllerDisconnected, [&] { ++lost; });
    EXPECT_TRUE(controller.becomeClient());
    EXPECT_TRUE(controller.connectedClients().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return lost > 0; }, 5000));
}

TEST_F(Peers, ConfigurationOutsideGrantedFoldersIsRefused) {
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated; }, 5000));
    TolmCoordinator& coordinator = *manager.coordinator();
    coordinator.configure(coordinator.defaultConfiguration(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::error; }, 5000));
    EXPECT_EQ(side.client.pendingPathAccess(), folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.coordinatorState() == CoordinatorState::error; }, 5000));
    EXPECT_EQ(coordinator.clientStatuses().at(client->id).errorReason, "Cannot write to: " + folder);

    // The user grants the folder: the client verifies and reports ready.
    ASSERT_TRUE(side.client.grantFolder(folder));
    ASSERT_TRUE(side.client.verifyWriteAccess(folder));
    side.client.reportReady(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.coordinatorState() == CoordinatorState::waitingForReady; }, 5000));
    EXPECT_EQ(coordinator.statusMessage(), "All clients ready");

    // A configuration out of range is refused however the folder stands.
    ConfigurePayload bad = *coordinator.testConfig();
    bad.queueDepth = 1000;
    coordinator.configure(bad);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.coordinatorState() == CoordinatorState::error; }, 5000));
    EXPECT_TRUE(coordinator.clientStatuses().at(client->id).errorReason->startsWith("Unsupported configuration"));
}

TEST(WriteProbe, NeverFollowsASymlinkAndLeavesNothing) {
    const QString folder = TestEnvironment::makeTempFolder("probe");
    TolmPeerManager peers;
    TolmClient client(&peers, "x");
    EXPECT_TRUE(client.writeTest(folder));
    EXPECT_FALSE(QFile::exists(folder + "/.vellumtide_access_test"));

    // A planted symlink is not written through.
    const QString target = folder + "/victim";
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    ASSERT_TRUE(QFile::link(target, folder + "/.vellumtide_access_test"));
    EXPECT_FALSE(client.writeTest(folder));
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "keep");

    EXPECT_FALSE(client.writeTest(folder + "/missing"));
    // A file is not a folder, granted or not.
    EXPECT_FALSE(client.verifyWriteAccess(target));
}

TEST(Connection, LongFramesDecodeOffTheMainThreadInOrderAndBeforeTheEnd) {
    RawSenderLink link;
    ASSERT_NO_FATAL_FAILURE(connectRawSender(link));
    QTcpSocket& sender = link.sender;
    auto& receiver = link.receiver;
    std::vector<MessageType> got;
    bool ended = false;
    QObject::connect(receiver.get(), &PeerConnection::messageReceived, [&](const TolmMessage& m) {
        EXPECT_FALSE(ended);
        got.push_back(m.type);
        if (m.type == MessageType::finalResult) {
            ASSERT_TRUE(m.decodedFinalResult);
            EXPECT_EQ(m.decodedFinalResult->streamResults->size(), 20000u);
        }
    });
    QObject::connect(receiver.get(), &PeerConnection::finished,
                     [&](PeerConnection::Outcome outcome, const QString&) { ended = outcome == PeerConnection::Outcome::ended; });
    receiver->start();
    receiver->setAuthenticated();

    FinalResultPayload big;
    big.hostname = "h";
    big.streamResults = std::vector<StreamResultEntry>(20000, StreamResultEntry{1.0, "write", 2.0, 3.0, 4});
    const QByteArray body = encodeMessage(MessageType::finalResult, big);
    ASSERT_GE(body.size(), PeerConnection::backgroundDecodeBytes);
    sender.write(TolmFramer::frame(encodeMessage(MessageType::heartbeat)) + TolmFramer::frame(body) +
                 TolmFramer::frame(encodeMessage(MessageType::stopTest)));
    sender.flush();
    sender.disconnectFromHost();
    // Decoding the long frame takes about 3 s in the checked build on a loaded machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    EXPECT_EQ(got, (std::vector<MessageType>{MessageType::heartbeat, MessageType::finalResult, MessageType::stopTest}));
}

TEST_F(Peers, AStrangerCannotUnseatOrRedirectAnAuthenticatedClient) {
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated && side.client.clientState() == ClientState::authenticated; }, 5000));
    PeerConnection* genuine = side.client.controllerConnection();
    ASSERT_TRUE(genuine);

    QTcpSocket stranger;
    stranger.connectToHost("127.0.0.1", side.peers.listenerPort());
    ASSERT_TRUE(stranger.waitForConnected(3000));
    stranger.write(TolmFramer::frame(encodeMessage(MessageType::heartbeat)));
    stranger.write(TolmFramer::frame(encodeMessage(
        MessageType::authChallenge, AuthChallengePayload{"00112233445566778899aabbccddeeff", "evil", 0})));
    stranger.write(TolmFramer::frame(encodeMessage(MessageType::authResult, AuthResultPayload{false, QStringLiteral("x"), {}})));
    stranger.flush();
    QByteArray toStranger;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        toStranger += stranger.readAll();
        return stranger.state() == QAbstractSocket::UnconnectedState;
    }, 5000));
    toStranger += stranger.readAll();
    // Not even an answer to relay: the challenge on a new connection goes unanswered.
    TolmFramer framer;
    framer.append(toStranger);
    for (auto next = framer.next(); next.status == TolmFramer::Status::frame; next = framer.next())
        EXPECT_NE(TolmMessage::decode(next.body).type, MessageType::authResponse);
    EXPECT_TRUE(readLog().contains("while another controller is authenticated"));
    EXPECT_EQ(side.client.clientState(), ClientState::authenticated);
    EXPECT_EQ(side.client.controllerConnection(), genuine);
    EXPECT_NE(side.client.controllerHostname(), "evil");
}

TEST_F(Peers, NoChallengeWithoutRandomBytes) {
    controller.setRandomSourceForTesting([](void*, std::size_t) { return false; });
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.connectedClients().empty(); }, 5000));
    EXPECT_FALSE(client->authenticated);
    EXPECT_EQ(side.client.clientState(), ClientState::connected);
    EXPECT_TRUE(readLog().contains("the system's random source failed; closing the connection"));
}

TEST_F(Peers, EveryObserverHearsTheEvents) {
    // A window, the wiring and the roles all listen at once: none unseats another.
    int authenticated = 0;
    int controllerMessages = 0;
    QObject::connect(&controller, &TolmPeerManager::clientAuthenticated, [&] { ++authenticated; });
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    QObject::connect(&side.peers, &TolmPeerManager::controllerMessageReceived, [&] { ++controllerMessages; });
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::authenticated; }, 5000));
    EXPECT_EQ(authenticated, 1);
    EXPECT_TRUE(manager.clientTimeOffsets.count(client->hostname));
    EXPECT_GE(controllerMessages, 2);  // the challenge and the result
}

TEST(Connection, KeepAliveProbesAfterThirtySecondsOfSilence) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    auto outgoing = PeerConnection::makeShared(new PeerConnection(QStringLiteral("127.0.0.1"), server.serverPort()));
    bool ready = false;
    QObject::connect(outgoing.get(), &PeerConnection::ready, [&] { ready = true; });
    outgoing->start();
    ASSERT_TRUE(server.waitForNewConnection(3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 3000));
    auto accepted = PeerConnection::makeShared(new PeerConnection(server.nextPendingConnection()));
    accepted->start();
    for (const auto& connection : {outgoing, accepted}) {
        const auto* socket = connection->findChild<QTcpSocket*>();
        ASSERT_TRUE(socket);
        const int fd = static_cast<int>(socket->socketDescriptor());
        const auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 30);
    }
}

namespace {

// A controller spoken by hand on a raw socket, which knows the secret.
struct HandController {
    QTcpSocket socket;
    TolmFramer framer;
    QString nonce;

    bool connectTo(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(3000);
    }
    void send(const QByteArray& body) {
        socket.write(TolmFramer::frame(body));
        socket.flush();
    }
    QString name = "hand";
    void challenge(const QString& challengeNonce) {
        nonce = challengeNonce;
        send(encodeMessage(MessageType::authChallenge, AuthChallengePayload{nonce, name, 0}));
    }
    std::optional<AuthResponsePayload> awaitResponse(int timeoutMs = 5000) {
        std::optional<AuthResponsePayload> response;
        (void)QTest::qWaitFor([&] {
            framer.append(socket.readAll());
            for (auto next = framer.next(); next.status == TolmFramer::Status::frame; next = framer.next()) {
                const TolmMessage message = TolmMessage::decode(next.body);
                if (message.type == MessageType::authResponse)
                    response = decodePayload<AuthResponsePayload>(message.payload);
            }
            return response.has_value();
        }, timeoutMs);
        return response;
    }
    // This side's view of the connection: its own end and the client's.
    ConnectionEnds ends() const {
        return {endpointText(socket.localAddress(), socket.localPort()), endpointText(socket.peerAddress(), socket.peerPort())};
    }
};

// A client listening with "s3cret" and a controller driven by hand whose first
// challenge it has answered.
class ClientHandshakes : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnvironment::resetSettings();
        clientSide = std::make_unique<ClientSide>("s3cret");
        ASSERT_TRUE(clientSide->peers.becomeClient());
        ASSERT_TRUE(controller.connectTo(clientSide->peers.listenerPort()));
        controller.challenge("00112233445566778899aabbccddeeff");
        response = controller.awaitResponse();
        ASSERT_TRUE(response);
    }

    std::unique_ptr<ClientSide> clientSide;
    HandController controller;
    std::optional<AuthResponsePayload> response;
};

}  // namespace

TEST_F(ClientHandshakes, AStrangersChallengeAndDisconnectLeaveTheControllersHandshakeAlone) {
    ClientSide& side = *clientSide;
    EXPECT_TRUE(verifyClientProof("s3cret", controller.nonce, response->clientNonce, controller.ends(), response->proof));
    ASSERT_EQ(side.client.clientState(), ClientState::authenticating);

    // A second challenge on the same connection is not answered and replaces nothing.
    controller.challenge("ffeeddccbbaa99887766554433221100");
    EXPECT_FALSE(controller.awaitResponse(500));
    controller.nonce = "00112233445566778899aabbccddeeff";

    // A stranger challenges on a connection of its own meanwhile, then leaves.
    {
        HandController stranger;
        stranger.name = "stranger";
        ASSERT_TRUE(stranger.connectTo(side.peers.listenerPort()));
        stranger.challenge("0123456789abcdef0123456789abcdef");
        ASSERT_TRUE(stranger.awaitResponse());
        stranger.socket.abort();
    }
    QTest::qWait(300);
    EXPECT_EQ(side.client.clientState(), ClientState::authenticating);

    // The controller's proof for its own challenge still counts.
    controller.send(encodeMessage(MessageType::authResult,
                                  AuthResultPayload{true, {}, controllerProof("s3cret", controller.nonce, response->clientNonce,
                                                                              controller.ends())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::authenticated; }, 5000));
    EXPECT_EQ(side.client.controllerHostname(), "hand");
}

TEST_F(ClientHandshakes, AProofForAnotherConnectionIsRefused) {
    ClientSide& side = *clientSide;
    ConnectionEnds elsewhere = controller.ends();
    elsewhere.controllerEndpoint = "127.0.0.1:1";
    controller.send(encodeMessage(MessageType::authResult,
                                  AuthResultPayload{true, {}, controllerProof("s3cret", controller.nonce, response->clientNonce, elsewhere)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::error; }, 5000));
    EXPECT_EQ(side.host.starts, 0);
}

TEST_F(Peers, ADroppedClientTakesItsPendingChallengeAlong) {
    ASSERT_TRUE(controller.becomeController());
    QTcpServer silent;  // accepts, never answers the challenge
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    controller.connect(QStringLiteral("127.0.0.1"), silent.serverPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.pendingHandshakes() == 1; }, 5000));
    controller.dropClient(controller.connectedClients().front());
    QTest::qWait(100);
    EXPECT_TRUE(controller.connectedClients().empty());
    EXPECT_EQ(controller.pendingHandshakes(), 0u);
}

TEST(Connection, NothingIsSentThatThePeerMustRefuse) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    auto outgoing = PeerConnection::makeShared(new PeerConnection(QStringLiteral("127.0.0.1"), server.serverPort()));
    outgoing->start();
    ASSERT_TRUE(server.waitForNewConnection(3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return outgoing->isReady(); }, 3000));
    QTcpSocket* peer = server.nextPendingConnection();
    // Before authentication the peer takes 64 KiB at most.
    EXPECT_FALSE(outgoing->send(QByteArray(TolmFramer::unauthenticatedLimit + 1, 'x')));
    EXPECT_TRUE(readLog().contains("exceeds the limit of 65536 bytes"));
    EXPECT_TRUE(outgoing->send(QByteArray(TolmFramer::unauthenticatedLimit, 'x')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->bytesAvailable() >= 4 + 65536; }, 3000));
    EXPECT_EQ(peer->bytesAvailable(), 4 + 65536);
}

TEST(Connection, ReadingPausesWhileALongFrameDecodes) {
    RawSenderLink link;
    ASSERT_NO_FATAL_FAILURE(connectRawSender(link));
    QTcpSocket& sender = link.sender;
    auto& receiver = link.receiver;
    qint64 bufferedAtResult = -1;
    int heartbeats = 0;
    QObject::connect(receiver.get(), &PeerConnection::messageReceived, [&](const TolmMessage& m) {
        if (m.type == MessageType::finalResult) {
            bufferedAtResult = receiver->bufferedBytes();
            // The decoded result is the one copy left of it.
            EXPECT_TRUE(m.payload.isEmpty());
            ASSERT_TRUE(m.decodedFinalResult);
        }
        if (m.type == MessageType::heartbeat) ++heartbeats;
    });
    receiver->start();
    receiver->setAuthenticated();

    FinalResultPayload big;
    big.hostname = "h";
    big.streamResults = std::vector<StreamResultEntry>(100000, StreamResultEntry{1.0, "write", 2.0, 3.0, 4});
    // 16 MiB more, sent while the result decodes: a heartbeat with a long extra field.
    const QByteArray padded = R"({"type":"heartbeat","payload":"","timestamp":"2024-01-01T00:00:00Z","pad":")" +
                              QByteArray(16 * 1024 * 1024, 'x') + R"("})";
    sender.write(TolmFramer::frame(encodeMessage(MessageType::finalResult, big)));
    sender.write(TolmFramer::frame(padded));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats == 1; }, 60000));
    ASSERT_GE(bufferedAtResult, 0);
    // What piled up meanwhile is bounded by Qt's read buffer and one read, not by what
    // the peer sent.
    EXPECT_LE(bufferedAtResult, PeerConnection::socketReadBufferBytes + PeerConnection::readChunkBytes);
}

TEST(Listener, AListenerOutOfDescriptorsIsGivenUpAndTheNextStartMakesANewOne) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The sanitizers' own checks open a pipe to test memory; with no descriptor left
    // they report every object as invalid.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
#endif
    TestEnvironment::resetSettings();
    ClientSide side("s3cret");
    ASSERT_TRUE(side.peers.becomeClient());
    const quint16 port = side.peers.listenerPort();
    bool advertising = true;
    QObject::connect(&side.peers, &TolmPeerManager::advertisingChanged, [&](bool now) { advertising = now; });

    // One connection served first: after it, running out of descriptors must still be
    // noticed (not taken for a passing condition).
    {
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(first.waitForConnected(3000));
        first.write(TolmFramer::frame(encodeMessage(MessageType::heartbeat)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.bytesAvailable() > 0; }, 3000));
    }
    QTest::qWait(50);

    // Sockets made before the limit drops: connecting takes no further descriptor, the
    // listener's accept needs one.
    std::vector<int> sockets;
    for (int i = 0; i < 3; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd : sockets) ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const bool failed = QTest::qWaitFor([&] { return !advertising; }, 5000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : sockets) ::close(fd);
    ASSERT_TRUE(failed);

    EXPECT_FALSE(side.peers.isAdvertising());
    EXPECT_TRUE(readLog().contains("TolmPeerManager: Listener failed: "));
    EXPECT_EQ(side.peers.listenerPort(), port);  // the last port is still shown
    // The failed listener is gone: its port takes no connection it would never serve.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(1000));

    // The next start makes a new listener, which serves.
    side.peers.startAdvertising();
    ASSERT_TRUE(side.peers.isAdvertising());
    QTcpSocket fresh;
    fresh.connectToHost(QHostAddress::LocalHost, side.peers.listenerPort());
    ASSERT_TRUE(fresh.waitForConnected(3000));
    fresh.write(TolmFramer::frame(encodeMessage(MessageType::heartbeat)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.bytesAvailable() > 0; }, 3000));
}

TEST(Connection, AConnectionGoneWhileItsFrameDecodesIsLeftAlone) {
    RawSenderLink link;
    ASSERT_NO_FATAL_FAILURE(connectRawSender(link));
    QTcpSocket& sender = link.sender;
    auto& receiver = link.receiver;
    int delivered = 0;
    QObject::connect(receiver.get(), &PeerConnection::messageReceived, [&] { ++delivered; });
    receiver->start();
    receiver->setAuthenticated();
    FinalResultPayload big;
    big.hostname = "h";
    big.streamResults = std::vector<StreamResultEntry>(50000, StreamResultEntry{1.0, "write", 2.0, 3.0, 4});
    sender.write(TolmFramer::frame(encodeMessage(MessageType::finalResult, big)));
    sender.flush();
    // The frame is whole and handed to a worker (nothing held any more, not even part of
    // it); the connection goes away meanwhile.
    bool arrived = false;
    QObject::connect(receiver->findChild<QTcpSocket*>(), &QTcpSocket::readyRead, [&] { arrived = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived && receiver->bufferedBytes() == 0 && sender.bytesToWrite() == 0; }, 5000));
    QPointer<PeerConnection> watched(receiver.get());
    receiver.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 3000));
    // The worker's answer finds no connection and touches nothing.
    QTest::qWait(1500);
    EXPECT_EQ(delivered, 0);
}

// A stranger that sends heartbeats as fast as it can and never reads the echoes: the
// client closes the connection once a bounded amount waits unsent, well before the
// authentication clock would, instead of buffering all it is made to answer.
TEST(Connection, APeerThatDoesNotReadIsClosedBeforeItsEchoesPileUp) {
    TestEnvironment::resetSettings();
    ClientSide side("s3cret");
    ASSERT_TRUE(side.peers.becomeClient());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;  // a small window, so the echoes stay with the client
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(side.peers.listenerPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // However slowly this machine answers, the close must come from the unsent echoes,
    // not from the authentication clock.
    QObject::connect(&side.peers, &TolmPeerManager::controllerMessageReceived, [](PeerConnection* connection, const TolmMessage&) {
        connection->setAuthenticationTimeoutForTesting(600000);
    });

    const QByteArray burst = TolmFramer::frame(encodeMessage(MessageType::heartbeat)).repeated(1000);
    qsizetype offset = 0;  // into the burst, so a partial send never cuts a frame
    qint64 sent = 0;
    bool closed = false;
    QElapsedTimer clock;
    clock.start();
    while (!closed && clock.elapsed() < 300000) {
        const ssize_t n = ::send(fd, burst.constData() + offset, static_cast<size_t>(burst.size() - offset), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            offset = (offset + n) % burst.size();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            closed = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ::close(fd);
    EXPECT_TRUE(closed) << sent << " bytes sent";
    EXPECT_GT(sent, PeerConnection::unsentSlackBytes);
    EXPECT_TRUE(readLog().contains("bytes left unread by the peer"));
}

// The longest frame a connection carries still goes to a peer that reads it late, and
// the small messages after it too.
TEST(Connection, AFrameAsLongAsTheLimitStillGoesToAPeerThatReadsLate) {
    RawSenderLink link;  // here the plain socket is the late reader
    ASSERT_NO_FATAL_FAILURE(connectRawSender(link));
    QTcpSocket& reader = link.sender;
    reader.setReadBufferSize(1);  // reads nothing until asked to
    auto& connection = link.receiver;
    connection->start();
    connection->setAuthenticated();
    const std::uint32_t limit = 32 * 1024 * 1024;
    connection->setAuthenticatedLimitForTesting(limit);

    ASSERT_TRUE(connection->send(QByteArray(limit, 'r')));
    QTest::qWait(200);
    // What the kernel did not take waits here, far more than the slack alone.
    ASSERT_GT(connection->findChild<QTcpSocket*>()->bytesToWrite(), 4 * PeerConnection::unsentSlackBytes);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(connection->send(encodeMessage(MessageType::heartbeat)));
    QTest::qWait(200);
    EXPECT_FALSE(connection->isFinished());

    reader.setReadBufferSize(0);
    TolmFramer framer;
    framer.setMaximumLength(limit);
    int frames = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        framer.append(reader.readAll());
        for (auto next = framer.next(); next.status == TolmFramer::Status::frame; next = framer.next()) ++frames;
        return frames == 101;
    }, 20000));
}

// What a peer's lines leave in the log: the first few of each kind in a while, then one
// count of the rest when the while is over or the connection ends.
// A listener that goes while connections are open (the application quitting: their
// deletion never comes) still counts what it held back.
TEST(Listener, WhatItHeldBackIsCountedWhenItGoesWithConnectionsOpen) {
    auto listener = std::make_unique<PeerListener>();
    ASSERT_TRUE(listener->listen(0));
    const QString refused = QStringLiteral("[WARNING] TolmPeerManager: Refusing connection from ");
    const qsizetype before = readLog().size();
    const auto added = [&] { return readLog().mid(before); };
    constexpr int strangers = PeerListener::maxConnectionsPerAddress + PeerLogLimit::linesPerKind + 2;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < strangers; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, listener->port());
        ASSERT_TRUE(sockets.back()->waitForConnected(3000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return added().count(refused) == PeerLogLimit::linesPerKind; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener->connectionCount() == PeerListener::maxConnectionsPerAddress; }, 5000));
    QTest::qWait(100);  // the last refusals, held back
    listener.reset();
    EXPECT_TRUE(added().contains("[WARNING] TolmPeerManager: Refusing connection from … (2 more suppressed)\n"))
        << added().toStdString();
}

TEST(PeerLog, OnlyTheFirstLinesOfAKindAreWrittenAndTheRestCounted) {
    TestEnvironment::resetSettings();
    auto now = std::chrono::steady_clock::now();
    const qsizetype before = readLog().size();
    const auto added = [&] { return readLog().mid(before); };
    {
        PeerLogLimit lines([&] { return now; });
        for (int i = 0; i < 10000; ++i) lines.warning(QStringLiteral("Peer: Ignored "), QString::number(i));
        lines.error(QStringLiteral("Peer: Ignored "), QStringLiteral("as an error"));  // another level, another count
        lines.info(QStringLiteral("Peer: Other"));
        EXPECT_EQ(added().count("[WARNING] Peer: Ignored "), PeerLogLimit::linesPerKind);
        EXPECT_TRUE(added().contains("[WARNING] Peer: Ignored 9\n"));
        EXPECT_TRUE(added().contains("[ERROR] Peer: Ignored as an error\n"));
        EXPECT_TRUE(added().contains("[INFO] Peer: Other\n"));
        EXPECT_FALSE(added().contains("suppressed"));

        // A while later the kind is written again, after the count of what was held back.
        now += PeerLogLimit::window;
        lines.warning(QStringLiteral("Peer: Ignored "), QStringLiteral("late"));
        const QString log = added();
        const qsizetype summary = log.indexOf("[WARNING] Peer: Ignored … (9990 more suppressed)\n");
        EXPECT_GE(summary, 0) << log.toStdString();
        EXPECT_GT(log.indexOf("[WARNING] Peer: Ignored late\n"), summary);
        for (int i = 0; i < PeerLogLimit::linesPerKind + 2; ++i) lines.warning(QStringLiteral("Peer: Ignored "), QStringLiteral("again"));
        // Only kinds with lines held back are summed up, and each count once.
        lines.flush();
        lines.flush();
    }
    const QString log = added();
    EXPECT_EQ(log.count("suppressed"), 2) << log.toStdString();
    EXPECT_TRUE(log.contains("[WARNING] Peer: Ignored … (3 more suppressed)\n"));
}

// A burst and then quiet: its count comes when the while is over, without another line
// of the kind or the end of the connection.
TEST(PeerLog, TheCountOfABurstComesWhenItsWhileIsOver) {
    TestEnvironment::resetSettings();
    const qsizetype before = readLog().size();
    const auto added = [&] { return readLog().mid(before); };
    PeerLogLimit lines(&std::chrono::steady_clock::now, PeerLogLimit::linesPerKind, std::chrono::milliseconds(200));
    for (int i = 0; i < PeerLogLimit::linesPerKind + 5; ++i) lines.warning(QStringLiteral("Peer: Burst "), QString::number(i));
    EXPECT_FALSE(added().contains("suppressed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added().contains("[WARNING] Peer: Burst … (5 more suppressed)\n"); }, 5000));
    // Summed up once: nothing is left for the end.
    lines.flush();
    EXPECT_EQ(added().count("suppressed"), 1) << added().toStdString();
}

// Connection after connection, each with a limit of its own within one for them all:
// the lines and the counts of every connection are limited across them, and all that was
// held back is summed up once.
TEST(PeerLog, ALimitWithinAWiderOneWritesOnlyWhatBothLetThrough) {
    TestEnvironment::resetSettings();
    const auto now = std::chrono::steady_clock::now();
    const auto clock = [&] { return now; };
    const qsizetype before = readLog().size();
    const auto added = [&] { return readLog().mid(before); };
    const auto wider = std::make_shared<PeerLogLimit>(clock);
    constexpr int connections = 50;
    for (int i = 0; i < connections; ++i) {
        PeerLogLimit lines(clock);
        lines.alsoWithin(wider);
        // One line more than a connection may write, summed up as the connection ends.
        for (int j = 0; j <= PeerLogLimit::linesPerKind; ++j) lines.warning(QStringLiteral("Peer: Ignored "), QStringLiteral("x"));
    }
    EXPECT_EQ(added().count("[WARNING] Peer: Ignored x\n"), PeerLogLimit::linesPerKind);
    EXPECT_EQ(added().count("[WARNING] Peer: Ignored … (1 more suppressed)\n"), PeerLogLimit::linesPerKind);
    wider->flush();
    const int rest = connections * (PeerLogLimit::linesPerKind + 1) - 2 * PeerLogLimit::linesPerKind;
    EXPECT_TRUE(added().contains("[WARNING] Peer: Ignored … (" + QString::number(rest) + " more suppressed)\n"))
        << added().toStdString();

    // Lifted, a limit's lines are its own again.
    PeerLogLimit proven(clock);
    proven.alsoWithin(wider);
    proven.alsoWithin(nullptr);
    proven.warning(QStringLiteral("Peer: Ignored "), QStringLiteral("proven"));
    EXPECT_TRUE(added().contains("[WARNING] Peer: Ignored proven\n"));
}

// A peer flooding messages that are ignored or refused, by the thousand: the log gains a
// few lines and one count when the connection ends, in either role.
TEST_F(Peers, AFloodOfMessagesFromOnePeerLeavesAFewLinesAndACount) {
    constexpr int flood = 10000;
    const QString held = QString::number(flood - PeerLogLimit::linesPerKind);

    // A stranger without the secret at a client.
    {
        ClientSide side("s3cret");
        ASSERT_TRUE(side.peers.becomeClient());
        const qsizetype before = readLog().size();
        QTcpSocket stranger;
        stranger.connectToHost("127.0.0.1", side.peers.listenerPort());
        ASSERT_TRUE(stranger.waitForConnected(3000));
        stranger.write(TolmFramer::frame(encodeMessage(MessageType::startWrite)).repeated(flood) +
                       TolmFramer::frame(encodeMessage(MessageType::heartbeat)));
        // The echo of the last heartbeat comes after every message before it was handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.bytesAvailable() > 0; }, 10000));
        EXPECT_EQ(readLog().mid(before).count("TolmClient: Ignored startWrite from a controller that has not authenticated"),
                  PeerLogLimit::linesPerKind);
        stranger.disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return readLog().mid(before).contains("more suppressed"); }, 5000));
        EXPECT_TRUE(readLog().mid(before).contains("[WARNING] TolmClient: Ignored … (" + held + " more suppressed)\n"))
            << readLog().mid(before).toStdString();
    }

    // An authenticated client at the controller.
    ASSERT_TRUE(controller.becomeController());
    ClientSide side("s3cret");
    const auto client = connectTo(side);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated && side.client.clientState() == ClientState::authenticated; }, 5000));
    const qsizetype before = readLog().size();
    PeerConnection* toController = side.client.controllerConnection();
    for (int i = 0; i < flood; ++i)
        side.peers.sendMessage(MessageType::readyError, ReadyErrorPayload{"flood", "nope"}, toController);
    side.peers.sendMessage(MessageType::ready, ReadyPayload{"last", {}}, toController);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog().mid(before).contains("TolmCoordinator: last is ready"); }, 10000));
    EXPECT_EQ(readLog().mid(before).count("TolmCoordinator: flood not ready: nope"), PeerLogLimit::linesPerKind);
    controller.dropClient(client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog().mid(before).contains("more suppressed"); }, 5000));
    EXPECT_TRUE(readLog().mid(before).contains("[ERROR] TolmCoordinator: … (" + held + " more suppressed)\n"))
        << readLog().mid(before).toStdString();
}

// Anyone on the network can open connection after connection, each with one message the
// client answers with a line (and often a close), without knowing the secret: of each
// such line only the first few in a while are written across all the connections, and
// the rest counted when the role ends.
TEST_F(Peers, StrangersOnShortConnectionsLeaveAFewLinesAndACount) {
    enum class Before { nothing, authenticatedController, controllerHandshake };
    struct Case {
        Before before;
        QByteArray message;
        QString line;  // what each such line holds
        QString kind;  // how its count begins
        bool asFramed = true;  // false: `message` goes out as raw bytes
    };
    const QByteArray refusal =
        encodeMessage(MessageType::authResult, AuthResultPayload{false, QString(1000, QLatin1Char('x')), {}});
    const QByteArray challenge = encodeMessage(
        MessageType::authChallenge, AuthChallengePayload{"00112233445566778899aabbccddeeff", "stranger", 0});
    const QByteArray forgery = encodeMessage(MessageType::authResult, AuthResultPayload{true, {}, QStringLiteral("forged")});
    const std::vector<Case> cases{
        {Before::nothing, refusal, "[ERROR] TolmClient: Authentication failed: xxx", "[ERROR] TolmClient: Authentication failed:"},
        {Before::nothing, challenge, "[INFO] TolmClient: Sent auth response (controller: stranger)",
         "[INFO] TolmClient: Sent auth response (controller:"},
        {Before::nothing, encodeMessage(MessageType::startWrite),
         "[WARNING] TolmClient: Ignored startWrite from a controller that has not authenticated",
         "[WARNING] TolmClient: Ignored"},
        {Before::authenticatedController, challenge, "[WARNING] TolmClient: Not answering a challenge from ",
         "[WARNING] TolmClient: Not answering a challenge from"},
        {Before::authenticatedController, refusal,
         "[WARNING] TolmClient: Ignored an authentication result from another connection\n",
         "[WARNING] TolmClient: Ignored an authentication result from another connection"},
        {Before::controllerHandshake, refusal, "[WARNING] TolmClient: Authentication refused on another connection: xxx",
         "[WARNING] TolmClient: Authentication refused on another connection:"},
        {Before::controllerHandshake, forgery,
         "[ERROR] TolmClient: A controller on another connection did not prove the shared secret\n",
         "[ERROR] TolmClient: A controller on another connection did not prove the shared secret"},
        // A frame announced far above what a stranger may send closes the connection.
        {Before::nothing, QByteArray::fromHex("00100000") + QByteArray(16, 'x'),
         "[ERROR] TolmPeerManager: Frame of 1048576 bytes from ", "[ERROR] TolmPeerManager: Frame of", false},
    };
    constexpr int connections = 50;
    const QString held = QString::number(connections - PeerLogLimit::linesPerKind);
    ASSERT_TRUE(controller.becomeController());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        ClientSide side("s3cret");
        ASSERT_TRUE(side.peers.becomeClient());
        HandController hand;
        if (c.before == Before::authenticatedController) {
            connectTo(side);
            ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::authenticated; }, 5000));
        } else if (c.before == Before::controllerHandshake) {
            ASSERT_TRUE(hand.connectTo(side.peers.listenerPort()));
            hand.challenge("ffeeddccbbaa99887766554433221100");
            ASSERT_TRUE(hand.awaitResponse());
        }
        const qsizetype before = readLog().size();
        for (int i = 0; i < connections; ++i) {
            QTcpSocket stranger;
            stranger.connectToHost("127.0.0.1", side.peers.listenerPort());
            ASSERT_TRUE(stranger.waitForConnected(3000));
            stranger.write(c.asFramed
                               ? TolmFramer::frame(c.message) + TolmFramer::frame(encodeMessage(MessageType::heartbeat))
                               : c.message);
            // The message was handled once an answer comes or the client closes.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return stranger.bytesAvailable() > 0 || stranger.state() == QAbstractSocket::UnconnectedState;
            }, 5000));
        }
        const auto added = [&] { return readLog().mid(before); };
        EXPECT_EQ(added().count(c.line), PeerLogLimit::linesPerKind);
        EXPECT_LE(added().count("TolmClient: Controller disconnected"), PeerLogLimit::linesPerKind);
        side.peers.stopAll();
        EXPECT_TRUE(added().contains(c.kind + " … (" + held + " more suppressed)\n")) << added().toStdString();
    }
}
