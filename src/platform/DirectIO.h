#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The one place that knows how this OS bypasses the page cache, syncs, locks and
// makes random bytes for the test files. The engine above it never asks which OS
// it runs on.
//
// Linux: O_DIRECT with 4096-aligned buffers and explicit offsets; a filesystem that
// refuses O_DIRECT (EINVAL), or takes it and does buffered I/O all the same, is used
// buffered (the caller drops its pages after each sync so reads still come from the
// storage). Every descriptor is O_CLOEXEC.
class DirectIO {
public:
    DirectIO() = delete;

    static constexpr std::size_t alignment = 4096;

    // A zero-filled block of memory aligned for direct I/O, on transparent huge pages
    // where the kernel offers them (so it takes at least 2 MiB).
    class AlignedBuffer {
    public:
        explicit AlignedBuffer(std::size_t size);  // throws std::bad_alloc
        ~AlignedBuffer();
        AlignedBuffer(const AlignedBuffer&) = delete;
        AlignedBuffer& operator=(const AlignedBuffer&) = delete;

        std::byte* data() { return m_data; }
        const std::byte* data() const { return m_data; }
        std::size_t size() const { return m_size; }

    private:
        std::byte* m_data = nullptr;
        std::size_t m_size = 0;
    };

    struct OpenResult {
        int fd = -1;
        int error = 0;               // errno when fd < 0
        bool cacheBypassed = false;  // direct I/O is in force on fd
        bool bypassRefused = false;  // bypass was asked for, the filesystem refused or ignores it
        bool truncated = false;      // opened for writing with truncation (see below)
    };

    // Opens an existing test file (no create, never through a link), for writing or
    // for reading: `name` in the open folder `folder`, where neither a link nor ".."
    // leads out of it; with folder -1, `name` is a path. A file is not truncated,
    // except on a filesystem that opens files for writing only so (EOPNOTSUPP).
    static OpenResult openTestFile(int folder, const char* name, bool forWriting, bool bypassCache);

    // Whole-buffer positional I/O; retries short transfers and EINTR.
    // Return the bytes moved (a read may stop short at the end of the file), or -errno.
    static std::int64_t writeAt(int fd, const std::byte* data, std::size_t length, std::uint64_t offset);
    static std::int64_t readAt(int fd, std::byte* data, std::size_t length, std::uint64_t offset);

    // fsync(2) of one file. 0 or errno.
    static int sync(int fd);
    // The same for a file this process only read: anything of it still pending is
    // written back and waited for, without the device cache flush that fsync adds
    // here (that flush would time other writers' data, not the read). 0 or errno.
    static int syncReadFile(int fd);
    // The full flush of file data to the storage (fdatasync). 0 or errno.
    static int fullSync(int fd);
    // close(2); the number is released whatever the result. 0 or errno.
    static int closeFile(int fd);
    // Drops the file's clean cached pages, so the next read goes to the storage. 0 or errno.
    static int dropCachedPages(int fd);
    // Exclusive advisory lock without waiting (flock LOCK_EX|LOCK_NB). 0 or errno.
    static int tryExclusiveLock(int fd);

    // Fills the buffer from the kernel's secure random source. 0 or errno.
    static int fillRandom(std::byte* data, std::size_t length);

    // Test seams: a filesystem that refuses direct I/O, and I/O that is slow or fails.
    struct TestHooks {
        std::atomic<bool> refuseDirect{false};
        std::atomic<bool> refuseInPlaceWrite{false};  // a write open without O_TRUNC fails EOPNOTSUPP
        std::atomic<std::int64_t> ioDelayMicroseconds{0};
        std::atomic<int> failWritesWithErrno{0};
        std::atomic<int> failRandomWithErrno{0};
        std::atomic<std::int64_t> syncDelayMicroseconds{0};
        std::atomic<std::int64_t> closeDelayMicroseconds{0};
        std::atomic<int> failSyncWithErrno{0};               // fsync of a file, written or read
        std::atomic<std::int64_t> lockDelayMicroseconds{0};  // the lock try of a reopen
    };
    static TestHooks& testHooks();
};
