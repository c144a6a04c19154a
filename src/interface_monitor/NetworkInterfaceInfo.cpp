#include "interface_monitor/NetworkInterfaceInfo.h"

#include <limits>
#include <string>

namespace Corvidlink {

QString NetworkInterfaceInfo::displaySpeed() const {
    if (isVirtual) return QStringLiteral("Virtual Interface");
    if (isWifi) return QStringLiteral("Wi-Fi");
    return speed.value_or(QStringLiteral("Unknown Speed"));
}

std::optional<QString> NetworkInterfaceInfo::linkDescription() const {
    if (isWifi) return QStringLiteral("Wi-Fi");
    return speed;
}

std::optional<double> NetworkInterfaceInfo::maxThroughputMBps() const {
    if (!speedMbps) return std::nullopt;
    return static_cast<double>(*speedMbps) * 0.125;
}

namespace {

using json = nlohmann::json;

[[noreturn]] void wrongType(const json& object, const char* key, const char* expected) {
    throw json::type_error::create(302, std::string("NetworkInterfaceInfo: \"") + key + "\" must be " + expected, &object);
}

const json* member(const json& object, const char* key, bool required) {
    const auto it = object.find(key);
    // null counts as absent, as an optional field written by another encoder may be
    if (it == object.end() || (!required && it->is_null())) {
        if (required)
            throw json::out_of_range::create(403, std::string("NetworkInterfaceInfo: key \"") + key + "\" not found", &object);
        return nullptr;
    }
    return &*it;
}

QString readText(const json& object, const char* key) {
    const json& value = *member(object, key, true);
    if (!value.is_string()) wrongType(object, key, "a string");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<QString> readOptionalText(const json& object, const char* key) {
    const json* value = member(object, key, false);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(object, key, "a string");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

bool readBool(const json& object, const char* key) {
    const json& value = *member(object, key, true);
    if (!value.is_boolean()) wrongType(object, key, "a boolean");
    return value.get<bool>();
}

std::optional<std::int64_t> readOptionalInt64(const json& object, const char* key) {
    const json* value = member(object, key, false);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw json::out_of_range::create(406, std::string("NetworkInterfaceInfo: \"") + key + "\" is out of range", &object);
        return static_cast<std::int64_t>(u);
    }
    if (!value->is_number_integer()) wrongType(object, key, "an integer");
    return value->get<std::int64_t>();
}

}  // namespace

void to_json(json& out, const NetworkInterfaceInfo& info) {
    out = json::object();
    out["interfaceID"] = info.interfaceID.toStdString();
    out["name"] = info.name.toStdString();
    out["isVirtual"] = info.isVirtual;
    if (info.speed) out["speed"] = info.speed->toStdString();
    if (info.rawSpeed) out["rawSpeed"] = info.rawSpeed->toStdString();
    out["isWifi"] = info.isWifi;
    if (info.speedMbps) out["speedMbps"] = *info.speedMbps;
    if (info.mtu) out["mtu"] = *info.mtu;
}

void from_json(const json& in, NetworkInterfaceInfo& info) {
    if (!in.is_object()) throw json::type_error::create(302, "NetworkInterfaceInfo: expected an object", &in);
    NetworkInterfaceInfo decoded;
    decoded.interfaceID = readText(in, "interfaceID");
    decoded.name = readText(in, "name");
    decoded.isVirtual = readBool(in, "isVirtual");
    decoded.speed = readOptionalText(in, "speed");
    decoded.rawSpeed = readOptionalText(in, "rawSpeed");
    decoded.isWifi = readBool(in, "isWifi");
    decoded.speedMbps = readOptionalInt64(in, "speedMbps");
    decoded.mtu = readOptionalInt64(in, "mtu");
    info = std::move(decoded);
}

}  // namespace Corvidlink
