#include "ViewModelFakes.h"

#include "core/AppNotifications.h"
#include "core/AppPaths.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "support/FullFolder.h"
#include "support/MainThreadBeat.h"
#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>

#include <gtest/gtest.h>

namespace {

struct Fixture {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeEngine> second = std::make_shared<FakeEngine>();
    FakeMultiClient multi;
    FakeDialogs dialogs;
    std::unique_ptr<PerformanceTestViewModel> model;

    explicit Fixture(bool withMultiClient = true) {
        PerformanceTestViewModel::Dependencies deps = quietDependencies();
        deps.scheduler = clock;
        deps.engine = engine;
        deps.makeControllerEngine = [this] { return second; };
        deps.hostName = [] { return QStringLiteral("render-07"); };
        model = std::make_unique<PerformanceTestViewModel>(deps);
        if (withMultiClient) model->multiClient = &multi;
        model->fileDialogs = &dialogs;
        model->alerts = &dialogs;
    }
    TestExecutionState& run() { return model->executionState(); }

    // The "projects" folder of an SMB share on a NAS, over a 10 Gbps link.
    void chooseNasProjects() {
        const Corvidlink::NetworkInterfaceInfo tenGig{"eth1", "Ethernet", false, "10 Gbps", "10000baseT", false, 10000, 9000};
        NetworkShare nas;
        nas.hostname = "nas01";
        nas.shareProtocol = NetworkShare::ShareProtocol::SMB;
        nas.shareName = "media";
        nas.mountPath = "/mnt/media";
        model->location().setTestLocation("/mnt/media/projects", true, nas, tenGig);
    }

    // Starts a run as the controller of one ready client, "alpha", up to the start of
    // the controller's own run on its second engine.
    void startCoordinatedRun() {
        multi.currentRole = MultiClientPort::Role::controller;
        multi.clients = 1;
        multi.rows = {{"alpha", false, true, {}}};
        model->runs().startTest();
        multi.startControllerRun();
        QCoreApplication::processEvents();
    }
};

QString logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

PerformanceTestResult finishedResult(double write, double read) {
    PerformanceTestResult result;
    result.timestamp = fromSecondsSince1970(1741010712.0);
    result.success = true;
    result.isAutoStop = true;
    result.metrics = {{"writeSpeed", write}, {"readSpeed", read}, {"totalWriteBytes", 536870912}, {"totalReadBytes", 536870912}};
    return result;
}

}  // namespace

TEST(ViewModel, NewModel) {
    Fixture f;
    PerformanceTestViewModel& m = *f.model;
    EXPECT_EQ(m.selectedLocation(), testDataDirectory());
    EXPECT_EQ(m.share().hostname, "local");
    EXPECT_EQ(m.share().shareProtocol, NetworkShare::ShareProtocol::unknown);
    EXPECT_EQ(m.testConfig(), TestConfiguration{});
    EXPECT_EQ(m.location().selectedShareName(), "Custom Location");
    EXPECT_EQ(m.windowSize(), std::make_pair(600.0, 750.0));
    EXPECT_FALSE(m.executionState().isRunningTest());

    // A sub-state change is a change of the model.
    QSignalSpy spy(&m, &PerformanceTestViewModel::changed);
    m.testProgress().setWriteValue(12.5);
    EXPECT_EQ(spy.count(), 1);
}

TEST(ViewModel, LocalRunFromStartToClose) {
    Fixture f;
    auto& m = *f.model;
    m.runs().startTest();
    EXPECT_TRUE(f.run().isRunningTest());
    EXPECT_EQ(f.engine->runs, 1);
    EXPECT_EQ(f.engine->samplingRate, 0.1);
    EXPECT_EQ(m.testProgress().totalTargetBytes(), 2u * 536870912u);

    f.clock->advance(0.5);
    f.engine->tick("write", 400, 0.5);
    EXPECT_EQ(m.testProgress().totalWriteBytesProcessed(), 268435456u);
    EXPECT_EQ(m.testProgress().writeValue(), 400);
    EXPECT_EQ(m.graphState().chartData().size(), 1u);
    f.engine->tick("write", 500, 0.75);
    EXPECT_EQ(m.graphState().chartData().size(), 2u);
    f.clock->advance(2.0);
    EXPECT_EQ(f.run().testRunTime(), 2.0);

    f.engine->finish(finishedResult(640, 812.5));
    EXPECT_TRUE(f.run().isRunningTest());  // the close comes 1.0 s later
    EXPECT_EQ(m.testProgress().overallAverageWrite(), 640);
    EXPECT_EQ(m.testProgress().readValue(), 812.5);
    EXPECT_EQ(m.testProgress().totalReadBytesProcessed(), 536870912u);
    ASSERT_TRUE(m.testResults().latestResult().has_value());
    f.clock->advance(0.99);
    EXPECT_TRUE(f.run().isRunningTest());
    f.clock->advance(0.02);
    EXPECT_FALSE(f.run().isRunningTest());
    EXPECT_TRUE(f.run().isPostTestView());
    EXPECT_EQ(m.graphState().graphHistoryDuration(), 5.0);  // ceil(2.5 + 2)
    EXPECT_EQ(f.clock->timerCount(), 0u);  // run time, watchdog and graph timers stopped

    // A Stop after the result: nothing to stop.
    m.runs().completeTest();
    EXPECT_TRUE(f.engine->stops.empty());
}

TEST(ViewModel, StopBetweenResultAndCloseDoesNothing) {
    Fixture f;
    f.model->runs().startTest();
    f.engine->finish(finishedResult(1, 1));
    f.model->runs().completeTest();
    EXPECT_EQ(f.engine->stops.size(), 0u);
    EXPECT_FALSE(f.run().isStoppingTest());
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
}

// A Stop while the engine already ends the run on its own (its last phase done, its
// result waiting for the run's last file work) has nothing to stop. The run is then
// over: it ends once, with the engine's result, and the next Start is a run of its own.
// A controller's run is its second engine's: it ends the same way, and its clients are
// told to stop all the same.
TEST(ViewModel, AStopWhileTheEngineFinishesTakesItsResult) {
    const struct {
        const char* name;
        bool coordinated;
    } cases[] = {{"a local run", false}, {"a coordinated run", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& m = *f.model;
        FakeEngine& engine = c.coordinated ? *f.second : *f.engine;
        const auto start = [&] {
            if (c.coordinated) f.startCoordinatedRun();
            else m.runs().startTest();
        };
        start();
        engine.tick("write", 400, 0.5);
        f.clock->advance(3.0);
        engine.ending = true;
        m.runs().completeTest();
        ASSERT_EQ(engine.stops.size(), 1u);
        EXPECT_EQ(f.multi.coordinatedStops, c.coordinated ? 1 : 0);

        // The result may take seconds (files closing on a slow share); the run waits for it.
        f.clock->advance(2.0);
        EXPECT_TRUE(f.run().isRunningTest());
        EXPECT_FALSE(f.run().isPostTestView());
        m.runs().startTest();
        EXPECT_EQ(engine.runs, 1);
        EXPECT_FALSE(m.testResults().latestResult().has_value());

        engine.finish(finishedResult(640, 812.5));
        ASSERT_TRUE(m.testResults().latestResult().has_value());
        EXPECT_TRUE(m.testResults().latestResult()->isAutoStop);
        EXPECT_EQ(m.testProgress().overallAverageWrite(), 640);
        EXPECT_FALSE(f.run().isStoppingTest());
        EXPECT_FALSE(f.run().isWaitingForClients());  // the clients were told to stop
        f.clock->advance(1.1);
        EXPECT_FALSE(f.run().isRunningTest());
        EXPECT_TRUE(f.run().isPostTestView());
        EXPECT_EQ(m.graphState().graphHistoryDuration(), 7.0);  // ceil(5 + 2): the run until its result
        EXPECT_EQ(f.clock->pendingSteps(), 0u);                 // closed once

        start();
        EXPECT_EQ(engine.runs, 2);
        EXPECT_TRUE(engine.running);
        EXPECT_TRUE(f.run().isRunningTest());
        EXPECT_FALSE(m.testResults().latestResult().has_value());
        m.runs().completeTest();
        ASSERT_TRUE(m.testResults().latestResult().has_value());
        EXPECT_EQ(m.testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    }
}

TEST(ViewModel, StallStopsBetweenSixtyAndSeventySeconds) {
    Fixture f;
    f.model->runs().startTest();
    f.engine->tick("write", 300, 0.1);  // last positive sample at t=0
    double stoppedAt = -1;
    for (int step = 1; step <= 80 && stoppedAt < 0; ++step) {
        f.clock->advance(1.0);
        if (step % 3 == 0) f.engine->tick("write", 0, 0.1);  // zero samples refresh nothing
        if (!f.engine->stops.empty()) stoppedAt = step;
    }
    ASSERT_GE(stoppedAt, 60);
    EXPECT_LE(stoppedAt, 70);
    EXPECT_EQ(f.engine->stops[0].first, TestEngine::StopReason::stalled);
    ASSERT_TRUE(f.model->testResults().latestResult().has_value());
    EXPECT_EQ(f.model->testResults().latestResult()->details.at("cycleCompletion"), "Stalled \u2014 no throughput for 60s");
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
}

TEST(ViewModel, ManualStopUsesTheEngineStopPath) {
    Fixture f;
    f.model->location().setTestLocation("/srv/media", false, std::nullopt, std::nullopt);
    f.model->runs().startTest();
    f.model->runs().completeTest();
    ASSERT_EQ(f.engine->stops.size(), 1u);
    EXPECT_EQ(f.engine->stops[0].first, TestEngine::StopReason::manual);
    EXPECT_EQ(f.engine->stops[0].second, "/srv/media");
    EXPECT_EQ(f.model->testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    EXPECT_EQ(f.model->testProgress().totalWriteBytesProcessed(), 1000u);  // what the run moved
    EXPECT_FALSE(f.run().isStoppingTest());
}

TEST(ViewModel, ProgressCounters) {
    Fixture f;
    TestConfiguration config;
    config.selectedBytesPerCycle = BytesPerCycleOptions::size2GB;
    config.totalCycles = 3;
    ASSERT_TRUE(f.model->setTestConfig(config));
    f.model->runs().startTest();
    f.engine->tick("read", 100, 0.1, 1);
    f.model->runs().handleEngineProgress("w", 0.25, f.engine->streamResults(), {}, "write", 3);
    EXPECT_EQ(f.model->testProgress().totalWriteBytesProcessed(), 2ull * 2147483648ull + 2147483648ull / 4);
    EXPECT_EQ(f.model->testProgress().writeValue(), 0);  // last sample was a read
    f.model->runs().handleEngineProgress("w", NAN, f.engine->streamResults(), {}, "write", 2);
    EXPECT_EQ(f.model->testProgress().totalWriteBytesProcessed(), 2147483648ull);
    f.model->runs().handleEngineProgress("x", 0.5, f.engine->streamResults(), {}, "verify", 2);
    EXPECT_EQ(f.model->testProgress().progressMessage(), "x");
    // Read-only, 1 GB, 3 cycles.
    config.selectedBytesPerCycle = BytesPerCycleOptions::size1GB;
    config.writePhaseEnabled = false;
    f.model->runs().completeTest();
    f.clock->advance(1.1);
    ASSERT_TRUE(f.model->setTestConfig(config));
    f.model->runs().updateTotalTargetBytes();
    EXPECT_EQ(f.model->testProgress().totalTargetBytes(), 4294967296u);
}

TEST(ViewModel, LocationAndSettings) {
    Fixture f;
    auto& m = *f.model;
    f.chooseNasProjects();
    EXPECT_EQ(m.testConfig().selectedBytesPerCycle, BytesPerCycleOptions::size2GB);
    EXPECT_EQ(m.testConfig().queueDepth, 8);
    EXPECT_EQ(m.networkState().networkProtocol(), QString("SMB"));
    EXPECT_EQ(m.networkState().networkSpeed(), QString("10 Gbps"));
    EXPECT_EQ(f.multi.broadcasts.back(), "/mnt/media/projects");
    EXPECT_EQ(f.multi.locationChanges.back(), "/mnt/media/projects");
    EXPECT_EQ(m.location().locationDisplayName(), "SMB - media");

    m.runs().startTest();
    const int broadcasts = f.multi.broadcasts.size();
    m.location().setTestLocation("/elsewhere", false, std::nullopt, std::nullopt);
    EXPECT_EQ(m.selectedLocation(), "/mnt/media/projects");
    EXPECT_EQ(f.multi.broadcasts.size(), broadcasts);
    EXPECT_FALSE(m.setTestConfig(TestConfiguration{}));

    Fixture local;
    local.model->location().setTestLocation("/data", false, std::nullopt, std::nullopt);
    EXPECT_EQ(local.model->testConfig().selectedBytesPerCycle, BytesPerCycleOptions::size4GB);
    EXPECT_EQ(local.model->location().locationDisplayName(), "data");
    EXPECT_EQ(local.model->location().locationInterfaceDescription(), "/data");
}

TEST(ViewModel, FolderSelectionNamesAndRemembers) {
    Fixture f;
    const QString folder = TestEnvironment::makeTempFolder("pick");
    f.model->location().processFolderSelection(folder, QString());
    EXPECT_EQ(f.model->selectedLocation(), folder);
    EXPECT_EQ(f.model->location().selectedShareName(), QFileInfo(folder).fileName());
    EXPECT_EQ(AppSettings::value("lastTestLocationPath").toString(), folder);
    EXPECT_TRUE(AppSettings::contains("bookmark.controllerTestLocation"));
    f.model->location().processFolderSelection(folder, "Other");
    EXPECT_EQ(f.model->location().selectedShareName(), QFileInfo(folder).fileName());  // a chosen name stays

    // A location that disappeared falls back to the default folder.
    QDir(folder).removeRecursively();
    f.model->location().validateSelectedLocation({});  // looked at on a worker
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->selectedLocation() == testDataDirectory(); }, 5000));
    EXPECT_EQ(f.model->location().selectedShareName(), "Default Test Location");
}

// A folder chosen on a drive stays chosen only while that drive holds it: once the
// drive is unmounted its path may lead to the disk below (the mount point stays, and
// the folder may be made there again), and a run there would measure the wrong disk.
TEST(ViewModel, AFolderWhoseDriveWasUnmountedFallsBackToTheDefaultFolder) {
    struct Case {
        const char* name;
        bool unmount;
    };
    const Case cases[] = {
        {"the drive stays mounted", false},
        {"the drive is unmounted and the path made again on the disk below", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullFolder drive;
        if (!drive.usable()) GTEST_SKIP() << "cannot mount a tmpfs here";
        const QString folder = drive.path() + "/projects";
        ASSERT_TRUE(QDir().mkpath(folder));
        Fixture f;
        f.model->location().processFolderSelection(folder, QString());
        ASSERT_EQ(f.model->selectedLocation(), folder);
        if (c.unmount) {
            drive.unmount();
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        f.model->location().validateSelectedLocation({});  // looked at on a worker
        if (c.unmount) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->selectedLocation() == testDataDirectory(); }, 5000));
            EXPECT_EQ(f.model->location().selectedShareName(), "Default Test Location");
        } else {
            EXPECT_FALSE(QTest::qWaitFor([&] { return f.model->selectedLocation() != folder; }, 1000));
        }
    }
}

// The same at launch: the drive that held the last location was unmounted before the
// program started, its mount point left as an empty folder of the disk below.
TEST(ViewModel, ALastLocationWhoseDriveIsGoneAtLaunchIsNotRestored) {
    for (const bool throughLink : {false, true}) {
        for (const bool unmount : {false, true}) {
            SCOPED_TRACE(std::string(throughLink ? "chosen through a link, " : "") + (unmount ? "unmounted" : "mounted"));
            FullFolder drive;
            if (!drive.usable()) GTEST_SKIP() << "cannot mount a tmpfs here";
            QString folder = QDir(drive.path()).canonicalPath();
            if (throughLink) {
                // The last location is kept as chosen, the bookmark as the folder it leads to.
                const QString link = TestEnvironment::makeTempFolder("links") + "/drive";
                ASSERT_TRUE(QFile::link(folder, link));
                folder = link;
            }
            {
                Fixture earlier;
                earlier.model->location().processFolderSelection(folder, QString());
            }
            if (unmount) drive.unmount();
            Fixture f;
            PreferencesManager preferences(std::make_shared<MemorySecretStore>());
            f.model->preferencesManager = &preferences;
            f.model->monitoring().onAppear();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->location().isLoadingShares(); }, 10000));
            if (unmount)
                EXPECT_FALSE(QTest::qWaitFor([&] { return f.model->selectedLocation() != testDataDirectory(); }, 1000));
            else
                EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->selectedLocation() == folder; }, 5000));
            f.model->monitoring().onDisappear();
        }
    }
    AppSettings::remove("lastTestLocationPath");
    AppSettings::remove("bookmark.controllerTestLocation");
}

TEST(ViewModel, CoordinatedRun) {
    Fixture f;
    auto& m = *f.model;
    f.multi.currentRole = MultiClientPort::Role::controller;
    f.multi.clients = 2;
    f.multi.rows = {{"alpha", true, false, QStringLiteral("Cannot write to: /srv")}, {"beta", false, false, {}}};
    m.runs().startTest();
    EXPECT_EQ(m.runs().readinessAlertMessage(), QString("alpha: Cannot write to: /srv"));
    EXPECT_TRUE(f.multi.requested.empty());

    f.multi.rows = {{"alpha", false, true, {}}, {"beta", false, true, {}}};
    m.runs().clearReadinessAlertMessage();
    m.runs().startTest();
    ASSERT_EQ(f.multi.requested.size(), 1u);
    EXPECT_EQ(f.multi.requested[0].testLocationPath, m.selectedLocation());
    EXPECT_TRUE(f.multi.multiClientMode);
    EXPECT_FALSE(f.run().isRunningTest());  // until the coordinator starts the controller's run
    EXPECT_EQ(f.engine->runs, 0);

    // Nothing the clients were sent may change while they get ready.
    m.location().setTestLocation("/elsewhere", false, std::nullopt, std::nullopt);
    EXPECT_NE(m.selectedLocation(), "/elsewhere");
    EXPECT_FALSE(m.setTestConfig(TestConfiguration{}));
    m.roles().sendConfigurationToClients();
    EXPECT_TRUE(f.multi.configured.empty());

    f.multi.startControllerRun();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.run().isRunningTest());
    EXPECT_EQ(f.second->runs, 1);
    f.second->tick("write", 700, 0.5);
    EXPECT_EQ(m.testProgress().writeValue(), 700);

    // The controller's own result arrives first: it waits for its clients.
    f.second->finish(finishedResult(700, 800));
    EXPECT_TRUE(f.run().isWaitingForClients());
    EXPECT_TRUE(f.run().isRunningTest());
    f.clock->advance(50);
    EXPECT_TRUE(f.run().isRunningTest());
    EXPECT_TRUE(f.second->stops.empty());

    f.multi.fireCoordinationComplete();
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
    EXPECT_FALSE(f.run().isWaitingForClients());
    EXPECT_TRUE(f.run().isPostTestView());
    // The wait was closed once; a later report schedules nothing.
    f.multi.fireCoordinationComplete();
    EXPECT_EQ(f.clock->timerCount(), 0u);

    // The next Start forgets the last coordinated run first.
    f.multi.complete = true;
    m.runs().startTest();
    EXPECT_EQ(f.multi.resets, 1);
}

// A coordinated start that never comes (a client cannot write to the location) holds
// the settings and the location as the clients were sent them. Leaving the controller
// role gives up that start and frees them; a client that turns ready later starts
// nothing.
// A coordinated start waits for the clients to be ready; it is given up when no start
// can come: the controller left the role, or every client has gone (a client lost before
// it was ready leaves the others waiting, and one added later would set the start off).
TEST(ViewModel, APendingStartIsGivenUpWhenTheControllerOrItsClientsGo) {
    using Role = MultiClientPort::Role;
    const struct {
        const char* name;
        std::function<void(FakeMultiClient&)> go;
    } cases[] = {
        {"Standalone chosen", [](FakeMultiClient& multi) { multi.clients = 0; multi.takeRole(Role::idle); }},
        {"client chosen", [](FakeMultiClient& multi) { multi.clients = 0; multi.takeRole(Role::client); }},
        {"the last client lost", [](FakeMultiClient& multi) { multi.setClients(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& m = *f.model;
        f.multi.currentRole = Role::controller;
        // A run of its own first: its finished view stopped the graph's refresh.
        m.runs().startTest();
        f.engine->finish(finishedResult(640, 812.5));
        f.clock->advance(1.1);
        ASSERT_TRUE(f.run().isPostTestView());
        ASSERT_FALSE(m.graphState().isGraphUpdateTimerRunning());

        f.multi.clients = 2;
        f.multi.rows = {{"alpha", false, true, {}}, {"beta", false, true, {}}};
        m.runs().startTest();
        ASSERT_EQ(f.multi.requested.size(), 1u);
        EXPECT_FALSE(f.run().isRunningTest());
        // While it waits, the graph shows the live traffic up to now.
        EXPECT_TRUE(m.graphState().isGraphUpdateTimerRunning());
        EXPECT_FALSE(f.run().finalReferenceTime().has_value());
        TestConfiguration changed = m.testConfig();
        changed.totalCycles += 2;

        // Still the controller, with a client left: the start is still pending and
        // holds what was sent against what the window finds by itself.
        f.multi.takeRole(Role::controller);
        f.multi.setClients(1);
        m.location().setTestLocation("/data", false, std::nullopt, std::nullopt);
        EXPECT_NE(m.selectedLocation(), "/data");
        EXPECT_EQ(f.multi.resets, 0);

        c.go(f.multi);
        EXPECT_TRUE(m.setTestConfig(changed));
        m.location().setTestLocation("/data", false, std::nullopt, std::nullopt);
        EXPECT_EQ(m.selectedLocation(), "/data");
        EXPECT_FALSE(f.multi.multiClientMode);
        EXPECT_EQ(f.multi.resets, 1);  // the coordinator forgets the start

        f.multi.startControllerRun();
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.run().isRunningTest());
        f.second->tick("write", 700, 0.5);
        EXPECT_EQ(m.testProgress().writeValue(), 0);
    }
}

// A start that waits for its clients shows nothing in the window (no run, Start as
// before), so the user goes on to fix what the clients said: another folder, other
// settings. The change is made, and the waiting start gives way to it.
TEST(ViewModel, APendingStartGivesWayToTheUsersChange) {
    using Role = MultiClientPort::Role;
    const QString folder = TestEnvironment::makeTempFolder("granted-on-clients");
    const struct {
        const char* name;
        std::function<void(PerformanceTestViewModel&)> change;
        std::function<bool(PerformanceTestViewModel&)> made;
    } cases[] = {
        {"a folder chosen", [&](PerformanceTestViewModel& m) { m.location().processFolderSelection(folder, {}); },
         [&](PerformanceTestViewModel& m) { return m.selectedLocation() == folder; }},
        {"a setting changed",
         [](PerformanceTestViewModel& m) {
             TestConfiguration changed = m.testConfig();
             changed.totalCycles = 5;
             EXPECT_TRUE(m.setTestConfig(changed));
         },
         [](PerformanceTestViewModel& m) { return m.testConfig().totalCycles == 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& m = *f.model;
        f.multi.currentRole = Role::controller;
        f.multi.clients = 1;
        f.multi.rows = {{"ingest-01", false, true, {}}};
        m.runs().startTest();
        ASSERT_EQ(f.multi.requested.size(), 1u);
        ASSERT_FALSE(f.run().isRunningTest());

        // Opening the custom size input is no change of what runs.
        TestConfiguration same = m.testConfig();
        same.showingCustomBytesPopover = true;
        EXPECT_FALSE(m.setTestConfig(same));
        EXPECT_EQ(f.multi.resets, 0);

        c.change(m);
        EXPECT_TRUE(c.made(m));
        EXPECT_EQ(f.multi.resets, 1);  // the coordinator forgets the start
        EXPECT_FALSE(f.multi.multiClientMode);
        // The client that turns ready for the old start sets nothing off.
        f.multi.startControllerRun();
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.run().isRunningTest());
    }
}

// The multi-client layer configures the clients a controller gets with its own copy of
// the location: a location taken as a client, or the fallback to the default folder,
// reaches it too, so a later controller does not have its clients check another path.
TEST(ViewModel, TheMultiClientLayerFollowsEveryChangeOfLocation) {
    Fixture f;
    auto& m = *f.model;
    f.multi.currentRole = MultiClientPort::Role::client;
    ConfigurePayload payload;
    payload.testLocationPath = QStringLiteral("/srv/projects/render");
    m.applyClientTestLocation(payload);
    ASSERT_FALSE(f.multi.broadcasts.isEmpty());
    EXPECT_EQ(f.multi.broadcasts.back(), QStringLiteral("/srv/projects/render"));

    f.multi.currentRole = MultiClientPort::Role::idle;
    const QString folder = TestEnvironment::makeTempFolder("soon-gone");
    m.location().processFolderSelection(folder, {});
    EXPECT_EQ(f.multi.broadcasts.back(), folder);
    QDir(folder).removeRecursively();
    m.location().validateSelectedLocation({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.selectedLocation() == testDataDirectory(); }, 5000));
    EXPECT_EQ(f.multi.broadcasts.back(), testDataDirectory());
}

// A share that leaves the mount list while a run holds it (a lazy unmount leaves the
// run's open folder working) is still the run's location: its result, file and report
// name the share, and the clients hear of no other place. Once the run has closed the
// location gives way to the default test folder.
TEST(ViewModel, AShareThatGoesDuringARunStaysTheRunsLocationUntilItCloses) {
    struct Case {
        const char* name;
        bool coordinated;
    };
    const Case cases[] = {{"a local run", false}, {"a coordinated run", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& m = *f.model;
        f.chooseNasProjects();
        if (c.coordinated) f.startCoordinatedRun();
        else m.runs().startTest();
        FakeEngine& engine = c.coordinated ? *f.second : *f.engine;
        engine.tick("write", 400, 0.5);
        const qsizetype broadcasts = f.multi.broadcasts.size();

        m.location().validateSelectedLocation({});  // the share is no longer listed
        EXPECT_EQ(m.selectedLocation(), "/mnt/media/projects");
        EXPECT_TRUE(m.networkState().isNetworkLocation());
        EXPECT_EQ(f.multi.broadcasts.size(), broadcasts);

        engine.finish(finishedResult(640, 812.5));
        if (c.coordinated) f.multi.fireCoordinationComplete();
        f.clock->advance(1.1);
        ASSERT_TRUE(f.run().isPostTestView());
        const auto record = m.files().makeSavedTestResult();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->testLocation, "/mnt/media/projects");
        EXPECT_EQ(record->serverName, QString("nas01"));
        EXPECT_EQ(m.files().makeReportData().shareName, QString("media"));
        EXPECT_EQ(m.selectedLocation(), testDataDirectory());
        EXPECT_FALSE(m.networkState().isNetworkLocation());
    }
}

// The mount list is read again only when a volume comes or goes: a share that went while
// a start waited for its clients, or while a run the user then disconnected held it, must
// give way when that start or run is given up. Kept, the next Start would write into the
// bare mount point folder and call it the share.
TEST(ViewModel, AShareThatGoesWhileAStartOrRunIsGivenUpGivesWayAfterwards) {
    const struct {
        const char* name;
        std::function<void(Fixture&)> hold;
        std::function<void(Fixture&)> giveUp;
    } cases[] = {
        {"a start waiting for its clients, its last client lost",
         [](Fixture& f) {
             f.multi.currentRole = MultiClientPort::Role::controller;
             f.multi.clients = 1;
             f.multi.rows = {{"alpha", false, true, {}}};
             f.model->runs().startTest();
             ASSERT_EQ(f.multi.requested.size(), 1u);
         },
         [](Fixture& f) { f.multi.setClients(0); }},
        {"a coordinated run, disconnected", [](Fixture& f) { f.startCoordinatedRun(); },
         [](Fixture& f) { f.model->roles().resetToIdle(); }},
        {"a local run, disconnected", [](Fixture& f) { f.model->runs().startTest(); },
         [](Fixture& f) { f.model->roles().resetToIdle(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& m = *f.model;
        f.chooseNasProjects();
        c.hold(f);
        m.location().validateSelectedLocation({});  // the share is no longer listed
        ASSERT_EQ(m.selectedLocation(), "/mnt/media/projects");

        c.giveUp(f);
        f.clock->advance(1.1);
        ASSERT_FALSE(f.multi.multiClientMode);
        ASSERT_FALSE(f.run().isRunningTest());
        EXPECT_EQ(m.selectedLocation(), testDataDirectory());
        EXPECT_FALSE(m.networkState().isNetworkLocation());
        EXPECT_EQ(m.share().hostname, "local");
    }
}

TEST(ViewModel, CoordinatedStopEndsTheSecondEngine) {
    Fixture f;
    f.startCoordinatedRun();
    f.model->runs().completeTest();
    EXPECT_EQ(f.multi.coordinatedStops, 1);
    ASSERT_EQ(f.second->stops.size(), 1u);
    EXPECT_TRUE(f.engine->stops.empty());  // the idle own engine is not the run
    EXPECT_FALSE(f.multi.multiClientMode);
    ASSERT_TRUE(f.model->testResults().latestResult().has_value());
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
}

TEST(ViewModel, WaitForClientsEndsAfterSixtySilentSeconds) {
    Fixture f;
    f.startCoordinatedRun();
    f.second->tick("write", 700, 0.5);  // last positive sample at t=0
    f.clock->advance(5);
    f.second->finish(finishedResult(700, 800));
    ASSERT_TRUE(f.run().isWaitingForClients());

    // No client is left connected and none reported: only the coordinator's deadline,
    // minutes away, would end this.
    f.multi.clients = 0;
    double closedAt = -1;
    for (int step = 6; step <= 90 && closedAt < 0; ++step) {
        f.clock->advance(1.0);
        if (!f.run().isRunningTest()) closedAt = step;
    }
    ASSERT_GE(closedAt, 60);
    EXPECT_LE(closedAt, 72);  // the stall plus the 1 s close
    EXPECT_EQ(f.multi.coordinatedStops, 1);  // the clients were told to stop
    EXPECT_FALSE(f.multi.multiClientMode);
    EXPECT_FALSE(f.run().isWaitingForClients());
    EXPECT_TRUE(f.run().isPostTestView());
    // The controller's real result stays the result of the run.
    ASSERT_TRUE(f.model->testResults().latestResult().has_value());
    EXPECT_EQ(f.model->testResults().latestResult()->metrics.at("writeSpeed"), 700);
    EXPECT_EQ(f.model->testProgress().overallAverageRead(), 800);

    // The next run starts with a watchdog that has forgotten this stall.
    f.multi.complete = true;
    f.multi.clients = 0;
    f.model->runs().startTest();
    f.engine->tick("write", 300, 0.1);
    f.clock->advance(30);
    EXPECT_TRUE(f.run().isRunningTest());
    f.model->runs().completeTest();
    ASSERT_FALSE(f.engine->stops.empty());
    EXPECT_EQ(f.engine->stops.back().first, TestEngine::StopReason::manual);
}

// In Staggered mode the second group of clients starts when the controller's first
// write phase ends, so it ends about one write phase after the controller. Clients
// still connected are waited for until the coordinator is done, however long their
// write phase: they are not stopped as stalled.
TEST(ViewModel, ConnectedClientsAreWaitedForBeyondTheStallLimit) {
    Fixture f;
    const qsizetype logBefore = logText().size();
    f.multi.coordinationMode = CoordinationMode::staggered;
    f.startCoordinatedRun();
    f.second->tick("write", 700, 0.5);  // last positive sample at t=0
    f.clock->advance(5);
    f.second->finish(finishedResult(700, 800));
    ASSERT_TRUE(f.run().isWaitingForClients());

    f.clock->advance(150);  // the second group's write phase is longer than the stall limit
    EXPECT_TRUE(f.run().isRunningTest());
    EXPECT_TRUE(f.run().isWaitingForClients());
    EXPECT_EQ(f.multi.coordinatedStops, 0);
    EXPECT_TRUE(f.multi.multiClientMode);

    f.multi.fireCoordinationComplete();
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
    EXPECT_TRUE(f.run().isPostTestView());
    EXPECT_EQ(f.multi.coordinatedStops, 0);
    EXPECT_EQ(f.model->testResults().latestResult()->metrics.at("writeSpeed"), 700);
    EXPECT_FALSE(logText().mid(logBefore).contains("Stall detected"));
}

TEST(ViewModel, StopWhileWaitingForClientsClosesTheRun) {
    Fixture f;
    f.startCoordinatedRun();
    f.second->finish(finishedResult(1, 1));
    ASSERT_TRUE(f.run().isWaitingForClients());
    f.model->runs().completeTest();
    EXPECT_EQ(f.multi.coordinatedStops, 1);
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
}

// What the clients of a coordinated run sent stays for that run's card, report and file,
// and only for it: the next run, whatever starts it, begins without them.
TEST(ViewModel, ARunStartsWithoutTheClientsOfAnEarlierCoordinatedRun) {
    const auto leftByAClient = [](FakeMultiClient& multi) {
        multi.results = {{QUuid::createUuid(), FinalResultPayload{}}};
        multi.streams = {{"edit-bay-1", {{100.0, "write", 500, 0.1, 1}}}};
    };
    const auto heldNothing = [](Fixture& f) {
        EXPECT_TRUE(f.model->clientGraphData().empty());
        const ReportData data = f.model->files().makeReportData();
        EXPECT_FALSE(data.clientResults.has_value());
        EXPECT_TRUE(data.clientOverlayData.empty());
        const auto record = f.model->files().makeSavedTestResult();
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE(record->clientResults.has_value());
        EXPECT_FALSE(record->clientStreamResults.has_value());
    };

    {
        SCOPED_TRACE("the controller stopped the run; the clients' stop results came after");
        Fixture f;
        f.startCoordinatedRun();
        f.model->runs().completeTest();
        f.clock->advance(1.1);
        ASSERT_FALSE(f.run().isRunningTest());
        leftByAClient(f.multi);
        f.multi.clients = 0;  // the next run is a local one
        f.model->runs().startTest();
        EXPECT_EQ(f.multi.resets, 1);
        f.engine->finish(finishedResult(640, 812.5));
        f.clock->advance(1.1);
        heldNothing(f);
    }
    {
        SCOPED_TRACE("a run in the client role after a finished coordinated run as controller");
        Fixture f;
        f.startCoordinatedRun();
        f.second->finish(finishedResult(700, 800));
        leftByAClient(f.multi);
        f.multi.fireCoordinationComplete();
        f.clock->advance(1.1);
        ASSERT_TRUE(f.run().isPostTestView());
        f.multi.currentRole = MultiClientPort::Role::client;
        f.multi.clients = 0;
        f.multi.granted = TestEnvironment::makeTempFolder("granted");
        ConfigurePayload payload;
        payload.testLocationPath = f.multi.granted;
        f.model->applyClientTestLocation(payload);
        f.model->startClientTest();
        EXPECT_EQ(f.multi.resets, 1);
        f.engine->finish(finishedResult(640, 812.5));
        f.clock->advance(1.1);
        heldNothing(f);
    }
    {
        SCOPED_TRACE("a local run with nothing left of a coordinated run resets nothing");
        Fixture f;
        f.model->runs().startTest();
        EXPECT_EQ(f.multi.resets, 0);
        f.engine->finish(finishedResult(640, 812.5));
        f.clock->advance(1.1);
    }
}

// A swarm's result is fixed by its run: when its clients go afterwards (they quit, or
// the controller leaves its role), the report and the card still show them, as the
// saved file does. A run after it has no clients of its own.
TEST(ViewModel, ASwarmResultKeepsItsClientsWhenTheyGo) {
    struct Case {
        const char* after;
        MultiClientPort::Role role;
    };
    const std::vector<Case> cases = {
        {"the clients quit", MultiClientPort::Role::controller},
        {"the controller chose Standalone", MultiClientPort::Role::idle},
        {"the controller became a client", MultiClientPort::Role::client},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Fixture f;
        f.startCoordinatedRun();
        f.second->tick("write", 700, 0.5);
        f.second->finish(finishedResult(700, 800));
        const QUuid alpha = QUuid::createUuid();
        FinalResultPayload reported;
        reported.hostname = "alpha";
        reported.averageWriteThroughput = 410;
        f.multi.results = {{alpha, reported}};
        f.multi.streams = {{"alpha", {{1741010705.0, "write", 410, 0.1, 1}}}};
        f.multi.fireCoordinationComplete();
        f.clock->advance(1.1);
        ASSERT_TRUE(f.run().isPostTestView());

        f.multi.clients = 0;
        f.multi.currentRole = c.role;
        const ReportData report = f.model->files().makeReportData();
        EXPECT_TRUE(report.isSwarmTest);
        ASSERT_TRUE(report.clientResults.has_value());
        EXPECT_EQ(report.clientResults->count(alpha), 1u);
        EXPECT_EQ(report.sortedClientHostnames, QStringList{"alpha"});
        const auto record = f.model->files().makeSavedTestResult();
        ASSERT_TRUE(record.has_value());
        ASSERT_TRUE(record->clientResults.has_value());
        EXPECT_EQ(record->clientResults->size(), 1u);

        // The next run, a local one, starts without them.
        f.model->runs().startTest();
        f.engine->finish(finishedResult(640, 812.5));
        f.clock->advance(1.1);
        const ReportData next = f.model->files().makeReportData();
        EXPECT_FALSE(next.isSwarmTest);
        EXPECT_FALSE(next.clientResults.has_value());
        EXPECT_FALSE(f.model->files().makeSavedTestResult()->clientResults.has_value());
    }
}

TEST(ViewModel, ClientRole) {
    Fixture f;
    auto& m = *f.model;
    f.multi.currentRole = MultiClientPort::Role::client;
    const QString granted = TestEnvironment::makeTempFolder("granted");
    f.multi.granted = granted;

    struct Case {
        std::uint64_t chunk, bytes;
        ThroughputTestOptions wantChunk;
        BytesPerCycleOptions wantBytes;
        std::uint64_t wantCustom;
    };
    const std::vector<Case> cases = {
        {1048576, 3000000000, ThroughputTestOptions::size1MB, BytesPerCycleOptions::custom, 3000000000},
        {1000, 1073741824, ThroughputTestOptions::size1MB, BytesPerCycleOptions::size1GB, 3000000000},
        {65536, 0, ThroughputTestOptions::size64KB, BytesPerCycleOptions::custom, 3000000000},
    };
    for (const Case& c : cases) {
        ConfigurePayload payload;
        payload.chunkSize = c.chunk;
        payload.bytesPerCycle = c.bytes;
        payload.testLocationPath = granted + "/run";
        m.applyClientTestLocation(payload);
        EXPECT_EQ(m.testConfig().selectedFileSize, c.wantChunk);
        EXPECT_EQ(m.testConfig().selectedBytesPerCycle, c.wantBytes);
        EXPECT_EQ(m.testConfig().customBytesValue, c.wantCustom);
    }
    EXPECT_EQ(m.share().hostname, "coordinator");
    EXPECT_EQ(m.share().shareProtocol, NetworkShare::ShareProtocol::SMB);

    std::vector<std::pair<PerformanceTestResult, std::optional<std::vector<StreamResultEntry>>>> handedOver;
    QObject::connect(&m, &PerformanceTestViewModel::clientTestCompleted,
                     [&](const PerformanceTestResult& r, const std::optional<std::vector<StreamResultEntry>>& e) {
                         handedOver.push_back({r, e});
                     });
    m.startClientTest();
    EXPECT_TRUE(f.run().isRunningTest());
    EXPECT_EQ(f.engine->lastLocation, granted + "/run");
    f.engine->tick("write", 250, 0.5);
    f.model->cancelClientTest();  // the controller said stop
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(handedOver[0].first.details.at("cycleCompletion"), "Manually stopped");
    ASSERT_TRUE(handedOver[0].second.has_value());
    EXPECT_EQ(handedOver[0].second->size(), 1u);
    EXPECT_EQ(handedOver[0].second->at(0).throughput, 250);
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());

    // Disconnect during a run: the engine is stopped, the model is idle at once and no
    // result of that run is handed over. The client's own reset stops the run it was
    // given too; that stop finds nothing left to close.
    m.startClientTest();
    f.engine->tick("write", 250, 0.5);
    f.multi.onClientReset = [&m] { m.cancelClientTest(); };
    m.roles().resetToIdle();
    EXPECT_GE(f.engine->stops.size(), 2u);
    EXPECT_FALSE(f.run().isRunningTest());
    EXPECT_FALSE(m.testResults().latestResult().has_value());
    EXPECT_TRUE(m.graphState().chartData().empty());
    EXPECT_EQ(f.multi.clientResets, 1);
    EXPECT_EQ(f.multi.stopAllCalls, 1);
    EXPECT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(f.clock->timerCount(), 0u);
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isPostTestView());  // idle, not a finished run with nothing in it
    f.multi.onClientReset = nullptr;

    // A location outside every granted folder is never written.
    ConfigurePayload elsewhere;
    elsewhere.testLocationPath = "/etc";
    m.applyClientTestLocation(elsewhere);
    const int runs = f.engine->runs;
    m.startClientTest();
    EXPECT_EQ(f.engine->runs, runs);
    ASSERT_EQ(handedOver.size(), 2u);
    EXPECT_FALSE(handedOver[1].first.success);
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
}

// The grant check of a client's run may take seconds on a slow share. A Stop meanwhile
// ends the run for good: the check's late answer starts nothing and reports nothing.
TEST(ViewModel, AClientRunStoppedBeforeItsGrantCheckAnswersNeverStarts) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "the location is granted" : "the location is not granted");
        Fixture f;
        auto& m = *f.model;
        f.multi.currentRole = MultiClientPort::Role::client;
        f.multi.granted = TestEnvironment::makeTempFolder("granted");
        ConfigurePayload payload;
        payload.testLocationPath = granted ? f.multi.granted + "/run" : QStringLiteral("/etc");
        m.applyClientTestLocation(payload);
        int handedOver = 0;
        QObject::connect(&m, &PerformanceTestViewModel::clientTestCompleted, [&] { ++handedOver; });
        f.multi.holdGrantAnswers = true;
        m.startClientTest();
        ASSERT_TRUE(f.multi.heldGrantAnswer);
        ASSERT_TRUE(f.run().isRunningTest());

        m.runs().completeTest();  // the user's Stop
        f.clock->advance(1.1);
        ASSERT_FALSE(f.run().isRunningTest());
        f.multi.heldGrantAnswer();
        f.clock->advance(1.1);
        EXPECT_EQ(f.engine->runs, 0);
        EXPECT_FALSE(f.engine->running);
        EXPECT_EQ(handedOver, 0);
        EXPECT_FALSE(f.run().isRunningTest());
        EXPECT_FALSE(m.testResults().latestResult().has_value());
    }
}

// The controller stops a client's run while its engine already ends it (files closing on
// a slow share) and starts again; the next run's grant check takes as long, and the
// stopped run's result comes meanwhile, for a run that is no longer the current one.
// The new run is not a stopping one: a Stop ends it, and its watchdog still looks.
TEST(ViewModel, AClientRunBegunWhileTheLastOneWasEndingCanBeStopped) {
    Fixture f;
    auto& m = *f.model;
    f.multi.currentRole = MultiClientPort::Role::client;
    f.multi.granted = TestEnvironment::makeTempFolder("granted");
    ConfigurePayload payload;
    payload.testLocationPath = f.multi.granted + "/run";
    m.applyClientTestLocation(payload);
    m.startClientTest();
    ASSERT_TRUE(f.engine->running);
    f.engine->tick("write", 400, 0.5);
    f.engine->ending = true;
    m.cancelClientTest();  // the controller's Stop

    f.multi.holdGrantAnswers = true;
    m.startClientTest();  // the controller's next start
    f.engine->finish(finishedResult(640, 812.5));
    f.multi.heldGrantAnswer();
    ASSERT_EQ(f.engine->runs, 2);
    ASSERT_TRUE(f.engine->running);
    EXPECT_TRUE(f.run().isRunningTest());
    EXPECT_FALSE(f.run().isStoppingTest());

    m.cancelClientTest();
    EXPECT_FALSE(f.engine->running);
    ASSERT_TRUE(m.testResults().latestResult().has_value());
    EXPECT_EQ(m.testResults().latestResult()->details.at("cycleCompletion"), "Manually stopped");
    f.clock->advance(1.1);
    EXPECT_FALSE(f.run().isRunningTest());
}

// A client run that fails before it starts has nothing to show: the controller gets the
// failure without samples, not the samples of the run before it.
TEST(ViewModel, AClientRunThatNeverStartedSendsNoSamples) {
    struct Case {
        const char* failure;
        std::function<void(Fixture&)> arrange;
    };
    const std::vector<Case> cases = {
        {"the location is not granted",
         [](Fixture& f) {
             ConfigurePayload elsewhere;
             elsewhere.testLocationPath = "/etc";
             f.model->applyClientTestLocation(elsewhere);
         }},
        {"the engine still ends an earlier run", [](Fixture& f) { f.engine->running = true; }},
        {"the engine refuses the request",
         [](Fixture& f) { f.engine->refusal = QStringLiteral("Number of cycles must be at least 1, got 0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        Fixture f;
        auto& m = *f.model;
        f.multi.currentRole = MultiClientPort::Role::client;
        f.multi.granted = TestEnvironment::makeTempFolder("granted");
        ConfigurePayload payload;
        payload.testLocationPath = f.multi.granted;
        m.applyClientTestLocation(payload);
        std::vector<std::pair<PerformanceTestResult, std::optional<std::vector<StreamResultEntry>>>> handedOver;
        QObject::connect(&m, &PerformanceTestViewModel::clientTestCompleted,
                         [&](const PerformanceTestResult& r, const std::optional<std::vector<StreamResultEntry>>& e) {
                             handedOver.push_back({r, e});
                         });
        m.startClientTest();
        f.engine->tick("write", 250, 0.5);
        f.engine->finish(finishedResult(640, 812.5));
        f.clock->advance(1.1);
        ASSERT_EQ(handedOver.size(), 1u);
        ASSERT_TRUE(handedOver[0].second.has_value());
        EXPECT_EQ(handedOver[0].second->size(), 1u);

        c.arrange(f);
        m.startClientTest();
        ASSERT_EQ(handedOver.size(), 2u);
        EXPECT_FALSE(handedOver[1].first.success);
        EXPECT_FALSE(handedOver[1].second.has_value());
        f.clock->advance(1.1);
        EXPECT_FALSE(f.run().isRunningTest());
    }
}

// The run goes to the path the grant check found at start, not to the one the
// controller named (a link in it could be pointed elsewhere later), and stays beneath
// the granted folder.
TEST(ViewModel, ClientRunGoesWhereTheGrantCheckLed) {
    Fixture f;
    auto& m = *f.model;
    f.multi.currentRole = MultiClientPort::Role::client;
    f.multi.granted = "/srv/granted";
    f.multi.resolvedTo = "/srv/granted/real";
    ConfigurePayload payload;
    payload.testLocationPath = "/srv/granted/alias";
    m.applyClientTestLocation(payload);
    m.startClientTest();
    EXPECT_EQ(f.engine->runs, 1);
    EXPECT_EQ(f.engine->lastLocation, "/srv/granted/real");
    EXPECT_EQ(f.engine->lastRequest.share.mountPath, "/srv/granted/real");
    EXPECT_EQ(f.engine->lastRequest.grantedFolder, "/srv/granted");
    EXPECT_EQ(m.selectedLocation(), "/srv/granted/real");
    m.cancelClientTest();
}

TEST(ViewModel, ClientGraphDataShiftsByOffset) {
    Fixture f;
    f.multi.streams = {{"a", {{100.0, "write", 5, 0.1, 1}}}, {"b", {{200.0, "read", 6, 0.1, 2}}}};
    f.multi.offsets = {{"a", -2.5}};
    const auto data = f.model->clientGraphData();
    EXPECT_EQ(secondsSince1970(data.at("a")[0].timestamp), 97.5);
    EXPECT_EQ(secondsSince1970(data.at("b")[0].timestamp), 200.0);
    Fixture none(false);
    EXPECT_TRUE(none.model->clientGraphData().empty());
}

TEST(ViewModel, SaveAndOpen) {
    Fixture f;
    f.model->files().saveTestResult();  // no result: nothing
    EXPECT_TRUE(f.dialogs.proposed.isEmpty());
    f.model->runs().startTest();
    f.engine->tick("write", 300, 0.5);
    f.engine->finish(finishedResult(640, 812.5));
    f.clock->advance(1.1);

    auto record = f.model->files().makeSavedTestResult();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->clientResults || record->clientStreamResults || record->clientTimeOffsets);
    f.multi.offsets = {{"x", 1.5}};
    record = f.model->files().makeSavedTestResult();
    EXPECT_FALSE(record->clientResults.has_value());
    EXPECT_TRUE(record->clientTimeOffsets.has_value());
    EXPECT_EQ(record->hostname, "render-07");
    EXPECT_EQ(record->streamResults.size(), 1u);

    const QString folder = TestEnvironment::makeTempFolder("save");
    f.dialogs.savePath = folder + "/out.json";
    f.model->files().saveTestResult();
    EXPECT_TRUE(f.dialogs.proposed.startsWith("Vellumtide_TestData_"));
    ASSERT_TRUE(QFile::exists(folder + "/out.json"));

    f.dialogs.openPath = folder + "/out.json";
    f.model->files().loadTestResult();
    // The file is decoded on a worker; the window's thread goes on meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->files().loadedSavedResult() != nullptr; }, 10000));
    EXPECT_EQ(f.model->files().loadedSavedResult()->writeValue, 640);
    EXPECT_TRUE(f.dialogs.alertsShown.empty());

    QFile broken(folder + "/broken.json");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("[1, 2]");
    broken.close();
    f.dialogs.openPath = folder + "/broken.json";
    f.model->files().loadTestResult();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dialogs.alertsShown.empty(); }, 10000));
    ASSERT_EQ(f.dialogs.alertsShown.size(), 1u);
    EXPECT_EQ(f.dialogs.alertsShown[0].first, "\"broken.json\" is not a valid JSON file.");
    EXPECT_EQ(f.model->files().loadedSavedResult()->writeValue, 640);  // the earlier file stays
}

// A save that fails (here on a full disk) says so and leaves the file it would have
// replaced as it was.
TEST(ViewModel, AFailedSaveSaysSoAndKeepsTheOldFile) {
    FullFolder full;
    if (!full.usable()) GTEST_SKIP() << "cannot mount a filesystem here";
    QFile old(full.path() + "/out.json");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier result\n");
    old.close();
    full.fill();

    Fixture f;
    f.model->runs().startTest();
    f.engine->tick("write", 300, 0.5);
    f.engine->finish(finishedResult(640, 812.5));
    f.clock->advance(1.1);
    f.dialogs.savePath = full.path() + "/out.json";
    f.model->files().saveTestResult();

    ASSERT_EQ(f.dialogs.alertsShown.size(), 1u);
    EXPECT_EQ(f.dialogs.alertsShown[0].first, "Could not save \"out.json\".");
    EXPECT_EQ(f.dialogs.alertsShown[0].second, "No space left on device");
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "earlier result\n");
    EXPECT_TRUE(logText().contains("[WARNING] Failed to save test result: No space left on device"));
}

// The file and the report of a result describe its run, whatever happened after it
// ended: live monitoring resumed (graph and gauges cleared), another location chosen,
// the options changed.
TEST(ViewModel, AResultIsSavedAndReportedAsItsRunEnded) {
    Fixture f;
    auto& m = *f.model;
    f.chooseNasProjects();
    const TestConfiguration ran = m.testConfig();
    m.runs().startTest();
    f.clock->advance(0.5);
    f.engine->tick("write", 400, 0.5);
    f.engine->mark("Cycle 1");
    f.engine->tick("read", 500, 0.75);
    f.engine->finish(finishedResult(640, 812.5));
    f.clock->advance(1.1);
    ASSERT_TRUE(f.run().isPostTestView());
    const WallTime closed = *f.run().finalReferenceTime();
    const double window = m.graphState().graphHistoryDuration();
    const double maxY = m.files().makeReportData().maxY;

    m.resumeNetworkMonitoring();
    m.location().setTestLocation("/data", false, std::nullopt, std::nullopt);
    TestConfiguration changed = m.testConfig();
    changed.totalCycles = ran.totalCycles + 4;
    ASSERT_TRUE(m.setTestConfig(changed));
    ASSERT_EQ(m.testProgress().writeValue(), 0);  // the live view has moved on

    const auto record = m.files().makeSavedTestResult();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->writeValue, 640);
    EXPECT_EQ(record->readValue, 812.5);
    EXPECT_EQ(record->streamResults.size(), 2u);
    EXPECT_EQ(record->timelineMarkers.size(), 1u);
    EXPECT_EQ(record->finalReferenceTime, closed);
    EXPECT_EQ(record->graphHistoryDuration, window);
    EXPECT_EQ(record->testConfig, ran);
    EXPECT_EQ(record->testLocation, "/mnt/media/projects");
    EXPECT_EQ(record->networkProtocol, QString("SMB"));
    EXPECT_EQ(record->interfaceMTU, 9000);
    m.files().saveTestResult();  // the panel is cancelled
    EXPECT_TRUE(f.dialogs.proposed.startsWith("Vellumtide_projects_")) << f.dialogs.proposed.toStdString();

    const ReportData report = m.files().makeReportData();
    EXPECT_EQ(report.chartData.size(), 2u);
    EXPECT_EQ(report.referenceTime, closed);
    EXPECT_EQ(report.timeWindow, window);
    EXPECT_EQ(report.maxY, maxY);
    EXPECT_EQ(report.testConfig, ran);
    EXPECT_EQ(report.testLocation, "/mnt/media/projects");
    EXPECT_EQ(report.serverName, QString("nas01"));

    // The next run's result is its own: nothing of the last one is kept for it.
    m.runs().startTest();
    EXPECT_FALSE(m.files().makeSavedTestResult().has_value());
    f.engine->tick("write", 300, 0.5);
    f.engine->finish(finishedResult(300, 350));
    const auto next = m.files().makeSavedTestResult();  // before its close, as it stands
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->writeValue, 300);
    EXPECT_EQ(next->testLocation, "/data");
    EXPECT_EQ(next->testConfig, changed);
    EXPECT_EQ(next->streamResults.size(), 3u);  // the fake engine's samples run on
}

TEST(ViewModel, OutsideTextCannotForgeLogLines) {
    // A name anyone with write access to a share can give a folder.
    const QString forged = QStringLiteral("x\n[2020-01-01 00:00:00.000] [ERROR] forged\r");
    const QString folder = TestEnvironment::makeTempFolder("names") + "/" + forged;
    ASSERT_TRUE(QDir().mkpath(folder));
    Fixture f;
    const qsizetype before = logText().size();

    f.model->location().processFolderSelection(folder + "/gone", QString());  // no bookmark for a missing folder
    f.model->runs().startTest();
    f.engine->finish(finishedResult(640, 812.5));
    f.clock->advance(1.1);
    f.dialogs.savePath = folder + "/out.json";
    f.model->files().saveTestResult();
    f.dialogs.openPath = folder + "/out.json";
    f.model->files().loadTestResult();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->files().loadedSavedResult() != nullptr; }, 10000));
    f.model->networkState().setSelectedMonitorInterface(forged);
    f.model->resumeNetworkMonitoring();

    const QStringList lines = logText().mid(before).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList naming;
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("[2020-01-01"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1Char('\r'))) << line.toStdString();
        if (line.contains(QStringLiteral("forged"))) naming << line.mid(line.indexOf(QStringLiteral("] [")) + 2);
    }
    const auto has = [&](const QString& start) {
        return std::any_of(naming.begin(), naming.end(), [&](const QString& l) { return l.startsWith(start); });
    };
    EXPECT_TRUE(has(QStringLiteral("[WARNING] processFolderSelection: Failed to create bookmark for ")));
    EXPECT_TRUE(has(QStringLiteral("[INFO] Saved test result to ")));
    EXPECT_TRUE(has(QStringLiteral("[INFO] Loaded test result from ")));
    EXPECT_TRUE(has(QStringLiteral("[INFO] Resumed live network monitoring on x[2020-01-01")));
}

TEST(ViewModel, ReportData) {
    Fixture f;
    ReportData before = f.model->files().makeReportData();
    EXPECT_FALSE(before.testResult.has_value());
    EXPECT_EQ(before.testTimestamp, f.clock->wallNow());
    EXPECT_EQ(before.referenceTime, f.clock->wallNow());
    EXPECT_FALSE(before.isSwarmTest);
    EXPECT_EQ(before.controllerHostname, "render-07");
    EXPECT_EQ(before.maxY, 137.5);

    f.startCoordinatedRun();
    EXPECT_FALSE(f.model->files().makeReportData().isSwarmTest);  // no collected results yet
    f.multi.results = {{QUuid::createUuid(), FinalResultPayload{}}};
    f.multi.streams = {{"beta", {}}, {"Alpha", {}}, {"alpha", {}}};
    const ReportData swarm = f.model->files().makeReportData();
    EXPECT_TRUE(swarm.isSwarmTest);
    EXPECT_TRUE(swarm.clientResults.has_value());
    EXPECT_EQ(swarm.sortedClientHostnames, (QStringList{"Alpha", "alpha", "beta"}));
}

TEST(ViewModel, ShareRefreshAtMostEveryTwoSeconds) {
    Fixture f;
    auto& m = *f.model;
    m.location().refreshShares();
    EXPECT_TRUE(m.location().isLoadingShares());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.location().isLoadingShares(); }, 10000));
    const QUuid first = m.location().refreshTrigger();
    f.clock->advance(1.5);
    m.location().refreshShares();
    m.location().refreshShares();
    EXPECT_FALSE(m.location().isLoadingShares());
    // The requests inside the limit become one refresh at its end, not none.
    f.clock->advance(0.5);
    EXPECT_TRUE(m.location().isLoadingShares());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.location().isLoadingShares(); }, 10000));
    const QUuid second = m.location().refreshTrigger();
    EXPECT_NE(second, first);
    f.clock->advance(5.0);
    EXPECT_EQ(m.location().refreshTrigger(), second);
    EXPECT_FALSE(m.location().isLoadingShares());
}

TEST(ViewModel, AppearRestoresTheLastLocationAndFollowsGraphSettings) {
    const QString last = TestEnvironment::makeTempFolder("last");
    AppSettings::setValue("lastTestLocationPath", last);
    Fixture f;
    PreferencesManager preferences(std::make_shared<MemorySecretStore>());
    f.model->preferencesManager = &preferences;
    f.model->monitoring().onAppear();
    // The share scan and the look at the last location run on workers; let them finish
    // before the process ends.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !f.model->location().isLoadingShares() && f.model->selectedLocation() == last; }, 10000));
    EXPECT_EQ(f.model->selectedLocation(), last);
    EXPECT_EQ(f.multi.broadcasts.back(), last);

    // Changed graph settings restart the refresh timer at the new rate.
    preferences.setGraphRefreshRate(0.5);
    emit AppNotifications::shared().developerSettingsChanged();
    EXPECT_EQ(f.model->graphState().graphRefreshRate(), 0.5);
    EXPECT_TRUE(f.model->graphState().isGraphUpdateTimerRunning());
    // A window longer than the graph's widest (a day) is taken as the widest.
    preferences.setGraphHistoryDuration(1e308);
    emit AppNotifications::shared().developerSettingsChanged();
    EXPECT_EQ(f.model->graphState().graphHistoryDuration(), 86400.0);

    // Nothing to resume while no finished run is shown.
    f.model->resumeNetworkMonitoring();
    EXPECT_FALSE(f.model->executionState().isPostTestView());

    Fixture other;
    const QString chosen = TestEnvironment::makeTempFolder("chosen");
    other.model->location().setTestLocation(chosen, false, std::nullopt, std::nullopt);
    other.model->monitoring().onAppear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.model->location().isLoadingShares(); }, 10000));
    EXPECT_EQ(other.model->selectedLocation(), chosen);
    other.model->monitoring().onDisappear();
    EXPECT_FALSE(other.model->graphState().isGraphUpdateTimerRunning());
    AppSettings::remove("lastTestLocationPath");
}

// The last location on a share that never answers: the window appears at once, stays
// responsive, and settles on the default test folder when the bookmark time-out ends.
TEST(ViewModel, AppearNeverWaitsForADeadLastLocation) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    AppSettings::setValue("lastTestLocationPath", mount.stuckPath("projects"));
    Fixture f;
    PreferencesManager preferences(std::make_shared<MemorySecretStore>());
    f.model->preferencesManager = &preferences;

    MainThreadBeat beat(false);

    const qsizetype logBefore = logText().size();
    const auto start = std::chrono::steady_clock::now();
    f.model->monitoring().onAppear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    beat.start();
    EXPECT_EQ(f.model->selectedLocation(), testDataDirectory());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.model->location().selectedShareName() == "Default Test Location"; }, 5000));
    const auto settled = std::chrono::steady_clock::now() - start;
    EXPECT_GE(settled, std::chrono::milliseconds(1900));
    EXPECT_LT(settled, std::chrono::milliseconds(3500));
    EXPECT_LT(beat.longestGapMs(), 500);
    EXPECT_EQ(f.model->selectedLocation(), testDataDirectory());
    EXPECT_TRUE(logText().mid(logBefore).contains(
        "[WARNING] Bookmark resolution timed out after 2.0s - likely unmounted volume"));

    // A folder chosen while the look is under way is not undone by its answer.
    Fixture chosen;
    chosen.model->preferencesManager = &preferences;
    chosen.model->monitoring().onAppear();
    const QString picked = TestEnvironment::makeTempFolder("picked");
    chosen.model->location().processFolderSelection(picked, QString());
    QTest::qWait(2500);
    EXPECT_EQ(chosen.model->selectedLocation(), picked);
    EXPECT_NE(chosen.model->location().selectedShareName(), "Default Test Location");

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !f.model->location().isLoadingShares() && !chosen.model->location().isLoadingShares(); }, 10000));
    AppSettings::remove("lastTestLocationPath");
}

// The chosen location's share stops answering: looking at the location again returns at
// once, the window keeps running, and the location gives way to the default folder when
// the look times out.
TEST(ViewModel, ValidatingADeadLocationNeverHoldsTheMainThread) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    Fixture f;
    const QString dead = mount.stuckPath("projects");
    f.model->location().setTestLocation(dead, false, std::nullopt, std::nullopt);
    ASSERT_EQ(f.model->selectedLocation(), dead);

    MainThreadBeat beat(false);
    const auto start = std::chrono::steady_clock::now();
    f.model->location().validateSelectedLocation({});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    beat.start();
    EXPECT_EQ(f.model->selectedLocation(), dead);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->selectedLocation() == testDataDirectory(); }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(f.model->location().selectedShareName(), "Default Test Location");
    EXPECT_LT(beat.longestGapMs(), 500);
}

// Disconnect leaves the view idle, and idle is the live graph: whatever the client was
// doing, the traffic refresh runs again afterwards over the live window, as after Resume
// Live. Once the window is closed there is no graph to follow the traffic.
TEST(ViewModel, DisconnectReturnsTheGraphToTheLiveTraffic) {
    const QString granted = TestEnvironment::makeTempFolder("granted");
    const auto startClientRun = [&](Fixture& f) {
        ConfigurePayload payload;
        payload.testLocationPath = granted + "/run";
        f.model->applyClientTestLocation(payload);
        f.model->startClientTest();
        ASSERT_TRUE(f.run().isRunningTest());
        f.engine->tick("write", 250, 0.5);
    };
    const struct {
        const char* name;
        std::function<void(Fixture&)> before;
    } cases[] = {
        {"waiting for a controller", [](Fixture&) {}},
        {"running", startClientRun},
        {"showing its finished run",
         [&](Fixture& f) {
             startClientRun(f);
             f.engine->finish(finishedResult(640, 812.5));
             f.clock->advance(1.1);
             ASSERT_TRUE(f.run().isPostTestView());
             ASSERT_FALSE(f.model->graphState().isGraphUpdateTimerRunning());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.multi.currentRole = MultiClientPort::Role::client;
        f.multi.granted = granted;
        PreferencesManager preferences(std::make_shared<MemorySecretStore>());
        f.model->preferencesManager = &preferences;
        f.model->monitoring().onAppear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->location().isLoadingShares(); }, 10000));
        c.before(f);

        f.model->roles().resetToIdle();
        EXPECT_FALSE(f.run().isRunningTest());
        EXPECT_FALSE(f.run().isPostTestView());
        EXPECT_TRUE(f.model->graphState().isGraphUpdateTimerRunning());
        EXPECT_EQ(f.model->graphState().graphHistoryDuration(), preferences.graphHistoryDuration());

        f.model->monitoring().onDisappear();
        f.model->roles().resetToIdle();
        EXPECT_FALSE(f.model->graphState().isGraphUpdateTimerRunning());
    }
}

TEST(ViewModel, DisconnectDuringCoordinatedStartStopsTheSecondEngine) {
    Fixture f;
    f.startCoordinatedRun();
    f.model->roles().resetToIdle();
    EXPECT_EQ(f.second->stops.size(), 1u);
    EXPECT_FALSE(f.multi.multiClientMode);
    EXPECT_FALSE(f.run().isRunningTest());
    EXPECT_FALSE(f.model->testResults().latestResult().has_value());
}
