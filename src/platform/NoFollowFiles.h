#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Looking at and deleting folders without ever following a symbolic link: every
// step works relative to an open folder, so a link put in place of a folder or a file
// is seen as a link, and deleting it removes the link alone. Each call blocks its
// thread (a dead network mount can hold it for long): call them off the main thread.
namespace NoFollowFiles {

enum class Kind { missing, file, directory, symlink, other };

struct Entry {
    QString name;
    Kind kind = Kind::other;
    std::int64_t modifiedNs = 0;  // Unix time in nanoseconds
};

struct Folder {
    int error = 0;  // errno of opening or reading the folder; 0 when listed
    Kind kind = Kind::missing;
    std::int64_t modifiedNs = 0;
    std::vector<Entry> entries;  // only when kind is directory and error is 0
};

// What is at the path itself (a link is reported as a link).
Kind kindOf(const QString& path);

// The folder at the path with its entries, none of them followed.
Folder list(const QString& path);

// Deletes the folder at the path if each of its entries is a regular file that
// `mayDelete` accepts: 0, or errno (ENOTEMPTY when anything else is in it, ENOTDIR
// when the path is no real folder). A folder already gone counts as deleted.
// `removed`, when given, is called after each file that went.
int removeFolderOfFiles(const QString& path, const std::function<bool(const QString& name)>& mayDelete,
                        const std::function<void()>& removed = {});

// Deletes the folder or file at the path with everything below it: 0 or errno. A
// link at the path or inside is removed itself, never what it points to; entries
// already gone count as deleted.
int removeTree(const QString& path);

// Deletes one file (or link) at the path: 0 or errno; ENOENT counts as deleted.
int removeFile(const QString& path);

// A short text for an errno value.
QString errorText(int error);

}  // namespace NoFollowFiles
