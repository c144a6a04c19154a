// Location, share matching and monitoring set-up against a scripted machine.

#include "ViewModelFakes.h"

#include "core/AppPaths.h"

#include <QTest>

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
