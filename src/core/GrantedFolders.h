#pragma once

// The folders the local user allowed the client role to write in, and the one rule that
// decides whether a path a controller names lies inside one of them. A controller may
// name any path; this computer writes only where its own user said it may.

#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

class QObject;

namespace GrantedFolders {

// One grant is stored as bookmark data under this key, several as a list of them.
inline const QString settingsKey = QStringLiteral("bookmark.clientTestLocation");

// The canonical paths of the granted folders that resolve now (each bookmark is given a
// short time to answer, so an offline share is skipped rather than waited for). A grant
// whose folder was replaced since, by a file or by a link to somewhere else, is left
// out. Blocks up to that time per grant: call it off the main thread.
QStringList load();
// Grants an existing folder, stored by its canonical path; granting it again changes
// nothing. False when the path is no folder or no bookmark can be made of it.
bool grant(const QString& path);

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

// The rule against the grants as they resolve now, on a worker; the answer goes to
// `done` on the main thread, unless `receiver` (an object of the main thread) is gone by
// then. Returns at once.
void findLocationInBackground(const QString& path, QObject* receiver,
                              std::function<void(const std::optional<Location>&)> done);

}  // namespace GrantedFolders
