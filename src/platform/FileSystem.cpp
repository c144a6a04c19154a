#include "platform/FileSystem.h"

#include "platform/DirectIO.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

int errnoOr(int fallback) { return errno ? errno : fallback; }

}  // namespace

int FileSystem::openBeneath(int folder, const char* name, int flags, unsigned int mode) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere on the filesystem raced the lookup; it is safe to retry.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if ((errno == EINTR || errno == EAGAIN) && attempt < 100) continue;
        if (errno != ENOSYS) return -errno;
        break;
    }
    // A kernel without openat2: our names are single components, so refusing a link
    // at the last step and any "/" or ".." in the name keeps the same promise.
    if (std::strchr(name, '/') || std::strcmp(name, "..") == 0) return -EXDEV;
    const int fd = ::openat(folder, name, flags, mode);
    return fd >= 0 ? fd : -errno;
}

namespace {

QByteArray lastComponent(const QString& path) { return native(QFileInfo(path).fileName()); }

// Opens `path`, or with a folder (>= 0) its last component in that folder, never through a link.
int openNoFollow(const QString& path, int folder, int flags) {
    if (folder >= 0) return FileSystem::openBeneath(folder, lastComponent(path).constData(), flags);
    const int fd = ::open(native(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

// A removal's bounds and what it has done so far: the filesystem it stays on, and a
// count of the entries gone, for whoever waits on a slow share.
struct Removal {
    dev_t device;
    std::atomic<std::uint64_t>* removed;
};

int removeEntryAt(int parentFd, const char* name, const Removal& removal, int depthLeft);

// Removes everything in the open folder `dirFd` (taken and closed here) without
// following links, staying on the removal's device and within `depthLeft` levels: 0 or
// the first errno.
int emptyFolder(int dirFd, const Removal& removal, int depthLeft) {
    struct stat opened {};
    if (::fstat(dirFd, &opened) != 0 || opened.st_dev != removal.device) {
        ::close(dirFd);
        return EXDEV;
    }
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
        if (const int error = removeEntryAt(::dirfd(dir), child, removal, depthLeft - 1); error && !firstError)
            firstError = error;
    }
    ::closedir(dir);
    return firstError;
}

// Removes one entry below an open folder without following links, staying on the
// folder's filesystem and within `depthLeft` levels: 0 or errno.
int removeEntryAt(int parentFd, const char* name, const Removal& removal, int depthLeft) {
    struct stat status {};
    if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    int flags = 0;
    if (S_ISDIR(status.st_mode)) {
        // Something mounted inside belongs to someone else, and a tree deeper than any
        // test folder was not made by us: both are left alone.
        if (status.st_dev != removal.device) return EXDEV;
        if (depthLeft <= 0) return ELOOP;
        const int dirFd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) return errno == ENOENT ? 0 : errno;
        if (const int error = emptyFolder(dirFd, removal, depthLeft)) return error;
        flags = AT_REMOVEDIR;
    }
    if (const auto micros = FileSystem::testHooks().removeDelayMicroseconds.load(std::memory_order_relaxed); micros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    if (::unlinkat(parentFd, name, flags) != 0 && errno != ENOENT) return errno;
    if (removal.removed) removal.removed->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

FileSystem::OpenFolder::~OpenFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

int FileSystem::openFolder(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int FileSystem::openFolderWithoutLinks(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (!native.startsWith('/')) return -EINVAL;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, native.constData(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if ((errno == EINTR || errno == EAGAIN) && attempt < 100) continue;
        if (errno != ENOSYS) return -errno;
        break;
    }
    // A kernel without openat2: one component at a time from the root, none followed.
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -errno;
    const int fd = openFolderBeneath(root, path.mid(1), false);
    ::close(root);
    return fd;
}

std::optional<FileSystem::Identity> FileSystem::identityOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool FileSystem::pathNamesFolder(const QString& path, int folder, bool followLastLink) {
    struct stat held {};
    if (::fstat(folder, &held) != 0) return false;
    const int fd = ::open(native(path).constData(), O_PATH | O_DIRECTORY | (followLastLink ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat named {};
    const bool same = ::fstat(fd, &named) == 0 && sameFile(named, held);
    ::close(fd);
    return same;
}

int FileSystem::pathLookupError(const QString& path) {
    const int fd = ::open(native(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int FileSystem::openFolderBeneath(int root, const QString& relative, bool create) {
    int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return -errno;
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String(".")) continue;
        const QByteArray name = native(component);
        if (create && ::mkdirat(current, name.constData(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(current);
            return -error;
        }
        const int next = FileSystem::openBeneath(current, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(current);
        if (next < 0) return next;
        current = next;
    }
    return current;
}

int FileSystem::makeDirectoryExclusivelyAt(int folder, const QString& name) {
    return ::mkdirat(folder, native(name).constData(), 0755) == 0 ? 0 : errno;
}

int FileSystem::markChangedNow(int fd) {
    // The kernel's own "now" (UTIME_NOW) reaches some FUSE shares as the time 0:
    // GNOME's gvfs sets a folder so marked to 1970, the very opposite of recent. So
    // the time itself is sent; only where explicit times are not ours to set (a
    // folder someone else owns) is it left to the kernel.
    timespec now[2]{};
    ::clock_gettime(CLOCK_REALTIME, &now[0]);
    now[1] = now[0];
    if (::futimens(fd, now) == 0) return 0;
    if (errno != EPERM && errno != EACCES) return errno;
    return ::futimens(fd, nullptr) == 0 ? 0 : errno;
}

FileSystem::TestHooks& FileSystem::testHooks() {
    static TestHooks hooks;
    return hooks;
}

int FileSystem::createFileExclusivelyAt(int folder, const QString& name, const void* data, std::size_t size) {
    if (const auto micros = testHooks().createDelayMicroseconds.load(std::memory_order_relaxed); micros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    const int fd = FileSystem::openBeneath(folder, native(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return -fd;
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

FileSystem::DeviceResult FileSystem::deviceOf(const QString& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, native(path).constData(), AT_NO_AUTOMOUNT, 0, &info) != 0) return {0, errno};
    return {static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)), 0};
}

FileSystem::MountPointResult FileSystem::mountPointOf(const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) return {QString(), EINVAL};
    const auto look = [](const QByteArray& at, struct statx& info) {
        return ::statx(AT_FDCWD, at.constData(), AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, 0, &info) == 0 ? 0 : errno;
    };
    QByteArray at = native(QDir::cleanPath(path));
    struct statx info {};
    if (const int error = look(at, info)) return {QString(), error};
    while (at != "/") {
        const bool marksMountRoots = info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT;
        if (marksMountRoots && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT)) break;
        const qsizetype slash = at.lastIndexOf('/');
        const QByteArray parent = slash > 0 ? at.left(slash) : QByteArrayLiteral("/");
        struct statx above {};
        if (const int error = look(parent, above)) return {QString(), error};
        // Kernels that do not mark mount roots: a change of device is one.
        if (!marksMountRoots &&
            (above.stx_dev_major != info.stx_dev_major || above.stx_dev_minor != info.stx_dev_minor))
            break;
        at = parent;
        info = above;
    }
    return {QFile::decodeName(at), 0};
}

bool FileSystem::isDirectoryNoFollow(const QString& path) {
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FileSystem::existsNoFollow(const QString& path, int folder) {
    struct stat status {};
    if (folder >= 0) return ::fstatat(folder, lastComponent(path).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    return ::lstat(native(path).constData(), &status) == 0;
}

int FileSystem::removeTreeNoFollow(const QString& path) {
    const QFileInfo info(path);
    const int parentFd = ::open(native(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT ? 0 : errno;
    struct stat parent {};
    if (::fstat(parentFd, &parent) != 0) {
        const int error = errno;
        ::close(parentFd);
        return error;
    }
    // The tree's own folder may be a mount point of its own (a share mounted at the
    // test path); everything below it must then stay on that filesystem.
    struct stat top {};
    const QByteArray name = native(info.fileName());
    const dev_t device =
        ::fstatat(parentFd, name.constData(), &top, AT_SYMLINK_NOFOLLOW) == 0 ? top.st_dev : parent.st_dev;
    const int error = removeEntryAt(parentFd, name.constData(), Removal{device, nullptr}, maxTreeDepth);
    ::close(parentFd);
    return error;
}

int FileSystem::removeFolderAt(int parent, const QString& name, int folder, std::atomic<std::uint64_t>* removed) {
    struct stat held {};
    if (::fstat(folder, &held) != 0) return errno;
    // A description of its own: the held one's listing position stays as it is.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    if (const int error = emptyFolder(listing, Removal{held.st_dev, removed}, maxTreeDepth)) return error;
    const QByteArray entry = native(name);
    struct stat named {};
    if (::fstatat(parent, entry.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    // Whatever stands at the name now (a folder mounted or moved there, a link) is not
    // the folder this run made, however it is called.
    if (!sameFile(named, held)) return ESTALE;
    if (::unlinkat(parent, entry.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    if (removed) removed->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

bool FileSystem::reopensNow(const QString& path, ReopenAccess access, int folder) {
    const int flags = (access == ReopenAccess::readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK;
    const int fd = openNoFollow(path, folder, flags);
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

int FileSystem::openForReadingNoFollow(const QString& path, int folder) { return openNoFollow(path, folder, O_RDONLY); }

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

namespace {

// Hands every entry of a folder to `visit`, "." and ".." included; nothing is looked
// at beyond its name. The listing, or the folder's open error.
template <typename Visit>
FileSystem::Listing listFolder(const QString& path, Visit&& visit) {
    FileSystem::Listing listing;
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
    for (; const dirent* entry = ::readdir(dir); ++count) visit(entry->d_name);
    ::closedir(dir);
    listing.entries = count;
    return listing;
}

}  // namespace

FileSystem::Listing FileSystem::readListing(const QString& path) {
    return listFolder(path, [](const char*) {});
}

std::vector<QString> FileSystem::entryNames(const QString& path) {
    std::vector<QString> names;
    listFolder(path, [&names](const char* name) {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.push_back(QFile::decodeName(name));
    });
    return names;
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

FileSystem::VolumeSpaceResult FileSystem::volumeSpace(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return {std::nullopt, errno};
    const auto bytes = [&](unsigned long long blocks) {
        const unsigned long long unit = info.f_frsize ? info.f_frsize : info.f_bsize;
        unsigned long long total = 0;
        if (__builtin_mul_overflow(blocks, unit, &total) ||
            total > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(total);
    };
    return {VolumeSpace{bytes(info.f_blocks), bytes(info.f_bavail)}, 0};
}
