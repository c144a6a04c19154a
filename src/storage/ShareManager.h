#pragma once

#include "interface_monitor/NetworkInterfaceInfo.h"
#include "storage/LocalDrive.h"
#include "storage/NetworkShare.h"
#include "core/SerialQueue.h"
#include "storage/SystemProbe.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CapacityProber;

// Finds where a test can run and what carries it: the mounted network shares, the
// shared-storage volumes, the local drives, and the network interface, MTU and link
// speed behind a share. Interface answers are cached on the manager's own worker
// thread ("serialQueue"); every method may be called from any thread and hops onto
// the worker itself where it touches the caches. The detection methods block the
// caller while the system is read: call them off the main thread.
class ShareManager final : public Corvidlink::NetworkInterfaceInfoProvider {
public:
    using InterfaceSpeedInfo = ::InterfaceSpeedInfo;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds hardwarePortsCacheLifetime{300};
    static constexpr std::chrono::seconds hostInterfaceCacheLifetime{300};
    // File-system type names that count as shared storage.
    static const QSet<QString>& sharedStorageFilesystemTypes();

    // Null arguments take the running system, the shared capacity prober and the steady clock.
    explicit ShareManager(std::shared_ptr<SystemProbe> probe = nullptr, CapacityProber* capacityProber = nullptr,
                          Clock clock = {});
    ~ShareManager() override;
    ShareManager(const ShareManager&) = delete;
    ShareManager& operator=(const ShareManager&) = delete;

    // Runs a tool by absolute path under a time-out (see runCommandBlocking).
    static std::pair<bool, QString> runCommand(const QString& toolPath, const QStringList& arguments,
                                               double timeoutSeconds, const QString& failureText = {});

    // Shares and drives, in mount-table order (blocking).
    std::vector<NetworkShare> detectMountedShares();
    std::vector<NetworkShare> detectSharedStorageVolumes();
    QSet<QString> sharedStorageMountPaths();
    std::vector<LocalDrive> detectLocalDrives();

    static std::optional<NetworkShare> parseShareURL(const QUrl& url, const QString& mountPath);
    // One line of the macOS mount table: a share for a shared-storage mount, else nothing.
    std::optional<NetworkShare> parseMountLine(const QString& line);
    static std::pair<QString, QString> sharedStorageHostAndShare(const QString& device, const QString& mountPoint,
                                                                 const QString& filesystemType);
    QString diskConnectionType(const QString& mountPath);
    static QString connectionType(const QString& fromProtocol);

    void clearNetworkCaches();

    // Interfaces (the caches live on the worker thread).
    std::optional<Corvidlink::NetworkInterfaceInfo> interfaceInfo(const QString& interfaceID) override;
    Corvidlink::NetworkInterfaceInfo gatherNetworkInterfaceInfo(const QString& interfaceID);
    // (id, "Port (id)") of the physical interfaces, by id.
    std::vector<std::pair<QString, QString>> listNetworkInterfaces();
    QString hardwarePort(const QString& device);
    QString interfaceType(const QString& device);
    std::optional<ParsedInterfaceInfo> interfaceDetails(const QString& device);
    std::optional<InterfaceSpeedInfo> parseNetworkInterfaceSpeed(const QString& device);
    // The route look-up itself runs on the caller's thread (it may wait on DNS).
    std::optional<QString> interfaceForHost(const QString& host);
    // Uncached; nothing when there is no default route.
    std::optional<QString> defaultRouteInterface();
    static std::optional<QString> parseRouteInterface(const QString& output);

    QString logsDir() const { return m_logsDir; }
    void createLogsDirectory();

private:
    NetworkShare sharedStorageShare(const QString& device, const QString& mountPoint, const QString& filesystemType);
    bool hardwarePortsFresh() const;
    bool refreshHardwarePorts();
    std::chrono::steady_clock::time_point now() const { return m_clock(); }

    std::shared_ptr<SystemProbe> m_probe;
    CapacityProber& m_capacity;
    Clock m_clock;
    QString m_logsDir;

    // Touched on the worker thread only.
    QHash<QString, Corvidlink::NetworkInterfaceInfo> m_cachedInterfaces;
    QHash<QString, QString> m_interfaceTypeCache;
    QSet<QString> m_physicalDevices;
    std::optional<std::chrono::steady_clock::time_point> m_hardwarePortsTimestamp;
    QHash<QString, QString> m_hostInterfaceCache;
    std::optional<std::chrono::steady_clock::time_point> m_hostInterfaceCacheTimestamp;

    SerialQueue m_serialQueue{"com.pelmar.vellumtide.shareManager"};  // last: stops first
};
