/*
 * Feeds one worker thread from a mutex-guarded queue: async appends an item and wakes the worker,
 * run takes items from the front, and the destructor asks it to stop and joins it.
 */
#include "core/SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string name) : m_name(std::move(name)), m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> item) {
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
}

void SerialQueue::run() {
    // Thread names are limited to 15 bytes; keep the distinctive end.
    const std::string shortName = m_name.size() > 15 ? m_name.substr(m_name.size() - 15) : m_name;
    ::pthread_setname_np(::pthread_self(), shortName.c_str());
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
            // Empty after the wait means stopping was requested; while items remain, the worker
            // keeps going.
            if (m_items.empty()) return;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        // Runs with the mutex released, so an item may itself call async.
        item();
    }
}
