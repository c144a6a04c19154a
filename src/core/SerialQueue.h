#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

// One worker thread that runs work items one at a time, in order: for state that one
// thread owns (a cache) and for libraries bound to the thread they were first used on.
// Work that may block independently belongs on runOnElasticThread instead. `sync`
// from the worker itself runs the item in place, so code already on the queue may call
// code that hops onto it without deadlocking.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();  // finishes the items already queued, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Queues `item` and returns at once.
    void async(std::function<void()> item);

    template <typename F>
    auto sync(F&& work) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        std::future<R> result = task.get_future();
        async([&task] { task(); });
        return result.get();
    }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_items;
    bool m_stopping = false;
    std::string m_name;
    std::thread m_thread;
};
