#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>

// One open test file. Any thread may use it; closing is safe against users still
// inside a call: the descriptor number is released only after the last of them
// has returned, so no I/O ever lands on a number the process has reused.
class TestFileHandle {
public:
    // index: the position of the file's path in the list it was opened from.
    TestFileHandle(int fd, bool cacheBypassed, bool bypassRefused = false, std::size_t index = 0)
        : m_fd(fd), m_cacheBypassed(cacheBypassed), m_bypassRefused(bypassRefused), m_index(index) {}
    ~TestFileHandle();
    TestFileHandle(const TestFileHandle&) = delete;
    TestFileHandle& operator=(const TestFileHandle&) = delete;

    bool cacheBypassed() const { return m_cacheBypassed; }
    // The bypass was asked for and the filesystem refused it: the file goes through the
    // page cache, and its pages must be dropped before anything reads it for a figure.
    bool bypassRefused() const { return m_bypassRefused; }
    std::size_t index() const { return m_index; }

    // Runs fn(fd) while the descriptor stays open; -EBADF once it was closed.
    template <typename F>
    auto withDescriptor(F&& fn) -> decltype(fn(0)) {
        const int fd = acquire();
        if (fd < 0) return -EBADF;
        const auto result = fn(fd);
        release();
        return result;
    }

    // The explicit close: 0, EBADF when it was already closed, or the close error.
    // The descriptor is given up in every case and is never closed a second time.
    int close();

    // Flushes the file's data to the storage: 0 or errno.
    int synchronize();

private:
    int acquire();
    void release();

    std::mutex m_mutex;
    int m_fd;
    int m_users = 0;
    bool m_closeRequested = false;
    const bool m_cacheBypassed;
    const bool m_bypassRefused;
    const std::size_t m_index;
};
