#pragma once

// The folders the local user allowed the client role to write in, and the one rule that
// decides whether a path a controller names lies inside one of them. A controller may
// name any path; this computer writes only where its own user said it may.

#include "core/ElasticExecutor.h"
#include "core/MainThread.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace GrantedFolders {

// One grant is stored as bookmark data under this key, several as a list of them.
inline const QString settingsKey = QStringLiteral("bookmark.clientTestLocation");

// The canonical paths of the granted folders that resolve now (each bookmark is given a
// short time to answer, so an offline share is skipped rather than waited for). A grant
// whose folder was replaced since, by a file or by a link to somewhere else, is left
// out. Blocks up to that time per grant: call it off the main thread.
QStringList load();
// Grants an existing folder, stored by its canonical path; granting it again changes
// nothing. False when the path is no folder or no bookmark can be made of it. Blocks
// while the path answers.
bool grant(const QString& path);
// The same, with the path looked at on a worker (bounded as a look below is); `done`
// gets whether it was granted on the main thread, unless `receiver` is gone by then.
// Returns at once.
void grantInBackground(const QString& path, QObject* receiver, std::function<void(const bool&)> done);

// Absolute, with no ".." component anywhere (even one that would resolve inside).
bool isPlainAbsolutePath(QStringView path);
// `candidate` equals `folder` or lies below it, compared component by component, so
// "/a/bc" is not inside "/a/b". Both are expected canonical.
bool isInsideFolder(const QString& candidate, const QString& folder);

// The canonical form of `path` when it passes the rule: a plain absolute path to
// something that exists and, with every symbolic link resolved, lies inside one of
// `granted` (canonical folders) whose own path holds no link now. Nothing otherwise.
std::optional<QString> grantedLocation(const QString& path, const QStringList& granted);

// Where a path that passes the rule leads: its canonical form and the granted folder
// (the innermost one) that holds it, with what that folder was when it was looked at,
// so whoever opens it later can tell it was not replaced meanwhile.
struct Location {
    QString path;
    QString folder;
    std::optional<FileSystem::Identity> folderIdentity = std::nullopt;
    // Where a path leads; the identity is only what the folder was at one moment.
    bool operator==(const Location& other) const { return path == other.path && folder == other.folder; }
};
std::optional<Location> locate(const QString& path, const QStringList& granted);

// The stored grants as they are now (read on the main thread), and their canonical
// folders as they resolve now (a worker's call: up to the time-out per grant).
QList<QByteArray> stored();
QStringList resolve(const QList<QByteArray>& grants);
// How long a look at `grantCount` grants and at one path below them may take before
// it counts as stuck on a dead share, in milliseconds; and the warning when it did.
int lookDeadlineMs(qsizetype grantCount);
void logLookTimedOut(const QString& path, int deadlineMs);

// Runs `work` (a look at `path`) on a worker. Its answer goes to `done` on the main
// thread, unless `receiver` (an object of the main thread) is gone by then. A look that
// has not answered after `deadlineMs` (a path on a dead share) gets `fallback` instead,
// logged as timed out, and its late answer is dropped. Returns at once.
template <typename Answer>
void answerInBackground(const QString& path, QObject* receiver, int deadlineMs, std::function<Answer()> work,
                        Answer fallback, std::function<void(const Answer&)> done) {
    // Both ends run on the main thread: whichever comes first answers.
    auto settled = std::make_shared<bool>(false);
    auto answer = std::make_shared<std::function<void(const Answer&)>>(std::move(done));
    runOnElasticThread([work = std::move(work), target = QPointer<QObject>(receiver), settled, answer] {
        Answer found = work();
        postToMain(target, [found = std::move(found), settled, answer](QObject&) {
            if (!std::exchange(*settled, true)) (*answer)(found);
        });
    });
    QTimer::singleShot(deadlineMs, receiver, [path, deadlineMs, fallback = std::move(fallback), settled, answer] {
        if (std::exchange(*settled, true)) return;
        logLookTimedOut(path, deadlineMs);
        (*answer)(fallback);
    });
}

// As answerInBackground, with `look` given the grants as they resolve now and as long
// as they and the path may take (lookDeadlineMs).
template <typename Answer>
void lookInBackground(const QString& path, QObject* receiver, std::function<Answer(const QStringList& granted)> look,
                      Answer fallback, std::function<void(const Answer&)> done) {
    const QList<QByteArray> grants = stored();
    answerInBackground<Answer>(
        path, receiver, lookDeadlineMs(grants.size()),
        [grants, look = std::move(look)] { return look(resolve(grants)); }, std::move(fallback), std::move(done));
}

// The rule against the grants as they resolve now, looked at as above; none after the
// time-out.
void findLocationInBackground(const QString& path, QObject* receiver,
                              std::function<void(const std::optional<Location>&)> done);

}  // namespace GrantedFolders
