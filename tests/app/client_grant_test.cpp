// A client's grant is looked at again when its run starts. A controller configures a
// client on a granted folder; before the start the folder is swapped for a link to a
// home folder. The client refuses the run and nothing is written there, both for the
// window's client (an Application in this process) and for the headless one (a
// vellumtide-node process). The grants are looked at on workers: a grant on a share
// that never answers does not hold the main thread.

#include "app/Application.h"

#include "app/AppTestSupport.h"
#include "core/AppSettings.h"
#include "core/GrantedFolders.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "support/MainThreadBeat.h"
#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

const QString kSecret = QStringLiteral("grant-swap-secret");

// A granted folder and a home folder beside it, both canonical.
struct Tree {
    QString root = QDir(TestEnvironment::makeTempFolder("grant-swap")).canonicalPath();
    QString granted = root + "/x/g";
    QString home = root + "/home";

    Tree() {
        EXPECT_TRUE(QDir().mkpath(granted));
        EXPECT_TRUE(QDir().mkpath(home + "/.ssh"));
    }
    void swapGrantedForLinkToHome() const {
        ASSERT_TRUE(QDir(root + "/x").rename("g", "g.old"));
        ASSERT_TRUE(QFile::link(home, granted));
    }
    // Everything below the home folder but its .ssh folder.
    QStringList writtenUnderHome() const {
        QStringList found;
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        found.removeAll(home + "/.ssh");
        return found;
    }
};

// A controller made of the application's objects; its own run is never started, so
// only the client writes.
struct Controller {
    std::unique_ptr<Application> app = makeApplication(kSecret);
    TolmPeerManager& peers = app->peerManager();
    TolmCoordinator& coordinator = *app->multiClientTestManager().coordinator();
    std::optional<FinalResultPayload> clientResult;

    Controller() {
        coordinator.setMode(CoordinationMode::sync);
        QObject::connect(&coordinator, &TolmCoordinator::finalResultReceived,
                         [this](const QUuid&, const QString&, const FinalResultPayload& r) { clientResult = r; });
        EXPECT_TRUE(peers.becomeController());
    }
    ~Controller() { peers.stopAll(); }

    bool connectAndAuthenticate(quint16 port) {
        peers.connect(QStringLiteral("127.0.0.1"), port);
        return QTest::qWaitFor([&] {
            return !peers.connectedClients().empty() && peers.connectedClients().back()->authenticated;
        }, 10000);
    }
    ConfigurePayload payload(const QString& location) const {
        ConfigurePayload config;
        config.chunkSize = 65536;
        config.bytesPerCycle = 2 * 1048576;
        config.queueDepth = 2;
        config.totalCycles = 1;
        config.mode = CoordinationMode::sync;
        config.testLocationPath = location;
        return config;
    }
    bool configureAndWaitForReady(const ConfigurePayload& config) {
        coordinator.configure(config);
        return QTest::qWaitFor([&] {
            for (const auto& [id, row] : coordinator.clientStatuses())
                if (id != coordinator.controllerID() && row.state == ClientState::ready) return true;
            return false;
        }, 10000);
    }
    bool startAndWaitForResult(const ConfigurePayload& config) {
        coordinator.requestStart(config);
        return QTest::qWaitFor([&] { return clientResult.has_value(); }, 30000);
    }
};

// The longest time the main thread went without running its event loop since this
// was made.
// Configures the client at the granted folder, swaps that folder for a link to the home
// folder, then starts: the client must refuse the run at its start-time check.
void expectRunRefusedAfterGrantSwap(Controller& controller, const Tree& tree) {
    const ConfigurePayload config = controller.payload(tree.granted);
    ASSERT_TRUE(controller.configureAndWaitForReady(config));
    tree.swapGrantedForLinkToHome();
    ASSERT_TRUE(controller.startAndWaitForResult(config));
    EXPECT_FALSE(controller.clientResult->success);
    EXPECT_TRUE(controller.clientResult->errorMessage.value_or(QString()).contains("not inside a folder granted"));
}

}  // namespace

TEST(ClientGrant, TheWindowsClientChecksItsGrantAgainAtStart) {
    const Tree tree;
    Controller controller;
    const auto clientApp = makeApplication(kSecret);
    TolmClient& client = clientApp->tolmClient();
    ASSERT_TRUE(client.grantFolder(tree.granted));
    ASSERT_TRUE(clientApp->peerManager().becomeClient());
    ASSERT_TRUE(controller.connectAndAuthenticate(clientApp->peerManager().listenerPort()));

    ASSERT_NO_FATAL_FAILURE(expectRunRefusedAfterGrantSwap(controller, tree));
    const auto& own = clientApp->viewModel().testResults().latestResult();
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(own->success);
    EXPECT_EQ(tree.writtenUnderHome(), QStringList());
    clientApp->peerManager().stopAll();
}

TEST(ClientGrant, TheHeadlessClientChecksItsGrantAgainAtStart) {
    const Tree tree;
    QFile secretFile(tree.root + "/secret");
    ASSERT_TRUE(secretFile.open(QIODevice::WriteOnly));
    secretFile.write(kSecret.toUtf8() + "\n");
    secretFile.close();

    // The node keeps its grants in settings of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString nodeHome = tree.root + "/node-home";
    environment.insert("HOME", nodeHome);
    environment.insert("XDG_CONFIG_HOME", nodeHome + "/.config");
    environment.insert("XDG_DATA_HOME", nodeHome + "/.local/share");
    environment.insert("XDG_STATE_HOME", nodeHome + "/.local/state");
    QProcess node;
    node.setProcessEnvironment(environment);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(VELLUMTIDE_NODE, {"--role", "client", "--secret-file", secretFile.fileName(), "--grant", tree.granted});
    ASSERT_TRUE(node.waitForStarted(5000));
    QByteArray output;
    quint16 port = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        output += node.readAllStandardOutput();
        const int at = output.indexOf("listening on port ");
        const int end = output.indexOf('\n', at);
        if (at < 0 || end < 0) return false;
        port = static_cast<quint16>(output.mid(at + 18, end - at - 18).toUInt());
        return true;
    }, 10000)) << output.constData();

    {
        Controller controller;
        ASSERT_TRUE(controller.connectAndAuthenticate(port));
        expectRunRefusedAfterGrantSwap(controller, tree);
    }
    node.terminate();
    EXPECT_TRUE(node.waitForFinished(10000));
    EXPECT_EQ(tree.writtenUnderHome(), QStringList());
}

// One of the client's grants lies on a share that never answers. The configuration and
// the start look at the grants on a worker: the run goes ahead in the grant that
// answers, and a location on the dead share is refused once the look times out, while
// the main thread (which runs the controller too) keeps running throughout.
TEST(ClientGrant, AGrantOnADeadShareNeverHoldsTheMainThread) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    const Tree tree;
    Controller controller;
    const auto clientApp = makeApplication(kSecret);
    TolmClient& client = clientApp->tolmClient();
    ASSERT_TRUE(client.grantFolder(tree.granted));
    // The dead share's grant as it was stored while the share still answered.
    // Earlier grants of this process may already be stored as a list.
    const QVariant existing = AppSettings::value(GrantedFolders::settingsKey);
    QVariantList stored = existing.typeId() == QMetaType::QVariantList ? existing.toList() : QVariantList{existing};
    stored.append(QByteArrayLiteral("vellumtide-bookmark-1\n") + QFile::encodeName(mount.stuckPath("granted")));
    AppSettings::setValue(GrantedFolders::settingsKey, stored);
    ASSERT_TRUE(clientApp->peerManager().becomeClient());
    ASSERT_TRUE(controller.connectAndAuthenticate(clientApp->peerManager().listenerPort()));

    MainThreadBeat beat;
    const ConfigurePayload config = controller.payload(tree.granted);
    ASSERT_TRUE(controller.configureAndWaitForReady(config));
    ASSERT_TRUE(controller.startAndWaitForResult(config));
    EXPECT_TRUE(controller.clientResult->success) << controller.clientResult->errorMessage.value_or("").toStdString();
    EXPECT_LT(beat.longestGapMs(), 500);

    const QString dead = mount.stuckPath("granted/run");
    controller.coordinator.configure(controller.payload(dead));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.clientState() == ClientState::error; }, 15000));
    EXPECT_EQ(client.pendingPathAccess(), dead);
    EXPECT_LT(beat.longestGapMs(), 500);
    clientApp->peerManager().stopAll();
    AppSettings::remove(GrantedFolders::settingsKey);
}
