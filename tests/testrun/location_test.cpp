// Location, share matching and monitoring set-up against a scripted machine.

#include "ViewModelFakes.h"

#include "core/AppPaths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace {

struct Machine {
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    bool networkVolume = true;
    std::unique_ptr<PerformanceTestViewModel> model;

    Machine() {
        probe->mounts = {
            networkMount("//nas/media", "/mnt/media", "cifs", QUrl("smb://nas/media")),
            networkMount("nas:/export/projects", "/mnt/media/projects", "nfs", QUrl("nfs://nas/export/projects")),
        };
        // Two ports, the shares routed through the second at 10 Gbps with jumbo frames, no default route.
        probe->ports = {{"eth0", "Ethernet", true}, {"eth1", "Ethernet", true}};
        probe->mtu = 9000;
        probe->speed = {"10 Gbps", "10000", 10000, "Ethernet", false};
        probe->route = QStringLiteral("eth1");
        probe->defaultRoute = std::nullopt;
        model = std::make_unique<PerformanceTestViewModel>(
            scriptedDependencies(probe, clock, engine, [this](const QString&) { return networkVolume; }));
    }
    void refresh() {
        model->location().refreshShares();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->location().isLoadingShares(); }, 10000));
    }
};

}  // namespace

TEST(Location, MonitorInterfaceChoice) {
    Machine m;
    m.model->monitoring().startNetworkMonitoring();
    EXPECT_EQ(m.model->networkState().selectedMonitorInterface(), "eth0");  // no default route: the first listed
    EXPECT_EQ(m.model->networkState().availableInterfaces().size(), 2u);

    Machine routed;
    routed.probe->defaultRoute = QStringLiteral("eth1");
    routed.model->monitoring().startNetworkMonitoring();
    EXPECT_EQ(routed.model->networkState().selectedMonitorInterface(), "eth1");

    Machine chosen;
    chosen.model->networkState().setSelectedMonitorInterface("eth9");
    chosen.probe->defaultRoute = QStringLiteral("eth1");
    chosen.model->monitoring().startNetworkMonitoring();
    EXPECT_EQ(chosen.model->networkState().selectedMonitorInterface(), "eth9");
}

TEST(Location, SharesFoundMatchedAndLost) {
    Machine m;
    m.refresh();
    ASSERT_EQ(m.model->location().mountedShares().size(), 2u);
    const auto match = m.model->location().matchShare("/mnt/media/projects/shot01");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->mountPath, "/mnt/media/projects");
    EXPECT_EQ(m.model->location().matchShare("/mnt/media/other")->mountPath, "/mnt/media");
    EXPECT_FALSE(m.model->location().matchShare("/srv").has_value());

    m.model->location().processFolderSelection("/mnt/media/projects/shot01", "Projects");
    EXPECT_EQ(m.model->location().selectedShareName(), "Projects");
    EXPECT_TRUE(m.model->networkState().isNetworkLocation());
    ASSERT_TRUE(m.model->location().selectedShareDetails().has_value());
    EXPECT_EQ(m.model->location().selectedShareDetails()->mountPath, "/mnt/media/projects");
    EXPECT_EQ(m.model->networkState().networkProtocol(), QString("NFS"));
    EXPECT_EQ(m.model->share().shareProtocol, NetworkShare::ShareProtocol::NFS);

    // Within 2 s no new scan; later the lost share sends the location back to the default folder.
    m.probe->mounts.clear();
    m.clock->advance(1.5);
    m.model->location().refreshShares();
    EXPECT_FALSE(m.model->location().isLoadingShares());
    m.clock->advance(0.5);
    m.refresh();
    EXPECT_TRUE(m.model->location().mountedShares().empty());
    EXPECT_EQ(m.model->selectedLocation(), testDataDirectory());
    EXPECT_EQ(m.model->location().selectedShareName(), "Default Test Location");
    EXPECT_FALSE(m.model->networkState().isNetworkLocation());
}

// A share is often reached through a link (~/NAS to its mount point): the folder
// chosen through it is on that share, with its details, and stays chosen at the
// next scan while the share is mounted.
TEST(Location, AShareChosenThroughALinkIsThatShare) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString link = home.filePath("NAS");
    ASSERT_TRUE(QFile::link("/mnt/media/projects", link));
    Machine m;
    m.refresh();

    m.model->location().processFolderSelection(link + "/shot01", QString());
    EXPECT_EQ(m.model->selectedLocation(), link + "/shot01");  // the folder as chosen, link and all
    ASSERT_TRUE(m.model->location().selectedShareDetails().has_value());
    EXPECT_EQ(m.model->location().selectedShareDetails()->mountPath, "/mnt/media/projects");
    EXPECT_EQ(m.model->networkState().networkProtocol(), QString("NFS"));
    EXPECT_EQ(m.model->location().selectedShareDetails()->interfaceID, QString("eth1"));  // the share's route

    m.clock->advance(2.5);
    m.refresh();
    EXPECT_EQ(m.model->selectedLocation(), link + "/shot01");
    EXPECT_TRUE(m.model->networkState().isNetworkLocation());

    m.probe->mounts.clear();
    m.clock->advance(2.5);
    m.refresh();
    EXPECT_EQ(m.model->selectedLocation(), testDataDirectory());
}

// Capacity reads answer late on a slow share: an answer of a scan that a later one has
// replaced goes to no share of the new list (by position it would overwrite another
// share, or bring an unmounted one back).
TEST(Location, ALateCapacityAnswerChangesNoOtherShare) {
    Machine m;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    PerformanceTestViewModel::Dependencies deps =
        scriptedDependencies(m.probe, m.clock, m.engine, [](const QString&) { return true; });
    deps.readShareCapacity = [released, &reads](NetworkShare& share) {
        if (reads++ < 3) released.wait();  // the first scan's three shares answer late
        share.totalStorageBytes = 1000000;
        share.freeStorageBytes = 1000 + share.mountPath.size();
        return true;
    };
    m.model = std::make_unique<PerformanceTestViewModel>(deps);
    m.probe->mounts.push_back(networkMount("//nas/render", "/mnt/render", "cifs", QUrl("smb://nas/render")));
    m.refresh();
    ASSERT_EQ(m.model->location().mountedShares().size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 3; }, 5000));

    m.probe->mounts.erase(m.probe->mounts.begin());  // //nas/media goes
    m.clock->advance(2.5);
    m.refresh();
    const auto answered = [&] {
        const auto& shares = m.model->location().mountedShares();
        return std::all_of(shares.begin(), shares.end(), [](const NetworkShare& s) { return s.freeStorageBytes.has_value(); });
    };
    ASSERT_TRUE(QTest::qWaitFor(answered, 5000));
    release.set_value();
    QTest::qWait(300);
    QStringList paths;
    for (const NetworkShare& share : m.model->location().mountedShares()) {
        paths << share.mountPath;
        EXPECT_EQ(share.freeStorageBytes, 1000 + share.mountPath.size());
    }
    EXPECT_EQ(paths.join(' ').toStdString(), "/mnt/media/projects /mnt/render");
}

// The cache command shown is the selected LucidLink volume's, or none: a lookup that
// answers after another location was chosen is dropped, and a volume that goes away
// takes its command with it.
TEST(Location, TheCacheCommandShownIsTheSelectedVolumes) {
    const auto lucidVolume = [](const QString& name) {
        NetworkShare share;
        share.hostname = "lucid";
        share.shareProtocol = NetworkShare::ShareProtocol::LucidLink;
        share.shareName = name;
        share.mountPath = "/mnt/lucid-" + name;
        return share;
    };
    const auto commandFor = [](const QString& mountPath) { return "lucid2 cache --off  # " + mountPath; };
    struct Case {
        const char* then;
        // Chooses what is selected while the lookup for "alpha" has not answered yet.
        std::function<void(PerformanceTestViewModel&)> choose;
        std::optional<QString> shown;
    };
    const std::vector<Case> cases = {
        {"another LucidLink volume",
         [&](PerformanceTestViewModel& m) {
             m.location().setTestLocation("/mnt/lucid-beta/edit", true, lucidVolume("beta"), std::nullopt);
         },
         commandFor("/mnt/lucid-beta")},
        {"a local folder",
         [](PerformanceTestViewModel& m) { m.location().setTestLocation("/data", false, std::nullopt, std::nullopt); },
         std::nullopt},
        {"the default folder, the volume gone", [](PerformanceTestViewModel& m) { m.location().validateSelectedLocation({}); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        auto gate = std::make_shared<std::promise<void>>();
        const std::shared_future<void> opened = gate->get_future().share();
        auto alphaAnswered = std::make_shared<std::atomic<bool>>(false);
        PerformanceTestViewModel::Dependencies deps = quietDependencies();
        deps.lucidCacheCommand = [=](const QString& mountPath) -> std::optional<QString> {
            if (mountPath == "/mnt/lucid-alpha") {
                opened.wait();
                *alphaAnswered = true;
            }
            return commandFor(mountPath);
        };
        PerformanceTestViewModel model(deps);
        const auto shown = [&] { return model.location().lucidCacheCommand(); };

        model.location().setTestLocation("/mnt/lucid-alpha/edit", true, lucidVolume("alpha"), std::nullopt);
        c.choose(model);
        if (c.shown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == c.shown; }, 5000));
        }
        EXPECT_EQ(shown(), c.shown);
        gate->set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alphaAnswered->load(); }, 5000));
        EXPECT_FALSE(QTest::qWaitFor([&] { return shown() != c.shown; }, 500));
    }

    // A volume whose command is shown goes away: the default folder shows none.
    PerformanceTestViewModel::Dependencies deps = quietDependencies();
    deps.lucidCacheCommand = commandFor;
    PerformanceTestViewModel model(deps);
    model.location().setTestLocation("/mnt/lucid-gamma/edit", true, lucidVolume("gamma"), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.location().lucidCacheCommand().has_value(); }, 5000));
    model.location().validateSelectedLocation({});
    EXPECT_FALSE(model.location().lucidCacheCommand().has_value());
}
