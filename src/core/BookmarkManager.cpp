#include "core/BookmarkManager.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "core/SystemErrors.h"
#include "platform/FileSystem.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

const QByteArray kBookmarkMagic = QByteArrayLiteral("vellumtide-bookmark-1\n");

QString errorText(int error) {
    if (error == BookmarkManager::folderReplaced)
        return QStringLiteral("the folder was replaced or now leads elsewhere through a link");
    return errnoText(error);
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

// Shared between the resolving callers of one path and its check thread, which may
// outlive them.
struct CheckOutcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0;
};

}  // namespace

struct BookmarkManager::Checks {
    std::mutex mutex;
    std::map<QByteArray, std::shared_ptr<CheckOutcome>> running;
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
    return kBookmarkMagic + QByteArray(canonical);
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
    const QByteArray path = data.startsWith(kBookmarkMagic) ? data.mid(kBookmarkMagic.size()) : QByteArray();
    if (!path.startsWith('/') || path.contains('\0')) {
        LogManager::shared().logError(QStringLiteral("Failed to resolve bookmark: the data is not a folder bookmark"));
        return std::nullopt;
    }
    const std::optional<int> error = awaitCheck(checks, 'F', check, path, timeoutSeconds);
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
    std::shared_ptr<CheckOutcome> outcome;
    bool start = false;
    {
        std::lock_guard lock(checks->mutex);
        std::shared_ptr<CheckOutcome>& running = checks->running[key];
        if (!running) {
            running = std::make_shared<CheckOutcome>();
            start = true;
        }
        outcome = running;
    }
    // On a worker of its own: a hung stat keeps only that worker, and this wait ends
    // at the time-out whatever the stat does. Callers that come meanwhile share it.
    if (start) {
        runOnElasticThread([checks, outcome, check, path, key] {
            const int error = check(path);
            {
                std::lock_guard lock(checks->mutex);
                checks->running.erase(key);
            }
            std::lock_guard lock(outcome->mutex);
            outcome->error = error;
            outcome->done = true;
            outcome->finished.notify_all();
        });
    }

    std::unique_lock lock(outcome->mutex);
    const auto timeout = std::chrono::duration<double>(timeoutSeconds > 0 ? std::min(timeoutSeconds, 86400.0) : 0.0);
    if (!outcome->finished.wait_for(lock, timeout, [&] { return outcome->done; })) {
        LogManager::shared().logWarning(QStringLiteral("Bookmark resolution timed out after ") +
                                        Format::shortestDecimal(timeoutSeconds) +
                                        QStringLiteral("s - likely unmounted volume"));
        return std::nullopt;
    }
    return outcome->error;
}

void BookmarkManager::checkPresenceInBackground(const QString& path, double timeoutSeconds, QObject* receiver,
                                                std::function<void(Presence)> done,
                                                std::optional<std::uint64_t> device) {
    QPointer<QObject> target(receiver);
    runOnElasticThread([checks = m_checks, path = QFile::encodeName(path), timeoutSeconds, target, device,
                        done = std::move(done)]() mutable {
        Presence presence = Presence::absent;
        if (!path.isEmpty() && !path.contains('\0')) {
            PathCheck check = checkPresence;
            QByteArray variant;
            if (device) {
                check = [expected = *device](const QByteArray& native) {
                    const FileSystem::DeviceResult found = FileSystem::deviceOf(QFile::decodeName(native));
                    if (found.error != 0) return found.error;
                    return found.device == expected ? 0 : EXDEV;
                };
                variant = QByteArray::number(static_cast<qulonglong>(*device));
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
