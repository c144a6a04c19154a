#include "storage/LinuxSystemProbe.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "core/SharedCalls.h"
#include "platform/FileSystem.h"
#include "platform/NetworkDriver.h"
#include "storage/MacToolParsers.h"
#include "storage/MountInfo.h"
#include "storage/NetlinkRoutes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// As long as a volume's capacity query may take.
constexpr std::chrono::milliseconds gvfsListingTimeout{1500};

// Small kernel files (a sysfs attribute is at most a page): one read, trailing newline
// dropped. Nothing when unreadable (a link that is down refuses to tell its speed).
std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit = 4096) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.read(limit);
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) return std::nullopt;
    while (bytes.endsWith('\n')) bytes.chop(1);
    return bytes;
}

std::optional<long long> readNumber(const QString& path) {
    const auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    bool ok = false;
    const long long value = text->trimmed().toLongLong(&ok, 0);
    if (!ok) return std::nullopt;
    return value;
}

bool exists(const QString& path) { return QFileInfo::exists(path); }

// "E:KEY=VALUE" lines of a udev database record.
QHash<QString, QString> readUdevRecord(const QString& path) {
    QHash<QString, QString> properties;
    const auto bytes = readSmallFile(path, 1 << 20);
    if (!bytes) return properties;
    for (const QByteArray& line : bytes->split('\n')) {
        if (!line.startsWith("E:")) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq > 2) properties.insert(QString::fromUtf8(line.mid(2, eq - 2)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return properties;
}

// udev's "\x20"-style escapes in *_ENC values.
QString decodeUdevEscapes(const QString& text) {
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

}  // namespace

QString hardwarePortName(const LinuxSystemProbe::InterfaceFacts& facts) {
    constexpr int loopback = 772, none = 65534, ppp = 512;
    if (facts.arpType == loopback) return QStringLiteral("Loopback");
    if (facts.isWireless || facts.devtype == QLatin1String("wlan")) return QStringLiteral("Wi-Fi");
    if (facts.isBridge || facts.devtype == QLatin1String("bridge")) return QStringLiteral("Bridge");
    if (facts.isBond || facts.devtype == QLatin1String("bond")) return QStringLiteral("Bond");
    if (facts.devtype == QLatin1String("vlan")) return QStringLiteral("VLAN");
    if (facts.arpType == none || facts.arpType == ppp || facts.devtype == QLatin1String("wireguard") ||
        (facts.arpType >= 768 && facts.arpType <= 783))
        return QStringLiteral("VPN");
    if (facts.isPhysical) {
        if (facts.onThunderbolt) return QStringLiteral("Thunderbolt Ethernet");
        if (facts.onUsb) return QStringLiteral("USB Ethernet");
        return QStringLiteral("Ethernet");
    }
    return QStringLiteral("Virtual Ethernet");
}

bool isVirtualInterface(const LinuxSystemProbe::InterfaceFacts& facts) {
    return !facts.isPhysical || MacToolParsers::hasVirtualDevicePrefix(facts.device);
}

InterfaceSpeedInfo linkSpeedInfo(const QString& hardwarePort, const LinuxSystemProbe::LinkState& link) {
    InterfaceSpeedInfo info;
    info.hardwarePort = hardwarePort;
    if (link.speedMbps) {
        info.rawSpeed = QString::number(*link.speedMbps) + QStringLiteral("Mb/s");
        if (!link.duplex.isEmpty()) info.rawSpeed += QLatin1Char(' ') + link.duplex + QStringLiteral("-duplex");
    }
    const bool down = link.carrier == false;
    if (MacToolParsers::isWirelessPort(hardwarePort)) {
        info.isWifi = true;
        info.speed = down ? QStringLiteral("Wi-Fi (Disconnected)") : QStringLiteral("Wi-Fi");
    } else if (down) {
        info.speed = QStringLiteral("Not Connected");
    } else if (link.speedMbps) {
        info.speed = linkSpeedText(*link.speedMbps);
        info.speedMbps = link.speedMbps;
    } else {
        info.speed = hardwarePort;
    }
    return info;
}

QString diskBusProtocol(const QString& udevBus, const QString& devicePath) {
    if (devicePath.contains(QLatin1String("thunderbolt"))) return QStringLiteral("Thunderbolt");
    static const QHash<QString, QString>& buses = *new QHash<QString, QString>{
        {"usb", "USB"}, {"ata", "SATA"}, {"nvme", "NVMe"}, {"scsi", "SCSI"}, {"ieee1394", "FireWire"}};
    if (!udevBus.isEmpty()) return buses.value(udevBus.toLower(), udevBus);
    if (devicePath.contains(QLatin1String("/usb"))) return QStringLiteral("USB");
    if (devicePath.contains(QLatin1String("/nvme"))) return QStringLiteral("NVMe");
    if (devicePath.contains(QLatin1String("/ata"))) return QStringLiteral("SATA");
    if (devicePath.contains(QLatin1String("/mmc"))) return QStringLiteral("SD Card");
    if (devicePath.contains(QLatin1String("/virtio"))) return QStringLiteral("Virtio");
    return {};
}

struct LinuxSystemProbe::GvfsListings {
    SharedCalls<std::vector<QString>> listings;
};

LinuxSystemProbe::LinuxSystemProbe(QString root)
    : m_root(std::move(root)), m_gvfsListings(std::make_shared<GvfsListings>()) {
    while (m_root.endsWith(u'/')) m_root.chop(1);
}

std::vector<MountedVolume> LinuxSystemProbe::mountedVolumes() {
    QFile file(path(QStringLiteral("/proc/self/mountinfo")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const std::vector<MountInfo::Entry> entries = MountInfo::parse(file.readAll());
    std::vector<MountedVolume> volumes;
    volumes.reserve(entries.size());
    for (const MountInfo::Entry& entry : entries) {
        // A path that is not valid UTF-8 cannot be carried as text without pointing
        // somewhere else; leave it out rather than test the wrong folder.
        if (!entry.mountPointIsText) {
            static std::mutex& mutex = *new std::mutex;
            static QSet<QString>& reported = *new QSet<QString>;  // once per mount point, not at every refresh
            std::lock_guard lock(mutex);
            if (!reported.contains(entry.mountPoint)) {
                reported.insert(entry.mountPoint);
                logWarning(QStringLiteral("ShareManager: Skipping mount point that is not valid UTF-8: ") +
                           Format::forLog(entry.mountPoint));
            }
            continue;
        }
        MountedVolume volume = MountInfo::classify(entry);
        if (volume.isBrowsable && volume.filesystemType != QLatin1String("lucidfs"))
            fillDiskDetails(volume, entry.major, entry.minor);
        volumes.push_back(std::move(volume));
        // The shares the desktop opened: only the listing of gvfs's own folder, which
        // its daemon answers without asking any server. A daemon that does not answer
        // it leaves its shares out.
        if (entry.filesystemType == MountInfo::gvfsFilesystemType) {
            for (const QString& name : gvfsEntryNames(entry.mountPoint).value_or(std::vector<QString>()))
                if (auto location = MountInfo::gvfsLocation(entry.mountPoint, name)) volumes.push_back(std::move(*location));
        }
    }
    return volumes;
}

std::optional<std::vector<QString>> LinuxSystemProbe::gvfsEntryNames(const QString& folder) const {
    // gvfs's folder is a FUSE mount: while its daemon hangs, a listing of it does not
    // return. The mount list is also read on the main thread when a folder is chosen,
    // so the listing runs on a worker and is waited for a bounded time, and not again
    // while an earlier one is still stuck.
    const auto listing = m_gvfsListings->listings.join(
        folder, [native = path(folder)] { return FileSystem::entryNames(native); }, gvfsListingTimeout);
    if (!listing) return std::nullopt;
    std::optional<std::vector<QString>> names = listing->waitUntil(listing->started() + gvfsListingTimeout);
    if (!names)
        logWarning(QStringLiteral("ShareManager: The desktop's share folder did not answer within %1 ms, its shares are left out: ")
                       .arg(gvfsListingTimeout.count()) +
                   Format::forLog(folder));
    return names;
}

void LinuxSystemProbe::fillDiskDetails(MountedVolume& volume, unsigned major, unsigned minor) const {
    // The block device behind the mount: its name under /sys/class/block, else the
    // mount's device number (btrfs reports an anonymous one, hence the name first).
    QString blockPath;
    if (volume.device.startsWith(QLatin1String("/dev/"))) {
        QString name = volume.device.mid(5);
        const QFileInfo link(path(volume.device));
        if (link.isSymLink()) name = QFileInfo(link.symLinkTarget()).fileName();
        if (!name.contains(u'/') && exists(path(QStringLiteral("/sys/class/block/") + name)))
            blockPath = path(QStringLiteral("/sys/class/block/") + name);
    }
    if (blockPath.isEmpty()) {
        const QString byNumber = path(QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor));
        if (exists(byNumber)) blockPath = byNumber;
    }
    if (blockPath.isEmpty()) {
        if (volume.mountPoint == QLatin1String("/")) volume.isInternal = true;
        return;
    }
    QString partition = QFileInfo(blockPath).canonicalFilePath();
    if (partition.isEmpty()) partition = blockPath;
    // Device-mapper and RAID devices sit on other disks: follow the first one down.
    QString disk = partition;
    for (int depth = 0; depth < 4; ++depth) {
        if (exists(disk + QStringLiteral("/partition"))) disk = QFileInfo(disk).path();
        const QStringList slaves = QDir(disk + QStringLiteral("/slaves")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        if (slaves.isEmpty()) break;
        const QString next = QFileInfo(disk + QStringLiteral("/slaves/") + slaves.first()).canonicalFilePath();
        if (next.isEmpty()) break;
        disk = next;
    }
    if (exists(disk + QStringLiteral("/partition"))) disk = QFileInfo(disk).path();

    auto udev = [&](const QString& sysPath) {
        const auto number = readSmallFile(sysPath + QStringLiteral("/dev"));
        if (!number) return QHash<QString, QString>();
        return readUdevRecord(path(QStringLiteral("/run/udev/data/b")) + QString::fromLatin1(*number));
    };
    const QHash<QString, QString> partitionRecord = udev(partition);
    const QHash<QString, QString> diskRecord = udev(disk);
    const auto property = [&](const QString& key) {
        return partitionRecord.value(key, diskRecord.value(key));
    };

    // Every FUSE driver of a block device (ntfs-3g, exfat-fuse, fuse2fs) mounts as
    // "fuseblk"; udev's probe of the volume says which format it holds.
    if (volume.filesystemType == QLatin1String("fuseblk")) {
        if (const QString format = property(QStringLiteral("ID_FS_TYPE")); !format.isEmpty())
            volume.formatDescription = MountInfo::formatDescription(format);
    }
    if (const QString label = property(QStringLiteral("ID_FS_LABEL_ENC")); !label.isEmpty())
        volume.name = decodeUdevEscapes(label);
    else
        volume.name = property(QStringLiteral("ID_FS_LABEL"));

    QString devicePath = QFileInfo(disk + QStringLiteral("/device")).canonicalFilePath();
    if (devicePath.isEmpty()) devicePath = disk;
    volume.busProtocol = diskBusProtocol(property(QStringLiteral("ID_BUS")), devicePath);
    const bool removable = readNumber(disk + QStringLiteral("/removable")).value_or(0) == 1;
    const bool externalBus = volume.busProtocol == QLatin1String("USB") ||
                             volume.busProtocol == QLatin1String("Thunderbolt") ||
                             volume.busProtocol == QLatin1String("FireWire");
    volume.isInternal = !removable && !externalBus;
}

std::optional<LinuxSystemProbe::InterfaceFacts> LinuxSystemProbe::interfaceFacts(const QString& device) const {
    if (device.isEmpty() || device.contains(u'/') || device == QLatin1String(".") || device == QLatin1String(".."))
        return std::nullopt;
    const QString base = path(QStringLiteral("/sys/class/net/")) + device;
    if (!exists(base)) return std::nullopt;
    InterfaceFacts facts;
    facts.device = device;
    const QString canonical = QFileInfo(base).canonicalFilePath();
    facts.isPhysical = exists(base + QStringLiteral("/device")) && !canonical.contains(QLatin1String("/devices/virtual/"));
    facts.isWireless = exists(base + QStringLiteral("/wireless")) || exists(base + QStringLiteral("/phy80211"));
    facts.isBridge = exists(base + QStringLiteral("/bridge"));
    facts.isBond = exists(base + QStringLiteral("/bonding"));
    facts.isTunTap = exists(base + QStringLiteral("/tun_flags"));
    facts.arpType = static_cast<int>(readNumber(base + QStringLiteral("/type")).value_or(1));
    if (const auto uevent = readSmallFile(base + QStringLiteral("/uevent"))) {
        for (const QByteArray& line : uevent->split('\n'))
            if (line.startsWith("DEVTYPE=")) facts.devtype = QString::fromUtf8(line.mid(8));
    }
    if (facts.isPhysical) {
        const QString devicePath = QFileInfo(base + QStringLiteral("/device")).canonicalFilePath();
        facts.onUsb = devicePath.contains(QLatin1String("/usb"));
        facts.onThunderbolt = devicePath.contains(QLatin1String("thunderbolt"));
    }
    return facts;
}

std::optional<std::vector<HardwarePort>> LinuxSystemProbe::hardwarePorts() {
    QDir net(path(QStringLiteral("/sys/class/net")));
    if (!net.exists()) return std::nullopt;
    std::vector<HardwarePort> ports;
    for (const QString& device : net.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        if (const auto facts = interfaceFacts(device))
            ports.push_back({device, hardwarePortName(*facts), facts->isPhysical});
    }
    return ports;
}

std::optional<ParsedInterfaceInfo> LinuxSystemProbe::interfaceDetails(const QString& device) {
    const auto facts = interfaceFacts(device);
    if (!facts) return std::nullopt;
    const QString base = path(QStringLiteral("/sys/class/net/")) + device;
    ParsedInterfaceInfo info;
    info.isVirtual = isVirtualInterface(*facts);
    if (const auto mtu = readNumber(base + QStringLiteral("/mtu")); mtu && *mtu > 0) info.mtu = *mtu;
    if (const auto flags = readSmallFile(base + QStringLiteral("/flags"))) info.flags = QStringLiteral("flags=") + QString::fromLatin1(*flags);
    if (const auto address = readSmallFile(base + QStringLiteral("/address")); address && !address->isEmpty())
        info.hardwareAddr = QString::fromLatin1(*address);
    return info;
}

// A tun or tap device reports a fixed speed of its driver's choosing (10 Gb/s
// today), not what the tunnel carries: taken as a link speed it would scale the
// gauges and the graph to ten gigabits for a VPN that moves a few dozen megabytes a
// second. A veth does the same, and is how a container reaches its host; sysfs shows
// no sign of it (a VLAN or macvlan, which pass a real speed on, look alike there),
// the driver's name does. A bridge, bond, VLAN or macvlan hands on the speed of the
// devices below it, so one that stands only on such devices (a container's bridge
// over its veth), or a bridge or bond with no ports, has no speed worth taking.
// Drivers are the kernel's, so a fixture tree is not asked.
bool LinuxSystemProbe::hasMadeUpSpeed(const InterfaceFacts& facts, int depth) const {
    if (facts.isTunTap) return true;
    if (!m_root.isEmpty() || facts.isPhysical) return false;
    if (networkDriverName(facts.device) == QLatin1String("veth")) return true;
    const QStringList lowers =
        QDir(path(QStringLiteral("/sys/class/net/")) + facts.device)
            .entryList({QStringLiteral("lower_*")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // A lower device in another namespace leaves no link here: a macvlan in a
    // container over the host's NIC shows none, and keeps the speed it is given.
    if (lowers.isEmpty()) return facts.isBridge || facts.isBond;
    // The kernel stacks devices at most eight deep.
    if (depth >= 8) return false;
    for (const QString& link : lowers) {
        const auto lower = interfaceFacts(link.mid(6));
        if (!lower || !hasMadeUpSpeed(*lower, depth + 1)) return false;
    }
    return true;
}

// A bridge reports the fastest of its ports that are up, veths and taps among them: over a
// NIC and a container's veth it would claim the veth's 10 Gb/s. Its speed is taken from
// its ports instead, each judged as a link of its own, and none of them may lend it a
// made-up one. A fixture tree holds no drivers to judge ports by: it says what it says.
// The caller has judged `facts` itself.
std::optional<std::int64_t> LinuxSystemProbe::genuineSpeed(const InterfaceFacts& facts, int depth) const {
    const QString base = path(QStringLiteral("/sys/class/net/")) + facts.device;
    if (m_root.isEmpty() && facts.isBridge && depth < 8) {
        const QStringList ports =
            QDir(base).entryList({QStringLiteral("lower_*")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        std::optional<std::int64_t> fastest;
        for (const QString& link : ports) {
            const auto port = interfaceFacts(link.mid(6));
            if (!port || hasMadeUpSpeed(*port, depth + 1)) continue;
            if (const auto speed = genuineSpeed(*port, depth + 1); speed && (!fastest || *speed > *fastest))
                fastest = speed;
        }
        return fastest;
    }
    if (const auto speed = readNumber(base + QStringLiteral("/speed")); speed && *speed > 0) return *speed;
    return std::nullopt;
}

std::optional<InterfaceSpeedInfo> LinuxSystemProbe::linkSpeed(const QString& device, const QString& hardwarePort) {
    const auto facts = interfaceFacts(device);
    if (!facts) return std::nullopt;
    const QString base = path(QStringLiteral("/sys/class/net/")) + device;
    LinkState link;
    if (const auto carrier = readNumber(base + QStringLiteral("/carrier"))) link.carrier = *carrier == 1;
    else if (const auto state = readSmallFile(base + QStringLiteral("/operstate")); state && *state == "down")
        link.carrier = false;
    if (!hasMadeUpSpeed(*facts, 0)) {
        link.speedMbps = genuineSpeed(*facts, 0);
        if (const auto duplex = readSmallFile(base + QStringLiteral("/duplex")); duplex && *duplex != "unknown")
            link.duplex = QString::fromLatin1(*duplex);
    }
    return linkSpeedInfo(hardwarePort, link);
}

std::optional<QString> LinuxSystemProbe::routeInterface(const QString& host) {
    return NetlinkRoutes::interfaceForHost(host);
}

std::optional<QString> LinuxSystemProbe::defaultRouteInterface() { return NetlinkRoutes::defaultRouteInterface(); }

std::shared_ptr<SystemProbe> defaultSystemProbe() {
    static const auto& probe = *new std::shared_ptr<SystemProbe>(std::make_shared<LinuxSystemProbe>());
    return probe;
}
