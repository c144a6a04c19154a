// The client's folder grant, with a real controller and client on loopback.

#include "MainViewFixtures.h"

#include "core/AppSettings.h"
#include "support/TestEnvironment.h"
#include "views/main/ClientAccessGrant.h"
#include "views/main/ClientBanners.h"

#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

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

    LoopbackController controller{QStringLiteral("s3cret")};
    LoopbackClient side{QStringLiteral("s3cret")};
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
    grant.grant(nullptr);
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

TEST_F(GrantFixture, AnUnrelatedFolderIsKeptButTheCardStays) {
    ClientBanners banners(&side.client, &grant);
    const QString elsewhere = TestEnvironment::makeTempFolder(QStringLiteral("elsewhere"));
    grant.grant(nullptr);
    panels.answer(elsewhere);
    EXPECT_EQ(side.client.pendingPathAccess(), target);
    EXPECT_EQ(grant.lastFailure(), ClientAccessGrant::stillFailingText);
    EXPECT_EQ(banners.shownPath(), target);
    EXPECT_TRUE(banners.shownError().isEmpty());
    EXPECT_TRUE(side.client.grantedFolders().contains(QDir(elsewhere).canonicalPath()));
    QTest::qWait(200);  // nothing ready is on its way to the controller
    EXPECT_NE(coordinator().clientStatuses().at(connected->id).state, ClientState::ready);

    // A second try with the right folder goes through.
    grant.grant(nullptr);
    panels.answer(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::ready; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(grant.lastFailure());
}

TEST_F(GrantFixture, NothingIsGrantedForARequestThatNoLongerStands) {
    // The panel is open while the user leaves the client role.
    grant.grant(nullptr);
    side.peers.stopAll();
    side.client.resetAfterDisconnect();
    panels.answer(share);
    EXPECT_TRUE(side.client.grantedFolders().isEmpty());

    // The panel is open while the controller asks for another path.
    ASSERT_TRUE(side.peers.becomeClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.peers.listenerPort() != 0; }, 5000));
    LoopbackController second(QStringLiteral("s3cret"));
    ASSERT_TRUE(second.peers.becomeController());
    ASSERT_TRUE(second.admit(side));
    second.manager.coordinator()->configure(second.manager.coordinator()->defaultConfiguration(target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == target; }, 5000));
    grant.grant(nullptr);
    const QString other = share + QStringLiteral("/projects");
    second.manager.coordinator()->configure(second.manager.coordinator()->defaultConfiguration(other));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == other; }, 5000));
    panels.answer(share);
    EXPECT_TRUE(side.client.grantedFolders().isEmpty());
    EXPECT_EQ(side.client.pendingPathAccess(), other);
}

TEST_F(GrantFixture, AMissingPathOpensThePanelInItsParent) {
    const QString gone = share + QStringLiteral("/not-there");
    coordinator().configure(coordinator().defaultConfiguration(gone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.client.pendingPathAccess() == gone; }, 5000));
    grant.grant(nullptr);
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].startFolder, share);
}

TEST(ClientBanners, TheErrorRowShowsOnlyWithoutAPendingPath) {
    TestEnvironment::resetSettings();
    LoopbackController controller(QStringLiteral("s3cret"));
    LoopbackClient side(QStringLiteral("different"));  // authentication fails: an error, no path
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
