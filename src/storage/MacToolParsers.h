#pragma once

#include "storage/SystemProbe.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Readers of the text that the macOS system tools print (mount, networksetup,
// ifconfig, route, diskutil). Pure functions: the macOS probe feeds them tool output,
// the tests fixture text.
namespace MacToolParsers {

// One line of "mount": device, " on ", mount point, " (", type, ", " options, ")".
struct MountLine {
    QString device;
    QString mountPoint;
    QString filesystemType;  // first option, trimmed
};
// Nothing for a line without " on " or " (". The last " (" ends the mount point.
std::optional<MountLine> splitMountLine(const QString& line);

// The mount points of the whole "mount" output whose type is in `types` (the first
// option, untrimmed; a " (" that starts inside the " on " does not count).
QSet<QString> mountPointsOfTypes(const QString& mountOutput, const QSet<QString>& types);

// "networksetup -listallhardwareports": one entry per "Device:" line, named by the
// "Hardware Port:" line before it. Devices starting with "en" are the physical ones.
std::vector<HardwarePort> parseHardwarePorts(const QString& output);
// The port of one device straight from the listing; "Unknown" when it is not there.
QString hardwarePortInListing(const QString& output, const QString& device);

// "ifconfig <device>".
ParsedInterfaceInfo parseInterfaceDetails(const QString& output, const QString& device);
// Device names that are virtual whatever ifconfig prints.
bool hasVirtualDevicePrefix(const QString& device);

// The three speed patterns over an "Active:" media text: (display text, Mbps).
std::optional<std::pair<QString, std::int64_t>> matchSpeedPatterns(const QString& active);
std::optional<std::pair<QString, std::int64_t>> gbaseConverter(const QString& match);
std::optional<std::pair<QString, std::int64_t>> baseTConverter(const QString& match);
std::optional<std::pair<QString, std::int64_t>> mbpsConverter(const QString& match);

// "networksetup -getmedia <device>" for a device on the given hardware port.
InterfaceSpeedInfo parseMediaOutput(const QString& output, const QString& hardwarePort);

// A hardware port is wireless when its name says so.
bool isWirelessPort(const QString& hardwarePort);

// "route get <host>": the "interface:" line's value.
std::optional<QString> parseRouteInterface(const QString& output);

// "diskutil info <path>": the "Protocol:" value; nothing without such a line.
std::optional<QString> parseDiskProtocol(const QString& output);

}  // namespace MacToolParsers

// Link speeds as shown to users: whole gigabits as "10 Gbps", others as "2.5 Gbps",
// below a gigabit "100 Mbps".
QString linkSpeedText(std::int64_t mbps);
