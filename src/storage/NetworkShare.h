#pragma once

#include "core/EnumCases.h"
#include "interface_monitor/NetworkInterfaceInfo.h"

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>

class CapacityProber;
class SystemProbe;

// One place where a test can run on a server or shared-storage system: a mounted
// network share, a shared-storage volume, or the pseudo-share of a plain local folder.
struct NetworkShare {
    enum class ShareProtocol { SMB, NFS, AFP, WebDAV, StorNext, LucidLink, unknown };

    QUuid id = QUuid::createUuid();
    QString hostname;
    ShareProtocol shareProtocol = ShareProtocol::unknown;
    QString shareName;
    QString username;
    QString mountPath;
    QString filesystemType;
    std::optional<QString> interfaceID;
    bool isDetected = true;
    std::optional<Corvidlink::NetworkInterfaceInfo> cachedInterfaceInfo;
    std::optional<std::int64_t> totalStorageBytes;
    std::optional<std::int64_t> freeStorageBytes;

    bool operator==(const NetworkShare&) const = default;

    // Fills both capacity figures from the volume at mountPath, or leaves both as they
    // were and returns false (with a WARNING line). Blocks for at most the prober's
    // time-out even when the volume hangs: call it off the main thread.
    bool updateStorageCapacity();
    bool updateStorageCapacity(CapacityProber& prober);

    // True when the volume holding `path` is a network volume. The mount table is read
    // afresh and symbolic links on local volumes are followed; nothing on a network
    // volume or in gvfs's folder is touched.
    static bool isNetworkVolume(const QString& path);
    static bool isNetworkVolume(const QString& path, SystemProbe& probe);

    // `path` with the symbolic links on local volumes followed, as far as the first
    // network volume along it (a link chosen in place of a share's mount point leads
    // to that mount point). Nothing on a network volume or in gvfs's folder is touched,
    // so a hung server cannot block the caller.
    static QString withLocalLinksFollowed(const QString& path);
    static QString withLocalLinksFollowed(const QString& path, SystemProbe& probe);
};

template <>
struct EnumTable<NetworkShare::ShareProtocol> {
    using P = NetworkShare::ShareProtocol;
    static constexpr std::array<EnumCase<P>, 7> cases{{{P::SMB, "SMB"},
                                                       {P::NFS, "NFS"},
                                                       {P::AFP, "AFP"},
                                                       {P::WebDAV, "WebDAV"},
                                                       {P::StorNext, "StorNext"},
                                                       {P::LucidLink, "LucidLink"},
                                                       {P::unknown, "unknown"}}};
};

// The raw value text ("SMB", ..., "unknown").
QString rawValue(NetworkShare::ShareProtocol protocol);
// Exact, case-sensitive match of a raw value.
std::optional<NetworkShare::ShareProtocol> shareProtocolFromRawValue(const QString& text);
// The protocol a file-system type name selects, matched case-insensitively.
NetworkShare::ShareProtocol shareProtocolFromFilesystemType(const QString& filesystemType);

// Keys are the field names in field order; the four optional fields are written only
// when present. Reading is strict (JsonDecodeError on a missing required key, a
// wrongly typed value or an unknown protocol text).
nlohmann::ordered_json toJson(const NetworkShare& share);
NetworkShare networkShareFromJson(const nlohmann::json& json);
