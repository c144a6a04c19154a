// The real window's objects end to end: a test run on a temporary folder with the
// real engine, and a controller that adds two vellumtide-node clients on loopback.

#include "MainViewFixtures.h"

#include "app/Application.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "support/TestEnvironment.h"
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/ThroughputGaugeView.h"
#include "views/main/ClientRows.h"
#include "views/main/ControllerPopover.h"
#include "views/main/LocationPopover.h"
#include "views/main/MainToolbar.h"
#include "views/main/ManualIPEntryView.h"
#include "views/main/ModeSelector.h"
#include "views/main/PopoverFrame.h"
#include "views/main/ResultSummaries.h"
#include "views/main/ResultsCard.h"
#include "views/main/TolmView.h"
#include "views/main/ToolbarItemButton.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Both ends of a connection must hold the same secret: the window gets it through its secret store
// and the node processes through a file.
constexpr auto secret = "correct horse battery";

// The real application and main window, with two substitutes: secrets are kept in memory and file
// choosers are answered by the test. The constructor returns once the window has appeared and
// focus has settled, so a test can click at once.
struct Window {
    Window() {
        // Comes before the application is created, so that it does not start with settings left by
        // an earlier test.
        TestEnvironment::resetSettings();
        auto store = std::make_shared<MemorySecretStore>();
        store->write(PreferencesManager::secretKey, QString::fromLatin1(secret));
        Application::Options options = Application::systemOptions();
        options.secretStore = store;
        options.factoryDefaultSecretFile = QString();
        app = std::make_unique<Application>(options);
        view = new TolmView(*app, nullptr, &panels);
        window.addToolBar(view->toolbar());
        view->toolbar()->show();
        window.setCentralWidget(view);
        window.resize(700, 820);
        window.show();
        // Uses EXPECT because the ASSERT macros return from the function, which does not compile
        // in a constructor. A failure here is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->hasAppeared(); }, 3000));
        // Popovers close when the active window changes: let the window settle first.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::qWait(100);
    }
    ~Window() {
        // The application is still alive during this wait, because members are destroyed only
        // after the destructor's body. A timeout is ignored: the wait only gives a run the chance
        // to end.
        window.close();
        // Let a run that is still ending hand back its result first.
        (void)QTest::qWaitFor([&] { return !app->viewModel().executionState().isRunningTest(); }, 15000);
    }
    PerformanceTestViewModel& model() { return app->viewModel(); }

    // The order matters at destruction, which runs from the bottom up: the window, which owns the
    // view, goes before the application and the panels that the view refers to.
    ScriptedPanels panels;
    std::unique_ptr<Application> app;
    QMainWindow window;
    TolmView* view = nullptr;
};

// Visibility is judged relative to root, so labels in hidden branches are left out even though
// findChildren returns them, while root itself need not be on screen.
QStringList visibleTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts << label->text();
    return texts;
}

}  // namespace

TEST(Scenario, ChooseAFolderRunATestAndReadTheSummary) {
    Window w;
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("target"));

    // The chooser's "Choose Folder…", answered with the temporary folder.
    w.view->toolbar()->locationButton()->click();
    ASSERT_NE(w.view->locationPopover(), nullptr);
    // The accessor returns the surrounding frame, so the content with the button has to be looked
    // up inside it.
    w.view->locationPopover()->findChild<LocationPopover*>()->chooseFolderButton()->click();
    // The click leaves a recorded request instead of blocking in a dialog; answer() then plays the
    // user's choice.
    ASSERT_EQ(w.panels.requests.size(), 1u);
    w.panels.answer(folder);
    ASSERT_EQ(w.model().selectedLocation(), QDir::cleanPath(folder));
    EXPECT_EQ(w.view->toolbar()->locationButton()->toolTip().section(QLatin1Char('\n'), 0, 0), QDir::cleanPath(folder));

    // A short run: 256 MiB in one cycle, two streams.
    TestConfiguration config = w.model().testConfig();
    // The size comes from customBytesValue only with the custom choice selected. 256 shifted by 20
    // bits is 268435456 bytes, which the summary later shows as 256 MB.
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    config.customBytesValue = 256ull << 20;
    config.queueDepth = 2;
    config.totalCycles = 1;
    ASSERT_TRUE(w.model().setTestConfig(config));

    w.view->gaugePanel()->startStopButton()->click();
    // Checked without waiting, so the click itself must set the running flag and lock the location
    // button before control returns.
    ASSERT_TRUE(w.model().executionState().isRunningTest());
    EXPECT_FALSE(w.view->toolbar()->locationButton()->isEnabled());
    EXPECT_EQ(w.view->resultsCard()->branch(), TolmViewRules::ResultsBranch::progress);

    // The gauges move while the run lasts.
    double seen = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen = std::max({seen, w.view->gaugePanel()->writeGauge()->displayedValue(),
                             w.view->gaugePanel()->readGauge()->displayedValue()});
            return !w.model().executionState().isRunningTest();
        },
        120000));
    EXPECT_GT(seen, 0);

    // Finished: the post-test view with the run's details, and its files are gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model().executionState().isPostTestView(); }, 5000));
    // Asserted because the next line dereferences it. That line binds a reference into the stored
    // result, so it must not be used after another run replaces the result.
    ASSERT_TRUE(w.model().testResults().latestResult());
    const auto& result = *w.model().testResults().latestResult();
    EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    ASSERT_EQ(w.view->resultsCard()->branch(), TolmViewRules::ResultsBranch::resultItem);
    const QStringList shown = visibleTexts(w.view->resultsCard());
    EXPECT_TRUE(shown.contains(QStringLiteral("Details (1 cycle)"))) << shown.join(" | ").toStdString();
    // Matches the start of the line only, since the duration differs from run to run. One cycle
    // must give exactly one such line.
    EXPECT_EQ(shown.filter(QStringLiteral("Write: 256 MB in ")).size(), 1) << shown.join(" | ").toStdString();
    EXPECT_TRUE(w.view->toolbar()->saveAction()->isEnabled());
    EXPECT_TRUE(w.view->toolbar()->exportAction()->isEnabled());
    // Polled, because clean-up may go on after the result is shown. The listing covers directories
    // and leaves out the "." and ".." entries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 10000));
}

TEST(Scenario, AControllerAddsTwoNodeClientsByAddress) {
    // Clients are told apart below by host name, and two processes on one machine would normally
    // share it. A separate UTS namespace gives each its own name, but creating one needs root.
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "two clients on one machine need host names of their own (root and unshare)";
    const QString root = TestEnvironment::makeTempFolder(QStringLiteral("swarm"));
    const QString share = root + QStringLiteral("/share");
    ASSERT_TRUE(QDir().mkpath(share));
    const QString secretFile = root + QStringLiteral("/secret");
    {
        // The inner scope closes the file, which flushes it, before a node process reads it.
        QFile file(secretFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(secret);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // Owned here so that an assertion which leaves the test early still ends the processes:
    // destroying a QProcess kills it.
    std::vector<std::unique_ptr<QProcess>> nodes;
    std::vector<quint16> ports;
    for (const char* name : {"render-node-a", "render-node-b"}) {
        auto node = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each node gets its own home and XDG directories, so the two do not share settings with
        // each other or with the user running the tests.
        const QString home = root + QStringLiteral("/home-") + QString::fromLatin1(name);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        node->setProcessEnvironment(env);
        // With sh -c, the first argument after the script becomes $0, here the host name, and the
        // rest become $@, here the node's command line. The exec replaces the shell, so
        // terminate() at the end reaches the node itself and not a wrapper around it.
        node->start(QStringLiteral("unshare"),
                    {QStringLiteral("--uts"), QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("hostname \"$0\" && exec \"$@\""),
                     QString::fromLatin1(name), QStringLiteral(VELLUMTIDE_NODE), QStringLiteral("--role"), QStringLiteral("client"),
                     QStringLiteral("--secret-file"), secretFile, QStringLiteral("--grant"), share});
        ASSERT_TRUE(node->waitForStarted(5000));
        // Waits for a whole line, so the port cannot be read half written. The line is also the
        // sign that the node is ready to accept connections.
        ASSERT_TRUE(QTest::qWaitFor([&] { return node->canReadLine(); }, 10000)) << node->readAllStandardError().toStdString();
        const QString line = QString::fromUtf8(node->readLine()).trimmed();
        ASSERT_TRUE(line.startsWith(QStringLiteral("listening on port "))) << line.toStdString();
        // Takes the last word as the port: "listening on port 40123" gives 40123.
        ports.push_back(static_cast<quint16>(line.section(QLatin1Char(' '), -1).toUInt()));
        nodes.push_back(std::move(node));
    }

    Window w;
    // The role selector makes this instance the controller.
    ModeSelector* selector = w.view->toolbar()->modeSelector();
    selector->togglePopover();
    selector->row(PeerRole::controller)->click();
    // The controller popover exists only after the role change has taken effect, so it is waited
    // for before use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->toolbar()->controllerPopover() != nullptr; }, 3000));
    ControllerPopover* popover = w.view->toolbar()->controllerPopover();
    popover->togglePopover();
    QTest::qWait(200);
    // The offscreen platform reports an activation change once a popup opens, and Qt
    // closes popups at that: open it once more after that settled.
    if (!popover->isShowingPopover()) popover->togglePopover();
    QTest::qWait(200);
    ASSERT_TRUE(popover->isShowingPopover());
    popover->popover()->findChild<ToolbarItemButton*>(QStringLiteral("addByIP"))->click();
    // Both clients share the loopback address and differ only by port. The entry form is reused
    // for the second one, so the popover has to survive the first connect.
    for (quint16 port : ports) {
        ASSERT_TRUE(popover->isShowingPopover());
        popover->manualEntry()->addressField()->setText(QStringLiteral("127.0.0.1"));
        popover->manualEntry()->portField()->setText(QString::number(port));
        popover->manualEntry()->connectButton()->click();
    }
    // Both are listed under the names they announce, and the location reaches them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList texts = visibleTexts(popover->popover());
            return texts.contains(QStringLiteral("render-node-a")) && texts.contains(QStringLiteral("render-node-b"));
        },
        10000));
    EXPECT_EQ(popover->button()->toolTip(), QStringLiteral("2 clients connected"));
    // Set only after both clients are connected, and to the folder each node was granted on its
    // command line. The call skips the chooser, which the other scenario covers.
    w.model().location().processFolderSelection(share, QString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Counted afresh on each poll, from visible badges only, so a hidden badge cannot make
            // up the number.
            int ready = 0;
            for (const ClientStatusBadge* badge : popover->popover()->findChildren<ClientStatusBadge*>())
                if (badge->isVisibleTo(popover->popover()) && badge->word() == QStringLiteral("Ready")) ++ready;
            return ready == 2;
        },
        15000))
        << visibleTexts(popover->popover()).join(" | ").toStdString();

    // Asks each node to quit and allows it five seconds; one that is still running then is killed
    // when its QProcess is destroyed.
    for (auto& node : nodes) {
        node->terminate();
        node->waitForFinished(5000);
    }
}
