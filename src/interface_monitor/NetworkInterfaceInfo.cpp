/*
 * Derives display texts and a throughput limit from an interface record, and converts the record
 * to and from JSON. fromJson and toJson do the conversion; to_json and from_json only connect them
 * to nlohmann's hooks.
 */
#include "interface_monitor/NetworkInterfaceInfo.h"

#include "core/LinkSpeed.h"

#include <string>

namespace Corvidlink {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

QString NetworkInterfaceInfo::displaySpeed() const {
    // Tested first, so an interface that is both virtual and Wi-Fi shows as virtual here, while
    // linkDescription() calls it Wi-Fi.
    if (isVirtual) return QStringLiteral("Virtual Interface");
    if (isWifi) return QStringLiteral("Wi-Fi");
    return speed.value_or(QStringLiteral("Unknown Speed"));
}

std::optional<QString> NetworkInterfaceInfo::linkDescription() const {
    if (isWifi) return QStringLiteral("Wi-Fi");
    return speed;
}

std::optional<double> NetworkInterfaceInfo::maxThroughputMBps() const {
    // Uses the number and not the speed text: 1000 Mbps gives 125 MB/s.
    return linkMegabytesPerSecond(speedMbps);
}

NetworkInterfaceInfo NetworkInterfaceInfo::fromJson(const JsonReader& in) {
    in.requireObject();
    NetworkInterfaceInfo info;
    info.interfaceID = text(in.required<std::string>("interfaceID"));
    info.name = text(in.required<std::string>("name"));
    info.isVirtual = in.required<bool>("isVirtual");
    if (auto speed = in.optional<std::string>("speed")) info.speed = text(*speed);
    if (auto rawSpeed = in.optional<std::string>("rawSpeed")) info.rawSpeed = text(*rawSpeed);
    info.isWifi = in.required<bool>("isWifi");
    info.speedMbps = in.optional<std::int64_t>("speedMbps");
    info.mtu = in.optional<std::int64_t>("mtu");
    return info;
}

Json toJson(const NetworkInterfaceInfo& info) {
    Json out = Json::object();
    out["interfaceID"] = info.interfaceID.toStdString();
    out["name"] = info.name.toStdString();
    out["isVirtual"] = info.isVirtual;
    if (info.speed) out["speed"] = info.speed->toStdString();
    if (info.rawSpeed) out["rawSpeed"] = info.rawSpeed->toStdString();
    out["isWifi"] = info.isWifi;
    putIfPresent(out, "speedMbps", info.speedMbps);
    putIfPresent(out, "mtu", info.mtu);
    return out;
}

void to_json(Json& json, const NetworkInterfaceInfo& info) { json = toJson(info); }

void from_json(const Json& json, NetworkInterfaceInfo& info) {
    try {
        // fromJson builds a complete record before the assignment, so a failed decode leaves info
        // as it was.
        info = NetworkInterfaceInfo::fromJson(JsonReader(json));
    } catch (const JsonDecodeError& error) {
        // Gives callers of json.get the library's own exception type; exceptions other than
        // JsonDecodeError pass through unchanged.
        throw Json::other_error::create(501, std::string("NetworkInterfaceInfo: ") + error.what(), &json);
    }
}

}  // namespace Corvidlink
