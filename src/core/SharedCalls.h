#pragma once

#include "core/ElasticExecutor.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Calls that may hang in the kernel (a stat or a listing of a dead share), run on an
// elastic worker and shared by key: who asks while the call for a key still runs
// joins it instead of starting another, and each caller waits for it only until its
// own deadline. The call goes on after its callers gave up; the next ask once it has
// answered starts afresh. Callers that must not wait again for a call stuck longer
// than a whole time-out say so when they ask.
template <typename Result, typename Key = QString>
class SharedCalls {
public:
    using Clock = std::chrono::steady_clock;

    // One run, held by its callers and its worker, whichever lasts longer.
    class Call {
    public:
        Clock::time_point started() const { return m_started; }
        // The answer, or none when the deadline comes first.
        std::optional<Result> waitUntil(Clock::time_point deadline) {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_until(lock, deadline, [this] { return m_result.has_value(); })) return std::nullopt;
            return m_result;
        }

    private:
        friend class SharedCalls;
        std::mutex m_mutex;
        std::condition_variable m_done;
        std::optional<Result> m_result;
        const Clock::time_point m_started = Clock::now();
    };

    SharedCalls() = default;
    SharedCalls(const SharedCalls&) = delete;
    SharedCalls& operator=(const SharedCalls&) = delete;

    // Joins the call running for `key`, or runs `work` for it on a worker. None when the
    // running call started `stuckAfter` or longer ago: it is left to itself.
    std::shared_ptr<Call> join(const Key& key, std::function<Result()> work,
                               std::optional<Clock::duration> stuckAfter = std::nullopt) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(m_state->mutex);
            if (auto running = m_state->running.find(key); running != m_state->running.end()) {
                if (stuckAfter && Clock::now() - running->second->started() >= *stuckAfter) return nullptr;
                return running->second;
            }
            call = std::make_shared<Call>();
            m_state->running.emplace(key, call);
        }
        runOnElasticThread([state = m_state, call, key, work = std::move(work)] {
            Result result = work();
            // Off the list before anyone sees the answer: a caller who has it and asks
            // again gets a fresh run, not this one once more.
            {
                std::lock_guard lock(state->mutex);
                if (auto entry = state->running.find(key); entry != state->running.end() && entry->second == call)
                    state->running.erase(entry);
            }
            {
                std::lock_guard lock(call->m_mutex);
                call->m_result = std::move(result);
            }
            call->m_done.notify_all();
        });
        return call;
    }

private:
    // Outlives this object while a worker still runs.
    struct State {
        std::mutex mutex;
        std::map<Key, std::shared_ptr<Call>> running;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
