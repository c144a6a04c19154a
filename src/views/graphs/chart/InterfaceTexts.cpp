/*
 * Builds the strings and rows that describe a network interface from its id, its name and whatever
 * details are known. interfaceDisplayName sets the form "name (id)", which interfaceLabel and
 * selectorItems share, so an interface reads the same in both. An empty id or selection means that
 * none is chosen, and optional details that are absent are replaced by a fallback text or left
 * out.
 */
#include "views/graphs/chart/InterfaceTexts.h"

#include "core/Format.h"

#include <QRegularExpression>

#include <cmath>

namespace InterfaceTexts {

QString interfaceDisplayName(const QString& id, const QString& name) {
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\([^)]*\\)\\s*"));
    QString base = name;
    // "Ethernet (Slot 1)" with the id en0 becomes "Ethernet (en0)". Text on both sides of a
    // parenthesised part is joined without a space, since the pattern takes the white space too.
    base.remove(parenthesised);
    return base + QStringLiteral(" (") + id + u')';
}

QString effectiveInterface(const QString& localSelection, const QString& interfaceID) {
    return localSelection.isEmpty() ? interfaceID : localSelection;
}

QString interfaceLabel(const QString& localSelection, const QString& interfaceID, const InterfaceList& available) {
    const QString id = effectiveInterface(localSelection, interfaceID);
    for (const auto& [entryId, name] : available)
        if (entryId == id) return interfaceDisplayName(id, name);
    // An id that is not in the list, including an empty one, is returned unchanged.
    return id;
}

QString interfaceStatusText(const QString& interfaceID, const std::optional<Corvidlink::NetworkInterfaceInfo>& info,
                            const std::optional<QString>& networkRawSpeed) {
    if (interfaceID.isEmpty()) return {};
    if (!info) return interfaceID;
    // WiFi is decided before the speed, so a known speed is not shown for a wireless interface.
    if (info->isWifi) return interfaceID + QStringLiteral(" - WiFi");
    // A speed counts as known when it is present, even if its text is empty.
    const QString speed = info->speed ? *info->speed : networkRawSpeed ? *networkRawSpeed : QStringLiteral("Unknown speed");
    return interfaceID + QStringLiteral(" - ") + speed;
}

std::vector<SelectorItem> selectorItems(const QString& selected, const InterfaceList& available) {
    std::vector<SelectorItem> items;
    if (selected.isEmpty()) {
        // The placeholder's value is the empty string, which matches an empty selection.
        items.push_back({QStringLiteral("Select Interface"), QString()});
    } else {
        const bool listed = std::any_of(available.begin(), available.end(),
                                        [&](const auto& entry) { return entry.first == selected; });
        // Without this entry an unlisted selection would have no item carrying its value.
        if (!listed) items.push_back({QStringLiteral("Virtual: ") + selected, selected});
    }
    for (const auto& [id, name] : available) items.push_back({interfaceDisplayName(id, name), id});
    return items;
}

std::vector<std::pair<QString, QString>> infoRows(const Corvidlink::NetworkInterfaceInfo& info) {
    std::vector<std::pair<QString, QString>> rows;
    rows.emplace_back(QStringLiteral("Name"), info.name);
    rows.emplace_back(QStringLiteral("Is Virtual"), info.isVirtual ? QStringLiteral("Yes") : QStringLiteral("No"));
    rows.emplace_back(QStringLiteral("Is WiFi"), info.isWifi ? QStringLiteral("Yes") : QStringLiteral("No"));
    // The last two rows depend on what is known, so the result has three to five rows and a row's
    // index does not identify it.
    if (info.mtu) rows.emplace_back(QStringLiteral("MTU"), QString::number(*info.mtu) + QStringLiteral(" bytes"));
    if (info.rawSpeed) rows.emplace_back(QStringLiteral("Speed Info"), *info.rawSpeed);
    return rows;
}

QString speedText(double megabytesPerSecond) {
    const double megabits = megabytesPerSecond * 8;
    // The product is tested rather than the input, because a huge finite value can become infinite
    // when multiplied by 8.
    return Format::fixed(std::isfinite(megabits) ? megabits : 0.0, 0) + QStringLiteral(" Mbits/s");
}

QString smoothingBadgeText(long long windowSize) { return QStringLiteral("Window: ") + QString::number(windowSize); }

}  // namespace InterfaceTexts
