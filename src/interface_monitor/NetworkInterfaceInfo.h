#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace Corvidlink {

// What is known about one network interface: its name, whether it is virtual or
// wireless, and its link speed and MTU when they could be learnt.
struct NetworkInterfaceInfo {
    QString interfaceID;  // kernel name, e.g. "eth0"
    QString name;         // display name (a hardware-port name such as "Ethernet", or "Unknown")
    bool isVirtual = false;
    std::optional<QString> speed;  // for display, e.g. "1 Gbps" or "Not Connected"
    std::optional<QString> rawSpeed;
    bool isWifi = false;
    std::optional<std::int64_t> speedMbps;
    std::optional<std::int64_t> mtu;

    bool operator==(const NetworkInterfaceInfo&) const = default;

    // "Virtual Interface", "Wi-Fi", the speed, or "Unknown Speed".
    QString displaySpeed() const;
    // "Wi-Fi" for a wireless port, else the speed text.
    std::optional<QString> linkDescription() const;
    // The link speed in MB/s (Mbps / 8).
    std::optional<double> maxThroughputMBps() const;
};

// Keys are the field names; the four optional fields are written only when present.
// Reading is strict: interfaceID, name, isVirtual and isWifi are required, and every
// value must have its exact JSON type (an integer field rejects 5.5 and "5").
// Failures throw nlohmann::json::exception.
void to_json(nlohmann::json& json, const NetworkInterfaceInfo& info);
void from_json(const nlohmann::json& json, NetworkInterfaceInfo& info);

// Who tells the monitor (and its owner) about an interface.
class NetworkInterfaceInfoProvider {
public:
    virtual ~NetworkInterfaceInfoProvider() = default;

    // Runs on the caller's thread and may block while the system is probed.
    virtual std::optional<NetworkInterfaceInfo> interfaceInfo(const QString& interfaceID) = 0;
};

}  // namespace Corvidlink
