#include "platform/DirectIO.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t hugePage = 2u << 20;

void injectedDelay(const std::atomic<std::int64_t>& hook = DirectIO::testHooks().ioDelayMicroseconds) {
    const auto micros = hook.load(std::memory_order_relaxed);
    if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace

DirectIO::AlignedBuffer::AlignedBuffer(std::size_t size) : m_size(size) {
    // On transparent huge pages where the kernel offers them: every direct transfer
    // pins its buffer, and pinning 4 KiB pages one by one is what limits the rate
    // (twice the rate at 64 KiB chunks on a virtual disk, more for larger ones).
    const std::size_t rounded = std::max<std::size_t>(hugePage, (size + hugePage - 1) / hugePage * hugePage);
    m_data = static_cast<std::byte*>(std::aligned_alloc(hugePage, rounded));
    if (!m_data) throw std::bad_alloc();
    ::madvise(m_data, rounded, MADV_HUGEPAGE);
    std::memset(m_data, 0, size);
}

DirectIO::AlignedBuffer::~AlignedBuffer() { std::free(m_data); }

namespace {

// fd, or -1 with errno set.
int openTestFileOnce(int folder, const char* name, int flags) {
    if (folder < 0) return ::open(name, flags);
    const int fd = FileSystem::openBeneath(folder, name, flags);
    if (fd >= 0) return fd;
    errno = -fd;
    return -1;
}

// False when the kernel says direct I/O is not done on this file although the open
// with O_DIRECT succeeded: ext4 mounted with data=journal takes the flag and goes
// through the page cache all the same. A kernel that does not report the alignment
// leaves the open's word standing.
bool directIOInForce(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0) return true;
    if ((info.stx_mask & STATX_DIOALIGN) == 0) return true;
    return info.stx_dio_offset_align != 0;
}

}  // namespace

DirectIO::OpenResult DirectIO::openTestFile(int folder, const char* name, bool forWriting, bool bypassCache) {
    const int base = (forWriting ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
    const bool inPlaceRefused = forWriting && testHooks().refuseInPlaceWrite.load();
    OpenResult result;
    const auto open = [&](int flags) {
        const int fd = inPlaceRefused ? (errno = EOPNOTSUPP, -1) : openTestFileOnce(folder, name, flags);
        if (fd >= 0 || !forWriting || errno != EOPNOTSUPP) return fd;
        // Some FUSE mounts (GNOME's gvfs shares among them) open a file for writing
        // only to truncate it. A test file holds nothing worth keeping, its placeholder
        // or the last cycle's data, rewritten from the start: truncated, it can still
        // be measured there.
        const int truncated = openTestFileOnce(folder, name, flags | O_TRUNC);
        if (truncated >= 0) result.truncated = true;
        return truncated;
    };
    if (bypassCache) {
        const bool refused = testHooks().refuseDirect.load();
        const int fd = refused ? -1 : open(base | O_DIRECT);
        if (fd >= 0) {
            result.fd = fd;
            result.cacheBypassed = directIOInForce(fd);
            result.bypassRefused = !result.cacheBypassed;
            return result;
        }
        const int error = refused ? EINVAL : errno;
        if (error != EINVAL) {
            result.error = error;
            return result;
        }
        result.bypassRefused = true;
    }
    result.fd = open(base);
    if (result.fd < 0) result.error = errno;
    return result;
}

std::int64_t DirectIO::writeAt(int fd, const std::byte* data, std::size_t length, std::uint64_t offset) {
    injectedDelay();
    if (const int injected = testHooks().failWritesWithErrno.load()) return -injected;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) return -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t DirectIO::readAt(int fd, std::byte* data, std::size_t length, std::uint64_t offset) {
    injectedDelay();
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        // A direct read that stops off the alignment has met the end of the file.
        if (done % alignment != 0) break;
    }
    return static_cast<std::int64_t>(done);
}

int DirectIO::sync(int fd) {
    injectedDelay(testHooks().syncDelayMicroseconds);
    if (const int injected = testHooks().failSyncWithErrno.load()) return injected;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int DirectIO::syncReadFile(int fd) {
    injectedDelay(testHooks().syncDelayMicroseconds);
    if (const int injected = testHooks().failSyncWithErrno.load()) return injected;
    constexpr unsigned int wholeWriteBack =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, 0, 0, wholeWriteBack) == 0) return 0;
    // A filesystem without ranged write-back still has fsync.
    if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP)
        return ::fsync(fd) == 0 ? 0 : errno;
    return errno;
}

int DirectIO::fullSync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

int DirectIO::closeFile(int fd) {
    injectedDelay(testHooks().closeDelayMicroseconds);
    return ::close(fd) == 0 ? 0 : errno;
}

int DirectIO::dropCachedPages(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

int DirectIO::tryExclusiveLock(int fd) {
    injectedDelay(testHooks().lockDelayMicroseconds);
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

int DirectIO::fillRandom(std::byte* data, std::size_t length) {
    if (const int injected = testHooks().failRandomWithErrno.load()) return injected;
    constexpr std::size_t maxPerCall = 32u << 20;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t want = std::min(length - done, maxPerCall);
        const ssize_t n = ::getrandom(data + done, want, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

DirectIO::TestHooks& DirectIO::testHooks() {
    static TestHooks hooks;
    return hooks;
}
