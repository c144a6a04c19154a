#include "core/VolumeCapacity.h"
#include "storage/ShareManager.h"

#include "StorageTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using StorageTest::FakeProbe;

namespace {

struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000s);
    ShareManager::Clock function() {
        return [this] { return now; };
    }
};

std::shared_ptr<FakeProbe> twoPortProbe() {
    auto probe = std::make_shared<FakeProbe>();
    probe->ports = std::vector<HardwarePort>{{"eth0", "Ethernet", true}, {"wlan0", "Wi-Fi", true}, {"br0", "Bridge", false}};
    probe->details["eth0"] = ParsedInterfaceInfo{false, 1500, {}, {}, {}};
    probe->speeds["eth0"] = InterfaceSpeedInfo{"1 Gbps", "1000Mb/s", 1000, {}, false};
    return probe;
}

}  // namespace

TEST(ShareManagerCaches, InterfaceRecordsLastUntilCleared) {
    auto probe = twoPortProbe();
    ShareManager manager(probe);
    const auto first = manager.gatherNetworkInterfaceInfo("eth0");
    EXPECT_EQ(first, (Corvidlink::NetworkInterfaceInfo{"eth0", "Ethernet", false, "1 Gbps", "1000Mb/s", false, 1000, 1500}));
    EXPECT_EQ(manager.interfaceInfo("eth0"), first);
    EXPECT_EQ(probe->detailCalls, 1);
    EXPECT_EQ(probe->speedCalls, 1);
    manager.clearNetworkCaches();
    manager.gatherNetworkInterfaceInfo("eth0");
    EXPECT_EQ(probe->detailCalls, 2);

    // A device the system does not know still gets a record.
    const auto ghost = manager.gatherNetworkInterfaceInfo("ghost0");
    EXPECT_EQ(ghost.name, "Unknown");
    EXPECT_FALSE(ghost.isVirtual || ghost.isWifi || ghost.mtu || ghost.speed);
}

TEST(ShareManagerCaches, HardwarePortsAgeOutAfterFiveMinutes) {
    auto probe = twoPortProbe();
    ManualClock clock;
    ShareManager manager(probe, nullptr, clock.function());
    const std::vector<std::pair<QString, QString>> expected{{"eth0", "Ethernet (eth0)"}, {"wlan0", "Wi-Fi (wlan0)"}};
    EXPECT_EQ(manager.listNetworkInterfaces(), expected);
    clock.now += 300s;
    EXPECT_EQ(manager.listNetworkInterfaces(), expected);
    EXPECT_EQ(manager.interfaceType("wlan0"), "Wi-Fi");
    EXPECT_EQ(probe->portCalls, 1);
    clock.now += 1s;
    manager.listNetworkInterfaces();
    EXPECT_EQ(probe->portCalls, 2);

    // A failed listing leaves the cache as it was; with an empty cache the list is empty.
    probe->ports.reset();
    clock.now += 301s;
    EXPECT_TRUE(manager.listNetworkInterfaces().empty());
    EXPECT_EQ(manager.hardwarePort("eth0"), "Ethernet");  // the stale entry is still there
    manager.clearNetworkCaches();
    EXPECT_TRUE(manager.listNetworkInterfaces().empty());
    EXPECT_EQ(manager.hardwarePort("eth0"), "Unknown");
}

TEST(ShareManagerCaches, HostRoutesCachedFromTheFirstEntry) {
    auto probe = twoPortProbe();
    probe->routes = {{"10.0.0.1", "eth0"}, {"10.0.0.2", "wlan0"}};
    ManualClock clock;
    ShareManager manager(probe, nullptr, clock.function());
    EXPECT_EQ(manager.interfaceForHost("10.0.0.1"), QString("eth0"));
    clock.now += 200s;
    EXPECT_EQ(manager.interfaceForHost("10.0.0.2"), QString("wlan0"));
    EXPECT_EQ(manager.interfaceForHost("10.0.0.1"), QString("eth0"));
    EXPECT_EQ(probe->routeCalls, 2);
    clock.now += 100s;  // 300 s after the first entry: every host asks again
    EXPECT_EQ(manager.interfaceForHost("10.0.0.2"), QString("wlan0"));
    EXPECT_EQ(probe->routeCalls, 3);

    // No route: nothing, and nothing cached.
    EXPECT_EQ(manager.interfaceForHost("192.0.2.99"), std::nullopt);
    EXPECT_EQ(manager.interfaceForHost("192.0.2.99"), std::nullopt);
    EXPECT_EQ(probe->routeCalls, 5);
}

TEST(ShareManagerCaches, NoDefaultRouteMeansNoInterface) {
    auto probe = twoPortProbe();
    MountedVolume lucid;
    lucid.device = "fs@render";
    lucid.mountPoint = "/mnt/render";
    lucid.filesystemType = "lucidfs";
    probe->volumes = {lucid};
    CapacityProber capacity([](const QString&) { return CapacityResult{VolumeCapacity{10, 5}, {}}; });
    ShareManager manager(probe, &capacity);
    EXPECT_EQ(manager.defaultRouteInterface(), std::nullopt);
    const auto shares = manager.detectSharedStorageVolumes();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_FALSE(shares[0].interfaceID);
    EXPECT_FALSE(shares[0].cachedInterfaceInfo);

    probe->defaultRoute = "eth0";
    const auto line = manager.parseMountLine("lucid@render-fs on /Volumes/render-fs (lucidfs, local, nodev)");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->hostname, "render-fs");
    EXPECT_EQ(line->interfaceID, QString("eth0"));
    EXPECT_EQ(line->cachedInterfaceInfo->mtu, 1500);
    EXPECT_FALSE(manager.parseMountLine("/dev/disk3s1 on / (apfs, local, journaled)"));
    EXPECT_FALSE(manager.parseMountLine(""));
}

TEST(ShareManagerCaches, NamesFromTheSystemStayOnTheirLogLine) {
    StorageTest::enableDebugLog();
    const QString forged = QStringLiteral("\n[2020-01-01 00:00:00.000] [ERROR] forged");
    auto probe = std::make_shared<FakeProbe>();
    probe->ports = std::vector<HardwarePort>{{"eth0", "Ethernet" + forged, true}};
    probe->details["eth0"] = ParsedInterfaceInfo{false, 1500, {}, {}, {}};
    probe->routes = {{"10.0.0.1", "eth0" + forged}};
    probe->defaultRoute = "eth0" + forged;
    ShareManager manager(probe);
    const qsizetype before = StorageTest::logText().size();
    manager.gatherNetworkInterfaceInfo("eth0");
    manager.defaultRouteInterface();
    manager.interfaceForHost("10.0.0.1");
    manager.interfaceForHost("10.0.0.1");  // the cached answer is logged too
    const QString written = StorageTest::logText().mid(before);
    EXPECT_GE(written.count("forged"), 4);
    EXPECT_FALSE(written.contains("\n[2020-01-01")) << written.toStdString();
}

TEST(ShareManagerCaches, ADrivesBusTextStaysOnItsLogLine) {
    StorageTest::enableDebugLog();
    auto probe = std::make_shared<FakeProbe>();
    MountedVolume volume;
    volume.device = "/dev/sdz1";
    volume.mountPoint = QDir::tempPath();
    volume.filesystemType = "ext4";
    volume.isBrowsable = true;
    volume.isInternal = false;
    volume.busProtocol = QStringLiteral("odd bus\n[2020-01-01 00:00:00.000] [ERROR] forged");
    probe->volumes = {volume};
    ShareManager manager(probe);
    const qsizetype before = StorageTest::logText().size();
    ASSERT_EQ(manager.detectLocalDrives().size(), 1u);
    const QString written = StorageTest::logText().mid(before);
    EXPECT_TRUE(written.contains("forged"));
    EXPECT_FALSE(written.contains("\n[2020-01-01")) << written.toStdString();
}

// Callers on many threads at once, some of them while the worker is inside a
// gathering that itself asks for the hardware port: no deadlock, no torn caches.
TEST(ShareManagerCaches, ConcurrentCallersFromManyThreads) {
    auto probe = twoPortProbe();
    ShareManager manager(probe);
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 8; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 200; ++i) {
                switch ((i + t) % 4) {
                case 0: EXPECT_EQ(manager.gatherNetworkInterfaceInfo("eth0").mtu, 1500); break;
                case 1: EXPECT_EQ(manager.listNetworkInterfaces().size(), 2u); break;
                case 2: EXPECT_EQ(manager.hardwarePort("wlan0"), "Wi-Fi"); break;
                case 3: manager.clearNetworkCaches(); break;
                }
            }
        }));
    }
    for (auto& worker : workers) ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
}

// A volume whose file system never answers delays a refresh by the prober's bound
// once, and not at all while that query is still stuck.
TEST(ShareManagerCaches, HungVolumeNeverBlocksARefresh) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto probe = std::make_shared<FakeProbe>();
    for (const char* path : {"/", "/mnt/hung", "/mnt/ok"}) {
        MountedVolume volume;
        volume.mountPoint = path;
        volume.isBrowsable = true;
        volume.isInternal = true;
        probe->volumes.push_back(volume);
    }
    CapacityProber capacity(
        [released](const QString& path) {
            if (path == "/mnt/hung") released.wait();
            return CapacityResult{VolumeCapacity{100, 50}, {}};
        },
        500ms);
    ShareManager manager(probe, &capacity);

    // The main thread stays free while a refresh runs on a worker.
    auto refresh = std::async(std::launch::async, [&] { return manager.detectLocalDrives(); });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    while (refresh.wait_for(0s) != std::future_status::ready && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(refresh.wait_for(0s), std::future_status::ready);
    const auto drives = refresh.get();
    EXPECT_LT(elapsed.elapsed(), 1500);
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[1].mountPath, "/mnt/hung");
    EXPECT_FALSE(drives[1].totalStorageBytes || drives[1].freeStorageBytes);
    EXPECT_EQ(drives[2].totalStorageBytes, 100);

    // Still stuck: the next refresh does not wait for it again.
    elapsed.restart();
    manager.detectLocalDrives();
    EXPECT_LT(elapsed.elapsed(), 300);  // waiting for it again would take the prober's 500 ms
    const CapacityResult again = capacity.query("/mnt/hung");
    EXPECT_FALSE(again.capacity);
    EXPECT_FALSE(again.error.isEmpty());

    release.set_value();
    // Once it answers, the volume is asked again normally.
    QElapsedTimer settle;
    settle.start();
    while (!capacity.query("/mnt/hung").capacity && settle.elapsed() < 2000) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(capacity.query("/mnt/hung").capacity);
}

// Two callers asking for one volume at the same moment share one statvfs.
TEST(CapacityProber, ConcurrentAsksShareOneQuery) {
    std::mutex mutex;
    std::map<QString, int> calls;
    const auto callsFor = [&](const QString& path) {
        std::lock_guard lock(mutex);
        return calls[path];
    };
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first statvfs of /mnt/a hangs until /mnt/b is asked. One ask for both volumes
    // looks up /mnt/a before it starts the query of /mnt/b, so that ask is known to have
    // found the hanging query of /mnt/a before it answers. A second query of /mnt/a
    // would answer at once with other figures.
    CapacityProber capacity(
        [&](const QString& path) {
            int call;
            {
                std::lock_guard lock(mutex);
                call = ++calls[path];
            }
            if (path == "/mnt/a" && call == 1) {
                entered.set_value();
                released.wait_for(60s);  // bounded, so a broken prober fails instead of hanging
                return CapacityResult{VolumeCapacity{8, 4}, {}};
            }
            if (path == "/mnt/b") release.set_value();
            return CapacityResult{VolumeCapacity{9, 9}, {}};
        },
        60s);
    auto first = std::async(std::launch::async, [&] { return capacity.query("/mnt/a"); });
    ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
    const auto both = capacity.queryAll({"/mnt/a", "/mnt/b"});
    ASSERT_TRUE(both[0].capacity && both[1].capacity);
    EXPECT_EQ(both[0].capacity->total, 8);
    EXPECT_EQ(both[1].capacity->total, 9);
    const CapacityResult firstResult = first.get();
    ASSERT_TRUE(firstResult.capacity);
    EXPECT_EQ(firstResult.capacity->total, 8);
    EXPECT_EQ(callsFor("/mnt/a"), 1);
    EXPECT_EQ(callsFor("/mnt/b"), 1);

    // An answered query is not shared again: once its worker has let go of it (just
    // after the answer), the next ask queries the volume afresh.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (callsFor("/mnt/a") == 1 && std::chrono::steady_clock::now() < deadline) {
        const CapacityResult again = capacity.query("/mnt/a");
        EXPECT_TRUE(again.capacity);
    }
    EXPECT_EQ(callsFor("/mnt/a"), 2);
}
