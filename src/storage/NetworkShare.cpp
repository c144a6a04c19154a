/*
 * Measures network shares, converts them to and from JSON, and tells whether a path lies on a
 * network volume. The path functions take the mounted volumes from a SystemProbe, follow the
 * path's symbolic links with followLocalLinks(), and pick the volume with the longest matching
 * mount point; the overloads without a probe use the default one. toJson() and
 * networkShareFromJson() mirror each other key by key, so a change to one needs the same change in
 * the other.
 */
#include "storage/NetworkShare.h"

#include "core/Format.h"
#include "core/JsonCodec.h"
#include "core/LogManager.h"
#include "core/VolumeCapacity.h"
#include "storage/MountInfo.h"
#include "storage/SystemProbe.h"

#include <QDir>
#include <QFile>

#include <array>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Protocol = NetworkShare::ShareProtocol;

std::string utf8(const QString& text) { return text.toStdString(); }
QString text(const std::string& value) { return QString::fromStdString(value); }

// The volume holding `path`: the longest mount point that is `path` or one of its folders.
const MountedVolume* volumeHolding(const std::vector<MountedVolume>& volumes, const QString& path) {
    const QString clean = QDir::cleanPath(path);
    // Points into `volumes`, so the result is usable only as long as that vector lives unchanged;
    // it is null when nothing holds the path.
    const MountedVolume* best = nullptr;
    for (const MountedVolume& volume : volumes) {
        const QString& mount = volume.mountPoint;
        // "/" needs its own test, since no second slash follows it in a clean path. The slash test
        // keeps "/mnt/nas" from holding "/mnt/nas2".
        const bool holds = mount == QLatin1String("/") || clean == mount ||
                           (clean.startsWith(mount) && clean.size() > mount.size() && clean[mount.size()] == u'/');
        // With equal mount points the later one in the list wins; in a list in mount order that is
        // the mount covering the earlier one.
        if (holds && (!best || mount.size() >= best->mountPoint.size())) best = &volume;
    }
    return best;
}

// The path with the symbolic links along it followed, looking only at folders of
// local volumes: nothing on a network volume is touched, so a hung server cannot block.
// gvfs's own folder counts as local, but only its daemon answers there, and a daemon
// waiting on a server that is gone answers nothing: it is not looked into either.
QString followLocalLinks(const QString& path, const std::vector<MountedVolume>& volumes) {
    QStringList pending = QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
    QString resolved;  // empty for "/"
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString candidate = resolved + u'/' + pending.takeFirst();
        // What is still to be walked, with a leading slash, for the places where the walk stops
        // early; these parts are returned as they are.
        const auto rest = [&] { return pending.isEmpty() ? QString() : u'/' + pending.join(u'/'); };
        // Has to come before lstat(): looking at a folder of a hung network volume is what could
        // block.
        const MountedVolume* volume = volumeHolding(volumes, candidate);
        if (volume && (!volume->isLocal || volume->filesystemType == MountInfo::gvfsFilesystemType))
            return candidate + rest();
        struct stat info {};
        // A name that cannot be examined is kept like an ordinary folder, so a path that does not
        // exist comes back whole.
        if (::lstat(QFile::encodeName(candidate).constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved = candidate;
            continue;
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(QFile::encodeName(candidate).constData(), buffer, sizeof buffer);
        // The limit ends the walk for links that point at each other; the path returned then still
        // contains a link.
        if (length <= 0 || ++hops > 40) return candidate + rest();
        // readlink() writes no terminating zero, so the length has to be passed on.
        QString target = QFile::decodeName(QByteArray(buffer, length));
        // A relative target starts at the folder that holds the link: "../media" read from
        // "/home/bob/nas" becomes "/home/bob/../media", cleaned to "/home/media".
        if (!target.startsWith(u'/')) target = resolved + u'/' + target;
        // The target's parts go in front of what was left, and the walk restarts at the root, so
        // links and network volumes inside the target are noticed too. If "/home/bob/nas" links to
        // the network mount "/mnt/nas", the path "/home/bob/nas/a" continues as "mnt", "nas", "a"
        // and ends as "/mnt/nas/a".
        pending = QDir::cleanPath(target).split(u'/', Qt::SkipEmptyParts) + pending;
        resolved.clear();
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

}  // namespace

QString rawValue(NetworkShare::ShareProtocol protocol) { return rawText(protocol); }

// Gives nothing for an unknown text; networkShareFromJson() turns that into an error on the field.
std::optional<NetworkShare::ShareProtocol> shareProtocolFromRawValue(const QString& text) {
    return fromRawValue<NetworkShare::ShareProtocol>(text);
}

// Whole names are compared, ignoring case. A name not listed gives `unknown` and not an error, so
// callers need no failure path.
NetworkShare::ShareProtocol shareProtocolFromFilesystemType(const QString& filesystemType) {
    const QString lower = filesystemType.toLower();
    if (lower == QLatin1String("smbfs")) return Protocol::SMB;
    if (lower == QLatin1String("nfs")) return Protocol::NFS;
    if (lower == QLatin1String("afp") || lower == QLatin1String("afpfs")) return Protocol::AFP;
    if (lower == QLatin1String("webdav") || lower == QLatin1String("webdavfs")) return Protocol::WebDAV;
    if (lower == QLatin1String("acfs")) return Protocol::StorNext;
    if (lower == QLatin1String("lucidfs")) return Protocol::LucidLink;
    return Protocol::unknown;
}

bool NetworkShare::updateStorageCapacity() { return updateStorageCapacity(CapacityProber::shared()); }

bool NetworkShare::updateStorageCapacity(CapacityProber& prober) {
    const CapacityResult result = prober.query(mountPath);
    // Left before either field is written, so a failed query keeps the previous figures.
    if (!result.capacity) {
        logWarning(QStringLiteral("NetworkShare: Error getting storage capacity for ") + Format::forLog(mountPath) +
                   QStringLiteral(": ") + result.error);
        return false;
    }
    totalStorageBytes = result.capacity->total;
    freeStorageBytes = result.capacity->available;
    logDebug(QStringLiteral("NetworkShare: Storage info for ") + Format::forLog(mountPath) + QStringLiteral(": Total: ") +
             Format::byteCount(*totalStorageBytes) + QStringLiteral(", Free: ") + Format::byteCount(*freeStorageBytes));
    return true;
}

bool NetworkShare::isNetworkVolume(const QString& path) { return isNetworkVolume(path, *defaultSystemProbe()); }

QString NetworkShare::withLocalLinksFollowed(const QString& path) {
    return withLocalLinksFollowed(path, *defaultSystemProbe());
}

QString NetworkShare::withLocalLinksFollowed(const QString& path, SystemProbe& probe) {
    // Without the mount table no folder is known to be local: none is looked at.
    const std::vector<MountedVolume> volumes = probe.mountedVolumes();
    return volumes.empty() ? QDir::cleanPath(path) : followLocalLinks(path, volumes);
}

bool NetworkShare::isNetworkVolume(const QString& path, SystemProbe& probe) {
    const std::vector<MountedVolume> volumes = probe.mountedVolumes();
    // Links are followed first, because a link in a local folder can lead onto a share. `volumes`
    // has to outlive `volume`, which points into it.
    const MountedVolume* volume = volumeHolding(volumes, followLocalLinks(path, volumes));
    if (!volume) {
        logWarning(QStringLiteral("NetworkShare: Error checking if path is network volume: ") +
                   (volumes.empty() ? QStringLiteral("the mount table could not be read")
                                    : QStringLiteral("no mounted volume holds the path")));
        // The caller sees the same answer as for a local path; only the log tells that the volume
        // was not found.
        return false;
    }
    return !volume->isLocal;
}

// Optional values that are not set are left out instead of written as null, and the reader takes
// the missing key as not set. The ordered type keeps the keys in the order written here.
nlohmann::ordered_json toJson(const NetworkShare& share) {
    nlohmann::ordered_json json;
    // Written in upper case without braces; QUuid::fromString() reads this form back.
    json["id"] = utf8(share.id.toString(QUuid::WithoutBraces).toUpper());
    json["hostname"] = utf8(share.hostname);
    json["shareProtocol"] = utf8(rawValue(share.shareProtocol));
    json["shareName"] = utf8(share.shareName);
    json["username"] = utf8(share.username);
    json["mountPath"] = utf8(share.mountPath);
    json["filesystemType"] = utf8(share.filesystemType);
    if (share.interfaceID) json["interfaceID"] = utf8(*share.interfaceID);
    json["isDetected"] = share.isDetected;
    if (share.cachedInterfaceInfo) {
        // Built as plain json first and then converted, so the keys inside this object come out
        // sorted by name, unlike the outer ones.
        nlohmann::json info;
        Corvidlink::to_json(info, *share.cachedInterfaceInfo);
        json["cachedInterfaceInfo"] = nlohmann::ordered_json(info);
    }
    if (share.totalStorageBytes) json["totalStorageBytes"] = *share.totalStorageBytes;
    if (share.freeStorageBytes) json["freeStorageBytes"] = *share.freeStorageBytes;
    return json;
}

NetworkShare networkShareFromJson(const nlohmann::json& json) {
    const JsonReader in(json);
    in.requireObject();
    NetworkShare share;
    const auto idReader = in.field("id");
    share.id = QUuid::fromString(text(idReader.as<std::string>()));
    // fromString() signals malformed text only by a null UUID, so this test is what catches it.
    if (share.id.isNull()) idReader.fail("expected a UUID");
    share.hostname = text(in.required<std::string>("hostname"));
    const auto protocolReader = in.field("shareProtocol");
    const auto protocol = shareProtocolFromRawValue(text(protocolReader.as<std::string>()));
    // fail() must not return: the next line reads the optional without another check.
    if (!protocol) protocolReader.fail("unknown share protocol");
    share.shareProtocol = *protocol;
    share.shareName = text(in.required<std::string>("shareName"));
    share.username = text(in.required<std::string>("username"));
    share.mountPath = text(in.required<std::string>("mountPath"));
    share.filesystemType = text(in.required<std::string>("filesystemType"));
    if (auto id = in.optional<std::string>("interfaceID")) share.interfaceID = text(*id);
    share.isDetected = in.required<bool>("isDetected");
    if (auto info = in.optionalField("cachedInterfaceInfo")) {
        // Errors from the nested record are passed to fail() of this field's reader, so they are
        // reported like those of the other fields.
        try {
            Corvidlink::NetworkInterfaceInfo record;
            Corvidlink::from_json(info->json(), record);
            share.cachedInterfaceInfo = record;
        } catch (const nlohmann::json::exception& error) {
            info->fail(error.what());
        }
    }
    // Read as 64 bits, because a byte count leaves the signed 32-bit range at 2 GiB.
    share.totalStorageBytes = in.optional<std::int64_t>("totalStorageBytes");
    share.freeStorageBytes = in.optional<std::int64_t>("freeStorageBytes");
    return share;
}
