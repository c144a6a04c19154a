#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// Keeps folders the user chose reachable across launches. Bookmark data is a
// versioned byte string holding the folder's canonical absolute path. Resolving it
// checks that the folder answers within a time-out, because a stat on an offline
// network share can hang. Starting access grants nothing on this platform; the
// folders are recorded so that quitting can stop them all.
class BookmarkManager {
public:
    // Checks one path; returns 0 when reachable, else an errno value. May block.
    using PathCheck = std::function<int(const QByteArray& path)>;

    static BookmarkManager& shared();

    BookmarkManager();

    // Bookmark data for an existing folder, or none (logged) when it cannot be made.
    std::optional<QByteArray> createBookmark(const QString& folderPath);

    // The folder path of bookmark data, or none (logged) on failure or after
    // `timeoutSeconds`. Blocks the caller at most that long; the check runs on a
    // thread of its own that is left behind when it hangs.
    std::optional<QString> resolveBookmark(const QByteArray& data, double timeoutSeconds);

    // Records that the program uses the folder; always succeeds here.
    bool startAccessing(const QString& folderPath);
    QStringList accessedURLs() const;
    void stopAccessingAllResources();

    // The reachability check (statx without automounting by default); for tests.
    void setPathCheck(PathCheck check);

private:
    mutable std::mutex m_mutex;
    QStringList m_accessedURLs;
    PathCheck m_pathCheck;
};
