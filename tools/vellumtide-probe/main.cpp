// vellumtide-probe: what the program knows about this machine's storage and network,
// as one JSON object on standard output; or the traffic monitor's samples of one
// interface, one JSON object per line.
//
//   vellumtide-probe --json [--path P]
//   vellumtide-probe --monitor IFACE [--seconds N] [--interval S]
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
//
// --monitor runs the traffic monitor on IFACE for N seconds (default 10) at a
// sampling interval of S seconds (default 1.0) and prints each sample as it joins
// the monitor's history:
//   {"timestamp": seconds since 1970, "bytesIn", "bytesOut" (the interface's
//    counters), "throughputIn", "throughputOut" (MB/s since the previous sample)}
// Sampling starts on a whole wall-clock second, so with S = 1 the samples fall on
// whole seconds and line up with other tools' per-second readings. The monitor's
// own status lines go to standard error; standard output holds only samples.
//
// Exit status 0 on success, 2 on bad arguments; an IFACE this machine does not have
// counts as one (the monitor would read it as an interface without traffic).

#include "core/Format.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "storage/NetworkShare.h"
#include "storage/ShareManager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <net/if.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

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
    std::fputs("usage: vellumtide-probe --json [--path P]\n"
               "       vellumtide-probe --monitor IFACE [--seconds N] [--interval S]\n",
               stderr);
    return 2;
}

// A positive finite number, or nothing.
std::optional<double> positiveNumber(const QString& text) {
    const std::optional<double> value = Format::parseDouble(text);
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

int runMonitor(QCoreApplication& app, const QString& interfaceID, double seconds, double interval) {
    // The monitor reports what it does on standard output; those lines go to
    // standard error so that the samples are all a reader sees.
    std::fflush(stdout);
    const int samplesFd = ::dup(STDOUT_FILENO);
    FILE* samplesOut = samplesFd >= 0 ? ::fdopen(samplesFd, "w") : nullptr;
    if (!samplesOut || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("vellumtide-probe: standard output");
        return 1;
    }

    Corvidlink::NetworkMonitorConfiguration configuration = Corvidlink::NetworkMonitorConfiguration::defaults();
    configuration.samplingInterval = interval;
    Corvidlink::NetworkInterfaceMonitor monitor(std::make_shared<ShareManager>(), configuration);

    // Consolidation only ever merges samples older than the newest, so a sample is
    // new exactly when it is later than the last one printed.
    double lastPrinted = -INFINITY;
    QObject::connect(&monitor, &Corvidlink::NetworkInterfaceMonitor::trafficSamplesChanged, &app, [&] {
        const Corvidlink::TrafficHistory history = monitor.trafficSamples();
        for (const Corvidlink::NetworkTrafficSample& sample : history) {
            if (sample.timestamp <= lastPrinted) continue;
            lastPrinted = sample.timestamp;
            ordered_json line;
            line["timestamp"] = sample.timestamp;
            line["bytesIn"] = sample.bytesIn;
            line["bytesOut"] = sample.bytesOut;
            line["throughputIn"] = sample.throughputIn;
            line["throughputOut"] = sample.throughputOut;
            const std::string text = line.dump() + '\n';
            std::fwrite(text.data(), 1, text.size(), samplesOut);
            std::fflush(samplesOut);
        }
    });

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const int toWholeSecond = static_cast<int>(1000 - nowMs % 1000);
    QTimer::singleShot(toWholeSecond, Qt::PreciseTimer, &monitor, [&] {
        monitor.startMonitoring(interfaceID);
        // A quarter interval past the end, so that a sample due on the last moment is kept.
        const double runMs = std::min((seconds + interval / 4) * 1000.0, 2'000'000'000.0);
        QTimer::singleShot(static_cast<int>(std::llround(runMs)), Qt::PreciseTimer, &app, [&] {
            monitor.pauseSampling();
            // The last queued sample lands before the loop ends.
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        });
    });
    const int status = app.exec();
    std::fclose(samplesOut);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The storage and network facts this machine shows the program."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Shares, drives and interfaces as JSON."));
    const QCommandLineOption pathOption(QStringLiteral("path"), QStringLiteral("Also the share and interface behind P."),
                                        QStringLiteral("P"));
    const QCommandLineOption monitorOption(QStringLiteral("monitor"),
                                           QStringLiteral("Print the traffic monitor's samples of IFACE."),
                                           QStringLiteral("IFACE"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("How long to monitor (10)."),
                                           QStringLiteral("N"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QStringLiteral("Sampling interval (1.0)."),
                                            QStringLiteral("S"));
    parser.addOptions({jsonOption, pathOption, monitorOption, secondsOption, intervalOption});
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) return usage();

    const bool json = parser.isSet(jsonOption);
    std::optional<QString> path;
    if (parser.isSet(pathOption)) path = QDir::cleanPath(QDir(parser.value(pathOption)).absolutePath());
    std::optional<QString> monitorInterface;
    if (parser.isSet(monitorOption)) monitorInterface = parser.value(monitorOption);
    std::optional<double> seconds;
    std::optional<double> interval;
    if (parser.isSet(secondsOption) && !(seconds = positiveNumber(parser.value(secondsOption)))) return usage();
    if (parser.isSet(intervalOption) && !(interval = positiveNumber(parser.value(intervalOption)))) return usage();
    if (monitorInterface) {
        if (json || path || monitorInterface->isEmpty()) return usage();
        if (::if_nametoindex(monitorInterface->toLocal8Bit().constData()) == 0) {
            std::fprintf(stderr, "vellumtide-probe: no interface named %s\n", monitorInterface->toLocal8Bit().constData());
            return 2;
        }
        return runMonitor(app, *monitorInterface, seconds.value_or(10.0), interval.value_or(1.0));
    }
    if (!json || seconds || interval) return usage();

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
