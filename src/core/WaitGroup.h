#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Counts outstanding work items; a waiter may give up after a time-out while the
// items go on (hold it by shared_ptr when they can outlive the waiter).
class WaitGroup {
public:
    void add(int count = 1) {
        std::lock_guard lock(m_mutex);
        m_pending += count;
    }
    void done() {
        std::lock_guard lock(m_mutex);
        if (--m_pending <= 0) m_cv.notify_all();
    }
    // True when every item finished within the time-out.
    template <typename Rep, typename Period>
    bool waitFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_pending <= 0; });
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_pending <= 0; });
    }
    int pending() const {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_pending = 0;
};
