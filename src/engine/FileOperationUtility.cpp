/*
 * Carries out the blocking file steps around a test phase: filling a buffer, opening, syncing,
 * closing, verifying, flushing and deleting. The steps with a time-out share one pattern: count
 * the work into a WaitGroup, hand it to elastic threads that own copies of all they use, and wait
 * for the group for a bounded time. A step that outlives the wait therefore still has valid data
 * and ends on its own. Failures go to the log, and where a caller needs to know, into the returned
 * handles, buffer or result.
 */
#include "engine/FileOperationUtility.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/SystemErrors.h"
#include "core/WaitGroup.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>


namespace {

using Clock = std::chrono::steady_clock;

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString kindOf(bool isRead) { return isRead ? QStringLiteral("read") : QStringLiteral("write"); }

QString capitalised(const QString& text) { return text.left(1).toUpper() + text.mid(1); }

// Cuts the fraction off, so 2.9 is shown as 2.
QString wholeSeconds(double seconds) { return QString::number(static_cast<long long>(seconds)); }

std::chrono::duration<double> secondsOf(double seconds) {
    // Zero, negative, NaN and infinite limits all become a zero wait, so an infinite time-out does
    // not mean waiting for ever.
    return std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
}

// Waits for a group that the per-file steps share; the steps keep it alive.
bool waitFor(const std::shared_ptr<WaitGroup>& group, double timeoutSeconds) {
    return group->waitFor(secondsOf(timeoutSeconds));
}

// One test file's synchronisation (elastic thread).
void synchronizeOneFile(const FileOperationUtility::Handle& handle, bool isRead, const QString& kind,
                        const QString& name) {
    // The direction picks the sync call, because a descriptor opened for reading goes through
    // syncReadFile and one opened for writing through sync.
    const int fsyncResult =
        handle->withDescriptor([isRead](int fd) { return isRead ? DirectIO::syncReadFile(fd) : DirectIO::sync(fd); });
    // Folds a negative result to its positive value, so that -5 and 5 both reach the log as errno
    // 5.
    const int error = fsyncResult < 0 ? -fsyncResult : fsyncResult;
    if (error == 0) {
        logDebug(QStringLiteral("fsync succeeded for %1 file: %2").arg(kind, name));
    } else {
        logWarning(QStringLiteral("fsync failed for %1 file %2: %3 (errno: %4)")
                       .arg(kind, name, errnoText(error))
                       .arg(error));
        // The handle's own synchronize is tried only after the first sync failed, and its result
        // is an errno as well. When both fail, the file is just logged and the remaining steps go
        // on.
        if (const int fallback = handle->synchronize(); fallback == 0)
            logDebug(QStringLiteral("Fallback synchronize succeeded for %1 file: %2").arg(kind, name));
        else
            logWarning(QStringLiteral("Both fsync and synchronize failed for %1 file %2: %3")
                           .arg(kind, name, errnoText(fallback)));
    }
    // The bypass was asked for but the filesystem went buffered: drop the pages so the
    // next read of this file still measures the storage. With the bypass off the user
    // wants cached reads, and the pages stay.
    if (handle->bypassRefused()) handle->withDescriptor([](int fd) { return DirectIO::dropCachedPages(fd); });
}

// One test file's close (the call's serial close thread).
void closeOneFile(const FileOperationUtility::Handle& handle, const QString& kind, const QString& name) {
    // One call per handle, whatever the outcome. EBADF is logged at debug level as already closed,
    // and other errors become a warning without a second try.
    const int error = handle->close();
    if (error == 0) {
        logDebug(QStringLiteral("Successfully closed %1 file: %2").arg(kind, name));
    } else if (error == EBADF) {
        logDebug(QStringLiteral("File descriptor already closed for %1 file: %2").arg(kind, name));
    } else {
        // The kernel has released the descriptor even so; a second close could hit
        // a number another file has been given since.
        logWarning(QStringLiteral("Failed to close %1 file: %2: %3 (code: %4)")
                       .arg(kind, name, errnoText(error))
                       .arg(error));
    }
}

// Shared by the verification steps and the waiting caller through a shared_ptr, so a step that
// ends after the time-out still has somewhere to write. The mutex guards both the list and the
// count.
struct VerificationState {
    std::mutex mutex;
    QStringList failedPaths;
    int verifiedCount = 0;
};

// Gives -1 when there is no open folder, the value the file calls below receive in place of a
// folder descriptor.
int folderFd(const FileOperationUtility::Folder& folder) { return folder ? folder->fd() : -1; }

// One file's flush: write back what is pending of it and wait for that (elastic
// thread). Read-only, so nothing that stands at the name, a link or a file swapped in
// by someone else, is ever changed.
void flushOneFile(const QString& path, const FileOperationUtility::Folder& folder) {
    // The form made for logs is kept apart from the path; the file itself is opened by the
    // unchanged path.
    const QString name = Format::forLog(QFileInfo(path).fileName());
    logDebug(QStringLiteral("Flushing cache for file: ") + name);
    // From here the function owns the descriptor. None of the steps below returns early, so the
    // close at the end is reached whatever they report.
    const int fd = FileSystem::openForReadingNoFollow(path, folderFd(folder));
    if (fd < 0) {
        logWarning(QStringLiteral("Failed to open file for cache flushing: ") + name);
        return;
    }
    // A failed sync does not skip the full sync: the two are tried in turn and log their own
    // errors.
    if (const int error = DirectIO::sync(fd); error != 0)
        logWarning(QStringLiteral("fsync failed: %1: %2 (errno: %3)").arg(name, errnoText(error)).arg(error));
    if (const int error = DirectIO::fullSync(fd); error != 0)
        logWarning(QStringLiteral("Error during cache flush operation for %1: %2").arg(name, errnoText(error)));
    if (const int error = FileSystem::closeDescriptor(fd); error != 0)
        logWarning(QStringLiteral("Error during cache flush operation for %1: %2").arg(name, errnoText(error)));
}

}  // namespace

// Falls back to the index when it lies past the end of the list or when the path has no last
// component. For example, "/a/b/" has an empty file name in Qt, so index 2 with that path gives
// "handle-2".
QString FileOperationUtility::fileName(const QStringList& paths, std::size_t index) {
    if (index < static_cast<std::size_t>(paths.size())) {
        const QString name = QFileInfo(paths.at(static_cast<qsizetype>(index))).fileName();
        if (!name.isEmpty()) return Format::forLog(name);
    }
    return QStringLiteral("handle-") + QString::number(index);
}

// Returns a buffer only when both the allocation and the random fill succeeded; otherwise the
// caller gets null and must check for it. A negative size is treated as 0.
FileOperationUtility::DataBuffer FileOperationUtility::createRandomDataBuffer(qint64 size) {
    const auto start = Clock::now();
    std::shared_ptr<DirectIO::AlignedBuffer> buffer;
    try {
        buffer = std::make_shared<DirectIO::AlignedBuffer>(static_cast<std::size_t>(std::max<qint64>(0, size)));
    } catch (const std::bad_alloc&) {
        logError(QStringLiteral("Error generating random data: ") + QString::number(ENOMEM));
        return nullptr;
    }
    // A nonzero status drops the buffer, so a partly filled one is not handed out.
    if (const int status = DirectIO::fillRandom(buffer->data(), buffer->size()); status != 0) {
        logError(QStringLiteral("Error generating random data: ") + QString::number(status));
        return nullptr;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    logDebug(QStringLiteral("createRandomDataBuffer: Generated %1 bytes in %2 seconds")
                 .arg(QString::number(size), Format::fixed(elapsed, 3)));
    return buffer;
}

// Opens the files one after another on the calling thread, without a time-out of its own. The
// result can be shorter than the list of paths, or empty, because a file that fails to open is
// skipped.
std::vector<FileOperationUtility::Handle> FileOperationUtility::openFileHandles(const QStringList& paths,
                                                                                bool forWriting, bool disableCache,
                                                                                const Folder& folder) {
    const QString kind = kindOf(!forWriting);
    if (disableCache) logDebug(QStringLiteral("Disabling ") + kind + QStringLiteral(" cache"));
    std::vector<Handle> handles;
    handles.reserve(static_cast<std::size_t>(paths.size()));
    bool anyTruncated = false;
    for (qsizetype index = 0; index < paths.size(); ++index) {
        const QString& path = paths.at(index);
        const QString name = Format::forLog(QFileInfo(path).fileName());
        // With an open folder the name alone is passed, to be looked up inside that folder's
        // descriptor; without one the whole path is needed. The local keeps the bytes alive, since
        // constData() points into it.
        const QByteArray native = nativePath(folder ? QFileInfo(path).fileName() : path);
        const DirectIO::OpenResult opened =
            DirectIO::openTestFile(folderFd(folder), native.constData(), forWriting, disableCache);
        if (opened.fd < 0) {
            const QString message = QStringLiteral("Failed to open file for %1: %2").arg(kind, name);
            if (forWriting)
                logError(message);
            else
                logWarning(message);
            continue;
        }
        // Without a request for the bypass neither message applies, so a refusal is looked at only
        // when one was made.
        if (disableCache) {
            if (opened.bypassRefused)
                logWarning(QStringLiteral("Failed to set F_NOCACHE flag for %1 to %2").arg(kind, name));
            else
                logDebug(QStringLiteral("Successfully set F_NOCACHE for %1 to %2").arg(kind, name));
        }
        // Collected over the loop so that the truncation warning appears once per call and not
        // once per file.
        anyTruncated = anyTruncated || opened.truncated;
        // The handle takes ownership of the descriptor and remembers the index of its path,
        // because skipped files shift positions: if the second of three paths fails, the two
        // handles carry 0 and 2.
        handles.push_back(std::make_shared<TestFileHandle>(opened.fd, opened.cacheBypassed, opened.bypassRefused,
                                                           static_cast<std::size_t>(index)));
    }
    if (anyTruncated)
        logWarning(QStringLiteral("The filesystem does not rewrite files in place: test files were opened for write "
                                  "with truncation"));
    return handles;
}

// Hands the whole list to one thread and waits for it, so the time-out covers the sequence and not
// a single close. When it passes, the thread carries on with the remaining handles.
void FileOperationUtility::closeFileHandles(const std::vector<Handle>& handles, const QStringList& paths, bool isRead,
                                            double timeoutSeconds) {
    const QString kind = kindOf(isRead);
    logDebug(QStringLiteral("Starting controlled sequential ") + kind + QStringLiteral(" file closing phase"));
    if (handles.empty()) return;
    auto group = std::make_shared<WaitGroup>();
    // The full count is added before the thread starts; counting inside it could let the wait
    // below see an empty group and return too early.
    group->add(static_cast<int>(handles.size()));
    std::vector<std::pair<Handle, QString>> work;
    // Copies the handles and the names. The thread may outlive the caller's vectors after a
    // time-out, and the copied shared pointers keep the handles in existence until it is done with
    // them.
    for (std::size_t i = 0; i < handles.size(); ++i) work.emplace_back(handles[i], fileName(paths, i));
    // One serial thread per call: closes never overlap, and a close stuck on a
    // dead mount delays only the closes behind it.
    runOnElasticThread([group, kind, work = std::move(work)] {
        for (const auto& [handle, name] : work) {
            closeOneFile(handle, kind, name);
            // Counted after a failed close as well, so the wait measures finished attempts and not
            // successes.
            group->done();
        }
    });
    if (!waitFor(group, timeoutSeconds))
        logWarning(QStringLiteral("Close operations timed out after %1 seconds!").arg(wholeSeconds(timeoutSeconds)));
}

// Gives each file a thread of its own, so a sync that hangs does not hold up the others, and one
// time limit covers them all. The wait tells only whether the steps ended; a sync that failed
// shows in that file's own log lines.
void FileOperationUtility::synchronizeFiles(const std::vector<Handle>& handles, const QStringList& paths, bool isRead,
                                            double timeoutSeconds) {
    const QString kind = kindOf(isRead);
    logInfo(QStringLiteral("Synchronizing %1 %2 files").arg(handles.size()).arg(kind));
    auto group = std::make_shared<WaitGroup>();
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const QString name = fileName(paths, i);
        // Added before the thread is started, so that a quick step cannot bring the count down
        // before it was raised.
        group->add();
        logDebug(QStringLiteral("Synchronizing %1 file: %2").arg(kind, name));
        runOnElasticThread([group, handle = handles[i], isRead, kind, name] {
            synchronizeOneFile(handle, isRead, kind, name);
            group->done();
        });
    }
    if (!waitFor(group, timeoutSeconds))
        logWarning(QStringLiteral("%1 synchronization operations timed out after %2 seconds!")
                       .arg(capitalised(kind), wholeSeconds(timeoutSeconds)));
    else
        logDebug(QStringLiteral("All %1 file synchronization operations completed successfully").arg(kind));
}

// Checks each file on its own thread. A file counts as verified when it no longer exists or can be
// opened again, and the result is built from the shared state once all steps have ended.
FileOperationUtility::VerificationResult FileOperationUtility::verifyHandlesClosed(const QStringList& paths,
                                                                                   double timeoutSeconds,
                                                                                   const Folder& folder) {
    logDebug(QStringLiteral("Starting explicit handle verification for %1 files").arg(paths.size()));
    auto state = std::make_shared<VerificationState>();
    auto group = std::make_shared<WaitGroup>();
    for (const QString& path : paths) {
        group->add();
        runOnElasticThread([state, group, path, folder] {
            const QString name = Format::forLog(QFileInfo(path).fileName());
            logDebug(QStringLiteral("Verifying closure for file: ") + name);
            if (!FileSystem::existsNoFollow(path, folderFd(folder))) {
                logDebug(QStringLiteral("File no longer exists: %1 (counts as verified)").arg(name));
                // The lock's scope closes before done() is called, so the state is already updated
                // and free when the waiting caller reads it.
                std::lock_guard lock(state->mutex);
                ++state->verifiedCount;
            } else {
                // The reopening tries run before the lock is taken; a slow one would otherwise
                // block the other files' results.
                const bool reopened = canReopenFile(path, folder);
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
        // After a time-out every path is reported as failed with a count of 0, including files
        // that had been verified by then. The unfinished steps may still be writing to the state,
        // so it is not read here.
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

// Tries three kinds of access in turn and stops at the first that works, so a file that can be
// opened only for reading still passes. True means that one of them succeeded, not that no other
// descriptor is open on the file.
bool FileOperationUtility::canReopenFile(const QString& path, const Folder& folder) {
    using Access = FileSystem::ReopenAccess;
    const QString name = Format::forLog(QFileInfo(path).fileName());
    const int in = folderFd(folder);
    // Never waits: a file another descriptor holds locked fails the first try at once.
    if (FileSystem::reopensNow(path, Access::exclusiveLock, in)) {
        logDebug(QStringLiteral("Successfully opened file with exclusive lock: ") + name);
        return true;
    }
    // Reached when the exclusive lock was not to be had, for instance because another descriptor
    // holds one.
    if (FileSystem::reopensNow(path, Access::readWrite, in)) {
        logDebug(QStringLiteral("Successfully opened file with write access: ") + name);
        return true;
    }
    if (FileSystem::reopensNow(path, Access::readOnly, in)) {
        logDebug(QStringLiteral("Successfully opened file with read-only access: ") + name);
        return true;
    }
    logWarning(QStringLiteral("\u26A0\uFE0F Could not verify closure of file: ") + name);
    return false;
}

// Starts one flush per file at the same time and waits for all of them under a single limit.
// Missing or unreadable files only log a warning in their step and still count as done.
void FileOperationUtility::flushCaches(const QStringList& paths, double timeoutSeconds, const Folder& folder) {
    logDebug(QStringLiteral("Flushing cache by writing to beginning, middle, and end of files"));
    auto group = std::make_shared<WaitGroup>();
    for (const QString& path : paths) {
        group->add();
        runOnElasticThread([group, path, folder] {
            flushOneFile(path, folder);
            group->done();
        });
    }
    if (!waitFor(group, timeoutSeconds))
        logWarning(QStringLiteral("Cache flush operations timed out after %1 seconds").arg(wholeSeconds(timeoutSeconds)));
    else
        logDebug(QStringLiteral("Enhanced cache flush completed for all files"));
}

// Prepares the folder once, then tries the removal up to maxAttempts times with growing pauses. It
// sleeps on the calling thread, so the total time is that of the tries plus the pauses.
FileOperationUtility::DeletionResult FileOperationUtility::deleteDirectoryWithRetries(const QString& path,
                                                                                      int maxAttempts,
                                                                                      const Removal& removeOnce) {
    logDebug(QStringLiteral("Starting cleanup for directory: ") + Format::forLog(path));
    // Both preparations only log what goes wrong; the tries follow even if neither could open its
    // folder.
    clearDirectoryLocks(path);
    refreshParentDirectoryListing(path);
    // A limit below 1 returns failure with no attempts and no error text, after the preparations
    // have run.
    if (maxAttempts < 1) return {false, 0, std::nullopt};
    QString lastError;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        const int error = removeOnce ? removeOnce() : FileSystem::removeTreeNoFollow(path);
        if (error == 0) {
            // A removal of its own knows what it removed; the path may name something else.
            if (removeOnce || !FileSystem::existsNoFollow(path)) {
                logDebug(QStringLiteral("Successfully deleted directory: ") + Format::forLog(path));
                // Counts the failed tries before the one that worked: success at once reports 0,
                // success on the third try reports 2. A failure reports the tries made.
                return {true, attempt - 1, std::nullopt};
            }
            // The removal reported no error but something still stands at the path, so this counts
            // as a failed try and is repeated.
            lastError = QStringLiteral("Directory still exists after deletion attempt %1").arg(attempt);
            logWarning(lastError);
        } else {
            lastError = QStringLiteral("FileManager deletion failed: %1 (code: %2)").arg(errnoText(error)).arg(error);
            logWarning(QStringLiteral("Deletion attempt %1 failed: %2").arg(attempt).arg(lastError));
            // Another try could not help once the path names something else, so the loop ends
            // without using up the remaining attempts. A removal by path does not take this exit.
            if (removeOnce && error == ESTALE) return {false, attempt, lastError};
        }
        // Leaves before the pause, since no try would follow it.
        if (attempt == maxAttempts) break;
        // Doubles the pause from try to try: 0.2 s after the first, 0.4 s after the second, 0.8 s
        // after the third. With 3 attempts the pauses add up to 0.6 s, as none follows the last.
        const double delay = 0.1 * std::pow(2.0, attempt);
        logWarning(QStringLiteral("Waiting %1 seconds before retry %2/%3")
                       .arg(Format::shortestDecimal(delay))
                       .arg(attempt + 1)
                       .arg(maxAttempts));
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    return {false, maxAttempts, lastError};
}

// Only the failed open ends this early. The outcomes of sync, full sync and unlock are reported
// independently, so one failing does not hide the others.
void FileOperationUtility::clearDirectoryLocks(const QString& path) {
    logDebug(QStringLiteral("Attempting to clear locks on directory: ") + Format::forLog(path));
    const FileSystem::FolderNudge nudge = FileSystem::nudgeFolder(path);
    if (nudge.openError) {
        logWarning(QStringLiteral("Failed to open directory for lock clearing: ") + Format::forLog(path));
        return;
    }
    if (nudge.syncError == 0)
        logDebug(QStringLiteral("Directory fsync succeeded"));
    else
        logWarning(QStringLiteral("Directory fsync failed: ") + errnoText(nudge.syncError));
    if (nudge.fullSyncError == 0)
        logDebug(QStringLiteral("Directory F_FULLFSYNC succeeded"));
    else
        logDebug(QStringLiteral("Directory F_FULLFSYNC failed: ") + errnoText(nudge.fullSyncError));
    if (nudge.unlockError == 0)
        logDebug(QStringLiteral("Directory unlock succeeded"));
    else
        logDebug(QStringLiteral("Directory unlock failed: ") + errnoText(nudge.unlockError));
    if (nudge.statSucceeded) logDebug(QStringLiteral("Directory stat succeeded - may help clear caches"));
}

void FileOperationUtility::refreshParentDirectoryListing(const QString& path) {
    // Works on the text of the path: "/a/b" gives "/a".
    const QString parent = QFileInfo(path).absolutePath();
    logDebug(QStringLiteral("Attempting to clear parent directory cache: ") + Format::forLog(parent));
    const FileSystem::Listing listing = FileSystem::readListing(parent);
    if (listing.openError) {
        logWarning(QStringLiteral("Failed to open parent directory: ") + Format::forLog(parent));
        return;
    }
    // The count is optional and may be absent even though the folder opened; then nothing is
    // logged.
    if (listing.entries)
        logDebug(QStringLiteral("Refreshed parent directory listing (%1 entries)").arg(*listing.entries));
}

// Opens each path and closes the new descriptor at once. A path for which that does not succeed is
// passed over without a message.
void FileOperationUtility::forceCloseLingeringHandles(const QStringList& paths) {
    logDebug(QStringLiteral("Force-closing potential lingering handles for %1 files").arg(paths.size()));
    for (const QString& path : paths) {
        if (FileSystem::openAndCloseNoFollow(path))
            logDebug(QStringLiteral("Force-closed potential lingering handle for: ") +
                     Format::forLog(QFileInfo(path).fileName()));
    }
}
