// The client's folder grant, with a real controller and client on loopback.

#include "MainViewFixtures.h"

#include "core/AppSettings.h"
#include "support/MainThreadBeat.h"
#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"
#include "views/main/ClientAccessGrant.h"
#include "views/main/ClientBanners.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct GrantFixture : ::testing::Test {
    void SetUp() override {
        TestEnvironment::resetSettings();
        ASSERT_TRUE(controller.peers.becomeController());
        connected = controller.admit(side);
        ASSERT_TRUE(connected);
        share = TestEnvironment::makeTempFolder(QStringLiteral("share"));
        target = share + QStringLiteral("/projects/run");
        ASSERT_TRUE(QDir().mkpath(target));
        TolmCoordinator& coordinator = *controller.manager.coordinator();
        coordinator.configure(coordinator.defaultConfiguration(target));
        ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == target; }, 5000));
    }
    TolmCoordinator& coordinator() { return *controller.manager.coordinator(); }
    // Asks for the panel; it opens once the pending path was looked at on a worker.
    void openPanel(std::size_t openedBefore = 0) {
        grant.grant(nullptr);
        EXPECT_EQ(panels.requests.size(), openedBefore);  // never before the call returns
        EXPECT_TRUE(QTest::qWaitFor([&] { return panels.requests.size() == openedBefore + 1; }, 5000));
    }

    LoopbackController controller{QStringLiteral("s3cret")};
    ClientSide side{QStringLiteral("s3cret")};
    std::shared_ptr<ConnectedClient> connected;
    ScriptedPanels panels;
    ClientAccessGrant grant{&side.peers, &side.client, &panels};
    QString share;
    QString target;
};

}  // namespace

TEST_F(GrantFixture, AFolderHoldingTheControllersPathMakesTheClientReady) {
    ClientBanners banners(&side.client, &grant);
    EXPECT_TRUE(banners.hasContent());
    EXPECT_EQ(banners.shownPath(), target);
    EXPECT_TRUE(banners.shownError().isEmpty());  // the card, not the error row

    banners.grantButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(panels.requests.size(), 0u);  // the banner only asks; the view opens the panel
    openPanel();
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].prompt, QStringLiteral("Grant Access"));
    EXPECT_EQ(panels.requests[0].startFolder, target);  // the path exists: the panel opens there
    EXPECT_FALSE(panels.requests[0].canCreateFolders);

    panels.answer(share);  // a parent of the controller's path
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::ready; }, 5000));
    EXPECT_FALSE(side.client.pendingPathAccess());
    EXPECT_EQ(side.client.clientTestLocation(), target);  // the run happens at the controller's path
    EXPECT_TRUE(side.client.grantedFolders().contains(QDir(share).canonicalPath()));
    EXPECT_TRUE(AppSettings::value(TolmClient::grantedFoldersKey).isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator().coordinatorState() == CoordinatorState::waitingForReady; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(banners.hasContent());
}

// The path is the controller's text: a mark that reverses what follows it could make
// it read as another folder than the one asked for.
TEST_F(GrantFixture, TheCardShowsTheControllersPathWithoutMarksThatReorderIt) {
    const QString spoof = share + QStringLiteral("/") + QChar(0x202E) + QStringLiteral("hss./x");
    ASSERT_TRUE(QDir().mkpath(spoof));
    coordinator().configure(coordinator().defaultConfiguration(spoof));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == spoof; }, 5000));
    ClientBanners banners(&side.client, &grant);
    EXPECT_EQ(banners.shownPath(), share + QStringLiteral("/hss./x"));
}

TEST_F(GrantFixture, AnUnrelatedFolderIsKeptButTheCardStays) {
    ClientBanners banners(&side.client, &grant);
    const QString elsewhere = TestEnvironment::makeTempFolder(QStringLiteral("elsewhere"));
    openPanel();
    panels.answer(elsewhere);
    EXPECT_TRUE(QTest::qWaitFor([&] { return grant.lastFailure().has_value(); }, 5000));
    EXPECT_EQ(side.client.pendingPathAccess(), target);
    EXPECT_EQ(grant.lastFailure(), ClientAccessGrant::stillFailingText);
    EXPECT_EQ(banners.shownPath(), target);
    EXPECT_TRUE(banners.shownError().isEmpty());
    EXPECT_TRUE(side.client.grantedFolders().contains(QDir(elsewhere).canonicalPath()));
    QTest::qWait(200);  // nothing ready is on its way to the controller
    EXPECT_NE(coordinator().clientStatuses().at(connected->id).state, ClientState::ready);

    // A second try with the right folder goes through.
    openPanel(1);
    panels.answer(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::ready; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(grant.lastFailure());
}

TEST_F(GrantFixture, NothingIsGrantedForARequestThatNoLongerStands) {
    // The panel is open while the user leaves the client role.
    openPanel();
    side.peers.stopAll();
    side.client.resetAfterDisconnect();
    panels.answer(share);
    EXPECT_TRUE(side.client.grantedFolders().isEmpty());

    // The panel is open while the controller asks for another path.
    ASSERT_TRUE(side.peers.becomeClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.peers.listenerPort() != 0; }, 5000));
    LoopbackController second(QStringLiteral("s3cret"));
    ASSERT_TRUE(second.peers.becomeController());
    const std::shared_ptr<ConnectedClient> admitted = second.admit(side);
    ASSERT_TRUE(admitted);
    second.manager.coordinator()->configure(second.manager.coordinator()->defaultConfiguration(target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == target; }, 5000));
    openPanel(1);
    // Sent to the client itself: a broadcast leaves out a client the controller saw refuse.
    const QString other = share + QStringLiteral("/projects");
    second.peers.sendMessage(MessageType::configure, second.manager.coordinator()->defaultConfiguration(other),
                             admitted->connection.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == other; }, 5000));
    panels.answer(share);
    EXPECT_TRUE(side.client.grantedFolders().isEmpty());
    EXPECT_EQ(side.client.pendingPathAccess(), other);
}

TEST_F(GrantFixture, AMissingPathOpensThePanelInItsParent) {
    const QString gone = share + QStringLiteral("/not-there");
    coordinator().configure(coordinator().defaultConfiguration(gone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == gone; }, 5000));
    openPanel();
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].startFolder, share);
}

// The controller's path lies on a share that never answers: the refusal, the panel and
// the grant each wait for it on a worker, never on the main thread, and each gives up
// at its time-out.
TEST_F(GrantFixture, ADeadShareNeverHoldsTheMainThread) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    MainThreadBeat beat;

    const QString dead = mount.stuckPath(QStringLiteral("projects/run"));
    coordinator().configure(coordinator().defaultConfiguration(dead));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == dead; }, 10000));
    openPanel();
    EXPECT_EQ(panels.requests[0].startFolder, QFileInfo(dead).path());  // it did not answer: its parent
    panels.answer(share);
    EXPECT_TRUE(QTest::qWaitFor([&] { return grant.lastFailure().has_value(); }, 10000));
    EXPECT_EQ(grant.lastFailure(), ClientAccessGrant::stillFailingText);
    EXPECT_EQ(side.client.pendingPathAccess(), dead);
    EXPECT_LT(beat.longestGapMs(), 500);
}

TEST(ClientBanners, TheErrorRowShowsOnlyWithoutAPendingPath) {
    TestEnvironment::resetSettings();
    LoopbackController controller(QStringLiteral("s3cret"));
    ClientSide side(QStringLiteral("different"));  // authentication fails: an error, no path
    ClientAccessGrant grant(&side.peers, &side.client, nullptr);
    ClientBanners banners(&side.client, &grant);
    EXPECT_FALSE(banners.hasContent());
    ASSERT_TRUE(controller.peers.becomeController());
    ASSERT_TRUE(side.peers.becomeClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.peers.listenerPort() != 0; }, 5000));
    controller.peers.connect(QStringLiteral("127.0.0.1"), side.peers.listenerPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.errorMessage().has_value(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(banners.hasContent());
    EXPECT_TRUE(banners.shownPath().isEmpty());
    EXPECT_EQ(banners.shownError(), *side.client.errorMessage());
}
