#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Keeps folders the user chose reachable across launches. Bookmark data is a
// versioned byte string holding the folder's canonical absolute path and where its
// volume was mounted. Resolving it checks that the folder answers within a time-out,
// because a stat on an offline network share can hang, and that it is still that
// folder: a folder replaced by a file, a path that now leads elsewhere through a
// symbolic link, or a folder whose volume is no longer mounted (its mount point is
// left as an empty folder of the volume below) no longer resolves. Starting access
// grants nothing on this platform; the folders are recorded so that quitting can stop
// them all.
class BookmarkManager {
public:
    // Checks one path; returns 0 when reachable, else an errno value or `folderReplaced`.
    // May block.
    using PathCheck = std::function<int(const QByteArray& path)>;
    // The path no longer names the folder the bookmark was made of (a link now stands
    // in it or in one of its parents).
    static constexpr int folderReplaced = -1;
    // The folder's volume is no longer mounted where it was (what the path shows is the
    // volume below).
    static constexpr int volumeGone = -2;

    static BookmarkManager& shared();

    BookmarkManager();

    // Bookmark data for an existing folder, or none (logged) when it cannot be made.
    std::optional<QByteArray> createBookmark(const QString& folderPath);

    // The folder path of bookmark data, or none (logged) on failure or after
    // `timeoutSeconds`. Blocks the caller at most that long (never call it on the main
    // thread); the check runs on a worker that is left behind when it hangs. While the
    // check of a folder hangs, later calls for it wait on that same check instead of
    // starting another.
    std::optional<QString> resolveBookmark(const QByteArray& data, double timeoutSeconds);

    // What bookmark data holds, without looking at the folder; none for data that is
    // not a folder bookmark. Older bookmarks have no mount point.
    struct Contents {
        QString path;
        std::optional<QString> mountPoint;
    };
    static std::optional<Contents> contentsOf(const QByteArray& data);

    // Resolves on a worker and hands the outcome to `done` on the main thread, unless
    // `receiver` (an object of the main thread) is gone by then. Returns at once.
    void resolveBookmarkInBackground(const QByteArray& data, double timeoutSeconds, QObject* receiver,
                                     std::function<void(const std::optional<QString>&)> done);

    // Whether something (a file or a folder, links followed) is at `path`, asked as a
    // bookmark is resolved: on a worker, one check at a time per path, given
    // `timeoutSeconds` to answer (the time-out is logged as a bookmark's is). The
    // answer goes to `done` on the main thread, unless `receiver` (an object of the
    // main thread) is gone by then. Returns at once. With a `device`, what is there
    // counts only while on that file system; with a `bookmarked` folder, when the path
    // leads to that folder (links followed), only while it is on the file system
    // mounted where the bookmark says: the path of an unmounted volume may lead to the
    // one below.
    enum class Presence { present, absent, timedOut };
    struct SameVolume {
        std::optional<std::uint64_t> device;
        std::optional<Contents> bookmarked;
    };
    void checkPresenceInBackground(const QString& path, double timeoutSeconds, QObject* receiver,
                                   std::function<void(Presence)> done, SameVolume volume = {});

    // Records that the program uses the folder; always succeeds here.
    bool startAccessing(const QString& folderPath);
    QStringList accessedURLs() const;
    void stopAccessingAllResources();

    // The check (statx without automounting and without following a last link, then
    // the canonical path compared) by default; for tests.
    void setPathCheck(PathCheck check);

private:
    struct Checks;
    PathCheck pathCheck() const;
    // Blocks the calling worker for at most the time-out.
    static std::optional<QString> resolveWith(const std::shared_ptr<Checks>& checks, const PathCheck& check,
                                              const QByteArray& data, double timeoutSeconds);
    // Runs `check` of `path` on a worker, or joins the one of the same `kind` (and
    // `variant`) still running, and waits for at most the time-out: its result, or none
    // (logged) after the time-out. Blocks the calling worker.
    static std::optional<int> awaitCheck(const std::shared_ptr<Checks>& checks, char kind, const PathCheck& check,
                                         const QByteArray& path, double timeoutSeconds,
                                         const QByteArray& variant = {});

    mutable std::mutex m_mutex;
    QStringList m_accessedURLs;
    PathCheck m_pathCheck;
    // Checks still running, by path; shared with the workers, which may outlive this.
    std::shared_ptr<Checks> m_checks;
};
