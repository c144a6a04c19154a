#pragma once

#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "storage/SystemProbe.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <atomic>
#include <map>

namespace StorageTest {

inline QString fixture(const QString& name) {
    QFile file(QStringLiteral(STORAGE_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Everything the shared log holds so far.
inline QString logText() {
    QFile file(LogManager::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

inline void enableDebugLog() { AppSettings::setValue(QStringLiteral("debugLogging"), true); }

// Writes a file (and its folders) under `root`.
inline void writeFile(const QString& root, const QString& path, const QByteArray& content) {
    const QString full = root + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

// A probe whose answers a test sets, counting every call.
class FakeProbe : public SystemProbe {
public:
    std::vector<MountedVolume> volumes;
    std::optional<std::vector<HardwarePort>> ports;
    std::map<QString, ParsedInterfaceInfo> details;
    std::map<QString, InterfaceSpeedInfo> speeds;
    std::map<QString, QString> routes;
    std::optional<QString> defaultRoute;

    std::atomic<int> mountCalls{0}, portCalls{0}, detailCalls{0}, speedCalls{0}, routeCalls{0}, defaultRouteCalls{0};

    std::vector<MountedVolume> mountedVolumes() override {
        ++mountCalls;
        return volumes;
    }
    std::optional<std::vector<HardwarePort>> hardwarePorts() override {
        ++portCalls;
        return ports;
    }
    std::optional<ParsedInterfaceInfo> interfaceDetails(const QString& device) override {
        ++detailCalls;
        auto it = details.find(device);
        return it == details.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<InterfaceSpeedInfo> linkSpeed(const QString& device, const QString& port) override {
        ++speedCalls;
        auto it = speeds.find(device);
        if (it == speeds.end()) return std::nullopt;
        InterfaceSpeedInfo info = it->second;
        info.hardwarePort = port;
        return info;
    }
    std::optional<QString> routeInterface(const QString& host) override {
        ++routeCalls;
        auto it = routes.find(host);
        return it == routes.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<QString> defaultRouteInterface() override {
        ++defaultRouteCalls;
        return defaultRoute;
    }
};

}  // namespace StorageTest
