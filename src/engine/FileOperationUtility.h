#pragma once

#include "engine/TestFileHandle.h"
#include "platform/DirectIO.h"
#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The file-level steps around each phase of the engine: test data, opening with the
// cache bypass, synchronising, verifying closure, flushing caches, closing one at a
// time, and deleting the test folder. Every operation only logs its failures and
// returns; the ones with a time-out return when it passes and leave the stuck
// per-file steps to finish on their own threads. All of them block the calling
// thread, which in the engine is a phase worker or the clean-up thread.
class FileOperationUtility {
public:
    FileOperationUtility() = delete;

    using Handle = std::shared_ptr<TestFileHandle>;
    using DataBuffer = std::shared_ptr<const DirectIO::AlignedBuffer>;
    // The open test folder. Given, every file is opened in it by its name (the last
    // component of its path), so no link in place of the folder or of a file is ever
    // followed; absent, by its path, never through a link at the last step.
    using Folder = std::shared_ptr<const FileSystem::OpenFolder>;

    struct VerificationResult {
        bool allVerified = false;
        QStringList failedPaths;
        int verifiedCount = 0;
    };

    struct DeletionResult {
        bool success = false;
        int attempts = 0;
        std::optional<QString> lastError;
    };

    // One chunk of secure random bytes, aligned for direct I/O; none on failure.
    static DataBuffer createRandomDataBuffer(qint64 size);

    // Handles of the files that opened, in path order, each knowing its path's index; a
    // failure is logged and skipped.
    static std::vector<Handle> openFileHandles(const QStringList& paths, bool forWriting, bool disableCache,
                                               const Folder& folder = nullptr);

    // Closes each handle once, one after another on a serial thread of this call.
    static void closeFileHandles(const std::vector<Handle>& handles, const QStringList& paths, bool isRead,
                                 double timeoutSeconds);

    static void synchronizeFiles(const std::vector<Handle>& handles, const QStringList& paths, bool isRead,
                                 double timeoutSeconds);

    static VerificationResult verifyHandlesClosed(const QStringList& paths, double timeoutSeconds,
                                                  const Folder& folder = nullptr);
    static bool canReopenFile(const QString& path, const Folder& folder = nullptr);

    // Writes back what is pending of each file and waits for it. The files are opened
    // read-only: whatever stands at a name, the flush never changes it.
    static void flushCaches(const QStringList& paths, double timeoutSeconds, const Folder& folder = nullptr);

    // One try at deleting a folder: 0 or errno.
    using Removal = std::function<int()>;
    // Never follows a symbolic link; a folder that is already gone counts as deleted.
    // `removeOnce`, given, makes each try instead of the removal by path; its ESTALE
    // (the path names something else now) ends the tries.
    static DeletionResult deleteDirectoryWithRetries(const QString& path, int maxAttempts,
                                                     const Removal& removeOnce = {});
    static void clearDirectoryLocks(const QString& path);
    static void refreshParentDirectoryListing(const QString& path);
    static void forceCloseLingeringHandles(const QStringList& paths);

    // Messages name a file by its last path component, else "handle-" + index.
    static QString fileName(const QStringList& paths, std::size_t index);
};
