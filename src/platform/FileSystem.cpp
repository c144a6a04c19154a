#include "platform/FileSystem.h"

#include "platform/DirectIO.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

int errnoOr(int fallback) { return errno ? errno : fallback; }

// Removes one entry below an open folder without following links: 0 or errno.
int removeEntryAt(int parentFd, const char* name) {
    struct stat status {};
    if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(status.st_mode)) {
        const int dirFd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) return errno == ENOENT ? 0 : errno;
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            const int error = errno;
            ::close(dirFd);
            return error;
        }
        int firstError = 0;
        while (dirent* entry = ::readdir(dir)) {
            const char* child = entry->d_name;
            if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
            if (const int error = removeEntryAt(::dirfd(dir), child); error && !firstError) firstError = error;
        }
        ::closedir(dir);
        if (firstError) return firstError;
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) return errno == ENOENT ? 0 : errno;
        return 0;
    }
    if (::unlinkat(parentFd, name, 0) != 0) return errno == ENOENT ? 0 : errno;
    return 0;
}

}  // namespace

int FileSystem::writeWholeFile(const QString& path, const void* data, std::size_t size) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const auto* bytes = static_cast<const char*>(data);
    int writeError = 0;
    for (std::size_t done = 0; done < size && !writeError;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            writeError = errno;
        else if (n == 0)
            writeError = EIO;
    }
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    return writeError ? writeError : closeError;
}

int FileSystem::makeDirectoryExclusively(const QString& path) {
    return ::mkdir(native(path).constData(), 0755) == 0 ? 0 : errno;
}

bool FileSystem::isDirectoryNoFollow(const QString& path) {
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FileSystem::existsNoFollow(const QString& path) {
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

int FileSystem::removeTreeNoFollow(const QString& path) {
    const QFileInfo info(path);
    const int parentFd = ::open(native(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT ? 0 : errno;
    const int error = removeEntryAt(parentFd, native(info.fileName()).constData());
    ::close(parentFd);
    return error;
}

bool FileSystem::reopensNow(const QString& path, ReopenAccess access) {
    const int flags = (access == ReopenAccess::readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(native(path).constData(), flags);
    if (fd < 0) return false;
    const bool opened = access != ReopenAccess::exclusiveLock || DirectIO::tryExclusiveLock(fd) == 0;
    ::close(fd);
    return opened;
}

bool FileSystem::openAndCloseNoFollow(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int FileSystem::openForOverwrite(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errnoOr(EIO);
}

std::int64_t FileSystem::sizeOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return -errnoOr(EIO);
    return status.st_size;
}

int FileSystem::closeDescriptor(int fd) { return ::close(fd) == 0 ? 0 : errno; }

FileSystem::FolderNudge FileSystem::nudgeFolder(const QString& path) {
    FolderNudge nudge;
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        nudge.openError = errnoOr(EIO);
        return nudge;
    }
    nudge.syncError = ::fsync(fd) == 0 ? 0 : errno;
    nudge.fullSyncError = DirectIO::fullSync(fd);
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    nudge.unlockError = ::fcntl(fd, F_SETLK, &unlock) == 0 ? 0 : errno;
    struct stat status {};
    nudge.statSucceeded = ::fstat(fd, &status) == 0;
    ::close(fd);
    return nudge;
}

FileSystem::Listing FileSystem::readListing(const QString& path) {
    Listing listing;
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        listing.openError = errnoOr(EIO);
        return listing;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return listing;
    }
    int count = 0;
    while (::readdir(dir)) ++count;
    ::closedir(dir);
    listing.entries = count;
    return listing;
}

bool FileSystem::probeWritable(const QString& folder, const QString& fileName) {
    const int dir = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const QByteArray name = native(fileName);
    bool ok = false;
    const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ok = ::write(fd, "test", 4) == 4;
        ok = (::close(fd) == 0) && ok;
        if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT) ok = false;
    }
    ::close(dir);
    return ok;
}
