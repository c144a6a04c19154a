#include "core/VolumeCapacity.h"
#include "storage/LinuxSystemProbe.h"
#include "storage/MountInfo.h"
#include "storage/ShareManager.h"

#include "StorageTestSupport.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

using StorageTest::writeFile;

namespace {

const QByteArray mountTable =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "28 27 0:25 / /proc rw - proc proc rw\n"
    "40 27 8:17 / /media/user/My\\040Disk rw,nosuid shared:7 - exfat /dev/sdb1 rw\n"
    "41 27 0:50 / /mnt/nas\\011tab rw - cifs //nas.local/Media rw,vers=3.1.1,addr=198.18.0.2,username=bob\n"
    "42 27 0:51 / /mnt/nfs\\012line rw - nfs4 fileserver:/export/projects rw,addr=198.18.0.3\n"
    "43 27 0:52 / /mnt/back\\134slash rw - fuse.sshfs root@198.18.0.2:/srv/data rw,user_id=0\n"
    "44 27 0:53 / /mnt/dav rw - fuse http://198.18.0.2:8080/dav rw,user_id=0\n"
    "45 27 8:33 / /mnt/\\377bad rw - ext4 /dev/sdc1 rw\n"
    "46 27 0:55 / /Volumes/render-fs rw - fuse.lucid lucid@render-fs rw\n"
    "47 27 0:56 / /mnt/ceph rw - ceph 10.0.0.1:/ rw\n"
    "48 27 8:18 /sub /srv/bind rw - ext4 /dev/sdb2 rw\n"
    "49 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "50 27 259:2 / /data rw - xfs /dev/nvme0n1p2 rw\n"
    "51 27 0:57 / /mnt/v6 rw - nfs [fd00::5]:/x rw,addr=fd00::5\n"
    "53 27 0:59 / /mnt/secret rw - fuse https://editor:hunter2@dav.example/files rw\n"
    "54 27 0:60 / /run/user/1000/gvfs rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n"
    "55 27 8:19 / /media/user/CARD rw,nosuid - fuseblk /dev/sdb3 rw,user_id=0,allow_other,blksize=4096\n"
    "garbage line\n"
    "52 27 0:58 / /mnt/cut rw - ext4\n";

void link(const QString& root, const QString& target, const QString& name) {
    QDir().mkpath(QFileInfo(root + name).path());
    QFile::link(root + target, root + name);
}

// A machine: a virtio root disk, a USB disk, an NVMe disk, and six network interfaces.
QString makeMachine() {
    const QString root = TestEnvironment::makeTempFolder("machine");
    writeFile(root, "/proc/self/mountinfo", mountTable);
    // What the desktop opened through gvfs: a share, a server's share list, a phone.
    for (const char* location : {"smb-share:server=nas.local,share=Grading%202026,user=bob", "smb-server:server=nas.local",
                                 "mtp:host=Phone"})
        QDir().mkpath(root + "/run/user/1000/gvfs/" + location);

    const auto disk = [&](const QString& devicePath, const QString& name, const QString& number, bool removable) {
        const QString dir = devicePath + "/block/" + name;
        writeFile(root, dir + "/dev", number.toLatin1() + "\n");
        writeFile(root, dir + "/removable", removable ? "1\n" : "0\n");
        QDir().mkpath(root + devicePath + "/real");
        link(root, devicePath + "/real", dir + "/device");
        link(root, dir, "/sys/class/block/" + name);
        return dir;
    };
    const auto partition = [&](const QString& diskDir, const QString& name, const QString& number) {
        writeFile(root, diskDir + "/" + name + "/dev", number.toLatin1() + "\n");
        writeFile(root, diskDir + "/" + name + "/partition", "1\n");
        link(root, diskDir + "/" + name, "/sys/class/block/" + name);
    };
    disk("/sys/devices/pci0000:00/0000:00:04.0/virtio1", "vda", "254:0", false);
    const QString sdb = disk("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8:16", false);
    partition(sdb, "sdb1", "8:17");
    partition(sdb, "sdb3", "8:19");
    const QString nvme = disk("/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1", "259:0", false);
    partition(nvme, "nvme0n1p2", "259:2");
    writeFile(root, "/run/udev/data/b8:16", "S:disk/by-id/usb-x\nE:ID_BUS=usb\nE:ID_MODEL=Portable\n");
    writeFile(root, "/run/udev/data/b8:17", "E:ID_FS_LABEL=My_Disk\nE:ID_FS_LABEL_ENC=My\\x20Disk\nE:ID_FS_TYPE=exfat\n");
    writeFile(root, "/run/udev/data/b259:2", "E:ID_FS_LABEL=fast\n");
    // A camera card mounted by exfat-fuse: FUSE names it "fuseblk", as it does NTFS.
    writeFile(root, "/run/udev/data/b8:19", "E:ID_FS_LABEL=CARD\nE:ID_FS_TYPE=exfat\n");

    const auto net = [&](const QString& devicePath, const QString& name, const QMap<QString, QByteArray>& files) {
        const QString dir = devicePath + "/net/" + name;
        for (auto it = files.cbegin(); it != files.cend(); ++it) writeFile(root, dir + "/" + it.key(), it.value());
        if (!devicePath.startsWith("/sys/devices/virtual")) link(root, devicePath, dir + "/device");
        link(root, dir, "/sys/class/net/" + name);
    };
    net("/sys/devices/pci0000:00/0000:00:03.0", "eth0",
        {{"mtu", "9000\n"}, {"speed", "2500\n"}, {"carrier", "1\n"}, {"duplex", "full\n"}, {"type", "1\n"},
         {"address", "52:54:00:12:34:56\n"}});
    net("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0", "enx001122",
        {{"mtu", "1500\n"}, {"speed", "1000\n"}, {"carrier", "1\n"}, {"type", "1\n"}});
    net("/sys/devices/pci0000:00/0000:00:1c.0/0000:02:00.0", "wlan0",
        {{"mtu", "1500\n"}, {"carrier", "0\n"}, {"type", "1\n"}, {"wireless/.keep", ""}, {"uevent", "DEVTYPE=wlan\n"}});
    net("/sys/devices/virtual", "br0", {{"mtu", "1500\n"}, {"type", "1\n"}, {"bridge/.keep", ""}, {"uevent", "DEVTYPE=bridge\n"}});
    net("/sys/devices/virtual", "lo", {{"mtu", "65536\n"}, {"type", "772\n"}});
    // tun and tap devices report their driver's fixed 10 Gb/s.
    net("/sys/devices/virtual", "tun0",
        {{"mtu", "1420\n"}, {"type", "65534\n"}, {"speed", "10000\n"}, {"duplex", "full\n"}, {"tun_flags", "0x1001\n"}});
    net("/sys/devices/virtual", "tap0",
        {{"mtu", "1500\n"}, {"type", "1\n"}, {"speed", "10000\n"}, {"duplex", "full\n"}, {"tun_flags", "0x1002\n"}});
    net("/sys/devices/virtual", "bond0",
        {{"mtu", "1500\n"}, {"type", "1\n"}, {"speed", "20000\n"}, {"bonding/.keep", ""}});
    return root;
}

// The fixture machine's files, with routes from a table instead of the kernel.
class FixtureProbe : public SystemProbe {
public:
    explicit FixtureProbe(const QString& root) : files(root) {}
    LinuxSystemProbe files;
    StorageTest::FakeProbe routes;
    std::vector<MountedVolume> mountedVolumes() override { return files.mountedVolumes(); }
    std::optional<std::vector<HardwarePort>> hardwarePorts() override { return files.hardwarePorts(); }
    std::optional<ParsedInterfaceInfo> interfaceDetails(const QString& d) override { return files.interfaceDetails(d); }
    std::optional<InterfaceSpeedInfo> linkSpeed(const QString& d, const QString& p) override { return files.linkSpeed(d, p); }
    std::optional<QString> routeInterface(const QString& host) override { return routes.routeInterface(host); }
    std::optional<QString> defaultRouteInterface() override { return routes.defaultRouteInterface(); }
};

const MountedVolume* find(const std::vector<MountedVolume>& volumes, const QString& mountPoint) {
    for (const MountedVolume& volume : volumes)
        if (volume.mountPoint == mountPoint) return &volume;
    return nullptr;
}

}  // namespace

TEST(MountInfo, ParsesEscapesAndSkipsBrokenLines) {
    const auto entries = MountInfo::parse(mountTable);
    ASSERT_EQ(entries.size(), 17u);  // "garbage" and the line without a source are dropped
    EXPECT_EQ(entries[2].mountPoint, "/media/user/My Disk");
    EXPECT_EQ(entries[3].mountPoint, "/mnt/nas\ttab");
    EXPECT_EQ(entries[4].mountPoint, "/mnt/nfs\nline");
    EXPECT_EQ(entries[5].mountPoint, "/mnt/back\\slash");
    EXPECT_EQ(entries[2].major, 8u);
    EXPECT_EQ(entries[2].minor, 17u);
    EXPECT_TRUE(entries[2].mountPointIsText);
    EXPECT_FALSE(entries[7].mountPointIsText);
    EXPECT_EQ(MountInfo::unescape("a\\040b\\0"), QByteArray("a b\\0"));
    EXPECT_EQ(MountInfo::option("rw,addr=10.0.0.1,username=bob", u"addr"), QString("10.0.0.1"));
    EXPECT_EQ(MountInfo::option("rw,clientaddr=1", u"addr"), std::nullopt);
}

TEST(MountInfo, ClassifiesNetworkSharedAndLocalMounts) {
    struct Case {
        const char* mountPoint;
        bool isLocal;
        const char* url;  // "" for none
        const char* route;
        bool browsable;
        const char* type;
    };
    const Case cases[] = {
        {"/", true, "", "", true, "ext4"},
        {"/proc", true, "", "", false, "proc"},
        {"/media/user/My Disk", true, "", "", true, "exfat"},
        {"/mnt/nas\ttab", false, "smb://bob@nas.local/Media", "198.18.0.2", false, "cifs"},
        {"/mnt/nfs\nline", false, "nfs://fileserver/export/projects", "198.18.0.3", false, "nfs4"},
        {"/mnt/back\\slash", false, "sftp://root@198.18.0.2/srv/data", "", false, "fuse.sshfs"},
        {"/mnt/dav", false, "http://198.18.0.2:8080/dav", "", false, "fuse"},
        {"/Volumes/render-fs", true, "", "", true, "lucidfs"},
        {"/mnt/ceph", false, "", "", false, "ceph"},
        {"/srv/bind", true, "", "", false, "ext4"},
        {"/snap/core/1", true, "", "", false, "squashfs"},
        {"/data", true, "", "", true, "xfs"},
        {"/mnt/v6", false, "nfs://[fd00::5]/x", "fd00::5", false, "nfs"},
        {"/mnt/secret", false, "https://editor@dav.example/files", "", false, "fuse"},
    };
    const auto entries = MountInfo::parse(mountTable);
    for (const Case& c : cases) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.mountPoint == c.mountPoint; });
        ASSERT_NE(entry, entries.end()) << c.mountPoint;
        const MountedVolume volume = MountInfo::classify(*entry);
        EXPECT_EQ(volume.isLocal, c.isLocal) << c.mountPoint;
        EXPECT_EQ(volume.remountURL ? volume.remountURL->toString() : QString(), c.url) << c.mountPoint;
        EXPECT_EQ(volume.routeAddress, c.route) << c.mountPoint;
        EXPECT_EQ(volume.isBrowsable, c.browsable) << c.mountPoint;
        EXPECT_EQ(volume.filesystemType, c.type) << c.mountPoint;
    }
}

TEST(MountInfo, GvfsFoldersStandForTheSharesTheyHold) {
    const struct {
        const char* folder;
        const char* url;  // "" when the folder is no share
    } cases[] = {
        {"smb-share:server=nas.local,share=media", "smb://nas.local/media"},
        {"smb-share:domain=STUDIO,server=nas,share=Grading%202026,user=bob", "smb://bob@nas/Grading 2026"},
        {"sftp:host=10.77.0.2,port=2222,user=root", "sftp://root@10.77.0.2:2222"},
        {"dav:host=cloud.example,port=443,prefix=%2Fremote.php%2Fwebdav,ssl=true,user=ed",
         "https://ed@cloud.example:443/remote.php/webdav"},
        {"dav:host=192.168.1.5,ssl=false", "http://192.168.1.5"},
        {"nfs:host=fileserver,prefix=%2Fexport%2Fprojects", "nfs://fileserver/export/projects"},
        {"afp-volume:host=oldmac.local,user=ann,volume=Archive", "afp://ann@oldmac.local/Archive"},
        {"ftp:host=ftp.example,port=99999", "ftp://ftp.example"},  // a port no socket has is left out
        {"smb-server:server=nas.local", ""},                     // the server's share list
        {"smb-share:server=nas.local", ""},                      // no share named
        {"mtp:host=Phone", ""},
        {"trash:", ""},
        {"sftp:user=root", ""},
        {"nocolon", ""},
    };
    for (const auto& c : cases) {
        const auto volume = MountInfo::gvfsLocation("/run/user/1000/gvfs", c.folder);
        if (!*c.url) {
            EXPECT_FALSE(volume) << c.folder;
            continue;
        }
        ASSERT_TRUE(volume) << c.folder;
        EXPECT_EQ(volume->remountURL->toString(QUrl::PrettyDecoded), c.url) << c.folder;
        EXPECT_FALSE(volume->isLocal);
        EXPECT_EQ(volume->mountPoint, QString("/run/user/1000/gvfs/") + c.folder);
    }
}

TEST(MountInfo, PasswordsInMountSourcesStayOutOfTheRecord) {
    const struct {
        const char* type;
        const char* source;
        const char* url;
    } cases[] = {
        {"afpfs", "afp://editor:hunter2@mac.local/Projects", "afp://editor@mac.local/Projects"},
        {"davfs", "https://editor:hunter2@dav.example/files", "https://editor@dav.example/files"},
    };
    for (const auto& c : cases) {
        const QByteArray line = QByteArray("40 1 0:60 / /mnt/share rw - ") + c.type + " " + c.source + " rw\n";
        const auto entries = MountInfo::parse(line);
        ASSERT_EQ(entries.size(), 1u) << c.type;
        const MountedVolume volume = MountInfo::classify(entries[0]);
        ASSERT_TRUE(volume.remountURL.has_value()) << c.type;
        EXPECT_TRUE(volume.remountURL->password().isEmpty()) << c.type;
        EXPECT_EQ(volume.remountURL->toString(), c.url) << c.type;
    }
}

TEST(LinuxSystemProbe, DisksFromSysfsAndUdev) {
    StorageTest::enableDebugLog();
    LinuxSystemProbe probe(makeMachine());
    const auto volumes = probe.mountedVolumes();
    // The mount point that is not UTF-8 is left out; gvfs's mount and its one share count.
    EXPECT_EQ(volumes.size(), 17u);
    EXPECT_TRUE(StorageTest::logText().contains("[WARNING] ShareManager: Skipping mount point that is not valid UTF-8: /mnt/"));

    const MountedVolume* usb = find(volumes, "/media/user/My Disk");
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->name, "My Disk");
    EXPECT_EQ(usb->busProtocol, "USB");
    EXPECT_EQ(usb->isInternal, false);
    // A FUSE-mounted drive is named by udev's probe, not by "fuseblk" (which NTFS shares).
    const MountedVolume* card = find(volumes, "/media/user/CARD");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->formatDescription, "exFAT");
    EXPECT_EQ(card->busProtocol, "USB");
    EXPECT_EQ(usb->formatDescription, "exFAT");
    const MountedVolume* nvme = find(volumes, "/data");
    ASSERT_TRUE(nvme);
    EXPECT_EQ(nvme->name, "fast");
    EXPECT_EQ(nvme->busProtocol, "NVMe");
    EXPECT_EQ(nvme->isInternal, true);
    const MountedVolume* rootVolume = find(volumes, "/");
    ASSERT_TRUE(rootVolume);
    EXPECT_EQ(rootVolume->isInternal, true);
    EXPECT_EQ(rootVolume->busProtocol, "Virtio");
}

TEST(LinuxSystemProbe, InterfacesFromSysfs) {
    LinuxSystemProbe probe(makeMachine());
    const auto ports = probe.hardwarePorts();
    ASSERT_TRUE(ports);
    const std::vector<HardwarePort> expected{
        {"bond0", "Bond", false},   {"br0", "Bridge", false},   {"enx001122", "USB Ethernet", true},
        {"eth0", "Ethernet", true}, {"lo", "Loopback", false},  {"tap0", "Virtual Ethernet", false},
        {"tun0", "VPN", false},     {"wlan0", "Wi-Fi", true}};
    EXPECT_EQ(*ports, expected);

    const auto eth0 = probe.interfaceDetails("eth0");
    ASSERT_TRUE(eth0);
    EXPECT_EQ(eth0->mtu, 9000);
    EXPECT_FALSE(eth0->isVirtual);
    EXPECT_EQ(eth0->hardwareAddr, QString("52:54:00:12:34:56"));
    EXPECT_TRUE(probe.interfaceDetails("br0")->isVirtual);
    EXPECT_FALSE(probe.interfaceDetails("nonexistent"));
    EXPECT_FALSE(probe.interfaceDetails("../../etc"));

    const auto speed = probe.linkSpeed("eth0", "Ethernet");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->speed, "2.5 Gbps");
    EXPECT_EQ(speed->speedMbps, 2500);
    EXPECT_EQ(speed->rawSpeed, "2500Mb/s full-duplex");
    EXPECT_EQ(probe.linkSpeed("wlan0", "Wi-Fi")->speed, "Wi-Fi (Disconnected)");
    // A tunnel's speed is unknown, whatever its driver reports: the port name.
    for (const char* tunnel : {"tun0", "tap0"}) {
        const auto info = probe.linkSpeed(tunnel, "VPN");
        ASSERT_TRUE(info) << tunnel;
        EXPECT_EQ(info->speed, "VPN") << tunnel;
        EXPECT_FALSE(info->speedMbps) << tunnel;
    }
    EXPECT_EQ(probe.linkSpeed("bond0", "Bond")->speedMbps, 20000);  // a virtual device with a real speed keeps it
}

TEST(LinuxSystemProbe, LinkSpeedTable) {
    using Link = LinuxSystemProbe::LinkState;
    struct Case {
        const char* port;
        Link link;
        const char* speed;
        std::optional<std::int64_t> mbps;
        bool wifi;
    };
    const Case cases[] = {
        {"Ethernet", Link{true, 1000, "full"}, "1 Gbps", 1000, false},
        {"Ethernet", Link{true, 100, ""}, "100 Mbps", 100, false},
        {"Ethernet", Link{true, 25000, ""}, "25 Gbps", 25000, false},
        {"Ethernet", Link{false, std::nullopt, ""}, "Not Connected", std::nullopt, false},
        {"Ethernet", Link{std::nullopt, std::nullopt, ""}, "Ethernet", std::nullopt, false},
        {"Wi-Fi", Link{true, 866, ""}, "Wi-Fi", std::nullopt, true},
        {"Wi-Fi", Link{false, std::nullopt, ""}, "Wi-Fi (Disconnected)", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const InterfaceSpeedInfo info = linkSpeedInfo(c.port, c.link);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.speedMbps, c.mbps);
        EXPECT_EQ(info.isWifi, c.wifi);
    }
}

TEST(ShareManager, DetectsSharesDrivesAndInterfacesOfAMachine) {
    StorageTest::enableDebugLog();
    auto probe = std::make_shared<FixtureProbe>(makeMachine());
    probe->routes.routes = {{"198.18.0.2", "eth0"}, {"fd00::5", "enx001122"}, {"nas.local", "eth0"}};
    probe->routes.defaultRoute = "eth0";
    CapacityProber capacity([](const QString& path) {
        if (path == "/data") return CapacityResult{std::nullopt, "Input/output error"};
        return CapacityResult{VolumeCapacity{1000, 400}, {}};
    });
    ShareManager manager(probe, &capacity);

    const auto shares = manager.detectMountedShares();
    ASSERT_EQ(shares.size(), 7u);
    EXPECT_EQ(shares[0].hostname, "nas.local");
    EXPECT_EQ(shares[0].shareName, "Media");
    EXPECT_EQ(shares[0].username, "bob");
    EXPECT_EQ(shares[0].mountPath, "/mnt/nas\ttab");
    EXPECT_EQ(shares[0].shareProtocol, NetworkShare::ShareProtocol::SMB);
    EXPECT_EQ(shares[0].interfaceID, QString("eth0"));  // routed by the mount's own address
    ASSERT_TRUE(shares[0].cachedInterfaceInfo);
    EXPECT_EQ(shares[0].cachedInterfaceInfo->mtu, 9000);
    EXPECT_EQ(shares[0].cachedInterfaceInfo->speed, QString("2.5 Gbps"));
    EXPECT_EQ(shares[1].shareProtocol, NetworkShare::ShareProtocol::NFS);
    EXPECT_EQ(shares[1].shareName, "export/projects");
    EXPECT_FALSE(shares[1].interfaceID);  // no route: no interface
    EXPECT_FALSE(shares[1].cachedInterfaceInfo);
    EXPECT_EQ(shares[2].filesystemType, "unknown");  // sftp
    EXPECT_EQ(shares[2].mountPath, "/mnt/back\\slash");
    EXPECT_EQ(shares[3].shareProtocol, NetworkShare::ShareProtocol::WebDAV);
    EXPECT_EQ(shares[4].hostname, "fd00::5");
    EXPECT_EQ(shares[4].interfaceID, QString("enx001122"));
    for (const auto& share : shares) EXPECT_FALSE(share.totalStorageBytes);

    const auto shared = manager.detectSharedStorageVolumes();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].hostname, "render-fs");
    EXPECT_EQ(shared[0].shareName, "render-fs");
    EXPECT_EQ(shared[0].filesystemType, "lucidfs");
    EXPECT_EQ(shared[0].shareProtocol, NetworkShare::ShareProtocol::LucidLink);
    EXPECT_EQ(shared[0].interfaceID, QString("eth0"));
    EXPECT_EQ(shared[0].totalStorageBytes, 1000);
    EXPECT_EQ(manager.sharedStorageMountPaths(), QSet<QString>{"/Volumes/render-fs"});

    const auto drives = manager.detectLocalDrives();
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].name, "Root");
    EXPECT_EQ(drives[0].mountPath, "/");
    EXPECT_EQ(drives[0].connectionType, "Internal");
    EXPECT_EQ(drives[0].filesystemType, "ext4");
    EXPECT_EQ(drives[0].freeStorageBytes, 400);
    EXPECT_EQ(drives[1].name, "My Disk");
    EXPECT_FALSE(drives[1].isInternal);
    EXPECT_EQ(drives[1].connectionType, "USB");
    EXPECT_EQ(drives[1].filesystemType, "exFAT");
    EXPECT_EQ(drives[2].name, "fast");
    EXPECT_EQ(drives[2].filesystemType, "XFS");
    EXPECT_FALSE(drives[2].totalStorageBytes || drives[2].freeStorageBytes);  // both or neither
    EXPECT_EQ(drives[3].name, "CARD");
    EXPECT_EQ(drives[3].filesystemType, "exFAT");

    const auto interfaces = manager.listNetworkInterfaces();
    const std::vector<std::pair<QString, QString>> expected{
        {"enx001122", "USB Ethernet (enx001122)"}, {"eth0", "Ethernet (eth0)"}, {"wlan0", "Wi-Fi (wlan0)"}};
    EXPECT_EQ(interfaces, expected);
    const auto wifi = manager.gatherNetworkInterfaceInfo("wlan0");
    EXPECT_TRUE(wifi.isWifi);
    EXPECT_EQ(wifi.displaySpeed(), "Wi-Fi");
    EXPECT_FALSE(wifi.rawSpeed) << "no speed file: no raw text to show";
    EXPECT_TRUE(manager.gatherNetworkInterfaceInfo("br0").isVirtual);
    EXPECT_EQ(manager.gatherNetworkInterfaceInfo("eth0").rawSpeed, QString("2500Mb/s full-duplex"));
    const auto vpn = manager.gatherNetworkInterfaceInfo("tun0");
    EXPECT_EQ(vpn.speed, QString("VPN"));
    EXPECT_FALSE(vpn.speedMbps);
    EXPECT_FALSE(vpn.rawSpeed);

    EXPECT_EQ(shares[5].username, "editor");
    // The share the desktop opened through gvfs, found by its server's name; gvfs's
    // other folders are no shares.
    EXPECT_EQ(shares[6].mountPath, "/run/user/1000/gvfs/smb-share:server=nas.local,share=Grading%202026,user=bob");
    EXPECT_EQ(shares[6].shareProtocol, NetworkShare::ShareProtocol::SMB);
    EXPECT_EQ(shares[6].hostname, "nas.local");
    EXPECT_EQ(shares[6].shareName, "Grading 2026");
    EXPECT_EQ(shares[6].username, "bob");
    EXPECT_EQ(shares[6].interfaceID, QString("eth0"));
    const QString log = StorageTest::logText();
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_TRUE(log.contains("[WARNING] ShareManager: No remount URL for network volume: /mnt/ceph"));
    EXPECT_TRUE(log.contains(QString::fromUtf8(
        "[DEBUG] ShareManager: Skipping /Volumes/render-fs from local drives \u2014 shared storage type 'lucidfs'")));
    EXPECT_TRUE(log.contains("[DEBUG] ShareManager: Found shared storage: render-fs/render-fs at /Volumes/render-fs (lucidfs)"));
    EXPECT_TRUE(log.contains("[DEBUG] ShareManager: Found local drive: My Disk at /media/user/My Disk (USB)"));
    // Control characters of outside text never reach the log.
    EXPECT_TRUE(log.contains("[DEBUG] ShareManager: Processing network volume: /mnt/nastab"));
    EXPECT_TRUE(log.contains("[DEBUG] ShareManager: Network Interface Details for eth0: Name: Ethernet, Virtual: false, "
                             "WiFi: false, MTU: 9000, Speed: 2.5 Gbps, SpeedMbps: 2500, Raw: 2500Mb/s full-duplex"));
}
