// The main test view on a scripted machine: its handlers, its appear and close steps,
// the readiness alert, the results card and the client role's parts.

#include "MainViewFixtures.h"

#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "storage/VolumeMonitor.h"
#include "testrun/MultiClientBridge.h"
#include "support/TestEnvironment.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/GraphPlotView.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/ProgressSectionView.h"
#include "views/main/ClientBanners.h"
#include "views/main/LocationPopover.h"
#include "views/main/MainToolbar.h"
#include "views/main/PopoverFrame.h"
#include "views/main/ResultSummaries.h"
#include "views/main/ResultsCard.h"
#include "views/main/TolmView.h"
#include "views/main/ToolbarItemButton.h"
#include "report/ReportDetailSheet.h"
#include "testrun/SavedTestResult.h"

#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

struct ViewFixture : ::testing::Test, MainViewObjects {
    ViewFixture() {
        TestEnvironment::resetSettings();
        view = placeView(window);
    }
    PerformanceTestViewModel& model() { return *machine.model; }

    QMainWindow window;
    TolmView* view = nullptr;
};

PerformanceTestResult resultOf(int cycles) {
    PerformanceTestResult r;
    r.timestamp = wallNow();
    r.success = true;
    for (int i = 1; i <= cycles; ++i) {
        CycleResult c;
        c.cycleNumber = i;
        c.writePhase = PhaseResult{100.0 * i, 1 << 20, 1, 1, 1, 2};
        r.cycleResults.push_back(c);
    }
    return r;
}

}  // namespace

TEST_F(ViewFixture, OneConfigurationSendPerRealChange) {
    machine.multiClient.currentRole = MultiClientPort::Role::controller;
    machine.multiClient.clients = 2;
    TestConfiguration config = model().testConfig();
    config.queueDepth = config.queueDepth == 16 ? 8 : 16;
    ASSERT_TRUE(model().setTestConfig(config));
    EXPECT_EQ(machine.multiClient.configured.size(), 1u);
    EXPECT_EQ(machine.multiClient.configured.back().queueDepth, config.queueDepth);

    ASSERT_TRUE(model().setTestConfig(config));  // the same configuration again
    config.showingCustomBytesPopover = !config.showingCustomBytesPopover;  // not part of the configuration
    ASSERT_TRUE(model().setTestConfig(config));
    model().testProgress().setProgressMessage(QStringLiteral("other changes of the model"));
    EXPECT_EQ(machine.multiClient.configured.size(), 1u);

    config.totalCycles += 1;
    ASSERT_TRUE(model().setTestConfig(config));
    EXPECT_EQ(machine.multiClient.configured.size(), 2u);

    // Edited in the control panel: the same one send.
    config.writePhaseEnabled = !config.writePhaseEnabled;
    emit view->gaugePanel()->configurationEdited(config);
    QCoreApplication::processEvents();
    EXPECT_EQ(machine.multiClient.configured.size(), 3u);
}

TEST_F(ViewFixture, AppearsOncePerShowingAndDisappearsWhenTheWindowCloses) {
    QSignalSpy appeared(view, &TolmView::appeared);
    QSignalSpy disappeared(view, &TolmView::disappeared);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return appeared.count() == 1; }, 2000));
    window.showMinimized();
    window.showNormal();
    view->hide();
    view->show();
    QTest::qWait(50);
    EXPECT_EQ(appeared.count(), 1);
    EXPECT_EQ(disappeared.count(), 0);
    window.close();
    EXPECT_EQ(disappeared.count(), 1);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return appeared.count() == 2; }, 2000));
    EXPECT_EQ(disappeared.count(), 1);
}

TEST_F(ViewFixture, TheReadinessAlertShowsForEachRefusedStart) {
    window.show();
    machine.multiClient.currentRole = MultiClientPort::Role::controller;
    machine.multiClient.clients = 1;
    machine.multiClient.rows = {{QStringLiteral("edit-bay-2"), false, false, std::nullopt}};
    view->startStopAction();
    ASSERT_TRUE(model().runs().readinessAlertMessage());
    QMessageBox* alert = view->readinessAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Clients Not Ready"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Waiting for client(s): edit-bay-2. All clients must be ready before starting."));
    alert->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model().runs().readinessAlertMessage());

    machine.multiClient.rows = {{QStringLiteral("edit-bay-2"), true, false, QStringLiteral("Cannot write to: /srv/x")}};
    view->startStopAction();
    ASSERT_NE(view->readinessAlert(), nullptr);
    EXPECT_EQ(view->readinessAlert()->informativeText(), QStringLiteral("edit-bay-2: Cannot write to: /srv/x"));
    view->readinessAlert()->reject();  // any dismissal clears it
    QCoreApplication::processEvents();
    EXPECT_FALSE(model().runs().readinessAlertMessage());
    EXPECT_EQ(machine.engine->runs, 0);
}

TEST_F(ViewFixture, TheResultsCardFollowsTheRun) {
    ResultsCard* card = view->resultsCard();
    EXPECT_EQ(card->height(), 120);
    EXPECT_EQ(card->branch(), TolmViewRules::ResultsBranch::idlePrompt);
    model().executionState().setIsRunningTest(true);
    EXPECT_NE(qobject_cast<ProgressSectionView*>(card->content()), nullptr);
    model().executionState().setIsRunningTest(false);
    model().executionState().setIsPostTestView(true);
    EXPECT_EQ(card->branch(), TolmViewRules::ResultsBranch::idlePrompt);  // the post-test view without a result
    model().testResults().setLatestResult(resultOf(1));
    EXPECT_NE(qobject_cast<ResultItemView*>(card->content()), nullptr);
    model().testResults().setLatestResult(resultOf(4));
    auto* compact = qobject_cast<CompactResultSummary*>(card->content());
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->badgeText(), QStringLiteral("4 cycles"));
    manager.aggregatedResults[QUuid::createUuid()] = FinalResultPayload{};
    emit manager.changed();
    EXPECT_NE(qobject_cast<SwarmResultsSummary*>(card->content()), nullptr);
    EXPECT_EQ(card->height(), 120);
}

TEST_F(ViewFixture, TheClientRoleShowsItsBannersAndClientMode) {
    MultiClientBridge bridge(&peers, &manager, &client);
    model().multiClient = &bridge;
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isClientMode());
    EXPECT_FALSE(view->gaugePanel()->isClientMode());
    EXPECT_FALSE(view->clientBanners()->isVisibleTo(view));
    ASSERT_TRUE(peers.becomeClient());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->isClientMode());
    EXPECT_TRUE(view->gaugePanel()->isClientMode());
    EXPECT_FALSE(view->clientBanners()->isVisibleTo(view));  // nothing to say yet

    LoopbackController controller(QStringLiteral("s3cret"));
    ASSERT_TRUE(controller.peers.becomeController());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers.listenerPort() != 0; }, 5000));
    controller.peers.connect(QStringLiteral("127.0.0.1"), peers.listenerPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.clientState() == ClientState::authenticated; }, 5000));
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("ungranted"));
    controller.manager.coordinator()->configure(controller.manager.coordinator()->defaultConfiguration(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.pendingPathAccess().has_value(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->clientBanners()->isVisibleTo(view));
    EXPECT_EQ(view->clientBanners()->shownPath(), folder);

    // Disconnect: back to standalone, without banners.
    view->toolbar()->disconnectButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(peers.role(), PeerRole::idle);
    EXPECT_FALSE(view->clientBanners()->isVisibleTo(view));
    EXPECT_FALSE(view->gaugePanel()->isClientMode());
    model().multiClient = &machine.multiClient;
}

TEST_F(ViewFixture, VolumeEventsRefreshTheShares) {
    machine.probe->mounts = {localDrive(QStringLiteral("/"), QStringLiteral("Root"), QStringLiteral("NVMe"))};
    machine.clock->advance(3);
    VolumeMonitor::shared().notifyChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().location().localDrives().size() == 1; }, 5000));
}

TEST_F(ViewFixture, TheLocationButtonOpensAndClosesTheChooser) {
    window.show();
    QCoreApplication::processEvents();
    view->toolbar()->locationButton()->click();
    ASSERT_NE(view->locationPopover(), nullptr);
    EXPECT_NE(view->locationPopover()->findChild<LocationPopover*>(), nullptr);
    view->locationPopover()->findChild<LocationPopover*>()->chooseFolderButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->locationPopover(), nullptr);  // closed before its panel opens
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.windows.front(), &window);
}

// With more drives than fit, the chooser is as tall as its list may grow and scrolls
// the rest; it must not settle at the height of an empty list while its rows come.
TEST_F(ViewFixture, AChooserWithManyDrivesScrollsAtItsFullHeight) {
    machine.probe->mounts = {localDrive(QStringLiteral("/"), QStringLiteral("Root"), QStringLiteral("NVMe"))};
    for (int i = 1; i <= 8; ++i)
        machine.probe->mounts.push_back(localDrive(QStringLiteral("/mnt/disk%1").arg(i), QStringLiteral("disk%1").arg(i),
                                                   QStringLiteral("USB")));
    machine.refresh();
    ASSERT_EQ(model().location().localDrives().size(), 9u);
    window.show();
    QCoreApplication::processEvents();
    view->toolbar()->locationButton()->click();
    ASSERT_NE(view->locationPopover(), nullptr);
    QWidget* frame = view->locationPopover();
    QTest::qWait(200);  // the rows come, the capacities load, the frame settles
    auto* list = frame->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->height(), 300) << "frame " << frame->height();
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
}

TEST_F(ViewFixture, AnOpenedResultFileShowsItsReportWhenItIsReady) {
    // The file is decoded and its report made on workers; the sheet opens once both are
    // done, and closing it lets the model's loaded result go.
    SavedTestResult saved;
    saved.result = resultOf(2);
    const auto bytes = encodeResultFile(saved);
    ASSERT_TRUE(bytes.has_value());
    QFile file(TestEnvironment::makeTempFolder("opened") + "/run.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*bytes);
    file.close();
    FakeDialogs dialogs;
    dialogs.openPath = file.fileName();
    model().fileDialogs = &dialogs;

    model().files().loadTestResult();
    ReportDetailSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = view->findChild<ReportDetailSheet*>()) != nullptr; }, 10000));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_NE(model().files().loadedSavedResult(), nullptr);
    sheet->reject();
    EXPECT_EQ(model().files().loadedSavedResult(), nullptr);
    model().fileDialogs = nullptr;
}

namespace {

// The view on a machine with a real traffic monitor, shown: the graph comes with the
// monitor as the view appears.
struct MainViewTraffic : ::testing::Test {
    MainViewTraffic() {
        TestEnvironment::resetSettings();
        auto deps =
            scriptedDependencies(machine.probe, machine.clock, machine.engine, [](const QString&) { return false; });
        deps.makeMonitor = [](std::shared_ptr<ShareManager> provider, Corvidlink::NetworkMonitorConfiguration config) {
            return std::make_shared<Corvidlink::NetworkInterfaceMonitor>(std::move(provider), std::move(config));
        };
        machine.model = std::make_unique<PerformanceTestViewModel>(std::move(deps));
        machine.model->multiClient = &machine.multiClient;
        view = objects.placeView(window);
        // As the application does when the main view is shown.
        QObject::connect(view, &TolmView::appeared, [this] { machine.model->monitoring().onAppear(); });
    }

    MainViewObjects objects;
    ScriptedMachine& machine = objects.machine;
    QMainWindow window;
    TolmView* view = nullptr;
};

}  // namespace

TEST_F(MainViewTraffic, TheOverlayIsOnWhenTheGraphFirstShows) {
    // The interface list must be there by the time the graph first shows, or the footer's
    // first picture (no controls) reads as a location without a network and switches
    // the traffic overlay off for good.
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->graphs() != nullptr; }, 2000));
    QCoreApplication::processEvents();
    ASSERT_FALSE(machine.model->networkState().availableInterfaces().empty());
    EXPECT_TRUE(view->graphs()->showNetworkOverlay());
}

// The graph moves into and out of its expanded place; a key that expanded or collapsed
// it keeps the focus on the button it pressed, so the next press undoes it.
TEST_F(MainViewTraffic, ExpandingByKeyKeepsTheFocusOnTheButton) {
    window.resize(640, 800);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->graphs() != nullptr; }, 2000));
    SymbolButton* expand = view->graphs()->plot()->expandButton();
    for (const bool expanded : {true, false}) {
        // Tab into the graph shows the plot's controls; on to the button.
        window.setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 30 && QApplication::focusWidget() != expand; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
            QTest::qWait(30);  // the controls fade in as the focus arrives
        }
        ASSERT_TRUE(expand->hasFocus());
        QTest::keyClick(expand, Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_EQ(machine.model->graphState().isGraphExpanded(), expanded);
        EXPECT_EQ(QApplication::focusWidget(), expand) << expanded;
    }
}

namespace {

// The whole window as it looks now.
QImage windowPicture(QMainWindow& window) {
    QCoreApplication::processEvents();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Where two pictures of one size differ by more than a tolerance in any channel.
QRect differingArea(const QImage& a, const QImage& b, int* count) {
    QRect area;
    *count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24) {
                area |= QRect(x, y, 1, 1);
                ++*count;
            }
        }
    return area;
}

}  // namespace

// The appearance switched while the window is open (Settings, or the desktop going dark
// at dusk) must leave it as it would have been made in the new look: nothing keeps the
// old colours (text, icons, buttons), idle, running or showing a finished run.
TEST(MainViewAppearance, SwitchingTheLookLeavesNothingInTheOldOne) {
    TestEnvironment::resetSettings();
    const auto restore = qScopeGuard([] { GraphsAppearance::applyFixedLook(Appearance::light); });
    struct State {
        const char* name;
        std::function<void(PerformanceTestViewModel&)> prepare;
    };
    const State states[] = {
        {"idle", [](PerformanceTestViewModel&) {}},
        {"running", [](PerformanceTestViewModel& m) { m.executionState().setIsRunningTest(true); }},
        {"a finished run", [](PerformanceTestViewModel& m) {
             m.executionState().setIsPostTestView(true);
             PerformanceTestResult failed = resultOf(4);
             failed.timestamp = fromSecondsSince1970(1797373483.0);  // both windows show the same date
             failed.success = false;
             failed.errorMessage = "The test location is no longer available: /mnt/share";
             m.testResults().setLatestResult(failed);
         }},
    };
    for (const State& state : states)
        for (const Appearance from : {Appearance::light, Appearance::dark}) {
            const Appearance to = from == Appearance::light ? Appearance::dark : Appearance::light;
            SCOPED_TRACE(std::string(state.name) + (from == Appearance::light ? ", light to dark" : ", dark to light"));
            auto makeWindow = [&](MainViewObjects& objects, QMainWindow& window) {
                // A real traffic monitor, so that the live graph is there too.
                ScriptedMachine& machine = objects.machine;
                auto deps = scriptedDependencies(machine.probe, machine.clock, machine.engine,
                                                 [](const QString&) { return false; });
                deps.makeMonitor = [](std::shared_ptr<ShareManager> provider,
                                      Corvidlink::NetworkMonitorConfiguration config) {
                    return std::make_shared<Corvidlink::NetworkInterfaceMonitor>(std::move(provider), std::move(config));
                };
                machine.model = std::make_unique<PerformanceTestViewModel>(std::move(deps));
                machine.model->multiClient = &machine.multiClient;
                TolmView* view = objects.placeView(window);
                QObject::connect(view, &TolmView::appeared, [&machine] { machine.model->monitoring().onAppear(); });
                state.prepare(*objects.machine.model);
                window.resize(640, 811);
                window.setAttribute(Qt::WA_DontShowOnScreen);
                window.show();
                QCoreApplication::processEvents();
            };
            GraphsAppearance::applyFixedLook(from);
            MainViewObjects switched;
            QMainWindow switchedWindow;
            makeWindow(switched, switchedWindow);
            GraphsAppearance::applyFixedLook(to);

            MainViewObjects fresh;
            QMainWindow freshWindow;
            makeWindow(fresh, freshWindow);
            const QImage a = windowPicture(switchedWindow), b = windowPicture(freshWindow);
            ASSERT_EQ(a.size(), b.size());
            int count = 0;
            const QRect area = differingArea(a, b, &count);
            if (count > 0 || qEnvironmentVariableIsSet("VT_SAVE_PICTURES")) {
                a.save(QDir::tempPath() + QStringLiteral("/appearance-switched.png"));
                b.save(QDir::tempPath() + QStringLiteral("/appearance-fresh.png"));
            }
            EXPECT_EQ(count, 0) << "differing pixels within (" << area.x() << "," << area.y() << " " << area.width()
                                << "x" << area.height() << "); pictures in " << QDir::tempPath().toStdString();
        }
}
