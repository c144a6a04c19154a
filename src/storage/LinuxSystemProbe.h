#pragma once

#include "storage/SystemProbe.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The Linux system as ShareManager sees it: mounts from /proc/self/mountinfo, disks
// from /sys/block and the udev database, ports and links from /sys/class/net, routes
// from netlink. `root` is prepended to every file path, so tests can feed a fixture
// tree; routes always come from the kernel.
class LinuxSystemProbe final : public SystemProbe {
public:
    explicit LinuxSystemProbe(QString root = {});

    std::vector<MountedVolume> mountedVolumes() override;
    std::optional<std::vector<HardwarePort>> hardwarePorts() override;
    std::optional<ParsedInterfaceInfo> interfaceDetails(const QString& device) override;
    std::optional<InterfaceSpeedInfo> linkSpeed(const QString& device, const QString& hardwarePort) override;
    std::optional<QString> routeInterface(const QString& host) override;
    std::optional<QString> defaultRouteInterface() override;

    // What /sys/class/net tells about one interface.
    struct InterfaceFacts {
        QString device;
        bool isPhysical = false;  // backed by a device, not under /sys/devices/virtual
        bool isWireless = false;
        bool isBridge = false;
        bool isBond = false;
        bool isTunTap = false;  // a tun or tap device, as VPNs make
        QString devtype;     // uevent DEVTYPE ("vlan", "wlan", "wireguard", ...)
        int arpType = 1;     // ARPHRD_* of the "type" file
        bool onUsb = false;
        bool onThunderbolt = false;
    };
    std::optional<InterfaceFacts> interfaceFacts(const QString& device) const;

    // What /sys/class/net tells about one link.
    struct LinkState {
        std::optional<bool> carrier;
        std::optional<std::int64_t> speedMbps;  // absent when the driver does not say
        QString duplex;
    };

private:
    QString path(const QString& systemPath) const { return m_root + systemPath; }
    std::optional<std::vector<QString>> gvfsEntryNames(const QString& folder) const;
    void fillDiskDetails(MountedVolume& volume, unsigned major, unsigned minor) const;
    // Whether the speed the interface reports is its driver's constant, handed up
    // from such drivers below it or missing, rather than what a link carries.
    bool hasMadeUpSpeed(const InterfaceFacts& facts, int depth) const;
    // The speed the link carries as far as its devices tell it truly; nothing when unknown.
    // Only for an interface whose speed is not made up.
    std::optional<std::int64_t> genuineSpeed(const InterfaceFacts& facts, int depth) const;

    QString m_root;
    struct GvfsListings;
    std::shared_ptr<GvfsListings> m_gvfsListings;
};

// The synthesised hardware-port name of an interface ("Ethernet", "Wi-Fi", ...).
QString hardwarePortName(const LinuxSystemProbe::InterfaceFacts& facts);
// Whether an interface counts as virtual.
bool isVirtualInterface(const LinuxSystemProbe::InterfaceFacts& facts);
// The speed record of a link on a given port.
InterfaceSpeedInfo linkSpeedInfo(const QString& hardwarePort, const LinuxSystemProbe::LinkState& link);
// The bus text of a disk from its udev ID_BUS and its /sys device path ("USB", "NVMe", ...).
QString diskBusProtocol(const QString& udevBus, const QString& devicePath);
