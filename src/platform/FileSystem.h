#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// The file and folder calls of the benchmark's test folder and of a client's access
// probe, behind one seam: every descriptor is O_CLOEXEC, nothing here follows a
// symbolic link where it deletes or probes, and results are 0 or an errno value rather
// than exceptions. The test files' own I/O (cache bypass, positional transfers, syncs)
// is DirectIO's.
class FileSystem {
public:
    FileSystem() = delete;

    // Creates or replaces a file holding `size` bytes of `data`. 0 or errno.
    static int writeWholeFile(const QString& path, const void* data, std::size_t size);

    // Makes one folder, never taking an existing one (EEXIST then). 0 or errno.
    static int makeDirectoryExclusively(const QString& path);
    static bool isDirectoryNoFollow(const QString& path);
    // Something (a file, a folder, a link) is at path.
    static bool existsNoFollow(const QString& path);

    // Removes path and everything below it. A link is removed itself, never what it
    // points to; something already gone counts as removed. 0 or the first errno.
    static int removeTreeNoFollow(const QString& path);

    // The three ways of opening a closed test file again, none of which waits: with an
    // exclusive lock, read-write, read-only. True when the file opened (it is closed
    // again at once).
    enum class ReopenAccess { exclusiveLock, readWrite, readOnly };
    static bool reopensNow(const QString& path, ReopenAccess access);

    // Opens and at once closes a file without following a link; true when it opened.
    static bool openAndCloseNoFollow(const QString& path);

    // A descriptor for overwriting parts of an existing file: fd, or -errno.
    static int openForOverwrite(const QString& path);
    // The file's size in bytes, or -errno.
    static std::int64_t sizeOf(int fd);
    // close(2); the number is released whatever the result. 0 or errno.
    static int closeDescriptor(int fd);

    // The steps that shake loose a network folder's cached state before it is deleted,
    // each tried whatever the one before did. Every error is 0 or errno.
    struct FolderNudge {
        int openError = 0;  // nothing else was tried when this is set
        int syncError = 0;
        int fullSyncError = 0;
        int unlockError = 0;
        bool statSucceeded = false;
    };
    static FolderNudge nudgeFolder(const QString& path);

    // Reads a folder's whole listing ("." and ".." count). openError is set when the
    // folder did not open; entries is empty when it opened but could not be listed.
    struct Listing {
        int openError = 0;
        std::optional<int> entries;
    };
    static Listing readListing(const QString& path);

    // The access probe of a folder: writes a few bytes to `fileName` inside `folder` and
    // removes the file again. A link planted under that name is never followed; a probe
    // already gone at removal counts as removed. True when the folder took the file.
    static bool probeWritable(const QString& folder, const QString& fileName);
};
