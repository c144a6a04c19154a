#include "core/BookmarkManager.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

const QByteArray kBookmarkMagic = QByteArrayLiteral("vellumtide-bookmark-1\n");

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Not mounting an automount point for it: an absent volume must stay absent.
int statWithoutMounting(const QByteArray& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.constData(), AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) return errno;
    return 0;
}

// Shared between a resolving caller and its check thread, which may outlive it.
struct CheckOutcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0;
};

}  // namespace

BookmarkManager& BookmarkManager::shared() {
    static BookmarkManager instance;
    return instance;
}

BookmarkManager::BookmarkManager() : m_pathCheck(statWithoutMounting) {}

std::optional<QByteArray> BookmarkManager::createBookmark(const QString& folderPath) {
    const QByteArray path = QFile::encodeName(folderPath);
    char canonical[PATH_MAX];
    if (path.isEmpty() || !::realpath(path.constData(), canonical)) {
        const int error = path.isEmpty() ? ENOENT : errno;
        LogManager::shared().logError(QStringLiteral("Failed to create bookmark for ") + Format::forLog(folderPath) +
                                      QStringLiteral(": ") + errnoText(error));
        return std::nullopt;
    }
    return kBookmarkMagic + QByteArray(canonical);
}

std::optional<QString> BookmarkManager::resolveBookmark(const QByteArray& data, double timeoutSeconds) {
    return resolveWith(pathCheck(), data, timeoutSeconds);
}

void BookmarkManager::resolveBookmarkInBackground(const QByteArray& data, double timeoutSeconds, QObject* receiver,
                                                  std::function<void(const std::optional<QString>&)> done) {
    QPointer<QObject> target(receiver);
    runOnElasticThread([check = pathCheck(), data, timeoutSeconds, target, done = std::move(done)]() mutable {
        const std::optional<QString> folder = resolveWith(check, data, timeoutSeconds);
        postToMain(target, [folder, done = std::move(done)](QObject&) { done(folder); });
    });
}

BookmarkManager::PathCheck BookmarkManager::pathCheck() const {
    std::lock_guard lock(m_mutex);
    return m_pathCheck;
}

std::optional<QString> BookmarkManager::resolveWith(const PathCheck& check, const QByteArray& data,
                                                    double timeoutSeconds) {
    const QByteArray path = data.startsWith(kBookmarkMagic) ? data.mid(kBookmarkMagic.size()) : QByteArray();
    if (!path.startsWith('/') || path.contains('\0')) {
        LogManager::shared().logError(QStringLiteral("Failed to resolve bookmark: the data is not a folder bookmark"));
        return std::nullopt;
    }

    auto outcome = std::make_shared<CheckOutcome>();
    // On a worker of its own: a hung stat keeps only that worker, and this wait ends
    // at the time-out whatever the stat does.
    runOnElasticThread([outcome, check, path] {
        const int error = check(path);
        std::lock_guard lock(outcome->mutex);
        outcome->error = error;
        outcome->done = true;
        outcome->finished.notify_all();
    });

    std::unique_lock lock(outcome->mutex);
    const auto timeout = std::chrono::duration<double>(timeoutSeconds > 0 ? std::min(timeoutSeconds, 86400.0) : 0.0);
    if (!outcome->finished.wait_for(lock, timeout, [&] { return outcome->done; })) {
        LogManager::shared().logWarning(QStringLiteral("Bookmark resolution timed out after ") +
                                        Format::shortestDecimal(timeoutSeconds) +
                                        QStringLiteral("s - likely unmounted volume"));
        return std::nullopt;
    }
    if (outcome->error != 0) {
        LogManager::shared().logError(QStringLiteral("Failed to resolve bookmark: ") + errnoText(outcome->error) +
                                      QStringLiteral(" (") + Format::forLog(QFile::decodeName(path)) +
                                      QLatin1Char(')'));
        return std::nullopt;
    }
    return QFile::decodeName(path);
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
    m_pathCheck = check ? std::move(check) : PathCheck(statWithoutMounting);
}
