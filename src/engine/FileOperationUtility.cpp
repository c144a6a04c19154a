#include "engine/FileOperationUtility.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "core/WaitGroup.h"
#include "core/ElasticExecutor.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString systemErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString kindOf(bool isRead) { return isRead ? QStringLiteral("read") : QStringLiteral("write"); }

QString capitalised(const QString& text) { return text.left(1).toUpper() + text.mid(1); }

QString wholeSeconds(double seconds) { return QString::number(static_cast<long long>(seconds)); }

std::chrono::duration<double> secondsOf(double seconds) {
    return std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
}

// Waits for a group that the per-file steps share; the steps keep it alive.
bool waitFor(const std::shared_ptr<WaitGroup>& group, double timeoutSeconds) {
    return group->waitFor(secondsOf(timeoutSeconds));
}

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

// Removes the folder at path and everything in it: 0 or errno. A link at path is
// removed itself, never what it points to.
int removeTree(const QString& path) {
    const QFileInfo info(path);
    const QByteArray parent = nativePath(info.absolutePath());
    const QByteArray name = nativePath(info.fileName());
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT ? 0 : errno;
    const int error = removeEntryAt(parentFd, name.constData());
    ::close(parentFd);
    return error;
}

bool existsNoFollow(const QString& path) {
    struct stat status {};
    return ::lstat(nativePath(path).constData(), &status) == 0;
}

// One test file's synchronisation (elastic thread).
void synchronizeOneFile(const FileOperationUtility::Handle& handle, const QString& kind, const QString& name) {
    const int fsyncResult = handle->withDescriptor([](int fd) { return DirectIO::sync(fd); });
    const int error = fsyncResult < 0 ? -fsyncResult : fsyncResult;
    if (error == 0) {
        logDebug(QStringLiteral("fsync succeeded for %1 file: %2").arg(kind, name));
    } else {
        logWarning(QStringLiteral("fsync failed for %1 file %2: %3 (errno: %4)")
                       .arg(kind, name, systemErrorText(error))
                       .arg(error));
        if (const int fallback = handle->synchronize(); fallback == 0)
            logDebug(QStringLiteral("Fallback synchronize succeeded for %1 file: %2").arg(kind, name));
        else
            logWarning(QStringLiteral("Both fsync and synchronize failed for %1 file %2: %3")
                           .arg(kind, name, systemErrorText(fallback)));
    }
    // Without direct I/O the written pages stay cached; drop them so the next read
    // of this file measures the storage.
    if (!handle->cacheBypassed()) handle->withDescriptor([](int fd) { return DirectIO::dropCachedPages(fd); });
}

// One test file's close (the call's serial close thread).
void closeOneFile(const FileOperationUtility::Handle& handle, const QString& kind, const QString& name) {
    const int error = handle->close();
    if (error == 0) {
        logDebug(QStringLiteral("Successfully closed %1 file: %2").arg(kind, name));
    } else if (error == EBADF) {
        logDebug(QStringLiteral("File descriptor already closed for %1 file: %2").arg(kind, name));
    } else {
        // The kernel has released the descriptor even so; a second close could hit
        // a number another file has been given since.
        logWarning(QStringLiteral("Failed to close %1 file: %2: %3 (code: %4)")
                       .arg(kind, name, systemErrorText(error))
                       .arg(error));
    }
}

struct VerificationState {
    std::mutex mutex;
    QStringList failedPaths;
    int verifiedCount = 0;
};

// One file's flush: overwrite its start, middle and end, sync, and drop its cached
// pages (elastic thread).
void flushOneFile(const QString& path) {
    constexpr qint64 chunk = 10240;
    const QString name = QFileInfo(path).fileName();
    logDebug(QStringLiteral("Flushing cache for file: ") + name);
    const int fd = ::open(nativePath(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        logWarning(QStringLiteral("Failed to open file for cache flushing: ") + name);
        return;
    }
    const auto fail = [&](int error) {
        logWarning(QStringLiteral("Error during cache flush operation for %1: %2").arg(name, systemErrorText(error)));
        ::close(fd);
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(errno);
    const qint64 size = status.st_size > 0 ? status.st_size : 3 * chunk;
    std::byte data[chunk];
    if (DirectIO::fillRandom(data, sizeof data) != 0) {
        ::close(fd);
        return;
    }
    // A file smaller than one chunk is overwritten in place, never made longer.
    const qint64 length = std::min(chunk, size);
    const qint64 offsets[] = {0, std::max<qint64>(0, size / 2 - chunk / 2), std::max<qint64>(0, size - chunk)};
    for (const qint64 offset : offsets) {
        const std::int64_t written = DirectIO::writeAt(fd, data, static_cast<std::size_t>(length), offset);
        if (written < 0) return fail(static_cast<int>(-written));
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        logWarning(QStringLiteral("fsync failed: %1: %2 (errno: %3)").arg(name, systemErrorText(error)).arg(error));
    }
    if (DirectIO::fullSync(fd) != 0) return fail(errno);
    if (DirectIO::dropCachedPages(fd) != 0)
        logWarning(QStringLiteral("Failed to set F_NOCACHE flag for flushing: ") + name);
    if (::close(fd) != 0) {
        const int error = errno;
        logWarning(QStringLiteral("Error during cache flush operation for %1: %2").arg(name, systemErrorText(error)));
    }
}

}  // namespace

QString FileOperationUtility::fileName(const QStringList& paths, std::size_t index) {
    if (index < static_cast<std::size_t>(paths.size())) {
        const QString name = QFileInfo(paths.at(static_cast<qsizetype>(index))).fileName();
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("handle-") + QString::number(index);
}

FileOperationUtility::DataBuffer FileOperationUtility::createRandomDataBuffer(qint64 size) {
    const auto start = Clock::now();
    std::shared_ptr<DirectIO::AlignedBuffer> buffer;
    try {
        buffer = std::make_shared<DirectIO::AlignedBuffer>(static_cast<std::size_t>(std::max<qint64>(0, size)));
    } catch (const std::bad_alloc&) {
        logError(QStringLiteral("Error generating random data: ") + QString::number(ENOMEM));
        return nullptr;
    }
    if (const int status = DirectIO::fillRandom(buffer->data(), buffer->size()); status != 0) {
        logError(QStringLiteral("Error generating random data: ") + QString::number(status));
        return nullptr;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    logDebug(QStringLiteral("createRandomDataBuffer: Generated %1 bytes in %2 seconds")
                 .arg(QString::number(size), Format::fixed(elapsed, 3)));
    return buffer;
}

std::vector<FileOperationUtility::Handle> FileOperationUtility::openFileHandles(const QStringList& paths,
                                                                                bool forWriting,
                                                                                bool disableCache) {
    const QString kind = kindOf(!forWriting);
    if (disableCache) logDebug(QStringLiteral("Disabling ") + kind + QStringLiteral(" cache"));
    std::vector<Handle> handles;
    handles.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        const DirectIO::OpenResult opened = DirectIO::openTestFile(nativePath(path).constData(), forWriting, disableCache);
        if (opened.fd < 0) {
            const QString message = QStringLiteral("Failed to open file for %1: %2").arg(kind, name);
            if (forWriting)
                logError(message);
            else
                logWarning(message);
            continue;
        }
        if (disableCache) {
            if (opened.bypassRefused)
                logWarning(QStringLiteral("Failed to set F_NOCACHE flag for %1 to %2").arg(kind, name));
            else
                logDebug(QStringLiteral("Successfully set F_NOCACHE for %1 to %2").arg(kind, name));
        }
        handles.push_back(std::make_shared<TestFileHandle>(opened.fd, opened.cacheBypassed));
    }
    return handles;
}

void FileOperationUtility::closeFileHandles(const std::vector<Handle>& handles, const QStringList& paths, bool isRead,
                                            double timeoutSeconds) {
    const QString kind = kindOf(isRead);
    logDebug(QStringLiteral("Starting controlled sequential ") + kind + QStringLiteral(" file closing phase"));
    if (handles.empty()) return;
    auto group = std::make_shared<WaitGroup>();
    group->add(static_cast<int>(handles.size()));
    std::vector<std::pair<Handle, QString>> work;
    for (std::size_t i = 0; i < handles.size(); ++i) work.emplace_back(handles[i], fileName(paths, i));
    // One serial thread per call: closes never overlap, and a close stuck on a
    // dead mount delays only the closes behind it.
    runOnElasticThread([group, kind, work = std::move(work)] {
        for (const auto& [handle, name] : work) {
            closeOneFile(handle, kind, name);
            group->done();
        }
    });
    if (!waitFor(group, timeoutSeconds))
        logWarning(QStringLiteral("Close operations timed out after %1 seconds!").arg(wholeSeconds(timeoutSeconds)));
}

void FileOperationUtility::synchronizeFiles(const std::vector<Handle>& handles, const QStringList& paths, bool isRead,
                                            double timeoutSeconds) {
    const QString kind = kindOf(isRead);
    logInfo(QStringLiteral("Synchronizing %1 %2 files").arg(handles.size()).arg(kind));
    auto group = std::make_shared<WaitGroup>();
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const QString name = fileName(paths, i);
        group->add();
        logDebug(QStringLiteral("Synchronizing %1 file: %2").arg(kind, name));
        runOnElasticThread([group, handle = handles[i], kind, name] {
            synchronizeOneFile(handle, kind, name);
            group->done();
        });
    }
    if (!waitFor(group, timeoutSeconds))
        logWarning(QStringLiteral("%1 synchronization operations timed out after %2 seconds!")
                       .arg(capitalised(kind), wholeSeconds(timeoutSeconds)));
    else
        logDebug(QStringLiteral("All %1 file synchronization operations completed successfully").arg(kind));
}

FileOperationUtility::VerificationResult FileOperationUtility::verifyHandlesClosed(const QStringList& paths,
                                                                                   double timeoutSeconds) {
    logDebug(QStringLiteral("Starting explicit handle verification for %1 files").arg(paths.size()));
    auto state = std::make_shared<VerificationState>();
    auto group = std::make_shared<WaitGroup>();
    for (const QString& path : paths) {
        group->add();
        runOnElasticThread([state, group, path] {
            const QString name = QFileInfo(path).fileName();
            logDebug(QStringLiteral("Verifying closure for file: ") + name);
            if (!existsNoFollow(path)) {
                logDebug(QStringLiteral("File no longer exists: %1 (counts as verified)").arg(name));
                std::lock_guard lock(state->mutex);
                ++state->verifiedCount;
            } else {
                const bool reopened = canReopenFile(path);
                std::lock_guard lock(state->mutex);
                if (reopened)
                    ++state->verifiedCount;
                else
                    state->failedPaths.append(path);
            }
            group->done();
        });
    }
    if (!waitFor(group, timeoutSeconds)) {
        logWarning(QStringLiteral("Handle verification timed out after %1 seconds").arg(wholeSeconds(timeoutSeconds)));
        return {false, paths, 0};
    }
    std::lock_guard lock(state->mutex);
    logDebug(QStringLiteral("Handle verification complete: %1/%2 files verified as closed")
                 .arg(state->verifiedCount)
                 .arg(paths.size()));
    if (!state->failedPaths.isEmpty())
        logWarning(QStringLiteral("Failed to verify closure for %1 files").arg(state->failedPaths.size()));
    return {state->failedPaths.isEmpty(), state->failedPaths, state->verifiedCount};
}

bool FileOperationUtility::canReopenFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const QByteArray native = nativePath(path);
    // Read-write with an exclusive lock that is never waited for.
    if (const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        const bool locked = DirectIO::tryExclusiveLock(fd) == 0;
        ::close(fd);
        if (locked) {
            logDebug(QStringLiteral("Successfully opened file with exclusive lock: ") + name);
            return true;
        }
    }
    if (const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        ::close(fd);
        logDebug(QStringLiteral("Successfully opened file with write access: ") + name);
        return true;
    }
    if (const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        ::close(fd);
        logDebug(QStringLiteral("Successfully opened file with read-only access: ") + name);
        return true;
    }
    logWarning(QStringLiteral("\u26A0\uFE0F Could not verify closure of file: ") + name);
    return false;
}

void FileOperationUtility::flushCaches(const QStringList& paths, double timeoutSeconds) {
    logDebug(QStringLiteral("Flushing cache by writing to beginning, middle, and end of files"));
    auto group = std::make_shared<WaitGroup>();
    for (const QString& path : paths) {
        group->add();
        runOnElasticThread([group, path] {
            flushOneFile(path);
            group->done();
        });
    }
    if (!waitFor(group, timeoutSeconds))
        logWarning(QStringLiteral("Cache flush operations timed out after %1 seconds").arg(wholeSeconds(timeoutSeconds)));
    else
        logDebug(QStringLiteral("Enhanced cache flush completed for all files"));
}

FileOperationUtility::DeletionResult FileOperationUtility::deleteDirectoryWithRetries(const QString& path,
                                                                                      int maxAttempts) {
    logDebug(QStringLiteral("Starting cleanup for directory: ") + path);
    clearDirectoryLocks(path);
    refreshParentDirectoryListing(path);
    if (maxAttempts < 1) return {false, 0, std::nullopt};
    QString lastError;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        const int error = removeTree(path);
        if (error == 0) {
            if (!existsNoFollow(path)) {
                logDebug(QStringLiteral("Successfully deleted directory: ") + path);
                return {true, attempt - 1, std::nullopt};
            }
            lastError = QStringLiteral("Directory still exists after deletion attempt %1").arg(attempt);
            logWarning(lastError);
        } else {
            lastError = QStringLiteral("FileManager deletion failed: %1 (code: %2)").arg(systemErrorText(error)).arg(error);
            logWarning(QStringLiteral("Deletion attempt %1 failed: %2").arg(attempt).arg(lastError));
        }
        if (attempt == maxAttempts) break;
        const double delay = 0.1 * std::pow(2.0, attempt);
        logWarning(QStringLiteral("Waiting %1 seconds before retry %2/%3")
                       .arg(Format::shortestDecimal(delay))
                       .arg(attempt + 1)
                       .arg(maxAttempts));
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    return {false, maxAttempts, lastError};
}

void FileOperationUtility::clearDirectoryLocks(const QString& path) {
    logDebug(QStringLiteral("Attempting to clear locks on directory: ") + path);
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        logWarning(QStringLiteral("Failed to open directory for lock clearing: ") + path);
        return;
    }
    if (::fsync(fd) == 0)
        logDebug(QStringLiteral("Directory fsync succeeded"));
    else
        logWarning(QStringLiteral("Directory fsync failed: ") + systemErrorText(errno));
    if (const int error = DirectIO::fullSync(fd); error == 0)
        logDebug(QStringLiteral("Directory F_FULLFSYNC succeeded"));
    else
        logDebug(QStringLiteral("Directory F_FULLFSYNC failed: ") + systemErrorText(error));
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &unlock) == 0)
        logDebug(QStringLiteral("Directory unlock succeeded"));
    else
        logDebug(QStringLiteral("Directory unlock failed: ") + systemErrorText(errno));
    struct stat status {};
    if (::fstat(fd, &status) == 0) logDebug(QStringLiteral("Directory stat succeeded - may help clear caches"));
    ::close(fd);
}

void FileOperationUtility::refreshParentDirectoryListing(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    logDebug(QStringLiteral("Attempting to clear parent directory cache: ") + parent);
    const int fd = ::open(nativePath(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        logWarning(QStringLiteral("Failed to open parent directory: ") + parent);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    int count = 0;
    while (::readdir(dir)) ++count;
    logDebug(QStringLiteral("Refreshed parent directory listing (%1 entries)").arg(count));
    ::closedir(dir);
}

void FileOperationUtility::forceCloseLingeringHandles(const QStringList& paths) {
    logDebug(QStringLiteral("Force-closing potential lingering handles for %1 files").arg(paths.size()));
    for (const QString& path : paths) {
        const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        logDebug(QStringLiteral("Force-closed potential lingering handle for: ") + QFileInfo(path).fileName());
    }
}
