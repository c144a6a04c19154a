#include "testrun/LocationSelection.h"

#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "platform/FileSystem.h"
#include "storage/ShareManager.h"
#include "testrun/TestRunRules.h"
#include "testrun/ViewModelContext.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <utility>

namespace {

const QString kLastLocationKey = QStringLiteral("lastTestLocationPath");
// How long a remembered location may take to answer (seconds), as a bookmark may.
constexpr double bookmarkTimeoutSeconds = 2.0;

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    if (trimmed == QLatin1String("/")) return trimmed;
    return trimmed.section(QLatin1Char('/'), -1);
}

}  // namespace

LocationSelection::LocationSelection(ViewModelContext& context) : m_ctx(context) {}

NetworkShare LocationSelection::localPseudoShare(const QString& path) {
    NetworkShare share;
    share.hostname = QStringLiteral("local");
    share.shareProtocol = shareProtocolFromFilesystemType(QStringLiteral("local"));
    share.shareName = lastPathComponent(path);
    share.mountPath = path;
    share.filesystemType = QStringLiteral("local");
    share.isDetected = true;
    return share;
}

void LocationSelection::setTestLocation(const QString& path, bool isNetwork, const std::optional<NetworkShare>& share,
                                        const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo) {
    // The clients were sent this location; a coordinated start waiting for them keeps it.
    if (m_ctx.isLocked()) return;
    m_ctx.selectedLocation = path;
    m_ctx.share = share ? *share : localPseudoShare(path);
    m_ctx.network->setIsNetworkLocation(isNetwork);
    m_ctx.network->update(interfaceInfo, share);
    std::optional<QString> interfaceID;
    if (share && share->interfaceID) interfaceID = share->interfaceID;
    else if (interfaceInfo) interfaceID = interfaceInfo->interfaceID;
    if (interfaceID) {
        if (auto* monitor = m_ctx.network->networkMonitor()) {
            monitor->stopMonitoring();
            monitor->startMonitoring(*interfaceID);
        }
    }
    applyRecommendedSettings();
    m_ctx.tellPeersTheLocation();
    if (MultiClientPort* peers = m_ctx.multiClient()) peers->testLocationChanged(path);
    if (share && share->shareProtocol == NetworkShare::ShareProtocol::LucidLink) refreshShareDetails(*share);
    else m_lucidCacheCommand.reset();
    m_ctx.publish();
}

void LocationSelection::applyRecommendedSettings() {
    const auto settings =
        TestRunRules::recommendedSettings(m_ctx.network->isNetworkLocation(), m_ctx.network->networkMaxSpeedMbps());
    m_ctx.testConfig.selectedBytesPerCycle = settings.bytesPerCycle;
    m_ctx.testConfig.queueDepth = settings.queueDepth;
    m_ctx.publish();
}

std::optional<Corvidlink::NetworkInterfaceInfo> LocationSelection::interfaceInfo(const NetworkShare& share) const {
    if (share.cachedInterfaceInfo) return share.cachedInterfaceInfo;
    if (share.interfaceID) return m_ctx.shareManager->gatherNetworkInterfaceInfo(*share.interfaceID);
    return std::nullopt;
}

bool LocationSelection::isDefaultTestLocation() const {
    return !m_ctx.selectedLocation.isEmpty() && m_ctx.selectedLocation.startsWith(m_ctx.deps.defaultTestLocation);
}

QString LocationSelection::locationDisplayName() const {
    if (isDefaultTestLocation()) return rootVolumeName();
    if (m_ctx.network->isNetworkLocation() && m_ctx.share.hostname != QLatin1String("local"))
        return m_ctx.locationLabel();
    return lastPathComponent(m_ctx.selectedLocation);
}

QString LocationSelection::rootVolumeName() {
    const QString name = QStorageInfo::root().name();
    return name.isEmpty() ? QStringLiteral("Root") : name;
}

QString LocationSelection::locationIconPath() const {
    if (isDefaultTestLocation()) return QStringLiteral("/");
    if (m_selectedShareDetails && !m_selectedShareDetails->mountPath.isEmpty()) return m_selectedShareDetails->mountPath;
    return m_ctx.selectedLocation;
}

QString LocationSelection::locationInterfaceDescription() const {
    QString text = m_ctx.selectedLocation.isEmpty() ? QStringLiteral("No location selected") : m_ctx.selectedLocation;
    if (m_selectedShareDetails && m_selectedShareDetails->interfaceID) {
        const Corvidlink::NetworkInterfaceInfo info =
            m_ctx.shareManager->gatherNetworkInterfaceInfo(*m_selectedShareDetails->interfaceID);
        text += QStringLiteral("\nInterface: ") + info.name;
        if (info.isWifi) text += QStringLiteral(" \u00B7 Wi-Fi");
        else if (info.speed) text += QStringLiteral(" \u00B7 ") + *info.speed;
    }
    return text;
}

void LocationSelection::refreshShares() {
    const auto now = m_ctx.scheduler->steadyNow();
    if (m_lastRefreshTime) {
        const double since = std::chrono::duration<double>(now - *m_lastRefreshTime).count();
        if (since < 2.0) {
            // A mount change inside the limit must still be seen: one trailing
            // refresh at the limit's end stands for every request made meanwhile.
            if (!m_trailingRefreshPending) {
                m_trailingRefreshPending = true;
                m_ctx.scheduler->after(2.0 - since, &m_ctx.model, [this] {
                    m_trailingRefreshPending = false;
                    refreshShares();
                });
            }
            return;
        }
    }
    m_lastRefreshTime = now;
    m_isLoadingShares = true;
    m_ctx.publish();
    m_ctx.shareManager->clearNetworkCaches();
    // Scans block on the system: on a worker, results back on the main thread.
    runOnElasticThread([this, model = QPointer<PerformanceTestViewModel>(&m_ctx.model), manager = m_ctx.shareManager] {
        std::vector<NetworkShare> shares = manager->detectMountedShares();
        std::vector<NetworkShare> storage = manager->detectSharedStorageVolumes();
        shares.insert(shares.end(), storage.begin(), storage.end());
        std::vector<LocalDrive> drives = manager->detectLocalDrives();
        postToMain(model, [this, shares = std::move(shares), drives = std::move(drives)](PerformanceTestViewModel&) mutable {
            sharesDetected(std::move(shares), std::move(drives));
        });
    });
}

void LocationSelection::sharesDetected(std::vector<NetworkShare> shares, std::vector<LocalDrive> drives) {
    m_mountedShares = shares;
    m_localDrives = std::move(drives);
    m_isLoadingShares = false;
    m_refreshTrigger = QUuid::createUuid();
    m_ctx.publish();
    validateSelectedLocation(shares);
    if (!m_selectedShareDetails && !m_ctx.selectedLocation.isEmpty()) {
        const auto match = matchShare(m_ctx.selectedLocation);
        if (match && (m_ctx.network->isNetworkLocation() ||
                      match->shareProtocol == NetworkShare::ShareProtocol::LucidLink)) {
            m_selectedShareDetails = match;
            setTestLocation(m_ctx.selectedLocation, true, match, interfaceInfo(*match));
        }
    }
    const QPointer<PerformanceTestViewModel> model(&m_ctx.model);
    for (const NetworkShare& share : shares) {
        // Capacity reads may hang on a dead mount: each on a worker of its own. A later
        // scan may have replaced the list meanwhile (its records are new ones): the answer
        // goes only to the record it was read for.
        runOnElasticThread([this, model, copy = share, read = m_ctx.deps.readShareCapacity]() mutable {
            if (!read(copy)) return;
            postToMain(model, [this, copy = std::move(copy)](PerformanceTestViewModel&) {
                const auto same = std::find_if(m_mountedShares.begin(), m_mountedShares.end(),
                                               [&](const NetworkShare& listed) { return listed.id == copy.id; });
                if (same == m_mountedShares.end()) return;
                *same = copy;
                m_ctx.publish();
            });
        });
    }
}

void LocationSelection::validateSelectedLocation(const std::vector<NetworkShare>& shares) {
    const QString& location = m_ctx.selectedLocation;
    if (location.isEmpty()) return;
    if (!m_ctx.network->isNetworkLocation()) {
        // The folder may sit on a share that no longer answers: it is looked at on a
        // worker, and one that is gone or does not answer in time gives way to the
        // default test folder, unless another location was chosen meanwhile. One that now
        // leads to another file system is gone as well: its volume was unmounted.
        std::optional<std::uint64_t> device;
        if (m_chosenDevice && m_chosenDevice->path == location) device = m_chosenDevice->device;
        BookmarkManager::shared().checkPresenceInBackground(
            location, bookmarkTimeoutSeconds, &m_ctx.model,
            [this, location](BookmarkManager::Presence presence) {
                if (presence == BookmarkManager::Presence::present || m_ctx.isLocked() ||
                    m_ctx.selectedLocation != location)
                    return;
                selectDefaultTestLocation();
            },
            {device, std::nullopt});
        return;
    }
    // A run holds its location: its result, file and report describe it, and the clients
    // were sent it. The share's going is looked at again when the run has closed.
    if (m_ctx.isLocked()) {
        m_sharesSeenDuringRun = shares;
        return;
    }
    m_sharesSeenDuringRun.reset();
    if (!shareHolding(shares, location)) selectDefaultTestLocation();
}

void LocationSelection::runClosed() {
    if (auto shares = std::exchange(m_sharesSeenDuringRun, std::nullopt)) validateSelectedLocation(*shares);
}

void LocationSelection::selectDefaultTestLocation() {
    m_ctx.selectedLocation = m_ctx.deps.defaultTestLocation;
    const auto& app = m_ctx.model.appViewModel;
    if (app && app->set) app->set(m_ctx.selectedLocation);
    m_selectedShareName = QStringLiteral("Default Test Location");
    m_selectedShareDetails.reset();
    m_ctx.network->setIsNetworkLocation(false);
    // Nothing of the share that went away stays: its free space would stand in for
    // this folder's volume when a run checks the room it needs, and its link speed
    // would go on scaling the graph.
    m_ctx.share = localPseudoShare(m_ctx.selectedLocation);
    m_ctx.network->update(std::nullopt, std::nullopt);
    m_lucidCacheCommand.reset();
    m_ctx.tellPeersTheLocation();
    m_ctx.publish();
}

void LocationSelection::processFolderSelection(const QString& folderPath, const QString& name) {
    m_ctx.model.runs().giveWayToUserChange(QStringLiteral("the location was changed"));
    if (m_ctx.isLocked()) return;
    ++m_restoreGeneration;  // the user's choice wins over a restore still on its way
    const QString path = QDir::cleanPath(folderPath);
    m_ctx.selectedLocation = path;
    const auto& app = m_ctx.model.appViewModel;
    if (app && app->set) app->set(path);
    AppSettings::setValue(kLastLocationKey, path);
    if (const auto bookmark = BookmarkManager::shared().createBookmark(path))
        AppSettings::setValue(controllerBookmarkKey, *bookmark);
    else
        logWarning(QStringLiteral("processFolderSelection: Failed to create bookmark for ") + Format::forLog(path));
    const FileSystem::DeviceResult device = FileSystem::deviceOf(path);
    if (device.error == 0) m_chosenDevice = ChosenDevice{path, device.device};
    else m_chosenDevice.reset();
    if (m_selectedShareName.isEmpty() || m_selectedShareName == QLatin1String("Custom Location"))
        m_selectedShareName = name.isEmpty() ? lastPathComponent(path) : name;
    if (!m_ctx.deps.isNetworkVolume(path)) {
        const auto match = matchShare(path);
        if (!(match && match->shareProtocol == NetworkShare::ShareProtocol::LucidLink)) {
            m_selectedShareDetails.reset();
            setTestLocation(path, false, std::nullopt, std::nullopt);
            return;
        }
        m_selectedShareDetails = match;
    } else {
        m_selectedShareDetails = matchShare(path);
    }
    if (m_selectedShareDetails)
        setTestLocation(path, true, m_selectedShareDetails, interfaceInfo(*m_selectedShareDetails));
    else
        setTestLocation(path, true, std::nullopt, std::nullopt);
}

std::optional<NetworkShare> LocationSelection::matchShare(const QString& path) const {
    return shareHolding(m_mountedShares, path);
}

std::optional<NetworkShare> LocationSelection::shareHolding(const std::vector<NetworkShare>& shares,
                                                           const QString& path) const {
    QStringList mounts;
    for (const NetworkShare& share : shares) mounts << share.mountPath;
    // A folder chosen through a link to a share's mount point sits on that share.
    const auto index = TestRunRules::longestMountPrefix(mounts, m_ctx.deps.followLocalLinks(path));
    if (!index) return std::nullopt;
    return shares[*index];
}

void LocationSelection::selectShare(const NetworkShare& share) {
    m_selectedShareDetails = share;
    if (share.interfaceID) m_ctx.network->setSelectedMonitorInterface(*share.interfaceID);
    m_ctx.publish();
}

void LocationSelection::selectLocalDrive(const LocalDrive&) {
    m_selectedShareDetails.reset();
    m_ctx.network->setIsNetworkLocation(false);
    m_lucidCacheCommand.reset();
    m_ctx.publish();
}

void LocationSelection::refreshShareDetails(const NetworkShare& share) {
    m_lucidCacheCommand.reset();
    m_ctx.publish();
    // The tool run blocks up to 5 s: on a worker.
    const QString location = m_ctx.selectedLocation;
    runOnElasticThread([this, model = QPointer<PerformanceTestViewModel>(&m_ctx.model), mountPath = share.mountPath,
                        lookup = m_ctx.deps.lucidCacheCommand, location] {
        const auto command = lookup(mountPath);
        postToMain(model, [this, command, mountPath, location](PerformanceTestViewModel&) {
            // Another location may have been chosen while the tool ran: its answer is
            // only for the volume it was asked about.
            if (m_ctx.selectedLocation != location || m_ctx.share.mountPath != mountPath) return;
            m_lucidCacheCommand = command;
            m_ctx.publish();
        });
    });
}

void LocationSelection::restoreLastLocation() {
    if (m_ctx.selectedLocation != m_ctx.deps.defaultTestLocation) return;
    QString candidate;
    const auto& app = m_ctx.model.appViewModel;
    if (app && app->get && !app->get().isEmpty()) candidate = app->get();
    else candidate = AppSettings::value(kLastLocationKey).toString();
    if (candidate.isEmpty()) return;
    // The last location may sit on a share that no longer answers: it is looked at on a
    // worker, given the time a bookmark gets, and the window goes on meanwhile. Where its
    // bookmark knows on which volume the folder was, it counts only on that volume (also
    // when it was chosen through a link): a mount point whose share or drive is away is
    // an empty folder of the disk below.
    BookmarkManager::SameVolume volume;
    volume.bookmarked = BookmarkManager::contentsOf(AppSettings::value(controllerBookmarkKey).toByteArray());
    const std::uint64_t restore = ++m_restoreGeneration;
    BookmarkManager::shared().checkPresenceInBackground(
        candidate, bookmarkTimeoutSeconds, &m_ctx.model,
        [this, restore, candidate](BookmarkManager::Presence presence) {
            // A folder chosen, or a run started, meanwhile stays as it is.
            if (restore != m_restoreGeneration || m_ctx.isLocked() ||
                m_ctx.selectedLocation != m_ctx.deps.defaultTestLocation)
                return;
            switch (presence) {
            case BookmarkManager::Presence::present:
                processFolderSelection(candidate, QString());
                break;
            case BookmarkManager::Presence::timedOut:
                selectDefaultTestLocation();
                break;
            case BookmarkManager::Presence::absent:
                break;
            }
        },
        volume);
}
