#pragma once

#include "storage/SystemProbe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// Readers of the Linux mount table, /proc/self/mountinfo. Pure functions.
namespace MountInfo {

struct Entry {
    unsigned major = 0;
    unsigned minor = 0;
    QString root;        // the folder of the file system mounted here ("/" for the whole of it)
    QString mountPoint;
    bool mountPointIsText = true;  // false when the name is not valid UTF-8
    QString filesystemType;        // "ext4", "cifs", "fuse.sshfs", ...
    QString source;
    QString superOptions;
};

// One entry per well-formed line, in table order; other lines are skipped. The
// kernel's octal escapes (\040 space, \011 tab, \012 newline, \134 backslash) are undone.
std::vector<Entry> parse(QByteArrayView text);
QByteArray unescape(QByteArrayView field);

// The value of "key=value" in a comma-separated option list.
std::optional<QString> option(const QString& options, QStringView key);

// The volume record of an entry as far as the mount table tells it: network kind,
// remount URL, route address, shared storage, and whether a user would pick it as a
// local drive. Disk details (label, bus, internal) are the probe's.
MountedVolume classify(const Entry& entry);

// GNOME's gvfs mounts every location a user opened under one FUSE mount, each in
// a folder named after it ("smb-share:server=nas,share=media,user=bob"). The share
// such a folder stands for, as a network volume at `gvfsMountPoint`/`folderName`;
// nothing for what is not a share (a server's share list, a phone, the trash).
std::optional<MountedVolume> gvfsLocation(const QString& gvfsMountPoint, const QString& folderName);
inline constexpr QLatin1StringView gvfsFilesystemType{"fuse.gvfsd-fuse"};

// Mounts that stand for volumes a user sees (not kernel, container or system mounts);
// the volume monitor counts only these.
bool isVolumeLike(const Entry& entry);

// Display name of a local file-system type ("ext4", "FAT", "NTFS", ...).
QString formatDescription(const QString& filesystemType);

}  // namespace MountInfo
