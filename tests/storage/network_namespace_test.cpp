#include "platform/NetworkDriver.h"
#include "storage/LinuxSystemProbe.h"
#include "storage/NetlinkRoutes.h"
#include "storage/ShareManager.h"

#include <QElapsedTimer>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <thread>

#include <net/if.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::pair<bool, QString> ip(const QStringList& arguments) {
    return ShareManager::runCommand("/usr/sbin/ip", arguments, 10.0, "ip failed:");
}

// A veth pair: one end here with 198.19.N.1/30, the other in a namespace of its own
// with 198.19.N.2/30, N free on this host. Both go away with the fixture, whatever happened in between.
class VethPair : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !QFile::exists("/usr/sbin/ip")) GTEST_SKIP() << "needs root and iproute2";
        // A /24 of 198.19.0.0/16 that no address or route on this host uses yet.
        const QString addresses = ip({"-4", "-o", "addr", "show"}).second;
        const QString routes = ip({"-4", "route", "show"}).second;
        int n = -1;
        for (int i = 0; i < 254 && n < 0; ++i) {
            const int candidate = static_cast<int>((::getpid() + i) % 254) + 1;
            const QString net = QString("198.19.%1.").arg(candidate);
            if (!addresses.contains(" " + net) && !routes.contains(net)) n = candidate;
        }
        if (n < 0) GTEST_SKIP() << "no free 198.19.x.0/24";
        const QString id = QString::number(::getpid() % 100000);
        ns = "vtst" + id;
        host = "vtsh" + id;
        peer = "vtsn" + id;
        hostAddress = QString("198.19.%1.1").arg(n);
        peerAddress = QString("198.19.%1.2").arg(n);
        created = true;
        const QList<QStringList> steps{
            {"netns", "add", ns},
            {"link", "add", host, "mtu", "9000", "type", "veth", "peer", "name", peer, "mtu", "9000"},
            {"link", "set", peer, "netns", ns},
            {"addr", "add", hostAddress + "/30", "dev", host},
            {"link", "set", host, "up"},
            {"-n", ns, "addr", "add", peerAddress + "/30", "dev", peer},
            {"-n", ns, "link", "set", peer, "up"},
            {"-n", ns, "link", "set", "lo", "up"},
        };
        for (const QStringList& step : steps)
            if (!ip(step).first) GTEST_SKIP() << "ip " << step.join(' ').toStdString() << " failed";
        // The link reports its carrier and speed once both ends are up.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 3000) {
            QFile carrier("/sys/class/net/" + host + "/carrier");
            if (carrier.open(QIODevice::ReadOnly) && carrier.readAll().trimmed() == "1") break;
            std::this_thread::sleep_for(20ms);
        }
    }
    void TearDown() override {
        if (!created) return;
        ip({"link", "del", host});
        ip({"netns", "del", ns});
    }

    bool created = false;
    QString ns, host, peer, hostAddress, peerAddress;
};

}  // namespace

TEST_F(VethPair, RouteMtuAndSpeedOfARealLink) {
    EXPECT_EQ(NetlinkRoutes::interfaceForHost(peerAddress), host);
    // A link-local address goes out the interface its scope names, by name or by number
    // (a share mounted as root@[fe80::…%eth1]:/export), whatever else has such routes.
    EXPECT_EQ(NetlinkRoutes::interfaceForHost("fe80::2%" + host), host);
    EXPECT_EQ(NetlinkRoutes::interfaceForHost(QString("[fe80::2%%1]").arg(::if_nametoindex(host.toUtf8().constData()))), host);
    EXPECT_EQ(NetlinkRoutes::interfaceForHost("fe80::1%lo"), QString("lo"));

    ShareManager manager;
    EXPECT_EQ(manager.interfaceForHost(peerAddress), host);
    const auto info = manager.gatherNetworkInterfaceInfo(host);
    EXPECT_EQ(info.interfaceID, host);
    EXPECT_EQ(info.mtu, 9000);
    // A veth reports 10 Gb/s whatever it carries: no link speed is taken from it.
    EXPECT_FALSE(info.speedMbps.has_value());
    EXPECT_EQ(info.speed, QString("Virtual Ethernet"));
    EXPECT_TRUE(info.isVirtual);
    EXPECT_FALSE(info.isWifi);
    EXPECT_EQ(info.name, "Virtual Ethernet");
    for (const auto& [id, name] : manager.listNetworkInterfaces()) EXPECT_NE(id, host);  // not a physical port

    EXPECT_EQ(networkDriverName(host), QString("veth"));
    EXPECT_EQ(networkDriverName(peer), std::nullopt);  // in the other namespace
    EXPECT_EQ(networkDriverName("vt-no-such-link"), std::nullopt);
    EXPECT_EQ(networkDriverName(QString(40, 'x')), std::nullopt);
}

// A bridge, macvlan or bond hands on the speed of what it stands on: over veths only,
// that is the veth's made-up 10 Gb/s, and no speed is taken from it either.
TEST_F(VethPair, DevicesStackedOnlyOnVethsHaveNoSpeed) {
    const QString id = QString::number(::getpid() % 100000);
    const QString bridge = "vtsb" + id, macvlan = "vtsm" + id, outer = "vtso" + id;
    struct Cleanup {
        QStringList links;
        ~Cleanup() {
            for (const QString& link : links) ip({"link", "del", link});
        }
    } cleanup{{outer, bridge, macvlan}};
    // What sysfs says once the device is up and its lower ones are counted.
    const auto reportedSpeed = [](const QString& device) {
        QElapsedTimer wait;
        wait.start();
        QByteArray speed;
        do {
            QFile file("/sys/class/net/" + device + "/speed");
            speed = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
            if (speed == "10000") break;
            std::this_thread::sleep_for(20ms);
        } while (wait.elapsed() < 3000);
        return speed;
    };
    LinuxSystemProbe probe;
    const auto speedOf = [&](const QString& device) {
        const auto info = probe.linkSpeed(device, "Ethernet");
        return info ? info->speedMbps : std::optional<std::int64_t>(-1);
    };

    ASSERT_TRUE(ip({"link", "add", bridge, "type", "bridge"}).first);
    ASSERT_TRUE(ip({"link", "set", host, "master", bridge}).first && ip({"link", "set", bridge, "up"}).first);
    ASSERT_EQ(reportedSpeed(bridge), "10000");
    EXPECT_EQ(speedOf(bridge), std::nullopt);

    ASSERT_TRUE(ip({"link", "set", host, "nomaster"}).first);
    EXPECT_EQ(speedOf(bridge), std::nullopt);  // no ports left
    if (!ip({"link", "add", macvlan, "link", host, "type", "macvlan", "mode", "bridge"}).first)
        GTEST_SKIP() << "no macvlan in this kernel";
    ASSERT_TRUE(ip({"link", "set", macvlan, "up"}).first);
    ASSERT_EQ(reportedSpeed(macvlan), "10000");
    EXPECT_EQ(speedOf(macvlan), std::nullopt);

    // Two levels down: a bridge over the macvlan over the veth.
    ASSERT_TRUE(ip({"link", "add", outer, "type", "bridge"}).first);
    ASSERT_TRUE(ip({"link", "set", macvlan, "master", outer}).first && ip({"link", "set", outer, "up"}).first);
    ASSERT_EQ(reportedSpeed(outer), "10000");
    EXPECT_EQ(speedOf(outer), std::nullopt);
}

// A bridge reports the fastest of its ports, so one port that is a veth lends the whole
// bridge its made-up 10 Gb/s, however slow the port that carries the share: a host
// bridge over its NIC (here a VXLAN, whose speed is unknown) with a container's veth.
TEST_F(VethPair, ABridgeTakesNoSpeedFromAVethAmongItsPorts) {
    const QString id = QString::number(::getpid() % 100000);
    const QString bridge = "vtsc" + id, overlay = "vtsx" + id;
    struct Cleanup {
        QStringList links;
        ~Cleanup() {
            for (const QString& link : links) ip({"link", "del", link});
        }
    } cleanup{{bridge, overlay}};
    if (!ip({"link", "add", overlay, "type", "vxlan", "id", QString::number(4000 + ::getpid() % 1000), "dstport",
             QString::number(40000 + ::getpid() % 1000)})
             .first)
        GTEST_SKIP() << "no vxlan in this kernel";
    ASSERT_TRUE(ip({"link", "add", bridge, "type", "bridge"}).first);
    for (const QString& port : {overlay, host})
        ASSERT_TRUE(ip({"link", "set", port, "master", bridge}).first && ip({"link", "set", port, "up"}).first);
    ASSERT_TRUE(ip({"link", "set", bridge, "up"}).first);
    QElapsedTimer wait;
    wait.start();
    QByteArray reported;
    while (reported != "10000" && wait.elapsed() < 3000) {
        QFile file("/sys/class/net/" + bridge + "/speed");
        reported = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        if (reported != "10000") std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(reported, "10000") << "the bridge should report its veth port's speed";

    ShareManager manager;
    const auto info = manager.gatherNetworkInterfaceInfo(bridge);
    EXPECT_EQ(info.speedMbps, std::nullopt);
    EXPECT_EQ(info.speed, QString("Bridge"));
    EXPECT_EQ(info.maxThroughputMBps(), std::nullopt);
}

// Inside the namespace there is no default route: the probe tool says so instead of
// naming some interface, and still finds the route to the other end.
TEST_F(VethPair, ProbeToolInANamespaceWithoutDefaultRoute) {
    const auto [ok, output] = ip({"netns", "exec", ns, VELLUMTIDE_PROBE, "--json", "--path", "/"});
    ASSERT_TRUE(ok) << output.toStdString();
    const auto json = nlohmann::json::parse(output.mid(output.indexOf("\n{") + 1).toStdString());
    EXPECT_TRUE(json["defaultRouteInterface"].is_null());
    EXPECT_TRUE(json["interfaces"].empty());
    bool rootListed = false;
    for (const auto& drive : json["localDrives"])
        if (drive["mountPath"] == "/") rootListed = drive.contains("totalStorageBytes");
    EXPECT_TRUE(rootListed);
    EXPECT_TRUE(json["path"]["share"].is_null());
}
