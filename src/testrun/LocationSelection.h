#pragma once

#include "interface_monitor/NetworkInterfaceInfo.h"
#include "storage/LocalDrive.h"
#include "storage/NetworkShare.h"

#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct ViewModelContext;

// The test view model's location: the folder or share under test, the shares and
// drives on offer (refreshed on a worker, at most every 2 s), the chosen share's
// network details and settings recommended by its link speed, and a LucidLink
// volume's cache command. Main thread; scans and tool runs go to workers and come
// back here.
class LocationSelection {
public:
    explicit LocationSelection(ViewModelContext& context);

    // The controller's chosen folder is kept as bookmark data under this key.
    static inline const QString controllerBookmarkKey = QStringLiteral("bookmark.controllerTestLocation");

    // A plain folder as the share record a run is given.
    static NetworkShare localPseudoShare(const QString& path);
    static QString rootVolumeName();

    const std::vector<NetworkShare>& mountedShares() const { return m_mountedShares; }
    const std::vector<LocalDrive>& localDrives() const { return m_localDrives; }
    bool isLoadingShares() const { return m_isLoadingShares; }
    QUuid refreshTrigger() const { return m_refreshTrigger; }
    const std::optional<NetworkShare>& selectedShareDetails() const { return m_selectedShareDetails; }
    const QString& selectedShareName() const { return m_selectedShareName; }
    const std::optional<QString>& lucidCacheCommand() const { return m_lucidCacheCommand; }

    void setTestLocation(const QString& path, bool isNetwork, const std::optional<NetworkShare>& share,
                         const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo);
    void applyRecommendedSettings();
    bool isDefaultTestLocation() const;
    QString locationDisplayName() const;
    QString locationIconPath() const;
    QString locationInterfaceDescription() const;
    void refreshShares();
    void validateSelectedLocation(const std::vector<NetworkShare>& shares);
    void selectDefaultTestLocation();
    // The run that held the location has closed, or was given up with the start that
    // waited for its clients: a share that went meanwhile gives way now.
    void runClosed();
    void processFolderSelection(const QString& folderPath, const QString& name);
    std::optional<NetworkShare> matchShare(const QString& path) const;
    void selectShare(const NetworkShare& share);
    void selectLocalDrive(const LocalDrive& drive);
    void refreshShareDetails(const NetworkShare& share);
    // The application-level location, when it names a folder that still exists, else
    // the last one chosen in an earlier session. Looked at on a worker: returns at once,
    // and the location changes when the answer is in. A location that does not answer
    // in time gives way to the default test folder.
    void restoreLastLocation();

private:
    std::optional<Corvidlink::NetworkInterfaceInfo> interfaceInfo(const NetworkShare& share) const;
    void sharesDetected(std::vector<NetworkShare> shares, std::vector<LocalDrive> drives);
    // The share of `shares` that holds `path`, links on local volumes followed first.
    std::optional<NetworkShare> shareHolding(const std::vector<NetworkShare>& shares, const QString& path) const;

    ViewModelContext& m_ctx;
    std::vector<NetworkShare> m_mountedShares;
    // The latest share list that came while a run held a network location.
    std::optional<std::vector<NetworkShare>> m_sharesSeenDuringRun;
    std::vector<LocalDrive> m_localDrives;
    bool m_isLoadingShares = false;
    QUuid m_refreshTrigger = QUuid::createUuid();
    std::optional<NetworkShare> m_selectedShareDetails;
    QString m_selectedShareName = QStringLiteral("Custom Location");
    std::optional<QString> m_lucidCacheCommand;
    std::optional<std::chrono::steady_clock::time_point> m_lastRefreshTime;
    bool m_trailingRefreshPending = false;
    // The file system a folder was on when the user chose it: it stays chosen only while
    // still on it.
    struct ChosenDevice {
        QString path;
        std::uint64_t device = 0;
    };
    std::optional<ChosenDevice> m_chosenDevice;
    // Counts restores and folder choices; an answer for an older one is dropped.
    std::uint64_t m_restoreGeneration = 0;
};
