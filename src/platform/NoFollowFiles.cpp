/*
 * Inspects and deletes folders so that a link standing at the last path component is seen as a
 * link. For listing and for deleting a folder of files, openParent opens the folder above and
 * keeps the last name; the target is then opened relative to it with O_NOFOLLOW and its entries
 * are reached through its own descriptor. Links higher up in the path are resolved as usual. Whole
 * trees go to FileSystem once the name is checked, and failures travel as errno values.
 */
#include "platform/NoFollowFiles.h"

#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NoFollowFiles {

namespace {

Kind kindOfMode(mode_t mode) {
    if (S_ISLNK(mode)) return Kind::symlink;
    if (S_ISDIR(mode)) return Kind::directory;
    if (S_ISREG(mode)) return Kind::file;
    return Kind::other;
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// The folder holding the path, opened, and the path's last component.
struct Parent {
    // Stays -1 when nothing was opened, so the destructor closes only a real descriptor.
    int fd = -1;
    QByteArray name;
    ~Parent() {
        if (fd >= 0) ::close(fd);
    }
};

// For "/a/b" this opens "/a" and leaves "b" in name. A path ending in a slash has no file name and
// gives EINVAL before anything is opened.
int openParent(const QString& path, Parent& parent) {
    const QFileInfo info(path);
    parent.name = QFile::encodeName(info.fileName());
    if (parent.name.isEmpty() || parent.name == "." || parent.name == "..") return EINVAL;
    parent.fd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return parent.fd < 0 ? errno : 0;
}

}  // namespace

// Any lstat failure reads as missing, so a path that may not be searched looks the same as an
// absent one.
Kind kindOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return Kind::missing;
    return kindOfMode(status.st_mode);
}

Folder list(const QString& path) {
    Folder folder;
    Parent parent;
    if (const int error = openParent(path, parent)) {
        folder.error = error;
        return folder;
    }
    struct stat status {};
    if (::fstatat(parent.fd, parent.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        folder.error = errno;
        return folder;
    }
    folder.kind = kindOfMode(status.st_mode);
    folder.modifiedNs = nanoseconds(status.st_mtim);
    // A file or a link here is a valid answer, not a failure: error stays 0, entries stays empty
    // and kind tells the caller what was found.
    if (folder.kind != Kind::directory) return folder;

    // The entry may have been swapped since fstatat looked at it; O_NOFOLLOW makes the open fail
    // if a link now stands there.
    const int dirFd = ::openat(parent.fd, parent.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        folder.error = errno;
        return folder;
    }
    // On success the stream owns dirFd and closedir closes it; on failure dirFd is still ours to
    // close, after errno is saved from being overwritten.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        folder.error = errno;
        ::close(dirFd);
        return folder;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name)) continue;
        Entry item;
        item.name = QFile::decodeName(entry->d_name);
        struct stat entryStatus {};
        // An entry whose status cannot be read for a reason other than ENOENT is still listed, as
        // Kind::other with time 0.
        if (::fstatat(::dirfd(dir), entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) == 0) {
            item.kind = kindOfMode(entryStatus.st_mode);
            item.modifiedNs = nanoseconds(entryStatus.st_mtim);
        } else if (errno == ENOENT) {
            continue;  // gone while we looked
        }
        folder.entries.push_back(std::move(item));
        errno = 0;
    }
    if (errno != 0) folder.error = errno;
    ::closedir(dir);
    return folder;
}

int removeFolderOfFiles(const QString& path, const std::function<bool(const QString& name)>& mayDelete,
                        const std::function<void()>& removed) {
    Parent parent;
    // If the folder above is gone, the target is gone too, which counts as deleted.
    if (const int error = openParent(path, parent)) return error == ENOENT ? 0 : error;
    const int dirFd = ::openat(parent.fd, parent.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return errno == ENOENT ? 0 : (errno == ELOOP ? ENOTDIR : errno);
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        const int error = errno;
        ::close(dirFd);
        return error;
    }
    int result = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name)) continue;
        struct stat status {};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            result = errno;
            break;
        }
        // Checked one entry at a time, so a refusal does not undo earlier deletions: if a, b and c
        // are read in that order and b is refused, a is already gone while b, c and the folder
        // stay. mayDelete is asked about regular files only.
        if (!S_ISREG(status.st_mode) || !mayDelete(QFile::decodeName(entry->d_name))) {
            result = ENOTEMPTY;
            break;
        }
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT) {
            result = errno;
            break;
        }
        if (removed) removed();
    }
    ::closedir(dir);
    if (result) return result;
    // The kernel removes only an empty folder, so a file added after the walk makes this fail and
    // keeps the folder.
    return ::unlinkat(parent.fd, parent.name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

int removeTree(const QString& path) {
    // A path ending in "." or ".." would name the folder above: refused before the walk.
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return EINVAL;
    return FileSystem::removeTreeNoFollow(path);
}

int removeFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

QString errorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

}  // namespace NoFollowFiles
