// vellumtide-probe: what the program knows about this machine's storage and network,
// as one JSON object on standard output.
//
//   vellumtide-probe --json [--path P]
//
// Output (keys always present unless marked optional; numbers are JSON integers):
// {
//   "shares":        [NetworkShare...],      mounted network shares
//   "sharedStorage": [NetworkShare...],      shared-storage volumes
//   "localDrives":   [{"name", "mountPath", "filesystemType", "isInternal",
//                      "connectionType", "totalStorageBytes"?, "freeStorageBytes"?}],
//   "interfaces":    [{"id", "name", "info": NetworkInterfaceInfo}],   physical interfaces
//   "defaultRouteInterface": "eth0" | null,
//   "path"?: {                               only with --path
//       "path": P,
//       "isNetworkVolume": bool,
//       "share": NetworkShare | null,        the share whose mount path holds P (longest)
//       "interface": {"id", "name", "mtu"?, "speed"?, "speedMbps"?, "isVirtual", "isWifi"} | null
//                                            the share's interface; null for a local path
//   }
// }
// A NetworkShare is {"id", "hostname", "shareProtocol", "shareName", "username",
// "mountPath", "filesystemType", "interfaceID"?, "isDetected", "cachedInterfaceInfo"?,
// "totalStorageBytes"?, "freeStorageBytes"?}; a NetworkInterfaceInfo is {"interfaceID",
// "name", "isVirtual", "speed"?, "rawSpeed"?, "isWifi", "speedMbps"?, "mtu"?}.
// Exit status 0 on success, 2 on bad arguments.

#include "storage/NetworkShare.h"
#include "storage/ShareManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

using ordered_json = nlohmann::ordered_json;

namespace {

ordered_json interfaceJson(const Corvidlink::NetworkInterfaceInfo& info) {
    nlohmann::json plain;
    Corvidlink::to_json(plain, info);
    return ordered_json(plain);
}

ordered_json driveJson(const LocalDrive& drive) {
    ordered_json json;
    json["name"] = drive.name.toStdString();
    json["mountPath"] = drive.mountPath.toStdString();
    json["filesystemType"] = drive.filesystemType.toStdString();
    json["isInternal"] = drive.isInternal;
    json["connectionType"] = drive.connectionType.toStdString();
    if (drive.totalStorageBytes) json["totalStorageBytes"] = *drive.totalStorageBytes;
    if (drive.freeStorageBytes) json["freeStorageBytes"] = *drive.freeStorageBytes;
    return json;
}

const NetworkShare* shareHolding(const std::vector<NetworkShare>& shares, const QString& path) {
    const NetworkShare* best = nullptr;
    for (const NetworkShare& share : shares) {
        const QString& mount = share.mountPath;
        const bool holds = path == mount || mount == QLatin1String("/") ||
                           (path.startsWith(mount) && path.size() > mount.size() && path[mount.size()] == u'/');
        if (holds && (!best || mount.size() > best->mountPath.size())) best = &share;
    }
    return best;
}

int usage() {
    std::fputs("usage: vellumtide-probe --json [--path P]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool json = false;
    std::optional<QString> path;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--json")) json = true;
        else if (args[i] == QLatin1String("--path") && i + 1 < args.size()) path = QDir::cleanPath(QDir(args[++i]).absolutePath());
        else return usage();
    }
    if (!json) return usage();

    // The command runner reports on standard output; keep that stream pure JSON.
    std::fflush(stdout);
    ShareManager manager;
    const std::vector<NetworkShare> shares = manager.detectMountedShares();
    const std::vector<NetworkShare> sharedStorage = manager.detectSharedStorageVolumes();
    const std::vector<LocalDrive> drives = manager.detectLocalDrives();

    ordered_json out;
    out["shares"] = ordered_json::array();
    for (const NetworkShare& share : shares) out["shares"].push_back(toJson(share));
    out["sharedStorage"] = ordered_json::array();
    for (const NetworkShare& share : sharedStorage) out["sharedStorage"].push_back(toJson(share));
    out["localDrives"] = ordered_json::array();
    for (const LocalDrive& drive : drives) out["localDrives"].push_back(driveJson(drive));
    out["interfaces"] = ordered_json::array();
    for (const auto& [id, name] : manager.listNetworkInterfaces()) {
        ordered_json entry;
        entry["id"] = id.toStdString();
        entry["name"] = name.toStdString();
        entry["info"] = interfaceJson(manager.gatherNetworkInterfaceInfo(id));
        out["interfaces"].push_back(entry);
    }
    const auto defaultInterface = manager.defaultRouteInterface();
    out["defaultRouteInterface"] = defaultInterface ? ordered_json(defaultInterface->toStdString()) : ordered_json(nullptr);

    if (path) {
        ordered_json p;
        p["path"] = path->toStdString();
        p["isNetworkVolume"] = NetworkShare::isNetworkVolume(*path);
        std::vector<NetworkShare> all = shares;
        all.insert(all.end(), sharedStorage.begin(), sharedStorage.end());
        const NetworkShare* share = shareHolding(all, *path);
        p["share"] = share ? ordered_json(toJson(*share)) : ordered_json(nullptr);
        const std::optional<QString> interfaceID = share ? share->interfaceID : std::nullopt;
        if (interfaceID) {
            const auto info = manager.gatherNetworkInterfaceInfo(*interfaceID);
            ordered_json i;
            i["id"] = interfaceID->toStdString();
            i["name"] = info.name.toStdString();
            if (info.mtu) i["mtu"] = *info.mtu;
            if (info.speed) i["speed"] = info.speed->toStdString();
            if (info.speedMbps) i["speedMbps"] = *info.speedMbps;
            i["isVirtual"] = info.isVirtual;
            i["isWifi"] = info.isWifi;
            p["interface"] = i;
        } else {
            p["interface"] = nullptr;
        }
        out["path"] = p;
    }
    std::cout << out.dump(2) << std::endl;
    return 0;
}
