#include "core/GrantedFolders.h"

#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/ElasticExecutor.h"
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

bool grant(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) return false;
    const auto bookmark = BookmarkManager::shared().createBookmark(canonical);
    if (!bookmark) return false;
    QVariantList stored;
    const QVariant existing = AppSettings::value(settingsKey);
    if (existing.typeId() == QMetaType::QVariantList) stored = existing.toList();
    else if (existing.isValid()) stored.append(existing);
    for (const QVariant& item : stored)
        if (item.toByteArray() == *bookmark) return true;
    stored.append(*bookmark);
    // One grant is stored as it always was; more become a list.
    AppSettings::setValue(settingsKey, stored.size() == 1 ? stored.front() : QVariant(stored));
    AppSettings::sync();
    return true;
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
    const QPointer<QObject> target(receiver);
    runOnElasticThread([bookmarks = storedBookmarks(), path, target, done = std::move(done)]() mutable {
        const std::optional<Location> location = locate(path, resolveOnWorker(bookmarks));
        postToMain(target, [location, done = std::move(done)](QObject&) { done(location); });
    });
}

}  // namespace GrantedFolders
