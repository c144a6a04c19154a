/*
 * Turns the probe's table of mounted volumes into network shares, shared-storage shares and local
 * drives, and finds which network interface a share uses. A share is built from its remount URL or
 * device text, then gets an interface ID, which in turn leads to gathered details such as speed
 * and MTU. Shared-storage volumes and local drives also get capacities, queried as one batch. Port
 * names, host routes and gathered details are cached, and those caches are read and written on one
 * serial queue. Gathered details have no expiry of their own: they stay until clearNetworkCaches
 * drops them.
 */
#include "storage/ShareManager.h"

#include "core/AppPaths.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/VolumeCapacity.h"
#include "storage/CommandRunner.h"
#include "storage/MacToolParsers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// For log lines only: shares and drives keep the text as the system gave it, so a value passed
// through here must not be stored or compared.
QString safe(const QString& text) { return Format::forLog(text); }

QString lastPathComponent(const QString& path) {
    // QFileInfo gives an empty file name for a path that ends in a slash, so "/Volumes/Media/" is
    // cut to "/Volumes/Media" to yield "Media". A lone "/" is kept and yields an empty name, which
    // the caller has to handle.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    return QFileInfo(trimmed).fileName();
}

// Sets both figures or neither: when the query brings no capacity, total and free keep what they
// held before.
void fillCapacity(CapacityProber& prober, const QString& path, std::optional<std::int64_t>& total,
                  std::optional<std::int64_t>& free) {
    const CapacityResult result = prober.query(path);
    if (!result.capacity) return;
    total = result.capacity->total;
    free = result.capacity->available;
}

}  // namespace

const QSet<QString>& ShareManager::sharedStorageFilesystemTypes() {
    // Allocated once and never freed, so no destructor at program exit can pull the set away from
    // code that still reads it. Look-ups are case-sensitive: "lucidfs" matches, "LucidFS" does
    // not.
    static const QSet<QString>& types = *new QSet<QString>{QStringLiteral("lucidfs")};
    return types;
}

// Each argument may be empty and then falls back to a default: the system probe, the shared
// capacity prober, or a steady clock. A steady clock does not jump when the wall-clock time is
// changed, so cache ages taken from it stay meaningful.
ShareManager::ShareManager(std::shared_ptr<SystemProbe> probe, CapacityProber* capacityProber, Clock clock)
    : m_probe(probe ? std::move(probe) : defaultSystemProbe()),
      m_capacity(capacityProber ? *capacityProber : CapacityProber::shared()),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    logDebug(QStringLiteral("ShareManager: Initialization started"));
    m_logsDir = AppPaths::logDirectory();
    createLogsDirectory();
    logDebug(QStringLiteral("ShareManager: Initialization completed"));
}

ShareManager::~ShareManager() {
    // The cache is touched on the queue even here, so the clearing takes its turn behind a block
    // that is still running there.
    m_serialQueue.sync([this] { m_cachedInterfaces.clear(); });
    logDebug(QStringLiteral("ShareManager deinitializing"));
}

void ShareManager::createLogsDirectory() { QDir().mkpath(m_logsDir); }

std::pair<bool, QString> ShareManager::runCommand(const QString& toolPath, const QStringList& arguments,
                                                  double timeoutSeconds, const QString& failureText) {
    return runCommandBlocking(toolPath, arguments, timeoutSeconds, failureText);
}

// MARK: shares

std::vector<NetworkShare> ShareManager::detectMountedShares() {
    logDebug(QStringLiteral("ShareManager: detectMountedShares started"));
    const std::vector<MountedVolume> volumes = m_probe->mountedVolumes();
    logDebug(QStringLiteral("ShareManager: Found %1 total mounted volumes").arg(volumes.size()));
    std::vector<NetworkShare> shares;
    for (const MountedVolume& volume : volumes) {
        if (volume.isLocal) continue;
        const QString path = safe(volume.mountPoint);
        logDebug(QStringLiteral("ShareManager: Processing network volume: ") + path);
        // Host, share name, user and protocol are all read from the remount URL, so a volume
        // without one cannot be described and is left out.
        if (!volume.remountURL) {
            logWarning(QStringLiteral("ShareManager: No remount URL for network volume: ") + path);
            continue;
        }
        logDebug(QStringLiteral("ShareManager: Remount URL: ") + safe(volume.remountURL->toString(QUrl::RemovePassword)));
        std::optional<NetworkShare> share = parseShareURL(*volume.remountURL, volume.mountPoint);
        if (!share) continue;
        // The address the kernel itself connects to beats a second name look-up.
        const QString routeHost = volume.routeAddress.isEmpty() ? share->hostname : volume.routeAddress;
        // A host without a known route does not drop the share: it is still listed, with
        // interfaceID and cachedInterfaceInfo unset. Capacity is not filled in this pass either,
        // so no volume is probed for its size.
        if (auto interface = interfaceForHost(routeHost)) {
            share->interfaceID = interface;
            share->cachedInterfaceInfo = gatherNetworkInterfaceInfo(*interface);
        }
        logDebug(QStringLiteral("ShareManager: Added network share: ") + safe(share->hostname) + u'/' +
                 safe(share->shareName));
        // The log line has to come before this move, which leaves the strings of the local share
        // in an unspecified state.
        shares.push_back(std::move(*share));
    }
    logDebug(QStringLiteral("ShareManager: detectMountedShares completed with %1 shares").arg(shares.size()));
    return shares;
}

// Builds a share from the URL alone, without contacting the server. Only a missing host or
// "localhost" gives nullopt; an unfamiliar scheme is logged and kept with type "unknown".
std::optional<NetworkShare> ShareManager::parseShareURL(const QUrl& url, const QString& mountPath) {
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyDecoded);
    const QString path = url.path(QUrl::FullyDecoded);
    const QString user = url.userName(QUrl::FullyDecoded);
    const QString absolute = safe(url.toString(QUrl::RemovePassword));  // a password never reaches the log
    if (host.isEmpty() || host == QLatin1String("localhost")) {
        logWarning(QStringLiteral("ShareManager: Skipping URL with no valid host: ") + absolute);
        return std::nullopt;
    }
    // The scheme is mapped to a file-system type name first, and the protocol is then derived from
    // that name, so shares found by URL and by volume type go through the same conversion. Plain
    // http and https count as WebDAV here.
    QString type;
    if (scheme == QLatin1String("smb") || scheme == QLatin1String("cifs")) type = QStringLiteral("smbfs");
    else if (scheme == QLatin1String("nfs")) type = QStringLiteral("nfs");
    else if (scheme == QLatin1String("afp")) type = QStringLiteral("afpfs");
    else if (scheme == QLatin1String("webdav") || scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        type = QStringLiteral("webdavfs");
    else {
        logWarning(QStringLiteral("ShareManager: Unknown scheme '") + safe(scheme) + QStringLiteral("' for URL: ") + absolute);
        type = QStringLiteral("unknown");
    }
    // Only the first slash goes, so a nested path stays whole: "/export/vol1" becomes
    // "export/vol1". An empty path or "/" becomes "root", so the share name is never empty.
    QString shareName = path.startsWith(u'/') ? path.mid(1) : path;
    if (shareName.isEmpty()) shareName = QStringLiteral("root");
    logDebug(QStringLiteral("ShareManager: Parsed - Host: ") + safe(host) + QStringLiteral(", Share: ") + safe(shareName) +
             QStringLiteral(", User: ") + safe(user) + QStringLiteral(", FS: ") + type);
    // The default id is a new random UUID and takes part in operator==, so parsing the same URL
    // twice gives two shares that do not compare equal. To recognise a share from an earlier pass,
    // compare other fields, such as mountPath.
    NetworkShare share;
    share.hostname = host;
    share.shareProtocol = shareProtocolFromFilesystemType(type);
    share.shareName = shareName;
    share.username = user;
    share.mountPath = mountPath;
    share.filesystemType = type;
    share.isDetected = true;
    return share;
}

std::vector<NetworkShare> ShareManager::detectSharedStorageVolumes() {
    logDebug(QStringLiteral("ShareManager: detectSharedStorageVolumes started"));
    std::vector<NetworkShare> shares;
    std::vector<QString> paths;
    for (const MountedVolume& volume : m_probe->mountedVolumes()) {
        // The file-system type alone decides; isLocal and isBrowsable are not consulted here,
        // unlike in detectLocalDrives.
        if (!sharedStorageFilesystemTypes().contains(volume.filesystemType)) continue;
        shares.push_back(sharedStorageShare(volume.device, volume.mountPoint, volume.filesystemType));
        // Pushed in step with shares, because the results are matched by index below:
        // capacities[i] belongs to shares[i]. Skipping or reordering an entry in just one of the
        // two lists would give volumes each other's sizes.
        paths.push_back(volume.mountPoint);
    }
    const std::vector<CapacityResult> capacities = m_capacity.queryAll(paths);
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (!capacities[i].capacity) continue;
        shares[i].totalStorageBytes = capacities[i].capacity->total;
        shares[i].freeStorageBytes = capacities[i].capacity->available;
    }
    logDebug(QStringLiteral("ShareManager: detectSharedStorageVolumes completed with %1 volumes").arg(shares.size()));
    return shares;
}

// Makes the same kind of share as detectSharedStorageVolumes, but from one line of mount output. A
// line that cannot be split, or that names another file-system type, gives nullopt. The capacity
// is queried singly here, so a caller with many lines waits for them one after another.
std::optional<NetworkShare> ShareManager::parseMountLine(const QString& line) {
    const auto parts = MacToolParsers::splitMountLine(line);
    if (!parts || !sharedStorageFilesystemTypes().contains(parts->filesystemType)) return std::nullopt;
    NetworkShare share = sharedStorageShare(parts->device, parts->mountPoint, parts->filesystemType);
    fillCapacity(m_capacity, share.mountPath, share.totalStorageBytes, share.freeStorageBytes);
    return share;
}

// Without its capacity, which the caller fills (several at once where it can).
NetworkShare ShareManager::sharedStorageShare(const QString& device, const QString& mountPoint,
                                              const QString& filesystemType) {
    const auto [host, shareName] = sharedStorageHostAndShare(device, mountPoint, filesystemType);
    logDebug(QStringLiteral("ShareManager: Found shared storage: ") + safe(host) + u'/' + safe(shareName) +
             QStringLiteral(" at ") + safe(mountPoint) + QStringLiteral(" (") + safe(filesystemType) + u')');
    NetworkShare share;
    share.hostname = host;
    share.shareProtocol = shareProtocolFromFilesystemType(filesystemType);
    share.shareName = shareName;
    share.mountPath = mountPoint;
    share.filesystemType = filesystemType;
    share.isDetected = true;
    // The interface is that of the default route; the host name, which is merely cut from the
    // device text, is not looked up. With no default route the share is returned without interface
    // data.
    if (auto interface = defaultRouteInterface()) {
        share.interfaceID = interface;
        share.cachedInterfaceInfo = gatherNetworkInterfaceInfo(*interface);
    }
    return share;
}

std::pair<QString, QString> ShareManager::sharedStorageHostAndShare(const QString& device, const QString& mountPoint,
                                                                    const QString& /*filesystemType*/) {
    // The last '@' counts, so a device "a@b@files" gives host "files". Without an '@' the whole
    // device text serves as the host, and a device ending in '@' gives an empty one. The share
    // name is the mount folder's name: "/Volumes/Projects" gives "Projects".
    const qsizetype at = device.lastIndexOf(u'@');
    return {at >= 0 ? device.mid(at + 1) : device, lastPathComponent(mountPoint)};
}

QSet<QString> ShareManager::sharedStorageMountPaths() {
    QSet<QString> paths;
    for (const MountedVolume& volume : m_probe->mountedVolumes())
        if (sharedStorageFilesystemTypes().contains(volume.filesystemType)) paths.insert(volume.mountPoint);
    return paths;
}

// MARK: local drives

std::vector<LocalDrive> ShareManager::detectLocalDrives() {
    logDebug(QStringLiteral("ShareManager: detectLocalDrives started"));
    const std::vector<MountedVolume> volumes = m_probe->mountedVolumes();
    if (volumes.empty()) return {};
    // Collected in a pass of its own, since a shared-storage entry may come later in the table
    // than a local entry with the same mount point. It is built from the snapshot already in hand
    // rather than by sharedStorageMountPaths, which would read the table again and might see a
    // different state.
    QSet<QString> shared;
    for (const MountedVolume& volume : volumes)
        if (sharedStorageFilesystemTypes().contains(volume.filesystemType)) shared.insert(volume.mountPoint);

    std::vector<LocalDrive> drives;
    QSet<QString> seen;
    for (const MountedVolume& volume : volumes) {
        if (!volume.isBrowsable || !volume.isLocal) continue;
        const QString path = safe(volume.mountPoint);
        if (sharedStorageFilesystemTypes().contains(volume.filesystemType)) {
            logDebug(QStringLiteral("ShareManager: Skipping ") + path +
                     QStringLiteral(" from local drives \u2014 shared storage type '") + safe(volume.filesystemType) + u'\'');
            continue;
        }
        // Catches an entry of an ordinary type whose mount point is also used by a shared-storage
        // volume; the type check above lets such an entry through.
        if (shared.contains(volume.mountPoint)) {
            logDebug(QStringLiteral("ShareManager: Skipping ") + path +
                     QStringLiteral(" from local drives \u2014 matched shared storage via mount output"));
            continue;
        }
        // A folder mounted over twice is one place to test.
        if (seen.contains(volume.mountPoint)) continue;
        // The first entry in table order wins, and its name, format and bus describe the drive.
        seen.insert(volume.mountPoint);

        LocalDrive drive;
        drive.name = volume.name;
        // The name falls back in steps: volume name, then mount folder, then "Root". The last step
        // is reached for "/", whose last path component is empty.
        if (drive.name.isEmpty()) drive.name = lastPathComponent(volume.mountPoint);
        if (drive.name.isEmpty()) drive.name = QStringLiteral("Root");
        drive.mountPath = volume.mountPoint;
        drive.filesystemType = volume.formatDescription.isEmpty() ? QStringLiteral("Unknown") : volume.formatDescription;
        // A volume that does not say whether it is internal counts as external. Its label then
        // comes from the bus, or is "External" when the bus is unknown too.
        drive.isInternal = volume.isInternal.value_or(false);
        drive.connectionType = drive.isInternal ? QStringLiteral("Internal")
                               : volume.busProtocol.isEmpty() ? QStringLiteral("External")
                                                              : connectionType(volume.busProtocol);
        drives.push_back(std::move(drive));
    }
    // All volumes at once: one slow volume costs the time-out once, not once per drive.
    std::vector<QString> paths;
    for (const LocalDrive& drive : drives) paths.push_back(drive.mountPath);
    // The drive list must be complete by now, as results are matched to drives by index. A drive
    // whose query failed stays in the list with its capacity fields untouched.
    const std::vector<CapacityResult> capacities = m_capacity.queryAll(paths);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        LocalDrive& drive = drives[i];
        if (capacities[i].capacity) {
            drive.totalStorageBytes = capacities[i].capacity->total;
            drive.freeStorageBytes = capacities[i].capacity->available;
        }
        logDebug(QStringLiteral("ShareManager: Found local drive: ") + safe(drive.name) + QStringLiteral(" at ") +
                 safe(drive.mountPath) + QStringLiteral(" (") + safe(drive.connectionType) + u')');
    }
    logDebug(QStringLiteral("ShareManager: detectLocalDrives completed with %1 drives").arg(drives.size()));
    return drives;
}

// Goes by the bus alone and does not consult isInternal: a built-in drive on bus "SATA" gives
// "SATA" here but "Internal" in detectLocalDrives. An unknown mount path gives "External", the
// same answer as a volume without a bus name.
QString ShareManager::diskConnectionType(const QString& mountPath) {
    for (const MountedVolume& volume : m_probe->mountedVolumes()) {
        if (volume.mountPoint != mountPath) continue;
        return volume.busProtocol.isEmpty() ? QStringLiteral("External") : connectionType(volume.busProtocol);
    }
    return QStringLiteral("External");
}

QString ShareManager::connectionType(const QString& fromProtocol) {
    const QString lower = fromProtocol.toLower();
    // The first word found anywhere in the lower-cased text wins, so the order matters:
    // "PCI-Express NVMe" contains both "pci" and "nvme" and gives "PCI-Express". Text that matches
    // no word is returned unchanged, in its own case.
    static const std::pair<const char*, const char*> table[] = {
        {"apple fabric", "Internal"}, {"thunderbolt", "Thunderbolt"}, {"usb", "USB"},
        {"pci", "PCI-Express"},       {"sata", "SATA"},               {"nvme", "NVMe"}};
    for (const auto& [word, result] : table)
        if (lower.contains(QLatin1String(word))) return QLatin1String(result);
    return fromProtocol;
}

// MARK: caches

void ShareManager::clearNetworkCaches() {
    // All caches go in one block, so no other block on the queue sees half of them cleared.
    // Gathered details contain port names, so clearing the ports but keeping the details would go
    // on serving old names.
    m_serialQueue.sync([this] {
        logDebug(QStringLiteral("ShareManager: Clearing network caches due to volume change"));
        m_interfaceTypeCache.clear();
        m_physicalDevices.clear();
        m_hostInterfaceCache.clear();
        m_hostInterfaceCacheTimestamp.reset();
        m_hardwarePortsTimestamp.reset();
        m_cachedInterfaces.clear();
    });
}

bool ShareManager::hardwarePortsFresh() const {
    // An empty cache never counts as fresh, so a listing that found no ports is asked for again at
    // the next call instead of being trusted for the whole lifetime.
    return !m_interfaceTypeCache.isEmpty() && m_hardwarePortsTimestamp &&
           now() - *m_hardwarePortsTimestamp <= hardwarePortsCacheLifetime;
}

// On the worker: replaces the port cache from a fresh listing; false when none could be made.
bool ShareManager::refreshHardwarePorts() {
    const auto ports = m_probe->hardwarePorts();
    // Leaves before anything is cleared, so a failed listing keeps the old ports and their old
    // timestamp, and a later call tries again.
    if (!ports) return false;
    m_interfaceTypeCache.clear();
    m_physicalDevices.clear();
    for (const HardwarePort& port : *ports) {
        m_interfaceTypeCache.insert(port.device, port.name);
        if (port.isPhysical) m_physicalDevices.insert(port.device);
    }
    logDebug(QStringLiteral("ShareManager: Parsed hardware ports data with %1 interfaces").arg(m_interfaceTypeCache.size()));
    m_hardwarePortsTimestamp = now();
    return true;
}

// MARK: interfaces

std::optional<Corvidlink::NetworkInterfaceInfo> ShareManager::interfaceInfo(const QString& interfaceID) {
    // The result always holds a value, even for an unknown device: its name is then "Unknown", and
    // details the probe could not supply stay unset.
    return gatherNetworkInterfaceInfo(interfaceID);
}

Corvidlink::NetworkInterfaceInfo ShareManager::gatherNetworkInterfaceInfo(const QString& interfaceID) {
    // The check, the gathering and the insert share one block, so a second caller asking for the
    // same interface waits and then finds the finished entry. The price is that the probe's work
    // holds up other users of the queue.
    return m_serialQueue.sync([&] {
        if (auto cached = m_cachedInterfaces.constFind(interfaceID); cached != m_cachedInterfaces.constEnd())
            return *cached;
        const QString id = safe(interfaceID);
        logDebug(QStringLiteral("ShareManager: Gathering network interface info for ") + id + QStringLiteral("..."));
        const auto details = interfaceDetails(interfaceID);
        const QString port = hardwarePort(interfaceID);
        const bool wireless = MacToolParsers::isWirelessPort(port);
        const auto speedInfo = parseNetworkInterfaceSpeed(interfaceID);

        Corvidlink::NetworkInterfaceInfo info;
        info.interfaceID = interfaceID;
        info.name = port;
        info.isVirtual = details ? details->isVirtual : false;
        if (speedInfo) {
            info.speed = speedInfo->speed;
            // A link that says nothing of its speed has no raw text to show.
            if (!speedInfo->rawSpeed.isEmpty()) info.rawSpeed = speedInfo->rawSpeed;
            info.speedMbps = speedInfo->speedMbps;
        }
        info.isWifi = wireless;
        if (details) info.mtu = details->mtu;
        const auto yesNo = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        logDebug(QStringLiteral("ShareManager: Network Interface Details for ") + id + QStringLiteral(": Name: ") + safe(info.name) +
                 QStringLiteral(", Virtual: ") + yesNo(info.isVirtual) + QStringLiteral(", WiFi: ") + yesNo(info.isWifi) +
                 QStringLiteral(", MTU: ") + QString::number(info.mtu.value_or(0)) + QStringLiteral(", Speed: ") +
                 safe(info.speed.value_or(QStringLiteral("Unknown"))) + QStringLiteral(", SpeedMbps: ") +
                 (info.speedMbps ? QString::number(*info.speedMbps) : QStringLiteral("N/A")) + QStringLiteral(", Raw: ") +
                 safe(info.rawSpeed.value_or(QStringLiteral("N/A"))));
        // Partial results are cached as well: if the speed or the details were missing this time,
        // they stay missing for this interface until the caches are cleared.
        m_cachedInterfaces.insert(interfaceID, info);
        return info;
    });
}

std::vector<std::pair<QString, QString>> ShareManager::listNetworkInterfaces() {
    return m_serialQueue.sync([this] {
        std::vector<std::pair<QString, QString>> list;
        if (hardwarePortsFresh()) logDebug(QStringLiteral("ShareManager: Using cached hardware ports data"));
        else if (!refreshHardwarePorts()) return list;
        for (auto it = m_interfaceTypeCache.cbegin(); it != m_interfaceTypeCache.cend(); ++it)
            if (m_physicalDevices.contains(it.key()))
                list.emplace_back(it.key(), it.value() + QStringLiteral(" (") + it.key() + u')');
        // Ordered by device name as text, so "en10" comes before "en2". The second part is the
        // label to show, such as "Wi-Fi (en0)".
        std::sort(list.begin(), list.end());
        return list;
    });
}

QString ShareManager::hardwarePort(const QString& device) {
    if (!m_serialQueue.isCurrent()) return interfaceType(device);
    // Already on the worker (inside a gathering): any cached answer will do, else ask
    // the system without disturbing the cache.
    if (auto cached = m_interfaceTypeCache.constFind(device); cached != m_interfaceTypeCache.constEnd()) return *cached;
    // This listing is not stored, so with a cold cache one gathering asks for it twice: once for
    // the name and once more through parseNetworkInterfaceSpeed.
    const auto ports = m_probe->hardwarePorts();
    if (!ports) return QStringLiteral("Unknown");
    for (const HardwarePort& port : *ports)
        if (port.device == device) return port.name;
    return QStringLiteral("Unknown");
}

QString ShareManager::interfaceType(const QString& device) {
    return m_serialQueue.sync([&] {
        if (hardwarePortsFresh()) logDebug(QStringLiteral("ShareManager: Using cached interface type for ") + safe(device));
        else refreshHardwarePorts();
        return m_interfaceTypeCache.value(device, QStringLiteral("Unknown"));
    });
}

std::optional<ParsedInterfaceInfo> ShareManager::interfaceDetails(const QString& device) {
    return m_probe->interfaceDetails(device);
}

std::optional<ShareManager::InterfaceSpeedInfo> ShareManager::parseNetworkInterfaceSpeed(const QString& device) {
    // Found through hardwarePort because this runs both inside a gathering on the queue and from
    // outside it. The probe receives the port name along with the device.
    const QString port = hardwarePort(device);
    logDebug(QStringLiteral("parseNetworkInterfaceSpeed: Hardware port for ") + safe(device) + QStringLiteral(": ") + safe(port));
    auto info = m_probe->linkSpeed(device, port);
    if (!info) return std::nullopt;
    logDebug(QStringLiteral("parseNetworkInterfaceSpeed: Raw output for ") + safe(device) + QStringLiteral(": ") +
             safe(info->rawSpeed));
    return info;
}

std::optional<QString> ShareManager::interfaceForHost(const QString& host) {
    const auto cached = m_serialQueue.sync([&]() -> std::optional<QString> {
        const auto entry = m_hostInterfaceCache.constFind(host);
        if (entry == m_hostInterfaceCache.constEnd() || !m_hostInterfaceCacheTimestamp ||
            now() - *m_hostInterfaceCacheTimestamp >= hostInterfaceCacheLifetime)
            return std::nullopt;
        logDebug(QStringLiteral("ShareManager: Using cached route for ") + safe(host) + QStringLiteral(" -> ") + safe(*entry));
        return *entry;
    });
    if (cached) return cached;
    // The look-up may wait on DNS for a share mounted by name: it runs on the caller's
    // thread, so the worker stays free for everyone else's cached answers.
    auto interface = m_probe->routeInterface(host);
    // A failed look-up is not stored, so the next call for this host asks the system again.
    if (!interface) return std::nullopt;
    // The queue was released during the look-up, so two callers may both miss and both ask; the
    // later insert then replaces the earlier one. The key is the text passed in, so a server's
    // name and its address have separate entries.
    m_serialQueue.sync([&] {
        m_hostInterfaceCache.insert(host, *interface);
        if (!m_hostInterfaceCacheTimestamp) m_hostInterfaceCacheTimestamp = now();
    });
    return interface;
}

std::optional<QString> ShareManager::defaultRouteInterface() {
    // Asked anew on each call and not cached, so every shared-storage volume in a pass costs one
    // route query.
    auto interface = m_probe->defaultRouteInterface();
    if (interface) logDebug(QStringLiteral("ShareManager: Default route uses interface: ") + safe(*interface));
    return interface;
}

std::optional<QString> ShareManager::parseRouteInterface(const QString& output) {
    // Works purely on the text handed in and touches neither the queue nor the caches.
    return MacToolParsers::parseRouteInterface(output);
}
