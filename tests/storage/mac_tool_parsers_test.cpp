#include "storage/MacToolParsers.h"
#include "storage/ShareManager.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

using namespace MacToolParsers;
using StorageTest::fixture;

TEST(MacToolParsers, HardwarePortListing) {
    const auto ports = parseHardwarePorts(fixture("hardwareports.txt"));
    const std::vector<HardwarePort> expected{{"en0", "Ethernet", true},
                                             {"en1", "Wi-Fi", true},
                                             {"bridge0", "Thunderbolt Bridge", false},
                                             {"en7", "USB 10/100/1000 LAN", true}};
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(hardwarePortInListing(fixture("hardwareports.txt"), "en7"), "USB 10/100/1000 LAN");
    EXPECT_EQ(hardwarePortInListing(fixture("hardwareports.txt"), "awdl0"), "Unknown");
    EXPECT_TRUE(parseHardwarePorts({}).empty());
}

TEST(MacToolParsers, InterfaceDetails) {
    const ParsedInterfaceInfo en0 = parseInterfaceDetails(fixture("ifconfig-en0.txt"), "en0");
    EXPECT_EQ(en0.mtu, 1500);
    EXPECT_FALSE(en0.flags.has_value());  // the first line starts with the device name
    EXPECT_FALSE(en0.isVirtual);
    EXPECT_EQ(en0.hardwareAddr, QString("3c:22:fb:01:02:03"));
    EXPECT_EQ(en0.mediaInfo, QString("media: autoselect (1000baseT <full-duplex>)"));

    const ParsedInterfaceInfo vpn = parseInterfaceDetails(fixture("ifconfig-vpn.txt"), "en5");
    EXPECT_TRUE(vpn.isVirtual);
    EXPECT_EQ(vpn.mtu, 9000);
    EXPECT_FALSE(parseInterfaceDetails("en5: flags=8863<UP> mtu 1500\n", "en5").isVirtual);

    for (const char* device : {"utun3", "bridge0", "ppp0", "tap1"})
        EXPECT_TRUE(parseInterfaceDetails({}, device).isVirtual) << device;
    EXPECT_FALSE(parseInterfaceDetails("x: mtu abc\n", "en0").mtu.has_value());
}

TEST(MacToolParsers, SpeedPatterns) {
    struct Case {
        const char* active;
        std::optional<std::pair<QString, std::int64_t>> expected;
    };
    const Case cases[] = {
        {"1000baseT <full-duplex>", std::pair{QString("1 Gbps"), 1000}},
        {"100baseTX <full-duplex>", std::pair{QString("100 Mbps"), 100}},
        {"10GbaseT <full-duplex>", std::pair{QString("10 Gbps"), 10000}},
        {"2500baseT <full-duplex>", std::pair{QString("2.5 Gbps"), 2500}},  // not "2 Gbps"
        {"5000baseT <full-duplex>", std::pair{QString("5 Gbps"), 5000}},
        {"2.5GBase-T <full-duplex>", std::pair{QString("2.5 Gbps"), 2500}},  // not "5 Gbps"
        {"1500 Mbps", std::pair{QString("1.5 Gbps"), 1500}},
        {"100 Mbps", std::pair{QString("100 Mbps"), 100}},
        {"2500Base-T <full-duplex>", std::nullopt},
        {"autoselect", std::nullopt},
        {"99999999999999999999GbaseT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(matchSpeedPatterns(c.active), c.expected) << c.active;
}

TEST(MacToolParsers, MediaOutputTable) {
    struct Case {
        const char* output;
        const char* port;
        const char* speed;
        const char* raw;
        std::optional<std::int64_t> mbps;
        bool wifi;
    };
    const Case cases[] = {
        {"Current: autoselect\nActive: 1000baseT <full-duplex>\n", "Ethernet", "1 Gbps", "1000baseT <full-duplex>", 1000, false},
        {"Active: none\n", "Ethernet", "Not Connected", "Active: none\n", std::nullopt, false},
        {"Active: none\n", "Wi-Fi", "Wi-Fi (Disconnected)", "Active: none\n", std::nullopt, true},
        {"Active: autoselect\n", "Wi-Fi", "Wi-Fi", "Active: autoselect\n", std::nullopt, true},
        {"Active: autoselect\n", "Ethernet", "Ethernet", "Active: autoselect\n", std::nullopt, false},
        {"Active: 2500Base-T <full-duplex>\n", "Ethernet", "Ethernet", "2500Base-T <full-duplex>", std::nullopt, false},
        {"Current: autoselect\n", "Ethernet", "Ethernet", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const InterfaceSpeedInfo info = parseMediaOutput(c.output, c.port);
        EXPECT_EQ(info.speed, c.speed) << c.output;
        EXPECT_EQ(info.rawSpeed, c.raw) << c.output;
        EXPECT_EQ(info.speedMbps, c.mbps) << c.output;
        EXPECT_EQ(info.isWifi, c.wifi) << c.output;
        EXPECT_EQ(info.hardwarePort, QString(c.port));
    }
}

TEST(MacToolParsers, RouteAndDiskInfo) {
    EXPECT_EQ(parseRouteInterface(fixture("route-get.txt")), QString("en7"));
    EXPECT_EQ(ShareManager::parseRouteInterface("route: writing to routing socket: not in table\n"), std::nullopt);
    EXPECT_EQ(parseDiskProtocol(fixture("diskutil-usb.txt")), QString("USB"));
    EXPECT_EQ(parseDiskProtocol("Device Node: /dev/disk9\n"), std::nullopt);

    struct Case { const char* protocol; const char* type; };
    const Case cases[] = {{"Apple Fabric", "Internal"},     {"USB", "USB"},
                          {"PCI-Express", "PCI-Express"},   {"Thunderbolt", "Thunderbolt"},
                          {"SATA", "SATA"},                 {"NVMe", "NVMe"},
                          {"PCI NVMe", "PCI-Express"},      {"Disk Image", "Disk Image"}};
    for (const Case& c : cases) EXPECT_EQ(ShareManager::connectionType(c.protocol), c.type) << c.protocol;
}

TEST(MacToolParsers, MountLines) {
    const auto line = splitMountLine("lucid@cuts on /Volumes/Odd (name) (lucidfs, local)");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->device, "lucid@cuts");
    EXPECT_EQ(line->mountPoint, "/Volumes/Odd (name)");  // the last " (" ends the mount point
    EXPECT_EQ(line->filesystemType, "lucidfs");
    EXPECT_FALSE(splitMountLine(""));
    EXPECT_FALSE(splitMountLine("no separator here (x)"));

    const QSet<QString> lucid = mountPointsOfTypes(fixture("mount.txt"), ShareManager::sharedStorageFilesystemTypes());
    EXPECT_EQ(lucid, (QSet<QString>{"/Volumes/render-fs", "/Volumes/Odd (name)"}));  // acfs is not shared storage
}

TEST(MacToolParsers, LinkSpeedText) {
    EXPECT_EQ(linkSpeedText(100), "100 Mbps");
    EXPECT_EQ(linkSpeedText(1000), "1 Gbps");
    EXPECT_EQ(linkSpeedText(2500), "2.5 Gbps");
    EXPECT_EQ(linkSpeedText(25000), "25 Gbps");
    EXPECT_EQ(linkSpeedText(100000), "100 Gbps");
}
