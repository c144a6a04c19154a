#include "core/GrantedFolders.h"

#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"

#include <QFileInfo>
#include <QVariant>

#include <algorithm>

namespace GrantedFolders {

namespace {

// How long one bookmark may take to resolve (seconds).
constexpr double resolveTimeoutSeconds = 2.0;

QList<QByteArray> storedBookmarks() {
    QList<QByteArray> bookmarks;
    const QVariant stored = AppSettings::value(settingsKey);
    if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList) {
        for (const QVariant& item : stored.toList()) bookmarks.append(item.toByteArray());
    } else if (stored.isValid()) {
        bookmarks.append(stored.toByteArray());
    }
    return bookmarks;
}

// Blocks up to the time-out per bookmark: a worker's call.
QStringList resolveOnWorker(const QList<QByteArray>& bookmarks) {
    QStringList folders;
    // A folder resolves only as the canonical path it was granted by.
    for (const QByteArray& data : bookmarks)
        if (auto folder = BookmarkManager::shared().resolveBookmark(data, resolveTimeoutSeconds)) folders.append(*folder);
    return folders;
}

}  // namespace

QStringList load() { return resolveOnWorker(storedBookmarks()); }

QList<QByteArray> stored() { return storedBookmarks(); }

QStringList resolve(const QList<QByteArray>& grants) { return resolveOnWorker(grants); }

int lookDeadlineMs(qsizetype grantCount) {
    // The grants resolve one after another, each within its time-out; the path itself
    // gets as long as one of them.
    return static_cast<int>(resolveTimeoutSeconds * 1000.0) * static_cast<int>(std::min<qsizetype>(grantCount + 1, 64));
}

void logLookTimedOut(const QString& path, int deadlineMs) {
    LogManager::shared().logWarning(QStringLiteral("Granted folder check of ") + Format::forLog(path) +
                                    QStringLiteral(" timed out after ") +
                                    Format::shortestDecimal(deadlineMs / 1000.0) +
                                    QStringLiteral("s - likely unmounted volume"));
}

namespace {

// Blocks while the path answers.
std::optional<QByteArray> bookmarkOf(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) return std::nullopt;
    return BookmarkManager::shared().createBookmark(canonical);
}

void store(const QByteArray& bookmark) {
    QVariantList stored;
    const QVariant existing = AppSettings::value(settingsKey);
    if (existing.typeId() == QMetaType::QVariantList) stored = existing.toList();
    else if (existing.isValid()) stored.append(existing);
    // A folder granted again takes the place of its earlier grant, which may be of an
    // older kind or of the volume mounted there before.
    const auto granted = BookmarkManager::contentsOf(bookmark);
    const auto same = std::find_if(stored.begin(), stored.end(), [&](const QVariant& item) {
        const auto earlier = BookmarkManager::contentsOf(item.toByteArray());
        return item.toByteArray() == bookmark || (granted && earlier && earlier->path == granted->path);
    });
    if (same != stored.end()) {
        if (same->toByteArray() == bookmark) return;
        *same = bookmark;
    } else {
        stored.append(bookmark);
    }
    // One grant is stored as it always was; more become a list.
    AppSettings::setValue(settingsKey, stored.size() == 1 ? stored.front() : QVariant(stored));
    AppSettings::sync();
}

}  // namespace

bool grant(const QString& path) {
    const std::optional<QByteArray> bookmark = bookmarkOf(path);
    if (bookmark) store(*bookmark);
    return bookmark.has_value();
}

void grantInBackground(const QString& path, QObject* receiver, std::function<void(const bool&)> done) {
    answerInBackground<std::optional<QByteArray>>(
        path, receiver, lookDeadlineMs(0), [path] { return bookmarkOf(path); }, std::nullopt,
        [done = std::move(done)](const std::optional<QByteArray>& bookmark) {
            if (bookmark) store(*bookmark);
            done(bookmark.has_value());
        });
}

bool isPlainAbsolutePath(QStringView path) {
    if (!path.startsWith(QLatin1Char('/'))) return false;
    const auto parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](QStringView part) { return part == QLatin1String(".."); });
}

bool isInsideFolder(const QString& candidate, const QString& folder) {
    if (folder.isEmpty() || candidate.isEmpty()) return false;
    if (candidate == folder) return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

std::optional<QString> grantedLocation(const QString& path, const QStringList& granted) {
    const auto location = locate(path, granted);
    if (!location) return std::nullopt;
    return location->path;
}

std::optional<Location> locate(const QString& path, const QStringList& granted) {
    if (!isPlainAbsolutePath(path)) return std::nullopt;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) return std::nullopt;
    std::optional<Location> found;
    for (const QString& folder : granted)
        if (isInsideFolder(canonical, folder) && (!found || folder.size() > found->folder.size()))
            found = Location{canonical, folder, std::nullopt};
    if (!found) return std::nullopt;
    // A granted folder reached through a link now is not the folder that was granted.
    const int fd = FileSystem::openFolderWithoutLinks(found->folder);
    if (fd < 0) return std::nullopt;
    found->folderIdentity = FileSystem::identityOf(fd);
    FileSystem::closeDescriptor(fd);
    if (!found->folderIdentity) return std::nullopt;
    return found;
}

void findLocationInBackground(const QString& path, QObject* receiver,
                              std::function<void(const std::optional<Location>&)> done) {
    lookInBackground<std::optional<Location>>(
        path, receiver, [path](const QStringList& granted) { return locate(path, granted); }, std::nullopt,
        std::move(done));
}

}  // namespace GrantedFolders
