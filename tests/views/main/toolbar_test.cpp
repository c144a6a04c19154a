// The toolbar's sets, its client status and its enabled rules.

#include "MainViewFixtures.h"

#include "support/TestEnvironment.h"
#include "views/main/ControllerPopover.h"
#include "views/main/MainToolbar.h"
#include "views/main/MainViewLook.h"
#include "views/main/ModeSelector.h"
#include "views/main/ToolbarItemButton.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// These tests build a MainToolbar on a scripted machine's model and on peer objects that listen on
// a local port, change the model or the role, and read back what the bar shows, enables and emits.
// The bar is a local of each test, so it goes away before the fixture members it was given
// pointers to. Sizes and visibility are read after the event loop has turned, since the layout
// settles later; enabled states are read straight after a model setter. Tooltips are checked as
// the reader sees them, by sending a hover event and taking the text from Qt's own tooltip window.
struct Toolbar : ::testing::Test {
    // The same secret is given to the client below and goes into the proof the long controller
    // name test works out by hand. The three must be changed together, or that handshake no longer
    // matches.
    void SetUp() override { peers.setSharedSecret(QStringLiteral("s3cret")); }

    ScriptedMachine machine;
    // Declared before the manager and the client because both take its address: members are built
    // in this order and destroyed in reverse, so the peers outlive their users.
    TolmPeerManager peers;
    MultiClientTestManager manager{&peers};
    TolmClient client{&peers, QStringLiteral("s3cret")};
};

// What the user reads in the tooltip that hovering `widget` shows: Qt lays out a
// tooltip text that looks like markup as rich text.
QString hoveredToolTip(QWidget& widget) {
    QToolTip::hideText();
    const QPoint at(2, 2);
    // Sending the event directly skips the hover delay and needs no real pointer. It carries the
    // same spot twice, in widget and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &help);
    // Qt shows a tooltip in a top-level label of its own, which is not a child of the hovered
    // widget, so it is looked up among all top-level widgets by Qt's object name for it. A label
    // that exists but is hidden does not count.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* tip = qobject_cast<QLabel*>(top);
        if (!tip || tip->objectName() != QStringLiteral("qtooltip_label") || !tip->isVisible()) continue;
        // The same choice QLabel makes: automatic text is rich only if it looks like markup. A raw
        // "/srv/<b>shared" is therefore laid out as HTML and comes back as "/srv/shared", which
        // makes a comparison with the original fail.
        const bool rich = tip->textFormat() == Qt::RichText ||
                          (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
        if (!rich) return tip->text();
        QTextDocument shown;
        shown.setHtml(tip->text());
        return shown.toPlainText();
    }
    // A text no test expects, so a missing tooltip fails the comparison and says why.
    return QStringLiteral("(no tooltip shown)");
}

}  // namespace

TEST_F(Toolbar, ItemsFollowTheRole) {
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    bar.resize(900, 44);  // as wide as a window, so no item moves to the overflow menu
    // The bar has to be shown, because isVisible() is false for every child of a hidden window.
    bar.show();
    EXPECT_FALSE(bar.showsClientSet());
    EXPECT_TRUE(bar.locationButton()->isVisible());
    EXPECT_TRUE(bar.actionsButton()->isVisible());
    EXPECT_TRUE(bar.settingsButton()->isVisible());
    EXPECT_FALSE(bar.disconnectButton()->isVisible());
    EXPECT_EQ(bar.controllerPopover(), nullptr);

    ASSERT_TRUE(peers.becomeController());
    QCoreApplication::processEvents();
    ASSERT_NE(bar.controllerPopover(), nullptr);
    EXPECT_TRUE(bar.locationButton()->isVisible());

    // Straight from controller to client, without stopAll() between, so the controller's popover
    // has to go as part of this change.
    ASSERT_TRUE(peers.becomeClient());
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.showsClientSet());
    EXPECT_EQ(bar.controllerPopover(), nullptr);
    EXPECT_FALSE(bar.locationButton()->isVisible());
    EXPECT_FALSE(bar.actionsButton()->isVisible());
    EXPECT_TRUE(bar.disconnectButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers.isAdvertising() || peers.listenerPort() != 0; }, 5000));
    QCoreApplication::processEvents();
    // The expected text is built from the port the peers report, not from a fixed number.
    EXPECT_EQ(bar.clientStatusText(), QStringLiteral("Listening on port ") + QString::number(peers.listenerPort()));

    QSignalSpy disconnect(&bar, &MainToolbar::disconnectRequested);
    bar.disconnectButton()->click();
    EXPECT_EQ(disconnect.count(), 1);
    // The click is only counted here; the test itself ends the client role, and the same bar must
    // then bring its standard items back.
    peers.stopAll();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.showsClientSet());
    EXPECT_TRUE(bar.locationButton()->isVisible());
}

TEST_F(Toolbar, ActionsAndLocationWaitWhileATestRuns) {
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    // The bar is never shown in this test: unlike visibility, the enabled state can be read on a
    // hidden widget.
    EXPECT_TRUE(bar.openAction()->isEnabled());
    EXPECT_FALSE(bar.saveAction()->isEnabled());
    EXPECT_FALSE(bar.exportAction()->isEnabled());

    // An empty result is enough: saving and exporting depend on there being a result, not on what
    // it holds.
    machine.model->testResults().setLatestResult(PerformanceTestResult{});
    EXPECT_TRUE(bar.saveAction()->isEnabled());
    EXPECT_TRUE(bar.exportAction()->isEnabled());

    // The result is still set, so it is the run alone that disables Save and Export here.
    machine.model->executionState().setIsRunningTest(true);
    EXPECT_FALSE(bar.openAction()->isEnabled());
    EXPECT_FALSE(bar.saveAction()->isEnabled());
    EXPECT_FALSE(bar.exportAction()->isEnabled());
    EXPECT_FALSE(bar.locationButton()->isEnabled());

    machine.model->executionState().setIsRunningTest(false);
    // The run is over and the result is gone, so Save must now be off for lack of a result while
    // the location button is on again.
    machine.model->testResults().setLatestResult(std::nullopt);
    EXPECT_TRUE(bar.locationButton()->isEnabled());
    EXPECT_FALSE(bar.saveAction()->isEnabled());

    QSignalSpy open(&bar, &MainToolbar::openResultsRequested);
    QSignalSpy settings(&bar, &MainToolbar::settingsRequested);
    bar.openAction()->trigger();
    bar.settingsButton()->click();
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(bar.actionsButton()->toolTip(), QStringLiteral("Open, Save, Export"));
    EXPECT_EQ(bar.settingsButton()->toolTip(), QStringLiteral("App settings"));
}

TEST_F(Toolbar, LocationButtonNamesTheLocation) {
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("renders"));
    // The folder is chosen before the bar exists, so this checks what the bar reads when it is
    // built, not its reaction to a change.
    machine.model->location().processFolderSelection(folder, QString());
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    EXPECT_EQ(bar.locationButton()->toolTip(), machine.model->location().locationInterfaceDescription());
    EXPECT_TRUE(bar.locationButton()->toolTip().startsWith(folder));
    QSignalSpy clicked(&bar, &MainToolbar::locationButtonClicked);
    bar.locationButton()->click();
    EXPECT_EQ(clicked.count(), 1);
}

// A folder whose name looks like markup is named as it is in the tooltip, not turned
// into bold type with its "<b>" gone.
TEST_F(Toolbar, TheLocationTooltipShowsAMarkupLikeFolderNameAsItIs) {
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("<b>Projects"));
    machine.model->location().processFolderSelection(folder, QString());
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    bar.resize(900, 44);
    bar.show();
    // Makes sure the tooltip really holds the markup-like name; otherwise the comparison below
    // could pass on a text without it.
    ASSERT_TRUE(bar.locationButton()->toolTip().startsWith(folder));
    EXPECT_EQ(hoveredToolTip(*bar.locationButton()), bar.locationButton()->toolTip());
}

// Labels carry outside text in their tooltips (a peer's host name or reason, the
// controller's path): it reads as written, whatever it holds.
TEST(MainViewLabels, TooltipsShowTheirTextAsWritten) {
    // Each text breaks a different shortcut. Unescaped, the first loses its tag and the second
    // turns into "R&D <lab>". The third does not look like markup, so escaping it alone would show
    // "&amp;". The fourth has a double space and a line break, which HTML folds into single
    // spaces, and the last would become an image.
    const QString texts[] = {
        QStringLiteral("/srv/<b>shared"),
        QStringLiteral("R&D &lt;lab&gt;"),
        QStringLiteral("R&D department"),
        QStringLiteral("host-7: <i>Cannot write to: /mnt/a  b\nsecond <u>line"),
        QStringLiteral("<img src=\"/tmp/none.png\"> look here"),
    };
    for (const QString& text : texts) {
        InkLabel label(QStringLiteral("shown"), MainViewLook::textFont(13));
        label.setToolTip(text);
        label.show();
        EXPECT_EQ(hoveredToolTip(label), text) << text.toStdString();
        ElidedLabel cut(text, MainViewLook::textFont(13), MainViewLook::Ink::primary, 1);
        cut.setFixedWidth(40);
        cut.show();
        QCoreApplication::processEvents();
        // At 40 pixels each of these texts must be cut, so the check below shows that the tooltip
        // gives the whole text where the label cannot.
        ASSERT_TRUE(cut.isCut()) << text.toStdString();
        EXPECT_EQ(hoveredToolTip(cut), cut.fullText()) << text.toStdString();
    }
    QToolTip::hideText();
}

// A long folder name is cut to the room the other items leave; it never pushes
// "Actions" or "Settings" into the toolbar's overflow menu.
// A controller on loopback that names itself with 3000 characters: its name is cut, and
// the status leaves room for Disconnect.
TEST_F(Toolbar, ALongControllerNameIsCutNotPushingDisconnectAway) {
    ASSERT_TRUE(peers.becomeClient());
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    bar.resize(640, 44);  // the window's least width
    bar.show();

    QTcpSocket controller;
    controller.connectToHost(QHostAddress::LocalHost, peers.listenerPort());
    ASSERT_TRUE(controller.waitForConnected(3000));
    const QString name = QStringLiteral("render-controller-") + QString(3000, QLatin1Char('W'));
    const auto challenge = AuthChallengePayload::make(name);
    ASSERT_TRUE(challenge);
    // The test plays the controller by hand: it sends a challenge carrying the long name, reads
    // the client's response, and answers with a result that holds its own proof.
    controller.write(TolmFramer::frame(encodeMessage(MessageType::authChallenge, *challenge)));
    TolmFramer framer;
    std::optional<TolmMessage> response;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A read may bring only part of a frame, so the bytes gather in the framer over
            // several tries. qWaitFor turns the event loop between them, which lets the sockets
            // move on.
            framer.append(controller.readAll());
            TolmFramer::Next next = framer.next();
            if (next.status == TolmFramer::Status::frame) response = TolmMessage::decode(next.body);
            return response.has_value();
        },
        5000));
    ASSERT_EQ(response->type, MessageType::authResponse);
    const auto answer = decodePayload<AuthResponsePayload>(response->payload);
    // The ends are named from the controller's side, its own first. On the client's socket local
    // and peer are the other way round, so the order matters for both to reach the same proof.
    const ConnectionEnds ends{endpointText(controller.localAddress(), controller.localPort()),
                              endpointText(controller.peerAddress(), controller.peerPort())};
    const QString proof = controllerProof(QStringLiteral("s3cret"), challenge->nonce, answer.clientNonce, ends);
    controller.write(TolmFramer::frame(encodeMessage(MessageType::authResult, AuthResultPayload{true, std::nullopt, proof})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.clientState() == ClientState::authenticated; }, 5000));
    QTest::qWait(50);  // the layout settles on later turns

    EXPECT_TRUE(bar.clientStatusText().startsWith(QStringLiteral("Controlled by render-controller-WWW")));
    // U+2026 is the ellipsis. Together with the limit of 100 characters it shows that the status
    // text itself was shortened from a name of 3018.
    EXPECT_TRUE(bar.clientStatusText().endsWith(QChar(0x2026)));
    EXPECT_LT(bar.clientStatusText().size(), 100);
    EXPECT_TRUE(bar.disconnectButton()->isVisible());
    peers.stopAll();
}

TEST_F(Toolbar, ALongLocationNameIsCutNotPushingItemsAway) {
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("renders")) +
                           QStringLiteral("/Project_Aurora_Final_Renders_2026_Q4_") + QString(100, QLatin1Char('x'));
    // The helper made only the parent folder; the long one, a single name of 137 characters, is
    // created here.
    ASSERT_TRUE(QDir().mkpath(folder));
    machine.model->location().processFolderSelection(folder, QString());
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    for (const int width : {640, 900}) {
        bar.resize(width, 44);
        bar.show();
        QTest::qWait(50);  // the layout settles on later turns
        EXPECT_TRUE(bar.settingsButton()->isVisible()) << width;
        EXPECT_TRUE(bar.actionsButton()->isVisible()) << width;
        // Visible items could still overlap, so the location button must also end before Actions
        // begins.
        EXPECT_LT(bar.locationButton()->geometry().right(), bar.actionsButton()->geometry().left()) << width;
        EXPECT_TRUE(bar.locationName()->isCut()) << width;
        EXPECT_TRUE(bar.locationName()->text().endsWith(QChar(0x2026))) << width;
        // The full text is the folder's own name, without the path before it.
        EXPECT_TRUE(bar.locationName()->fullText().startsWith(QStringLiteral("Project_Aurora")));
    }
}

// A window made wide enough for the whole name and then narrow again: the name is cut
// anew, and no item stays behind in the overflow menu.
TEST_F(Toolbar, ALongLocationNameIsCutAgainWhenTheWindowNarrows) {
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("renders")) +
                           QStringLiteral("/Project_Aurora_Final_Renders_2026_Q4_") + QString(100, QLatin1Char('x'));
    ASSERT_TRUE(QDir().mkpath(folder));
    machine.model->location().processFolderSelection(folder, QString());
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    bar.resize(3000, 44);
    bar.show();
    QTest::qWait(50);  // the layout settles on later turns
    // The narrowing must start from a name shown whole, or the cuts below would prove nothing new.
    ASSERT_FALSE(bar.locationName()->isCut());
    for (const int width : {640, 900}) {
        bar.resize(width, 44);
        QTest::qWait(50);
        // QToolBar hides the items it moves into its overflow menu, so visibility tells whether
        // one was left there.
        EXPECT_TRUE(bar.locationButton()->isVisible()) << width;
        EXPECT_TRUE(bar.actionsButton()->isVisible()) << width;
        EXPECT_TRUE(bar.settingsButton()->isVisible()) << width;
        EXPECT_LT(bar.locationButton()->geometry().right(), bar.actionsButton()->geometry().left()) << width;
        EXPECT_TRUE(bar.locationName()->isCut()) << width;
        // Widened again so that 900 is also reached from the full name, not from the cut made at
        // 640.
        bar.resize(3000, 44);
        QTest::qWait(50);
    }
}

// The centre item is in the middle of the toolbar in every role, whatever the side
// groups hold, and the client's bordered button keeps a margin at the edge.
TEST_F(Toolbar, TheCentreItemIsInTheMiddle) {
    MainToolbar bar(machine.model.get(), &peers, manager.coordinator(), &client);
    bar.resize(640, 44);
    bar.show();
    const auto centreOffset = [&bar](const QWidget* item) {
        QTest::qWait(50);  // new items show, and the layout settles, on later turns
        // The item's centre in the bar's coordinates, less half the bar's width. At 640 the middle
        // is 320, so a centre at 322 gives 2 and passes the limit of 3, while 324 gives 4 and
        // fails.
        return item->mapTo(&bar, item->rect().center()).x() - bar.width() / 2;
    };
    EXPECT_LE(std::abs(centreOffset(bar.locationButton())), 3);
    // Taken with the standard items, to compare with the client's set at the end.
    const int standardHeight = bar.sizeHint().height();
    ASSERT_TRUE(peers.becomeController());
    EXPECT_LE(std::abs(centreOffset(bar.locationButton())), 3);
    ASSERT_TRUE(peers.becomeClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers.listenerPort() != 0; }, 5000));
    QCoreApplication::processEvents();
    // Found by object name, so renaming that widget in the toolbar breaks this lookup.
    QWidget* status = bar.findChild<QWidget*>(QStringLiteral("clientStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_LE(std::abs(centreOffset(status)), 3);
    const QPushButton* disconnect = bar.disconnectButton();
    // The mapped point lies just past the button's right edge, so the difference is the free space
    // beside it: an edge at 632 of 640 leaves exactly 8 and passes.
    EXPECT_GE(bar.width() - disconnect->mapTo(&bar, QPoint(disconnect->width(), 0)).x(), 8);
    EXPECT_EQ(bar.sizeHint().height(), standardHeight);  // the content does not jump
    peers.stopAll();
}
