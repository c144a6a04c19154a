#pragma once

#include "interface_monitor/NetworkInterfaceInfo.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The texts the graph shows about the monitored network interface and its traffic.
namespace InterfaceTexts {

using InterfaceList = std::vector<std::pair<QString, QString>>;  // (id, name)

// The name without parenthesised parts (and the white space around them), then " (id)".
QString interfaceDisplayName(const QString& id, const QString& name);

// The interface in use: the local selection when there is one, else the monitored one.
QString effectiveInterface(const QString& localSelection, const QString& interfaceID);
// Its display name when listed, else the bare id.
QString interfaceLabel(const QString& localSelection, const QString& interfaceID, const InterfaceList& available);

// The line a client shows about the monitored interface: "", the id, "id - WiFi", or
// "id - " and the first known of the interface's speed, the raw speed, "Unknown speed".
QString interfaceStatusText(const QString& interfaceID, const std::optional<Corvidlink::NetworkInterfaceInfo>& info,
                            const std::optional<QString>& networkRawSpeed);

struct SelectorItem {
    QString text;
    QString value;
    bool operator==(const SelectorItem&) const = default;
};
// "Select Interface" while nothing is chosen, "Virtual: id" for a choice that is not
// listed, then every listed interface.
std::vector<SelectorItem> selectorItems(const QString& selected, const InterfaceList& available);

// The rows of the details popover (label, value).
std::vector<std::pair<QString, QString>> infoRows(const Corvidlink::NetworkInterfaceInfo& info);

// "100 Mbits/s" for 12.5 MB/s: megabits per second rounded to whole numbers.
QString speedText(double megabytesPerSecond);

// "Window: 5".
QString smoothingBadgeText(long long windowSize);

}  // namespace InterfaceTexts
