#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The file and folder calls of the benchmark's test folder and of a client's access
// probe, behind one seam: every descriptor is O_CLOEXEC, nothing here follows a
// symbolic link where it deletes or probes, and results are 0 or an errno value rather
// than exceptions. The test files' own I/O (cache bypass, positional transfers, syncs)
// is DirectIO's.
class FileSystem {
public:
    FileSystem() = delete;

    // An open folder that files and folders are made and opened in by name, so that a
    // link put in place of the folder, or of anything in it, is never followed. The
    // descriptor closes with the object.
    class OpenFolder {
    public:
        explicit OpenFolder(int fd) : m_fd(fd) {}
        ~OpenFolder();
        OpenFolder(const OpenFolder&) = delete;
        OpenFolder& operator=(const OpenFolder&) = delete;
        int fd() const { return m_fd; }

    private:
        int m_fd;
    };

    // Opens `name` in an open folder with `flags` (O_CLOEXEC and O_NOFOLLOW added), never
    // through a link nor out of the folder (no "..", no absolute path): fd, or -errno.
    static int openBeneath(int folder, const char* name, int flags, unsigned int mode = 0);
    // Opens a folder the user chose, following what its own path names: fd, or -errno.
    static int openFolder(const QString& path);
    // Opens the folder at an absolute path through no symbolic link at all, neither at
    // its last component nor in any folder above it: fd, or -errno (ELOOP or EXDEV
    // where a link stands).
    static int openFolderWithoutLinks(const QString& path);

    // What an open file or folder is, whatever path leads to it: its file system and inode.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityOf(int fd);
    // Opens the folder `relative` (components separated by "/", no "..", no leading "/")
    // beneath the open folder `root`, making the missing ones when `create` is set.
    // No step follows a symbolic link or leaves `root`. fd, or -errno.
    static int openFolderBeneath(int root, const QString& relative, bool create);
    // Makes one folder in an open folder, never taking an existing one (EEXIST then). 0 or errno.
    static int makeDirectoryExclusivelyAt(int folder, const QString& name);
    // Creates a new file in an open folder holding `size` bytes of `data`; an existing
    // entry of that name (a file, a link) is never opened: EEXIST. 0 or errno.
    static int createFileExclusivelyAt(int folder, const QString& name, const void* data, std::size_t size);
    // Sets an open file's or folder's access and modification times to now. 0 or errno.
    static int markChangedNow(int fd);

    // Test seam: a share far away, where making a file takes round trips.
    struct TestHooks {
        std::atomic<std::int64_t> createDelayMicroseconds{0};
        std::atomic<std::int64_t> removeDelayMicroseconds{0};  // before each entry a removal deletes
    };
    static TestHooks& testHooks();

    // Whether `path` (its last component followed only if asked, when it is a link) still
    // names the open folder `folder`: the same file system and inode. An unmounted (even
    // lazily), removed or replaced folder leaves the descriptor working on something the
    // path no longer shows.
    static bool pathNamesFolder(const QString& path, int folder, bool followLastLink = false);
    // Why `path` (its last component not followed) cannot be looked up at all: errno, or
    // 0 when something stands at it.
    static int pathLookupError(const QString& path);

    // The file system (st_dev) of what `path` leads to, links followed. An automount
    // point is not mounted for it: an absent volume stays absent.
    struct DeviceResult {
        std::uint64_t device = 0;
        int error = 0;  // errno when there is no device
    };
    static DeviceResult deviceOf(const QString& path);

    // The folder where the file system holding the absolute, canonical `path` is
    // mounted ("/" for the root's). Nothing is followed or automounted: a mount point
    // whose volume is gone gives the mount point of the file system below it.
    struct MountPointResult {
        QString mountPoint;
        int error = 0;  // errno when it cannot be told
    };
    static MountPointResult mountPointOf(const QString& path);

    static bool isDirectoryNoFollow(const QString& path);
    // Something (a file, a folder, a link) is at path; with a folder (>= 0), at the
    // path's last component in that folder.
    static bool existsNoFollow(const QString& path, int folder = -1);

    // Removes path and everything below it. A link is removed itself, never what it
    // points to; something already gone counts as removed; nothing on another
    // filesystem mounted inside and nothing deeper than maxTreeDepth levels is touched
    // (EXDEV or ELOOP then, with the folders above it kept). 0 or the first errno.
    static constexpr int maxTreeDepth = 64;
    static int removeTreeNoFollow(const QString& path);
    // Empties the open folder `folder` through its own descriptor (by the rules above),
    // then removes the entry `name` of the open folder `parent` only while it still is
    // that folder. 0 (also when the name is gone) or the first errno; ESTALE, with the
    // entry left alone, when the name now stands for something else. `removed`, given,
    // counts each entry deleted (the folder's own included) as it goes.
    static int removeFolderAt(int parent, const QString& name, int folder,
                              std::atomic<std::uint64_t>* removed = nullptr);

    // The three ways of opening a closed test file again, none of which waits nor
    // follows a link: with an exclusive lock, read-write, read-only. True when the file
    // opened (it is closed again at once). With a folder (>= 0) `path` names a file in
    // it by its last component.
    enum class ReopenAccess { exclusiveLock, readWrite, readOnly };
    static bool reopensNow(const QString& path, ReopenAccess access, int folder = -1);

    // Opens and at once closes a file without following a link; true when it opened.
    static bool openAndCloseNoFollow(const QString& path);

    // A read-only descriptor of an existing file, never through a link: fd, or -errno.
    // With a folder (>= 0) `path` names a file in it by its last component.
    static int openForReadingNoFollow(const QString& path, int folder = -1);
    // close(2); the number is released whatever the result. 0 or errno.
    static int closeDescriptor(int fd);

    // The size of the volume holding `path` and the bytes an unprivileged writer may
    // still put on it (statvfs; blocks as long as the file system does). Each figure
    // saturates at the largest signed 64-bit size.
    struct VolumeSpace {
        std::int64_t total = 0;
        std::int64_t available = 0;
    };
    struct VolumeSpaceResult {
        std::optional<VolumeSpace> space;
        int error = 0;  // errno when there is no space figure
    };
    static VolumeSpaceResult volumeSpace(const QString& path);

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
    // The names in a folder, without looking at any of them (no stat: an entry that
    // stands for a remote share is not asked anything). Empty when it cannot be read.
    static std::vector<QString> entryNames(const QString& path);

    // The access probe of a folder: writes a few bytes to `fileName` inside `folder` and
    // removes the file again. A link planted under that name is never followed; a probe
    // already gone at removal counts as removed. True when the folder took the file.
    static bool probeWritable(const QString& folder, const QString& fileName);
};
