#include "engine/TestFolder.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/SystemErrors.h"
#include "engine/FileOperationUtility.h"
#include "platform/FileSystem.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <climits>
#include <mutex>

namespace {

constexpr std::size_t initialFileBytes = 1024;

// Each folder whose deletion has not ended, with the count of entries it has deleted.
struct Underway {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<std::atomic<std::uint64_t>>> folders;
};

Underway& underway() {
    static Underway& shared = *new Underway;
    return shared;
}

std::optional<std::uint64_t> entriesDeleted(const QString& path) {
    std::lock_guard lock(underway().mutex);
    const auto found = underway().folders.constFind(path);
    if (found == underway().folders.cend()) return std::nullopt;
    return (*found)->load(std::memory_order_relaxed);
}

// 0 or errno.
int createZeroFile(const TestFolder::Made& made, const QString& name) {
    const char zeros[initialFileBytes] = {};
    return FileSystem::createFileExclusivelyAt(made.folder->fd(), name, zeros, sizeof zeros);
}

// `path` relative to `root` when it lies in it, compared component by component.
std::optional<QString> relativeBeneath(const QString& root, const QString& path) {
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (cleanPath == cleanRoot) return QString();
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (!cleanPath.startsWith(prefix)) return std::nullopt;
    const QString rest = cleanPath.mid(prefix.size());
    if (rest.split(QLatin1Char('/')).contains(QStringLiteral(".."))) return std::nullopt;
    return rest;
}

// The open folder the test folder goes in: fd, or -errno after the error is logged.
int openBase(const QString& base, const QString& grantedFolder,
             const std::optional<FileSystem::Identity>& grantedIdentity) {
    if (grantedFolder.isEmpty()) {
        // The user's own choice on this computer: made as its path says.
        if (!QDir().mkpath(base)) {
            logError(QStringLiteral("Error creating test directory: ") + errnoText(errno ? errno : EACCES));
            return -EACCES;
        }
        const int fd = FileSystem::openFolder(base);
        if (fd < 0) logError(QStringLiteral("Error creating test directory: ") + errnoText(-fd));
        return fd;
    }
    // A path given by someone else: only beneath the folder the local user granted.
    // The canonical form only finds the part below the grant; the opening itself
    // follows no link.
    std::optional<QString> relative = relativeBeneath(grantedFolder, base);
    if (!relative) {
        const QString canonical = QFileInfo(base).canonicalFilePath();
        if (!canonical.isEmpty()) relative = relativeBeneath(grantedFolder, canonical);
    }
    if (!relative) {
        logError(QStringLiteral("Error creating test directory: ") + Format::forLog(base) +
                 QStringLiteral(" is not inside the granted folder ") + Format::forLog(grantedFolder));
        return -EACCES;
    }
    // The granted folder's own path is trusted no more than the part below it: a link
    // put in place of it, or of a folder above it, leads nowhere.
    const int root = FileSystem::openFolderWithoutLinks(grantedFolder);
    if (root < 0) {
        logError(QStringLiteral("Error creating test directory: ") +
                 (root == -ELOOP || root == -EXDEV
                      ? QStringLiteral("a symbolic link now stands in the path of the granted folder ") +
                            Format::forLog(grantedFolder)
                      : errnoText(-root)));
        return root;
    }
    if (grantedIdentity && FileSystem::identityOf(root) != grantedIdentity) {
        FileSystem::closeDescriptor(root);
        logError(QStringLiteral("Error creating test directory: the granted folder ") + Format::forLog(grantedFolder) +
                 QStringLiteral(" was replaced since its grant was checked"));
        return -ESTALE;
    }
    const int fd = FileSystem::openFolderBeneath(root, *relative, true);
    FileSystem::closeDescriptor(root);
    if (fd < 0) {
        logError(QStringLiteral("Error creating test directory: ") +
                 (fd == -ELOOP || fd == -EXDEV ? QStringLiteral("a symbolic link leads out of the granted folder")
                                               : errnoText(-fd)));
    }
    return fd;
}

QStringList createFiles(const TestFolder::Made& made, std::int64_t slotCount, const QString& pattern, bool initial,
                        const std::atomic<bool>& stop, int* failure) {
    QStringList created;
    int shared = 0;
    bool mixed = false;
    for (std::int64_t slot = 0; slot < slotCount && !stop.load(); ++slot) {
        const QString name = pattern.arg(slot);
        const QString path = made.path + QLatin1Char('/') + name;
        if (const int error = createZeroFile(made, name); error != 0) {
            mixed = mixed || (shared != 0 && shared != error);
            shared = error;
            // EEXIST: something in the run's own new folder that the run did not make.
            const QString text = error == EEXIST ? errnoText(error) + QStringLiteral(" (") + name +
                                                       QStringLiteral(" was put there by someone else)")
                                                 : errnoText(error);
            if (initial)
                logError(QStringLiteral("Error creating initial file: ") + text);
            else
                logWarning(QStringLiteral("Error creating cycle file: ") + text);
            continue;
        }
        created.append(path);
        if (initial)
            logDebug(QStringLiteral("Created initial file with content: ") + name);
        else
            logDebug(QStringLiteral("Created cycle file with content: ") + Format::forLog(path));
    }
    if (failure) *failure = mixed ? 0 : shared;
    return created;
}

}  // namespace

namespace TestFolder {

QString pathFor(const QString& prefix, const QString& location, const QString& mountPath) {
    const QString name = prefix + QLatin1Char('_') + QString::number(QDateTime::currentSecsSinceEpoch());
    QString base = location;
    if (base.isEmpty()) base = mountPath;
    if (base.isEmpty()) {
        logWarning(QStringLiteral("No valid location or mount path provided for test directory"));
        base = QDir::tempPath();
    }
    return base + QLatin1Char('/') + name;
}

std::optional<Made> create(const QString& path, const QString& grantedFolder,
                           const std::optional<FileSystem::Identity>& grantedIdentity) {
    const QFileInfo info(path);
    const QString base = info.path();
    const QString name = info.fileName();
    const int baseFd = openBase(base, grantedFolder, grantedIdentity);
    if (baseFd < 0) return std::nullopt;
    auto baseFolder = std::make_shared<const FileSystem::OpenFolder>(baseFd);
    QString candidate = name;
    for (int suffix = 1;; ++suffix) {
        // Made through descriptors, a folder could lie deeper than a path can name; but the
        // run checks by its path that the folder is still there.
        const int error = QFile::encodeName(base + QLatin1Char('/') + candidate).size() >= PATH_MAX
                              ? ENAMETOOLONG
                              : FileSystem::makeDirectoryExclusivelyAt(baseFd, candidate);
        if (error == 0) break;
        if (error != EEXIST || suffix > 1000) {
            logError(QStringLiteral("Error creating test directory: ") + errnoText(error));
            return std::nullopt;
        }
        candidate = name + QLatin1Char('_') + QString::number(suffix);
    }
    const QString made = base + QLatin1Char('/') + candidate;
    const int fd = FileSystem::openFolderBeneath(baseFd, candidate, false);
    if (fd < 0) {
        logError(QStringLiteral("Directory doesn't exist after creation attempt: ") + Format::forLog(made));
        return std::nullopt;
    }
    logInfo(QStringLiteral("Created test directory: ") + Format::forLog(made));
    return Made{made, std::make_shared<const FileSystem::OpenFolder>(fd), std::move(baseFolder), candidate};
}

int markInUse(const std::shared_ptr<const FileSystem::OpenFolder>& folder, bool logFailure) {
    if (!folder) return EBADF;
    const int error = FileSystem::markChangedNow(folder->fd());
    if (error != 0 && logFailure)
        logWarning(QStringLiteral("Could not mark the test directory as in use: ") + errnoText(error));
    return error;
}

QStringList createInitialFiles(const Made& made, std::int64_t slotCount, const std::atomic<bool>& stop, int* failure) {
    return createFiles(made, slotCount, QStringLiteral("streaming_write_initial_%1.dat"), true, stop, failure);
}

QStringList createCycleFiles(const Made& made, std::int64_t cycle, std::int64_t slotCount,
                             const std::atomic<bool>& stop, int* failure) {
    return createFiles(made, slotCount, QStringLiteral("streaming_write_%1_%2.dat").arg(cycle), false, stop, failure);
}

std::optional<QString> lostFrom(const QString& path, const std::shared_ptr<const FileSystem::OpenFolder>& folder,
                                const std::shared_ptr<const FileSystem::OpenFolder>& locationFolder) {
    if (!folder || FileSystem::pathNamesFolder(path, folder->fd())) return std::nullopt;
    const QString location = QFileInfo(path).path();
    // The location as the user chose it, a link to it included.
    const bool locationInPlace = locationFolder && FileSystem::pathNamesFolder(location, locationFolder->fd(), true);
    const auto barred = [](const QString& at) {
        const int error = FileSystem::pathLookupError(at);
        return error == EACCES || error == EPERM ? error : 0;
    };
    // Rights taken away on the way to the folder (its location's mode changed, a server
    // narrowing them) leave it where it was: it is only out of reach, not gone. A location
    // that went away can leave a barred path too (a mount point kept mode 000 so that
    // nothing lands on the disk below): then the location is what the error names.
    if (const int error = barred(path); error && (!locationFolder || locationInPlace || barred(location))) {
        // The reason before the path: a long path is cut at its end where it is shown.
        const QString reached = QStringLiteral("The test folder can no longer be reached (") + errnoText(error) +
                                QStringLiteral("): ");
        logError(reached + Format::forLog(path));
        return reached + path;
    }
    if (locationInPlace) {
        logError(QStringLiteral("The test folder was removed or replaced: ") + Format::forLog(path));
        return QStringLiteral("The test folder was removed or replaced: ") + path;
    }
    logError(QStringLiteral("The test location is no longer available: ") + Format::forLog(location));
    return QStringLiteral("The test location is no longer available: ") + location;
}

void deleteInBackground(Made folder, const QStringList& lingeringFiles, std::function<void()> first) {
    auto removed = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (!folder.path.isEmpty()) {
        std::lock_guard lock(underway().mutex);
        underway().folders.insert(folder.path, removed);
    }
    runOnElasticThread([folder = std::move(folder), lingeringFiles, first = std::move(first), removed]() mutable {
        if (first) first();
        const QString path = folder.path;
        if (path.isEmpty()) {
            logWarning(QStringLiteral("No test directory path to clean up"));
            return;
        }
        struct Ended {
            QString path;
            ~Ended() {
                std::lock_guard lock(underway().mutex);
                underway().folders.remove(path);
            }
        } ended{path};
        FileOperationUtility::Removal removeOnce;
        bool replaced = false;
        if (folder.folder && folder.parent) {
            removeOnce = [&folder, &replaced, &removed] {
                const int error =
                    FileSystem::removeFolderAt(folder.parent->fd(), folder.name, folder.folder->fd(), removed.get());
                replaced = error == ESTALE;
                return error;
            };
        }
        const auto deletion = FileOperationUtility::deleteDirectoryWithRetries(path, 5, removeOnce);
        folder = Made{};  // the descriptors go before anything else is tried by path
        if (deletion.success) {
            logInfo(QStringLiteral("Removed test directory: ") + Format::forLog(path));
            return;
        }
        if (replaced) {
            logWarning(QStringLiteral("The test directory's files were removed, but its path now names another "
                                      "folder, which was left alone: ") +
                       Format::forLog(path));
            return;
        }
        logWarning(QStringLiteral("Failed to delete directory after %1 attempts: %2")
                       .arg(deletion.attempts)
                       .arg(deletion.lastError.value_or(QStringLiteral("Unknown error"))));
        logWarning(QStringLiteral("Test directory must be manually deleted server side."));
        FileOperationUtility::forceCloseLingeringHandles(lingeringFiles);
    });
}

QSet<QString> deletionsUnderway() {
    std::lock_guard lock(underway().mutex);
    const auto& folders = underway().folders;
    return QSet<QString>(folders.keyBegin(), folders.keyEnd());
}

DeletionWatch::DeletionWatch(QString path, std::chrono::milliseconds stallLimit)
    : m_path(std::move(path)), m_stallLimit(stallLimit), m_lastProgress(std::chrono::steady_clock::now()) {}

DeletionWatch::State DeletionWatch::check() {
    const std::optional<std::uint64_t> deleted = entriesDeleted(m_path);
    if (!deleted) return State::ended;
    const auto now = std::chrono::steady_clock::now();
    if (*deleted != m_deleted) {
        m_deleted = *deleted;
        m_lastProgress = now;
    }
    return now - m_lastProgress > m_stallLimit ? State::stalled : State::underway;
}

QString DeletionWatch::stalledNotice() const {
    return QStringLiteral("the test folder's deletion has stopped progressing; it may be left at ") + m_path;
}

}  // namespace TestFolder
