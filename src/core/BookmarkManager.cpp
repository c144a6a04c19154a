#include "core/BookmarkManager.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "core/SharedCalls.h"
#include "core/SystemErrors.h"
#include "platform/FileSystem.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Version 1 holds the path; version 2 adds, after a NUL, where its volume was mounted.
const QByteArray kBookmarkMagic = QByteArrayLiteral("vellumtide-bookmark-1\n");
const QByteArray kBookmarkMagic2 = QByteArrayLiteral("vellumtide-bookmark-2\n");

struct BookmarkData {
    QByteArray path;
    QByteArray mountPoint;  // empty in version 1
};

std::optional<BookmarkData> parse(const QByteArray& data) {
    BookmarkData parsed;
    if (data.startsWith(kBookmarkMagic)) {
        parsed.path = data.mid(kBookmarkMagic.size());
    } else if (data.startsWith(kBookmarkMagic2)) {
        const QByteArray rest = data.mid(kBookmarkMagic2.size());
        const qsizetype nul = rest.indexOf('\0');
        if (nul < 0) return std::nullopt;
        parsed.path = rest.left(nul);
        parsed.mountPoint = rest.mid(nul + 1);
        if (!parsed.mountPoint.startsWith('/') || parsed.mountPoint.contains('\0')) return std::nullopt;
    }
    if (!parsed.path.startsWith('/') || parsed.path.contains('\0')) return std::nullopt;
    return parsed;
}

QString errorText(int error) {
    if (error == BookmarkManager::folderReplaced)
        return QStringLiteral("the folder was replaced or now leads elsewhere through a link");
    if (error == BookmarkManager::volumeGone) return QStringLiteral("the volume it was on is no longer mounted");
    return errnoText(error);
}

// Where the path leads (links followed, as a run would follow them) must be on the
// volume mounted at `mountPoint` when it is the bookmarked `folder`. The path is looked
// at first: once it answered, so does its way up to the mount.
BookmarkManager::PathCheck onTheSameVolume(BookmarkManager::PathCheck check, const QByteArray& folder,
                                           const QByteArray& mountPoint) {
    return [check = std::move(check), folder, mountPoint](const QByteArray& path) {
        if (const int error = check(path)) return error;
        char canonical[PATH_MAX];
        if (!::realpath(path.constData(), canonical)) return errno;
        if (folder != canonical) return 0;
        const FileSystem::MountPointResult found = FileSystem::mountPointOf(QFile::decodeName(canonical));
        if (found.error != 0) return found.error;
        return QFile::encodeName(found.mountPoint) == mountPoint ? 0 : BookmarkManager::volumeGone;
    };
}

// Not mounting an automount point for it: an absent volume must stay absent. The path
// is canonical, so a link anywhere in it now means the folder is not the one the user
// chose.
int checkFolder(const QByteArray& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.constData(), AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) return errno;
    if (S_ISLNK(info.stx_mode)) return BookmarkManager::folderReplaced;
    if (!S_ISDIR(info.stx_mode)) return ENOTDIR;
    char canonical[PATH_MAX];
    if (!::realpath(path.constData(), canonical)) return errno;
    return path == canonical ? 0 : BookmarkManager::folderReplaced;
}

// Follows links: anything at the path counts. Not mounting an automount point either.
int checkPresence(const QByteArray& path) {
    struct statx info {};
    return ::statx(AT_FDCWD, path.constData(), AT_NO_AUTOMOUNT, STATX_TYPE, &info) == 0 ? 0 : errno;
}

}  // namespace

struct BookmarkManager::Checks {
    SharedCalls<int, QByteArray> running;
};

BookmarkManager& BookmarkManager::shared() {
    // Never destroyed: a worker still waiting on a dead share records its folder here
    // after the program has begun to exit.
    static BookmarkManager* instance = new BookmarkManager;
    return *instance;
}

BookmarkManager::BookmarkManager() : m_pathCheck(checkFolder), m_checks(std::make_shared<Checks>()) {}

std::optional<QByteArray> BookmarkManager::createBookmark(const QString& folderPath) {
    const QByteArray path = QFile::encodeName(folderPath);
    char canonical[PATH_MAX];
    int error = 0;
    struct stat info {};
    if (path.isEmpty()) error = ENOENT;
    else if (!::realpath(path.constData(), canonical) || ::stat(canonical, &info) != 0) error = errno;
    else if (!S_ISDIR(info.st_mode)) error = ENOTDIR;
    if (error != 0) {
        LogManager::shared().logError(QStringLiteral("Failed to create bookmark for ") + Format::forLog(folderPath) +
                                      QStringLiteral(": ") + errorText(error));
        return std::nullopt;
    }
    // A mount point is a folder of the volume below while its own volume is away: the
    // bookmark remembers which volume the folder was on.
    const FileSystem::MountPointResult mount = FileSystem::mountPointOf(QFile::decodeName(canonical));
    if (mount.error != 0) return kBookmarkMagic + QByteArray(canonical);
    return kBookmarkMagic2 + QByteArray(canonical) + '\0' + QFile::encodeName(mount.mountPoint);
}

std::optional<BookmarkManager::Contents> BookmarkManager::contentsOf(const QByteArray& data) {
    const auto parsed = parse(data);
    if (!parsed) return std::nullopt;
    Contents contents{QFile::decodeName(parsed->path), std::nullopt};
    if (!parsed->mountPoint.isEmpty()) contents.mountPoint = QFile::decodeName(parsed->mountPoint);
    return contents;
}

std::optional<QString> BookmarkManager::resolveBookmark(const QByteArray& data, double timeoutSeconds) {
    return resolveWith(m_checks, pathCheck(), data, timeoutSeconds);
}

void BookmarkManager::resolveBookmarkInBackground(const QByteArray& data, double timeoutSeconds, QObject* receiver,
                                                  std::function<void(const std::optional<QString>&)> done) {
    QPointer<QObject> target(receiver);
    runOnElasticThread([checks = m_checks, check = pathCheck(), data, timeoutSeconds, target,
                        done = std::move(done)]() mutable {
        const std::optional<QString> folder = resolveWith(checks, check, data, timeoutSeconds);
        postToMain(target, [folder, done = std::move(done)](QObject&) { done(folder); });
    });
}

BookmarkManager::PathCheck BookmarkManager::pathCheck() const {
    std::lock_guard lock(m_mutex);
    return m_pathCheck;
}

std::optional<QString> BookmarkManager::resolveWith(const std::shared_ptr<Checks>& checks, const PathCheck& check,
                                                    const QByteArray& data, double timeoutSeconds) {
    const std::optional<BookmarkData> parsed = parse(data);
    if (!parsed) {
        LogManager::shared().logError(QStringLiteral("Failed to resolve bookmark: the data is not a folder bookmark"));
        return std::nullopt;
    }
    const QByteArray& path = parsed->path;
    // A bookmark of an earlier version knows no volume: its folder is checked as it was.
    const PathCheck folderCheck =
        parsed->mountPoint.isEmpty() ? check : onTheSameVolume(check, path, parsed->mountPoint);
    const std::optional<int> error = awaitCheck(checks, 'F', folderCheck, path, timeoutSeconds, parsed->mountPoint);
    if (!error) return std::nullopt;
    if (*error != 0) {
        LogManager::shared().logError(QStringLiteral("Failed to resolve bookmark: ") + errorText(*error) +
                                      QStringLiteral(" (") + Format::forLog(QFile::decodeName(path)) +
                                      QLatin1Char(')'));
        return std::nullopt;
    }
    return QFile::decodeName(path);
}

std::optional<int> BookmarkManager::awaitCheck(const std::shared_ptr<Checks>& checks, char kind,
                                               const PathCheck& check, const QByteArray& path,
                                               double timeoutSeconds, const QByteArray& variant) {
    // Paths hold no NUL: the variant cannot make one path's key another's.
    const QByteArray key = variant.isEmpty() ? kind + path : kind + path + '\0' + variant;
    // On a worker of its own: a hung stat keeps only that worker, and this wait ends
    // at the time-out whatever the stat does. Callers that come meanwhile share it.
    const auto outcome = checks->running.join(key, [check, path] { return check(path); });
    const auto timeout = std::chrono::duration<double>(timeoutSeconds > 0 ? std::min(timeoutSeconds, 86400.0) : 0.0);
    const std::optional<int> error =
        outcome->waitUntil(std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
    if (!error)
        LogManager::shared().logWarning(QStringLiteral("Bookmark resolution timed out after ") +
                                        Format::shortestDecimal(timeoutSeconds) +
                                        QStringLiteral("s - likely unmounted volume"));
    return error;
}

void BookmarkManager::checkPresenceInBackground(const QString& path, double timeoutSeconds, QObject* receiver,
                                                std::function<void(Presence)> done, SameVolume volume) {
    QPointer<QObject> target(receiver);
    runOnElasticThread([checks = m_checks, path = QFile::encodeName(path), timeoutSeconds, target, volume,
                        done = std::move(done)]() mutable {
        Presence presence = Presence::absent;
        if (!path.isEmpty() && !path.contains('\0')) {
            PathCheck check = checkPresence;
            QByteArray variant;
            if (volume.device) {
                check = [expected = *volume.device](const QByteArray& native) {
                    const FileSystem::DeviceResult found = FileSystem::deviceOf(QFile::decodeName(native));
                    if (found.error != 0) return found.error;
                    return found.device == expected ? 0 : EXDEV;
                };
                variant = QByteArray::number(static_cast<qulonglong>(*volume.device));
            }
            if (volume.bookmarked && volume.bookmarked->mountPoint) {
                const QByteArray folder = QFile::encodeName(volume.bookmarked->path);
                const QByteArray mountPoint = QFile::encodeName(*volume.bookmarked->mountPoint);
                check = onTheSameVolume(std::move(check), folder, mountPoint);
                variant += '\0' + folder + '\0' + mountPoint;
            }
            const std::optional<int> error = awaitCheck(checks, 'P', check, path, timeoutSeconds, variant);
            presence = !error ? Presence::timedOut : *error == 0 ? Presence::present : Presence::absent;
        }
        postToMain(target, [presence, done = std::move(done)](QObject&) { done(presence); });
    });
}

bool BookmarkManager::startAccessing(const QString& folderPath) {
    std::lock_guard lock(m_mutex);
    m_accessedURLs.append(folderPath);
    return true;
}

QStringList BookmarkManager::accessedURLs() const {
    std::lock_guard lock(m_mutex);
    return m_accessedURLs;
}

void BookmarkManager::stopAccessingAllResources() {
    QStringList stopped;
    {
        std::lock_guard lock(m_mutex);
        stopped.swap(m_accessedURLs);
    }
    if (!stopped.isEmpty())
        LogManager::shared().logInfo(QStringLiteral("BookmarkManager: Stopped accessing ") +
                                     QString::number(stopped.size()) +
                                     QStringLiteral(" security-scoped resource(s)"));
}

void BookmarkManager::setPathCheck(PathCheck check) {
    std::lock_guard lock(m_mutex);
    m_pathCheck = check ? std::move(check) : PathCheck(checkFolder);
}
