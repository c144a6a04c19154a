#include "core/VolumeCapacity.h"
#include "storage/LinuxSystemProbe.h"
#include "storage/NetworkShare.h"
#include "storage/ShareManager.h"

#include "core/JsonCodec.h"
#include "StorageTestSupport.h"
#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"

#include <QDir>

#include <chrono>
#include <future>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

using Protocol = NetworkShare::ShareProtocol;

TEST(ShareProtocol, FromFilesystemTypeAndRawValue) {
    const std::pair<const char*, Protocol> cases[] = {
        {"smbfs", Protocol::SMB},       {"SMBFS", Protocol::SMB},         {"nfs", Protocol::NFS},
        {"AFPFS", Protocol::AFP},       {"afp", Protocol::AFP},           {"WebDAV", Protocol::WebDAV},
        {"webdavfs", Protocol::WebDAV}, {"acfs", Protocol::StorNext},     {"LUCIDFS", Protocol::LucidLink},
        {"cifs", Protocol::unknown},    {"smb", Protocol::unknown},       {"local", Protocol::unknown},
        {"", Protocol::unknown}};
    for (const auto& [type, protocol] : cases) EXPECT_EQ(shareProtocolFromFilesystemType(type), protocol) << type;
    EXPECT_EQ(shareProtocolFromRawValue("SMB"), Protocol::SMB);
    EXPECT_EQ(shareProtocolFromRawValue("smb"), std::nullopt);
    EXPECT_EQ(rawValue(Protocol::LucidLink), "LucidLink");
}

TEST(NetworkShare, JsonRoundTripAndStrictReading) {
    NetworkShare share;
    share.hostname = "nas";
    share.shareProtocol = Protocol::SMB;
    share.shareName = "Media";
    share.mountPath = "/mnt/media";
    share.filesystemType = "smbfs";
    const auto bare = toJson(share);
    EXPECT_EQ(bare.size(), 8u);
    const std::vector<std::string> order{"id", "hostname", "shareProtocol", "shareName", "username", "mountPath",
                                         "filesystemType", "isDetected"};
    std::vector<std::string> keys;
    for (const auto& item : bare.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, order);
    EXPECT_EQ(networkShareFromJson(nlohmann::json::parse(bare.dump())), share);

    share.interfaceID = "eth0";
    share.cachedInterfaceInfo = Corvidlink::NetworkInterfaceInfo{"eth0", "Ethernet", false, "1 Gbps", "1000Mb/s", false, 1000, 1500};
    share.totalStorageBytes = 1000;
    share.freeStorageBytes = 10;
    const auto full = nlohmann::json::parse(toJson(share).dump());
    EXPECT_EQ(full.size(), 12u);
    EXPECT_EQ(networkShareFromJson(full), share);

    NetworkShare other = share;
    other.id = QUuid::createUuid();
    EXPECT_NE(other, share);  // identity is part of equality

    for (const auto& broken : {R"({"shareProtocol":"smb"})", R"({"isDetected":1})", R"({"totalStorageBytes":5.5})",
                               R"({"id":"not-a-uuid"})"}) {
        nlohmann::json bad = full;
        bad.update(nlohmann::json::parse(broken));
        EXPECT_THROW(networkShareFromJson(bad), JsonDecodeError) << broken;
    }
    nlohmann::json missing = full;
    missing.erase("username");
    EXPECT_THROW(networkShareFromJson(missing), JsonDecodeError);
}

TEST(NetworkShare, CapacityRefresh) {
    StorageTest::enableDebugLog();
    NetworkShare share;
    share.mountPath = "/mnt/vanished";
    share.totalStorageBytes = 7;
    share.freeStorageBytes = 3;
    CapacityProber failing([](const QString&) { return CapacityResult{std::nullopt, "Transport endpoint is not connected"}; });
    EXPECT_FALSE(share.updateStorageCapacity(failing));
    EXPECT_EQ(share.totalStorageBytes, 7);
    EXPECT_EQ(share.freeStorageBytes, 3);
    EXPECT_TRUE(StorageTest::logText().contains(
        "[WARNING] NetworkShare: Error getting storage capacity for /mnt/vanished: Transport endpoint is not connected"));

    CapacityProber working([](const QString&) { return CapacityResult{VolumeCapacity{2147483648, 1048576}, {}}; });
    EXPECT_TRUE(share.updateStorageCapacity(working));
    EXPECT_EQ(share.totalStorageBytes, 2147483648);
    EXPECT_EQ(share.freeStorageBytes, 1048576);
    EXPECT_TRUE(StorageTest::logText().contains("[DEBUG] NetworkShare: Storage info for /mnt/vanished: Total: 2 GB, Free: 1 MB"));

    // The real thing, on a folder that exists.
    NetworkShare home;
    home.mountPath = QDir::tempPath();
    EXPECT_TRUE(home.updateStorageCapacity());
    EXPECT_GT(*home.totalStorageBytes, 0);
}

TEST(ShareManager, ParseShareURLTable) {
    StorageTest::enableDebugLog();
    struct Case {
        const char* url;
        bool parsed;
        const char* host;
        const char* share;
        const char* user;
        const char* type;
        Protocol protocol;
    };
    const Case cases[] = {
        {"smb://bob@nas.local/Media", true, "nas.local", "Media", "bob", "smbfs", Protocol::SMB},
        {"cifs://nas/Media", true, "nas", "Media", "", "smbfs", Protocol::SMB},
        {"nfs://10.0.0.5/", true, "10.0.0.5", "root", "", "nfs", Protocol::NFS},
        {"nfs://10.0.0.5/export/projects", true, "10.0.0.5", "export/projects", "", "nfs", Protocol::NFS},
        {"https://dav.example.com/dav", true, "dav.example.com", "dav", "", "webdavfs", Protocol::WebDAV},
        {"afp://mac/Share%20One", true, "mac", "Share One", "", "afpfs", Protocol::AFP},
        {"ftp://files/pub", true, "files", "pub", "", "unknown", Protocol::unknown},
        {"ftp://anna:s3cr3t@files/pub", true, "files", "pub", "anna", "unknown", Protocol::unknown},
        {"sftp://root@198.18.0.2/srv", true, "198.18.0.2", "srv", "root", "unknown", Protocol::unknown},
        {"smb://LocalHost/x", false, "", "", "", "", Protocol::unknown},  // host names compare without case
        {"smb://localhost/x", false, "", "", "", "", Protocol::unknown},
        {"file:///Volumes/x", false, "", "", "", "", Protocol::unknown},
    };
    for (const Case& c : cases) {
        const auto share = ShareManager::parseShareURL(QUrl(c.url), "/mnt/x");
        ASSERT_EQ(share.has_value(), c.parsed) << c.url;
        if (!share) continue;
        EXPECT_EQ(share->hostname, c.host) << c.url;
        EXPECT_EQ(share->shareName, c.share) << c.url;
        EXPECT_EQ(share->username, c.user) << c.url;
        EXPECT_EQ(share->filesystemType, c.type) << c.url;
        EXPECT_EQ(share->shareProtocol, c.protocol) << c.url;
        EXPECT_EQ(share->mountPath, "/mnt/x");
        EXPECT_TRUE(share->isDetected);
        EXPECT_FALSE(share->interfaceID || share->totalStorageBytes);
    }
    const QString log = StorageTest::logText();
    EXPECT_TRUE(log.contains("[WARNING] ShareManager: Unknown scheme 'ftp' for URL: ftp://files/pub"));
    EXPECT_TRUE(log.contains("[WARNING] ShareManager: Skipping URL with no valid host: smb://localhost/x"));
    EXPECT_TRUE(log.contains("[WARNING] ShareManager: Unknown scheme 'ftp' for URL: ftp://anna@files/pub"));
    EXPECT_FALSE(log.contains("s3cr3t"));
}

TEST(NetworkShare, IsNetworkVolumeByLongestMount) {
    StorageTest::FakeProbe probe;
    MountedVolume root, share, nested;
    root.mountPoint = "/";
    share.mountPoint = "/mnt/nas";
    share.isLocal = false;
    nested.mountPoint = "/mnt/nas/usb";
    probe.volumes = {root, share, nested};
    EXPECT_TRUE(NetworkShare::isNetworkVolume("/mnt/nas/projects/a", probe));
    EXPECT_TRUE(NetworkShare::isNetworkVolume("/mnt/nas", probe));
    EXPECT_FALSE(NetworkShare::isNetworkVolume("/mnt/nasty", probe));  // component-wise, not a text prefix
    EXPECT_FALSE(NetworkShare::isNetworkVolume("/mnt/nas/usb/x", probe));

    // Links on local volumes are followed into the network volume; loops end.
    const QString t = TestEnvironment::makeTempFolder("links");
    QDir().mkpath(t + "/mnt/sub");
    QDir().mkpath(t + "/plain");
    QFile::link(t + "/mnt/sub", t + "/absolute");
    ::symlink("mnt", QFile::encodeName(t + "/relative").constData());
    ::symlink("loop", QFile::encodeName(t + "/loop").constData());
    MountedVolume temp;
    temp.mountPoint = t + "/mnt";
    temp.isLocal = false;  // stands for a network share mounted there
    probe.volumes.push_back(temp);
    EXPECT_TRUE(NetworkShare::isNetworkVolume(t + "/absolute/x", probe));
    EXPECT_TRUE(NetworkShare::isNetworkVolume(t + "/relative/sub", probe));
    EXPECT_TRUE(NetworkShare::isNetworkVolume(t + "/plain/../mnt", probe));
    EXPECT_FALSE(NetworkShare::isNetworkVolume(t + "/plain", probe));
    EXPECT_FALSE(NetworkShare::isNetworkVolume(t + "/loop/x", probe));

    probe.volumes.clear();
    EXPECT_FALSE(NetworkShare::isNetworkVolume("/mnt/nas", probe));
    EXPECT_TRUE(StorageTest::logText().contains("[WARNING] NetworkShare: Error checking if path is network volume: "));
}

namespace {

// A machine whose mount table holds its disk and gvfs's FUSE mount at `gvfsMountPoint`;
// gvfs's folder is listed from `listedAt`.
QString gvfsMachine(const QString& gvfsMountPoint, const QString& listedAt) {
    const QString root = TestEnvironment::makeTempFolder("gvfs-machine");
    StorageTest::writeFile(root, "/proc/self/mountinfo",
                           "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                           "60 27 0:60 / " + QFile::encodeName(gvfsMountPoint) +
                               " rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=0\n");
    QDir().mkpath(QFileInfo(root + gvfsMountPoint).path());
    QFile::link(listedAt, root + gvfsMountPoint);
    return root;
}

const QString desktopShare = QStringLiteral("smb-share:server=nas.local,share=media");

}  // namespace

// gvfs's daemon answers the listing of its folder itself; one that hangs (a server it
// waits for is gone) must not hold whoever asks, which may be the window choosing a folder.
TEST(NetworkShare, HungDesktopShareDaemonDoesNotHoldTheCheck) {
    // While the daemon lives, its shares are network volumes.
    const QString live = TestEnvironment::makeTempFolder("gvfs-live");
    QDir().mkpath(live + "/" + desktopShare + "/clips");
    LinuxSystemProbe liveProbe(gvfsMachine(live, live));
    const QString onLiveShare = live + "/" + desktopShare + "/clips";
    EXPECT_TRUE(NetworkShare::isNetworkVolume(onLiveShare, liveProbe));
    EXPECT_EQ(NetworkShare::withLocalLinksFollowed(onLiveShare, liveProbe), onLiveShare);
    EXPECT_FALSE(NetworkShare::isNetworkVolume(live, liveProbe));  // gvfs's own folder is not a share

    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    // "/proc/PID/root/MOUNT": the checks run in the server's mount namespace, where the
    // mount that never answers is at MOUNT, as gvfs's is for the program.
    const QString stuck = QDir::cleanPath(mount.stuckPath(QString()));
    const QString server = stuck.section(u'/', 2, 2);
    const QString mountPoint = u'/' + stuck.section(u'/', 4);
    LinuxSystemProbe probe(gvfsMachine(mountPoint, stuck));
    const QString localFolder = TestEnvironment::makeTempFolder("chosen");
    const QString onHungShare = mountPoint + "/" + desktopShare + "/clips";

    struct Answers {
        bool localIsNetwork = true;
        QString localFollowed;
        QString shareFollowed;
    };
    auto checks = std::async(std::launch::async, [&]() -> std::optional<Answers> {
        const int ns = ::open(QFile::encodeName("/proc/" + server + "/ns/mnt").constData(), O_RDONLY | O_CLOEXEC);
        const bool joined = ns >= 0 && ::unshare(CLONE_FS) == 0 && ::setns(ns, CLONE_NEWNS) == 0;
        if (ns >= 0) ::close(ns);
        if (!joined) return std::nullopt;
        Answers answers;
        answers.localIsNetwork = NetworkShare::isNetworkVolume(localFolder, probe);
        answers.localFollowed = NetworkShare::withLocalLinksFollowed(localFolder, probe);
        answers.shareFollowed = NetworkShare::withLocalLinksFollowed(onHungShare, probe);
        return answers;
    });
    const bool answered = checks.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    mount.release();  // frees checks that did not return
    const std::optional<Answers> answers = checks.get();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(answers) << "could not join the mount's namespace";
    EXPECT_FALSE(answers->localIsNetwork);
    EXPECT_EQ(answers->localFollowed, localFolder);
    EXPECT_EQ(answers->shareFollowed, onHungShare);
}
