#pragma once

#include "core/JsonCodec.h"

#include <QString>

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

    // Strict: interfaceID, name, isVirtual and isWifi are required, the other four
    // may be missing or null; every value must have its exact JSON type. Throws
    // JsonDecodeError naming the offending field.
    static NetworkInterfaceInfo fromJson(const JsonReader& in);
};

// Keys are the field names; the four optional fields are written only when present.
Json toJson(const NetworkInterfaceInfo& info);

// The same for nlohmann's own conversions (json.get<NetworkInterfaceInfo>()); a
// record that cannot be read throws nlohmann::json::other_error.
void to_json(Json& json, const NetworkInterfaceInfo& info);
void from_json(const Json& json, NetworkInterfaceInfo& info);

// Who tells the monitor (and its owner) about an interface.
class NetworkInterfaceInfoProvider {
public:
    virtual ~NetworkInterfaceInfoProvider() = default;

    // Runs on the caller's thread and may block while the system is probed.
    virtual std::optional<NetworkInterfaceInfo> interfaceInfo(const QString& interfaceID) = 0;
};

}  // namespace Corvidlink
