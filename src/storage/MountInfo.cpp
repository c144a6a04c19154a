/*
 * Turns the text of the Linux mount table into entries, and entries into volume records. parse()
 * cuts each line into fields and undoes the escapes; classify() takes one entry, lets
 * classifyNetwork() settle first whether it is remote, and works out only for what stays local
 * whether it is offered as a drive. gvfsLocation() builds the same kind of record from a gvfs
 * folder name instead of a table line and shares makeUrl() with the network branches. The only
 * state kept between calls is the constant look-up tables, built on first use, so the functions
 * may be called in any order.
 */
#include "storage/MountInfo.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

namespace MountInfo {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Bytes that are not UTF-8 become replacement characters instead of failing the line, so a mount
// with an odd name still gives an entry.
QString lenient(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

bool isValidUtf8(QByteArrayView bytes) {
    // Stateless makes a multi-byte sequence cut off at the end of the input an error; otherwise
    // the decoder would wait for the rest.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);  // the conversion runs only when the result is taken
    return !decoder.hasError();
}

bool startsWithPath(const QString& path, QLatin1String prefix) {
    // The added slash keeps the match on whole path components: "/dev" covers "/dev" and
    // "/dev/shm" but not "/devices".
    return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

// Kernel and plumbing file systems: never a volume.
const QSet<QString>& pseudoTypes() {
    // The set is created once and never deleted, so no destructor runs at exit and code still
    // running then can use it.
    static const QSet<QString>& types = *new QSet<QString>{
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs", "pstore",
        "bpf", "configfs", "fusectl", "binfmt_misc", "mqueue", "hugetlbfs", "autofs", "rpc_pipefs", "nsfs",
        "efivarfs", "selinuxfs", "overlay", "squashfs", "ramfs", "nfsd", "fuse.portal", "fuse.gvfsd-fuse",
        "fuse.snapfuse", "fuse.lxcfs", "tmpfs_private"};
    return types;
}

// File systems that live on a local disk.
const QSet<QString>& diskTypes() {
    // A type missing here still counts as being on disk in classify() when its source starts with
    // "/dev/".
    static const QSet<QString>& types = *new QSet<QString>{
        "ext2", "ext3", "ext4", "xfs", "btrfs", "zfs", "f2fs", "vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk",
        "hfs", "hfsplus", "apfs", "jfs", "reiserfs", "bcachefs", "iso9660", "udf", "nilfs2"};
    return types;
}

// Network file systems whose remount address the table does not give.
const QSet<QString>& otherNetworkTypes() {
    static const QSet<QString>& types = *new QSet<QString>{
        "ceph", "fuse.ceph", "glusterfs", "fuse.glusterfs", "lustre", "9p", "gpfs", "beegfs", "fuse.s3fs",
        "fuse.rclone", "fuse.gcsfuse", "ncpfs", "coda", "afs", "fuse.curlftpfs", "fuse.davfs", "smbnetfs",
        "fuse.smbnetfs"};
    return types;
}

// Folders where the system keeps its own mounts.
bool isSystemPath(const QString& path) {
    // Has to come before the loop: a stick at "/run/media/bob/USB" would otherwise match "/run"
    // and be taken for a system mount.
    if (path.startsWith(QLatin1String("/run/media/"))) return false;
    for (const char* prefix : {"/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap", "/var/lib/snapd",
                               "/var/snap", "/var/lib/docker", "/var/lib/containers", "/var/lib/kubelet"})
        if (startsWithPath(path, QLatin1String(prefix))) return true;
    return false;
}

bool isLucidLink(const Entry& entry) {
    if (entry.filesystemType == QLatin1String("lucidfs")) return true;
    return entry.filesystemType.startsWith(QLatin1String("fuse")) &&
           entry.filesystemType.contains(QLatin1String("lucid"), Qt::CaseInsensitive);
}

// "host" or "[v6]" at the start of `text`, and what follows it.
std::pair<QString, QString> splitHost(const QString& text, QChar separator) {
    // A bracketed IPv6 address is cut at its bracket, because its own colons would end the host
    // too early when the separator is ":". Without a closing bracket the text is split like a
    // plain host.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0) return {text.mid(1, close - 1), text.mid(close + 1)};
    }
    // The separator stays at the front of the second part: "nas:/export" gives "nas" and
    // ":/export". Callers that split at ":" have to drop it, while for "/" it already forms the
    // start of the path.
    const qsizetype at = text.indexOf(separator);
    if (at < 0) return {text, QString()};
    return {text.left(at), text.mid(at)};
}

QUrl makeUrl(const QString& scheme, const QString& user, const QString& host, const QString& path) {
    QUrl url;
    url.setScheme(scheme);
    if (!user.isEmpty()) url.setUserName(user);
    url.setHost(host);
    // A URL with a host is valid only with an empty or absolute path, so "media" becomes "/media".
    url.setPath(path.startsWith(u'/') || path.isEmpty() ? path : u'/' + path);
    return url;
}

// Leaves `volume` untouched when no branch matches; classify() then goes on to treat the entry as
// local.
void classifyNetwork(const Entry& entry, MountedVolume& volume) {
    const QString& type = entry.filesystemType;
    const QString& source = entry.source;
    const QString address = option(entry.superOptions, u"addr").value_or(QString());
    // Every branch ends here. The volume becomes a network one even when the URL is missing,
    // invalid or without a host, so an unreadable source loses only its remount address and is not
    // offered as a local drive.
    const auto network = [&](std::optional<QUrl> url) {
        volume.isLocal = false;
        if (url && url->isValid() && !url->host().isEmpty()) volume.remountURL = std::move(url);
        volume.routeAddress = address;
    };
    if (type == QLatin1String("cifs") || type == QLatin1String("smb3") || type == QLatin1String("smbfs")) {
        // Source "//host/share/sub"; the user is a mount option.
        QString rest = source;
        while (rest.startsWith(u'/') || rest.startsWith(u'\\')) rest.remove(0, 1);
        // Done before the split, so that a source written with backslashes also yields the host
        // and a path such as "/share/sub".
        rest.replace(u'\\', u'/');
        const auto [host, path] = splitHost(rest, u'/');
        network(makeUrl(QStringLiteral("smb"), option(entry.superOptions, u"username").value_or(QString()), host, path));
    } else if (type == QLatin1String("nfs") || type == QLatin1String("nfs4")) {
        // Source "host:/export" or "[v6]:/export".
        const auto [host, rest] = splitHost(source, u':');
        network(makeUrl(QStringLiteral("nfs"), {}, host, rest.startsWith(u':') ? rest.mid(1) : rest));
    } else if (type == QLatin1String("afpfs") || type == QLatin1String("afp") ||
               type == QLatin1String("fuse.afpfs")) {
        // Stays empty when the source is not a URL; the volume is then a network one without a
        // remount address.
        std::optional<QUrl> url;
        if (source.contains(QLatin1String("://"))) {
            url = QUrl(source);
            url->setPassword({});  // as for WebDAV: a password in the source stays out
        }
        network(std::move(url));
    } else if ((type == QLatin1String("davfs") || type.startsWith(QLatin1String("fuse"))) &&
               (source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))) {
        // A password written into the mount source stays out of every record.
        QUrl url(source);
        url.setPassword({});
        network(url);
    } else if (type == QLatin1String("fuse.sshfs")) {
        // Source "user@host:path"; an empty path is the user's home folder.
        QString rest = source;
        QString user;
        // Finds where the search for "@" must stop, since both the user and the path may contain
        // one. In "bob@corp@nas:/a@b" the first ":" is at 12 and the last "@" before it at 8, so
        // the user is "bob@corp" and the "@" in the path is not reached.
        qsizetype hostStart = rest.indexOf(u'[');
        if (hostStart < 0) hostStart = rest.indexOf(u':');
        if (hostStart < 0) hostStart = rest.size();
        // With hostStart at 0 the start position would be -1, which lastIndexOf() reads as the end
        // of the text.
        const qsizetype at = hostStart > 0 ? rest.lastIndexOf(u'@', hostStart - 1) : -1;
        if (at > 0) {
            user = rest.left(at);
            rest = rest.mid(at + 1);
        }
        const auto [host, path] = splitHost(rest, u':');
        network(makeUrl(QStringLiteral("sftp"), user, host, path.startsWith(u':') ? path.mid(1) : path));
    } else if (otherNetworkTypes().contains(type)) {
        network(std::nullopt);
    }
}

}  // namespace

// Works on bytes, before any decoding, in a single pass: the result of one escape is not read
// again. "\134040" therefore gives the four characters "\040" and not a space.
QByteArray unescape(QByteArrayView field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A backslash without three octal digits after it, such as in "a\04", is kept as it
        // stands.
        if (c == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // Each digit stands for three bits: "\040" is 0*64 + 4*8 + 0 = 32, a space, and "\134"
            // is 64 + 24 + 4 = 92, a backslash.
            out.append(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return out;
}

std::vector<Entry> parse(QByteArrayView text) {
    std::vector<Entry> entries;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        // Moved on before the line is examined, so that each `continue` below goes to the next
        // line instead of repeating this one.
        start = end + 1;

        // ID parent major:minor root mountpoint options [optional fields...] - type source superoptions
        QList<QByteArrayView> fields;
        // Splitting comes before unescaping: a space inside a name is still written "\040" here
        // and cannot break the field in two. Runs of spaces give no empty fields.
        qsizetype pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            qsizetype next = pos;
            while (next < line.size() && line[next] != ' ') ++next;
            if (next > pos) fields.append(line.sliced(pos, next - pos));
            pos = next;
        }
        // The number of optional fields varies, so type and source are found only relative to the
        // dash. The search starts behind the six fixed fields, where a name could also be "-". In
        // "29 1 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw" the dash is field 7, the type field 8
        // and the source field 9.
        qsizetype dash = -1;
        for (qsizetype i = 6; i < fields.size(); ++i)
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        // Type and source must follow the dash; the super options may be absent and then stay
        // empty.
        if (fields.size() < 7 || dash < 0 || dash + 2 >= fields.size()) continue;
        const QByteArrayView device = fields[2];
        const qsizetype colon = device.indexOf(':');
        if (colon <= 0) continue;
        bool okMajor = false, okMinor = false;
        Entry entry;
        entry.major = device.first(colon).toByteArray().toUInt(&okMajor);
        entry.minor = device.sliced(colon + 1).toByteArray().toUInt(&okMinor);
        if (!okMajor || !okMinor) continue;
        entry.root = lenient(unescape(fields[3]));
        const QByteArray mountPoint = unescape(fields[4]);
        // Tested on the raw bytes, because lenient() replaces the bad ones and its result would
        // pass.
        entry.mountPointIsText = isValidUtf8(mountPoint);
        entry.mountPoint = lenient(mountPoint);
        entry.filesystemType = lenient(unescape(fields[dash + 1]));
        entry.source = lenient(unescape(fields[dash + 2]));
        if (dash + 3 < fields.size()) entry.superOptions = lenient(unescape(fields[dash + 3]));
        // From here on an entry's mount point is an absolute path, which the prefix tests on it
        // count on.
        if (!entry.mountPoint.startsWith(u'/')) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The whole key has to match up to the "=": asking for "addr" finds neither "clientaddr=..." nor
// "address=...". The first match wins, "key=" gives an empty string, and a bare "key" counts as
// not found.
std::optional<QString> option(const QString& options, QStringView key) {
    for (const QString& piece : options.split(u',')) {
        if (piece.size() > key.size() && piece.startsWith(key) && piece[key.size()] == u'=')
            return piece.mid(key.size() + 1);
    }
    return std::nullopt;
}

QString formatDescription(const QString& filesystemType) {
    static const QHash<QString, QString>& names = *new QHash<QString, QString>{
        {"ext2", "ext2"},       {"ext3", "ext3"},         {"ext4", "ext4"},     {"xfs", "XFS"},
        {"btrfs", "Btrfs"},     {"zfs", "ZFS"},           {"f2fs", "F2FS"},     {"vfat", "FAT"},
        {"msdos", "FAT"},       {"exfat", "exFAT"},       {"ntfs", "NTFS"},     {"ntfs3", "NTFS"},
        {"fuseblk", "NTFS"},    {"hfs", "HFS"},           {"hfsplus", "Mac OS Extended"},
        {"apfs", "APFS"},       {"iso9660", "ISO 9660"},  {"udf", "UDF"},       {"bcachefs", "bcachefs"},
        {"tmpfs", "tmpfs"},     {"overlay", "overlay"}};
    // A type without an entry is returned unchanged, so the result is empty only for an empty
    // type.
    return names.value(filesystemType, filesystemType);
}

MountedVolume classify(const Entry& entry) {
    MountedVolume volume;
    volume.device = entry.source;
    volume.mountPoint = entry.mountPoint;
    // The various FUSE spellings are brought to one name, which the test below and
    // shareProtocolFromFilesystemType() compare with.
    volume.filesystemType = isLucidLink(entry) ? QStringLiteral("lucidfs") : entry.filesystemType;
    volume.formatDescription = formatDescription(entry.filesystemType);
    classifyNetwork(entry, volume);
    // Network volumes leave here, so isBrowsable keeps its default for them.
    if (!volume.isLocal) return volume;
    // Shared storage presents itself as a local volume; the drive list leaves it out by type.
    if (volume.filesystemType == QLatin1String("lucidfs")) {
        volume.isBrowsable = true;
        return volume;
    }

    // The start-up volume is always offered, whatever backs it (an overlay in a container).
    if (entry.mountPoint == QLatin1String("/")) {
        volume.isBrowsable = true;
        return volume;
    }
    const bool onDisk = diskTypes().contains(entry.filesystemType) || entry.source.startsWith(QLatin1String("/dev/"));
    // A bind mount of one folder shows the same volume twice; btrfs subvolumes are
    // mounted from a folder too and are volumes of their own.
    const bool wholeVolume = entry.root == QLatin1String("/") || entry.filesystemType == QLatin1String("btrfs");
    // The pseudo types are still excluded, because a squashfs image mounted from "/dev/loop0"
    // passes the disk test by its source.
    volume.isBrowsable = onDisk && wholeVolume && !pseudoTypes().contains(entry.filesystemType) &&
                         !isSystemPath(entry.mountPoint) &&
                         !entry.superOptions.contains(QLatin1String("x-gvfs-hide"));
    return volume;
}

std::optional<MountedVolume> gvfsLocation(const QString& gvfsMountPoint, const QString& folderName) {
    const qsizetype colon = folderName.indexOf(u':');
    if (colon <= 0) return std::nullopt;
    const QString kind = folderName.left(colon);
    QHash<QString, QString> keys;
    for (const QString& piece : folderName.mid(colon + 1).split(u',', Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(u'=');
        // Values are decoded only after the split at commas, so a comma written as "%2C" stays
        // inside its value. If a key is repeated, the last one counts.
        if (equals > 0) keys.insert(piece.left(equals), QUrl::fromPercentEncoding(piece.mid(equals + 1).toUtf8()));
    }
    const QString host = keys.value(kind == QLatin1String("smb-share") ? QStringLiteral("server") : QStringLiteral("host"));
    if (host.isEmpty()) return std::nullopt;
    const QString user = keys.value(QStringLiteral("user"));
    QString scheme;
    QString path;
    if (kind == QLatin1String("smb-share")) {
        // Without a share name the folder does not stand for anything that could be mounted.
        if (keys.value(QStringLiteral("share")).isEmpty()) return std::nullopt;
        scheme = QStringLiteral("smb");
        path = keys.value(QStringLiteral("share"));
    } else if (kind == QLatin1String("sftp") || kind == QLatin1String("ftp") || kind == QLatin1String("ftps")) {
        scheme = kind;
    } else if (kind == QLatin1String("dav") || kind == QLatin1String("davs")) {
        const bool secure = kind == QLatin1String("davs") || keys.value(QStringLiteral("ssl")) == QLatin1String("true");
        scheme = secure ? QStringLiteral("https") : QStringLiteral("http");
        path = keys.value(QStringLiteral("prefix"));
    } else if (kind == QLatin1String("nfs")) {
        scheme = QStringLiteral("nfs");
        path = keys.value(QStringLiteral("prefix"));
    } else if (kind == QLatin1String("afp-volume")) {
        if (keys.value(QStringLiteral("volume")).isEmpty()) return std::nullopt;
        scheme = QStringLiteral("afp");
        path = keys.value(QStringLiteral("volume"));
    } else {
        return std::nullopt;
    }
    QUrl url = makeUrl(scheme, user, host, path);
    bool portOk = false;
    const int port = keys.value(QStringLiteral("port")).toInt(&portOk);
    // A port that is missing, not a number or outside 1 to 65535 is left out of the URL; it does
    // not reject the location.
    if (portOk && port > 0 && port < 65536) url.setPort(port);
    // Stricter than classifyNetwork(), which keeps a network volume without a URL: here nothing is
    // returned.
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;

    MountedVolume volume;
    volume.device = folderName;
    volume.mountPoint = gvfsMountPoint + u'/' + folderName;
    volume.filesystemType = gvfsFilesystemType;
    volume.isLocal = false;
    volume.remountURL = std::move(url);
    return volume;
}

// Wider than isBrowsable in classify(): network mounts, bind mounts and a tmpfs outside the system
// folders count too. The type is tested before the root folder, so a pseudo type is refused even
// at "/".
bool isVolumeLike(const Entry& entry) {
    if (pseudoTypes().contains(entry.filesystemType)) return false;
    if (entry.mountPoint == QLatin1String("/")) return true;
    return !isSystemPath(entry.mountPoint);
}

}  // namespace MountInfo
