/*
 * Runs jobs on detached threads fed from one queue. runOnElasticThread appends a job, then wakes
 * an idle worker or starts a new one, and each worker takes jobs from the front until it has
 * waited too long without one. One mutex guards the queue and both counts, and it is released
 * while a job runs. afterElasticThreads uses those counts to decide whether main may return
 * normally.
 */
#include "core/ElasticExecutor.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {

class Workers {
public:
    void run(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // Every queued job needs a worker of its own that is free to take it.
            if (m_jobs.size() <= m_idle) {
                m_wake.notify_one();
                return;
            }
        }
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            // Out of threads: run the oldest waiting job here, slower but nothing lost.
            std::function<void()> waiting;
            {
                std::lock_guard lock(m_mutex);
                // The lock was free since the push, so other workers may have emptied the queue,
                // this job included.
                if (m_jobs.empty()) return;
                waiting = std::move(m_jobs.front());
                m_jobs.pop_front();
                if (m_busy == 0 && m_jobs.empty()) m_allDone.notify_all();
            }
            waiting();
        }
    }

    bool waitUntilIdle(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_allDone.wait_for(lock, limit, [this] { return m_busy == 0 && m_jobs.empty(); });
    }

private:
    void work() {
        ::pthread_setname_np(::pthread_self(), "vt-worker");
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_jobs.empty()) {
                ++m_idle;
                const bool woken = m_wake.wait_for(lock, kIdleLimit, [this] { return !m_jobs.empty(); });
                --m_idle;
                // The predicate is checked once more at the time-out, so a worker leaves only
                // while the queue is empty.
                if (!woken) return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_busy;
            lock.unlock();
            job();
            job = nullptr;  // its captures go before the next wait
            lock.lock();
            --m_busy;
            if (m_busy == 0 && m_jobs.empty()) m_allDone.notify_all();
        }
    }

    static constexpr std::chrono::seconds kIdleLimit{30};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    // Still counts a notified worker that has not retaken the lock. Its job is still queued too,
    // so with one idle worker a second quick job gives 2 > 1 and starts a thread.
    std::size_t m_idle = 0;
    std::size_t m_busy = 0;
    std::condition_variable m_allDone;
};

// Never destroyed: detached workers may still run while the process ends.
Workers& workers() {
    static Workers* instance = new Workers;
    return *instance;
}

}  // namespace

void runOnElasticThread(std::function<void()> job) { workers().run(std::move(job)); }

bool waitForElasticThreadsIdle(std::chrono::milliseconds limit) { return workers().waitUntilIdle(limit); }

int afterElasticThreads(int status) {
    if (waitForElasticThreadsIdle(std::chrono::seconds(3))) return status;
    // _Exit flushes no stdio buffers, so they are written out first.
    std::fflush(nullptr);
    std::_Exit(status);
}
