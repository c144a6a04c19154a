#pragma once

#include "core/VolumeCapacity.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One mounted volume as the system describes it, in mount-table order.
struct MountedVolume {
    QString device;          // the mount source ("//nas/media", "/dev/sda1", ...)
    QString mountPoint;
    QString filesystemType;  // "lucidfs" for shared storage, else the system's own type name
    bool isLocal = true;     // false for network file systems
    std::optional<QUrl> remountURL;  // how the system would mount a network volume again
    QString routeAddress;    // the server address the kernel talks to, when the mount says
    bool isBrowsable = false;  // a volume a user would pick (a local drive candidate)
    QString name;            // the volume's label, empty when it has none
    std::optional<bool> isInternal;
    QString formatDescription;  // the format's display name, empty when unknown
    QString busProtocol;        // how the disk is attached ("USB", "NVMe", ...), empty when unknown
};

// One network port of the machine.
struct HardwarePort {
    QString device;  // kernel (BSD) name
    QString name;    // hardware-port name: "Ethernet", "Wi-Fi", "USB Ethernet", "Bridge", ...
    bool isPhysical = false;  // listed in the interface picker
    bool operator==(const HardwarePort&) const = default;
};

// What one interface-details query learns.
struct ParsedInterfaceInfo {
    bool isVirtual = false;
    std::optional<std::int64_t> mtu;
    std::optional<QString> mediaInfo;
    std::optional<QString> flags;
    std::optional<QString> hardwareAddr;
    bool operator==(const ParsedInterfaceInfo&) const = default;
};

// What one link-speed query learns.
struct InterfaceSpeedInfo {
    QString speed;     // "1 Gbps", "Wi-Fi", "Not Connected", or the port name when unknown
    QString rawSpeed;  // the text the speed was read from
    std::optional<std::int64_t> speedMbps;
    std::optional<QString> hardwarePort;
    bool isWifi = false;
    bool operator==(const InterfaceSpeedInfo&) const = default;
};

// The operating system behind ShareManager: mounts, ports, links and routes. Every
// call may block briefly (file reads, a netlink round trip, a name look-up, the
// bounded listing of gvfs's folder); none touches a mounted volume otherwise, so a
// hung server never blocks one.
class SystemProbe {
public:
    virtual ~SystemProbe() = default;

    virtual std::vector<MountedVolume> mountedVolumes() = 0;
    // Nothing when the listing cannot be made.
    virtual std::optional<std::vector<HardwarePort>> hardwarePorts() = 0;
    virtual std::optional<ParsedInterfaceInfo> interfaceDetails(const QString& device) = 0;
    virtual std::optional<InterfaceSpeedInfo> linkSpeed(const QString& device, const QString& hardwarePort) = 0;
    // The interface that carries traffic to a host name or address; nothing without a route.
    virtual std::optional<QString> routeInterface(const QString& host) = 0;
    virtual std::optional<QString> defaultRouteInterface() = 0;
};

// The probe of the running system (shared, stateless).
std::shared_ptr<SystemProbe> defaultSystemProbe();
