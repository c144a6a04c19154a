// The role selector and the controller's console against real peers on loopback.

#include "MainViewFixtures.h"

#include "core/AppPaths.h"
#include "support/TestEnvironment.h"
#include "testrun/ViewModelStates.h"
#include "views/main/ClientRows.h"
#include "views/main/ControllerPopover.h"
#include "views/main/MainViewLook.h"
#include "views/main/ModeSelector.h"
#include "views/main/PopoverFrame.h"
#include "views/main/ToolbarItemButton.h"
#include "multiclient/Authentication.h"
#include "multiclient/TolmFramer.h"
#include "multiclient/TolmMessage.h"

#include <QChildEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QStringList labelTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// Browse results as a DNS-SD browser reports them, under names render-001, render-002...
std::vector<DiscoveredPeer> renderFarm(int count) {
    std::vector<DiscoveredPeer> peers;
    for (int i = 1; i <= count; ++i) {
        DiscoveredPeer peer;
        peer.hostname = QStringLiteral("render-%1").arg(i, 3, 10, QLatin1Char('0'));
        peers.push_back(peer);
    }
    return peers;
}

// Shown whole in the frame, and the frame on the screen.
bool inReach(const QWidget* widget, const QWidget* frame, const QRect& screen) {
    return widget->isVisibleTo(frame) && frame->rect().contains(QRect(widget->mapTo(frame, QPoint()), widget->size())) &&
           screen.contains(frame->geometry());
}

// Counts the widgets made as children of the object it watches.
class ChildCounter : public QObject {
public:
    explicit ChildCounter(QObject* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++made;
        return false;
    }
    int made = 0;
};

QString readLog() {
    QFile file(AppPaths::logDirectory() + QStringLiteral("/vellumtide.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(ModeSelector, RolesFollowThePeerManagerAndWaitWhileATestRuns) {
    TolmPeerManager peers;
    peers.setSharedSecret(QStringLiteral("s3cret"));
    MultiClientTestManager manager(&peers);
    TestExecutionState execution(wallNow());
    ModeSelector selector(&peers, manager.coordinator(), &execution);
    selector.show();

    selector.togglePopover();
    ASSERT_TRUE(selector.isShowingPopover());
    EXPECT_TRUE(selector.row(PeerRole::idle)->isSelected());
    EXPECT_FALSE(selector.row(PeerRole::client)->isSelected());

    selector.row(PeerRole::client)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(peers.role(), PeerRole::client);
    EXPECT_FALSE(selector.isShowingPopover());

    // Again, straight to the controller: the role operation runs without stopAll between.
    selector.togglePopover();
    EXPECT_TRUE(selector.row(PeerRole::client)->isSelected());
    selector.row(PeerRole::controller)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(peers.role(), PeerRole::controller);

    // A running test holds every role, the selected one included.
    execution.setIsRunningTest(true);
    selector.togglePopover();
    for (PeerRole role : {PeerRole::idle, PeerRole::controller, PeerRole::client})
        EXPECT_FALSE(selector.row(role)->isEnabled());
    selector.row(PeerRole::idle)->click();
    EXPECT_EQ(peers.role(), PeerRole::controller);
    execution.setIsRunningTest(false);
    EXPECT_TRUE(selector.row(PeerRole::idle)->isEnabled());

    // Standalone twice: each time stopAll and the log line.
    selector.row(PeerRole::idle)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(peers.role(), PeerRole::idle);
    selector.selectStandalone();
    EXPECT_EQ(readLog().count(QStringLiteral("TolmPeerManager: Now idle")), 2);
}

TEST(ModeSelector, ARefusedRoleKeepsThePopoverOpenWithTheReason) {
    TolmPeerManager peers;  // no shared secret
    MultiClientTestManager manager(&peers);
    ModeSelector selector(&peers, manager.coordinator(), nullptr);
    selector.show();
    selector.togglePopover();
    selector.row(PeerRole::controller)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(peers.role(), PeerRole::idle);
    ASSERT_TRUE(selector.isShowingPopover());
    auto* reason = selector.popover()->findChild<QLabel*>(QStringLiteral("roleError"));
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->isVisibleTo(selector.popover()));
    EXPECT_EQ(reason->text(), peers.roleError());
    EXPECT_FALSE(reason->text().isEmpty());
}

TEST(ControllerPopover, AddByIPListsTheClientAndRemoveDropsIt) {
    LoopbackController controller(QStringLiteral("s3cret"));
    ASSERT_TRUE(controller.peers.becomeController());
    ClientSide side(QStringLiteral("s3cret"));
    ASSERT_TRUE(side.peers.becomeClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.peers.listenerPort() != 0; }, 5000));

    ControllerPopover popover(&controller.peers, controller.manager.coordinator());
    popover.show();
    EXPECT_EQ(popover.button()->toolTip(), QStringLiteral("0 clients connected"));
    popover.togglePopover();
    ASSERT_TRUE(popover.isShowingPopover());
    QWidget* frame = popover.popover();
    EXPECT_TRUE(labelTexts(frame).contains(QStringLiteral("No clients connected")));
    // Not browsing (no DNS-SD here): neither peers nor the scanning line; "Add by IP" is there.
    EXPECT_EQ(frame->findChild<QWidget*>(QStringLiteral("scanningIndicator")), nullptr);
    EXPECT_FALSE(popover.isShowingManualIP());

    frame->findChild<ToolbarItemButton*>(QStringLiteral("addByIP"))->click();
    ManualIPEntryView* entry = popover.manualEntry();
    ASSERT_TRUE(entry->isVisibleTo(frame));
    QCoreApplication::processEvents();
    const int heightWithoutClients = frame->height();
    entry->addressField()->setText(QStringLiteral("127.0.0.1"));
    for (const char* bad : {"abc", "65536", "-1", " 80", "+80", "0"}) {
        entry->portField()->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(entry->connectButton()->isEnabled()) << bad;
    }
    entry->portField()->setText(QString::number(side.peers.listenerPort()));
    ASSERT_TRUE(entry->connectButton()->isEnabled());
    entry->connectButton()->click();
    EXPECT_TRUE(entry->addressField()->text().isEmpty());
    EXPECT_TRUE(entry->portField()->text().isEmpty());
    EXPECT_TRUE(entry->isVisibleTo(frame));  // the row stays open

    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->findChildren<ConnectedClientRow*>().size() == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.peers.connectedClients().front()->authenticated; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(popover.button()->toolTip(), QStringLiteral("1 client connected"));
    // Listed under the host name it announced when it authenticated.
    EXPECT_TRUE(labelTexts(frame).contains(controller.peers.connectedClients().front()->hostname));
    EXPECT_FALSE(labelTexts(frame).contains(QStringLiteral("No clients connected")));

    auto rows = frame->findChildren<ConnectedClientRow*>();
    ASSERT_EQ(rows.size(), 1);
    rows.front()->findChild<QToolButton*>(QStringLiteral("removeClient"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.peers.connectedClients().empty(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(labelTexts(frame).contains(QStringLiteral("No clients connected")));
    EXPECT_TRUE(popover.isShowingPopover());  // removing leaves the popover open
    // ...and as tall as its content again, not the row's height of empty space.
    // The nested layouts settle over a few turns of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->height() == heightWithoutClients; }, 1000))
        << frame->height() << " high, " << heightWithoutClients << " before the client came";
    // The client learns that its controller went.
    EXPECT_TRUE(QTest::qWaitFor([&] { return side.client.clientState() == ClientState::connected; }, 5000));
}

// However many instances are discovered, the popover lies on its screen (under its
// button, or over it at the screen's foot): the discovered list scrolls, and the
// controls under it and the coordinator's status stay in reach. A few peers are shown
// in full, as ever.
TEST(ControllerPopover, ManyDiscoveredPeersScrollInAPopoverThatFitsTheScreen) {
    struct Case {
        int peers;
        bool buttonAtFoot;
        bool foundWhileOpen;  // else before the popover opened
        bool scrolls;
    };
    for (const Case& c : {Case{200, false, false, true}, Case{200, true, false, true}, Case{200, false, true, true},
                          Case{3, false, false, false}, Case{3, false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.peers << " peers found " << (c.foundWhileOpen ? "while" : "before")
                                        << " it opened, button at the " << (c.buttonAtFoot ? "foot" : "top"));
        LoopbackController controller(QStringLiteral("s3cret"));
        TolmCoordinator* coordinator = controller.manager.coordinator();
        coordinator->configure(coordinator->defaultConfiguration(QStringLiteral("/srv/projects/run-0420")));
        ASSERT_FALSE(coordinator->statusMessage().isEmpty());
        controller.peers.showBrowseResultsForTesting(renderFarm(c.foundWhileOpen ? 0 : c.peers));

        ControllerPopover popover(&controller.peers, coordinator);
        popover.show();
        const QRect screen = popover.button()->screen()->availableGeometry();
        popover.move(screen.left(), c.buttonAtFoot ? screen.bottom() - popover.height() : screen.top());
        popover.togglePopover();
        ASSERT_TRUE(popover.isShowingPopover());
        QWidget* frame = popover.popover();
        QCoreApplication::processEvents();
        if (c.foundWhileOpen) {
            controller.peers.showBrowseResultsForTesting(renderFarm(c.peers));
            ASSERT_TRUE(QTest::qWaitFor([&] { return frame->findChildren<DiscoveredPeerRow*>().size() == c.peers; }, 5000));
            // New rows show, lay out and are measured over a few turns of the event loop.
            for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();

        const auto rows = frame->findChildren<DiscoveredPeerRow*>();
        ASSERT_EQ(rows.size(), c.peers);
        auto* addByIP = frame->findChild<ToolbarItemButton*>(QStringLiteral("addByIP"));
        auto* status = frame->findChild<QLabel*>(QStringLiteral("statusMessage"));
        EXPECT_TRUE(inReach(addByIP, frame, screen)) << frame->geometry().height() << " high";
        EXPECT_TRUE(inReach(status, frame, screen));
        EXPECT_EQ(status->text(), coordinator->statusMessage());
        const QPoint button = popover.button()->mapToGlobal(QPoint());
        EXPECT_TRUE(c.buttonAtFoot ? frame->geometry().bottom() < button.y() : frame->geometry().top() > button.y());

        QScrollArea* list = nullptr;
        for (QWidget* up = rows.front()->parentWidget(); up && !list; up = up->parentWidget())
            list = qobject_cast<QScrollArea*>(up);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), c.scrolls);
        const auto lastRowShown = [&] {
            return list->viewport()->rect().contains(QRect(rows.back()->mapTo(list->viewport(), QPoint()), rows.back()->size()));
        };
        EXPECT_EQ(lastRowShown(), !c.scrolls);
        EXPECT_TRUE(list->viewport()->rect().contains(QRect(rows.front()->mapTo(list->viewport(), QPoint()), rows.front()->size())));
        // Every row can be brought into view, the last one too.
        list->ensureWidgetVisible(rows.back());
        QCoreApplication::processEvents();
        EXPECT_TRUE(lastRowShown());

        // The address entry opens in reach too; the list gives way to it.
        addByIP->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(inReach(popover.manualEntry(), frame, screen));
        EXPECT_TRUE(inReach(status, frame, screen));
        popover.togglePopover();
    }
}

// A browser reports a burst of updates, one per instance it sees: the open popover
// builds its rows once for the burst, and shows the last list.
TEST(ControllerPopover, ABurstOfBrowseUpdatesIsShownOnce) {
    LoopbackController controller(QStringLiteral("s3cret"));
    ControllerPopover popover(&controller.peers, controller.manager.coordinator());
    popover.show();
    popover.togglePopover();
    QWidget* frame = popover.popover();
    QCoreApplication::processEvents();
    auto* list = frame->findChild<QWidget*>(QStringLiteral("discoveredPeers"));
    ASSERT_NE(list, nullptr);
    ChildCounter rowsMade(list);

    constexpr int burst = 40;
    for (int seen = 1; seen <= burst; ++seen) controller.peers.showBrowseResultsForTesting(renderFarm(seen));
    std::vector<DiscoveredPeer> last = renderFarm(burst);
    last.erase(last.begin() + 1);  // render-002 went away at the end
    controller.peers.showBrowseResultsForTesting(last);

    const auto shown = [&] {
        QStringList names;
        for (const DiscoveredPeerRow* row : list->findChildren<DiscoveredPeerRow*>(Qt::FindDirectChildrenOnly))
            if (row->isVisibleTo(frame)) names << row->findChild<ElidedLabel*>()->fullText();
        return names;
    };
    QStringList expected;
    for (const DiscoveredPeer& peer : last) expected << peer.hostname;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == expected; }, 5000)) << shown().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(rowsMade.made, static_cast<int>(last.size()));
}

// A client that proved the secret sends "ready" over and over, a few hundred kilobytes
// of it: the open popover shows where it stands after them, rebuilding its rows a few
// times, not a few times for each message (which held the window up for seconds).
TEST(ControllerPopover, AFloodOfMessagesFromAClientIsShownOnce) {
    LoopbackController controller(QStringLiteral("s3cret"));
    ASSERT_TRUE(controller.peers.becomeController());
    ControllerPopover popover(&controller.peers, controller.manager.coordinator());
    popover.show();
    popover.togglePopover();
    QWidget* frame = popover.popover();

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    controller.peers.connect(QStringLiteral("127.0.0.1"), server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* raw = server.nextPendingConnection();
    TolmFramer framer;
    std::optional<TolmMessage> challenge;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            framer.append(raw->readAll());
            const TolmFramer::Next next = framer.next();
            if (next.status == TolmFramer::Status::frame) challenge = TolmMessage::decode(next.body);
            return challenge.has_value();
        },
        5000));
    const ConnectionEnds ends{endpointText(raw->peerAddress(), raw->peerPort()),
                              endpointText(raw->localAddress(), raw->localPort())};
    const auto answer = AuthResponsePayload::make(decodePayload<AuthChallengePayload>(challenge->payload).nonce,
                                                  QStringLiteral("s3cret"), QStringLiteral("loop-client"), ends);
    ASSERT_TRUE(answer);
    raw->write(TolmFramer::frame(encodeMessage(MessageType::authResponse, *answer)));
    const auto client = controller.peers.connectedClients().back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->authenticated; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->findChildren<ConnectedClientRow*>().size() == 1; }, 5000));
    ChildCounter rowsMade(frame->findChildren<ConnectedClientRow*>().front()->parentWidget());

    int handled = 0;
    QObject::connect(&controller.peers, &TolmPeerManager::connectedClientsChanged, [&] { ++handled; });
    constexpr int messages = 2000;
    raw->write(TolmFramer::frame(encodeMessage(MessageType::ready, ReadyPayload{QStringLiteral("loop-client"), {}}))
                   .repeated(messages));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= messages; }, 120000)) << handled;
    EXPECT_EQ(client->state, ClientState::ready);
    // The rows settle over a few turns (the old ones go, the new one shows).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return frame->findChildren<ConnectedClientRow*>().size() == 1 &&
                   labelTexts(frame).contains(QStringLiteral("loop-client"));
        },
        5000));
    EXPECT_LT(rowsMade.made, 20) << rowsMade.made << " rows made for " << messages << " messages";
}

TEST(ControllerPopover, ClientRowsShowTheCoordinatorsRowOrTheConnectionState) {
    ConnectedClient client;
    client.hostname = QStringLiteral("edit-bay-3");
    client.state = ClientState::disconnected;
    ConnectedClientRow plain(client, std::nullopt);
    auto badges = plain.findChildren<ClientStatusBadge*>();
    ASSERT_EQ(badges.size(), 1);
    EXPECT_EQ(badges.front()->word(), QStringLiteral("Disconnected"));

    ClientStatus status;
    status.state = ClientState::error;
    status.currentPhase = ParticipantPhase::testing;
    status.errorReason = QStringLiteral("Cannot write to: /mnt/x");
    ConnectedClientRow failed(client, status);
    ASSERT_EQ(failed.findChildren<ClientStatusBadge*>().size(), 1);
    EXPECT_EQ(failed.findChildren<ClientStatusBadge*>().front()->word(), QStringLiteral("Error"));
    const QStringList texts = labelTexts(&failed);
    EXPECT_TRUE(texts.contains(QStringLiteral("testing")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Cannot write to: /mnt/x")));

    status.errorReason.reset();
    status.state = ClientState::reporting;
    ConnectedClientRow reporting(client, status);
    EXPECT_FALSE(labelTexts(&reporting).contains(QStringLiteral("testing")));
    EXPECT_EQ(reporting.findChild<QLabel*>(QStringLiteral("errorReason")), nullptr);
}

// In the popover's width a long reason shows its first two lines whole, the second cut
// with "…", and a long host name is cut the same way; the whole texts are in the tooltips.
TEST(ControllerPopover, LongReasonsAndNamesAreCutNotClipped) {
    ConnectedClient client;
    client.hostname = QString(63, QLatin1Char('h'));
    ClientStatus status;
    status.state = ClientState::error;
    status.errorReason = QStringLiteral("Cannot write to: /srv/projects/") + QString(120, QLatin1Char('p'));
    ConnectedClientRow row(client, status);
    row.resize(300, row.heightForWidth(300) > 0 ? row.heightForWidth(300) : row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();

    auto* reason = row.findChild<ElidedLabel*>(QStringLiteral("errorReason"));
    ASSERT_NE(reason, nullptr);
    const QStringList lines = reason->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(status.errorReason->startsWith(lines[0])) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_GE(reason->height(), 2 * reason->fontMetrics().lineSpacing());  // both lines in view
    EXPECT_LE(reason->fontMetrics().horizontalAdvance(lines[1]), reason->width());
    EXPECT_EQ(reason->toolTip(), *status.errorReason);

    const auto labels = row.findChildren<ElidedLabel*>();
    const auto name = std::find_if(labels.begin(), labels.end(), [&](ElidedLabel* l) { return l->fullText() == client.hostname; });
    ASSERT_NE(name, labels.end());
    EXPECT_TRUE((*name)->isCut());
    EXPECT_TRUE((*name)->text().endsWith(QChar(0x2026)));
    EXPECT_LE((*name)->geometry().right(), row.width());
}

// The coordinator's status line quotes a client's refusal, with the path the controller
// sent: a path without spaces wider than the popover, and marks that would turn text
// round, are cut to a few lines of the popover's width, the whole text in the tooltip.
TEST(ControllerPopover, AClientsLongRefusalInTheStatusIsCutToThePopover) {
    LoopbackController controller(QStringLiteral("s3cret"));
    ASSERT_TRUE(controller.peers.becomeController());
    ClientSide side(QStringLiteral("s3cret"));
    ASSERT_TRUE(side.peers.becomeClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.peers.listenerPort() != 0; }, 5000));
    controller.peers.connect(QStringLiteral("127.0.0.1"), side.peers.listenerPort());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !controller.peers.connectedClients().empty() && controller.peers.connectedClients().front()->authenticated; },
        5000));
    TolmCoordinator* coordinator = controller.manager.coordinator();
    const QString path = QStringLiteral("/srv/") + QString(600, QLatin1Char('p')) + QChar(0x202E) + QStringLiteral("txt.exe");
    coordinator->configure(coordinator->defaultConfiguration(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->statusMessage().contains(QStringLiteral("pppp")); }, 5000))
        << coordinator->statusMessage().toStdString();

    ControllerPopover popover(&controller.peers, coordinator);
    popover.show();
    popover.togglePopover();
    ASSERT_TRUE(popover.isShowingPopover());
    QWidget* frame = popover.popover();
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();

    auto* status = frame->findChild<ElidedLabel*>(QStringLiteral("statusMessage"));
    ASSERT_NE(status, nullptr);
    const QStringList lines = status->text().split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), 3);
    EXPECT_TRUE(status->isCut());
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    for (const QString& line : lines) EXPECT_LE(status->fontMetrics().horizontalAdvance(line), status->width());
    EXPECT_LE(status->mapTo(frame, QPoint(status->width(), 0)).x(), frame->width());
    EXPECT_GE(status->height(), static_cast<int>(lines.size()) * status->fontMetrics().lineSpacing());
    EXPECT_FALSE(status->fullText().contains(QChar(0x202E)));
    EXPECT_EQ(status->toolTip(), status->fullText());
}

// A popover narrower than its text would like gives wrapped text the lines it takes at
// the popover's own width.
TEST(ControllerPopover, TheFrameFitsWrappedTextAtItsOwnWidth) {
    QWidget anchor;
    PopoverFrame frame(&anchor);
    frame.setMaximumWidth(200);
    auto* column = new QVBoxLayout(&frame);
    column->addWidget(new InkLabel(QStringLiteral("Clients:"), MainViewLook::caption(), MainViewLook::Ink::secondary));
    auto* reason = new ElidedLabel(QStringLiteral("Cannot write to: /srv/projects/") + QString(80, QLatin1Char('p')),
                                   MainViewLook::caption2(), MainViewLook::Ink::red, 2);
    column->addWidget(reason);
    frame.fitToContent();
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.width(), 200);
    EXPECT_EQ(reason->text().count(QLatin1Char('\n')), 1);
    EXPECT_GE(reason->height(), 2 * reason->fontMetrics().lineSpacing());
    frame.hide();
}

// A client whose program ends while the controller's console is open: its row follows
// the connection (shown as gone, or dropped), the console stays open and usable, and
// removing what is left of it works.
TEST(ControllerPopover, APeerThatVanishesWhileItsRowIsOpen) {
    LoopbackController controller(QStringLiteral("s3cret"));
    ASSERT_TRUE(controller.peers.becomeController());
    auto side = std::make_unique<ClientSide>(QStringLiteral("s3cret"));
    ASSERT_NE(controller.admit(*side), nullptr);

    ControllerPopover popover(&controller.peers, controller.manager.coordinator());
    popover.show();
    popover.togglePopover();
    QWidget* frame = popover.popover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->findChildren<ConnectedClientRow*>().size() == 1; }, 5000));

    side.reset();  // the client's program ends
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& clients = controller.peers.connectedClients();
            return clients.empty() || clients.front()->state == ClientState::disconnected ||
                   clients.front()->state == ClientState::error;
        },
        5000));
    QTest::qWait(100);
    EXPECT_TRUE(popover.isShowingPopover());
    const auto rows = frame->findChildren<ConnectedClientRow*>();
    if (controller.peers.connectedClients().empty()) {
        EXPECT_TRUE(rows.isEmpty());
        EXPECT_TRUE(labelTexts(frame).contains(QStringLiteral("No clients connected")));
    } else {
        ASSERT_EQ(rows.size(), 1);
        const auto badges = rows.front()->findChildren<ClientStatusBadge*>();
        ASSERT_EQ(badges.size(), 1);
        EXPECT_NE(badges.front()->word(), QStringLiteral("Ready"));
        rows.front()->findChild<QToolButton*>(QStringLiteral("removeClient"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.peers.connectedClients().empty(); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(frame->findChildren<ConnectedClientRow*>().isEmpty());
    }
    // The entry row still connects elsewhere: it is not stuck on the gone peer.
    frame->findChild<ToolbarItemButton*>(QStringLiteral("addByIP"))->click();
    EXPECT_TRUE(popover.manualEntry()->isVisibleTo(frame));
}
