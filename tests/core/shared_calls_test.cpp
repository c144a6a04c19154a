#include "core/SharedCalls.h"

#include "core/ElasticExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for a stat of a dead share: each run hangs until the share is let go, and
// the runs are counted. Letting go at the end of a test keeps no worker stuck after it.
class HangingShare {
public:
    ~HangingShare() { letGo(); }

    template <typename Result>
    std::function<Result()> call(Result answer) const {
        return [state = m_state, answer] {
            std::unique_lock lock(state->mutex);
            ++state->runs;
            state->changed.wait(lock, [&] { return state->answering; });
            return answer;
        };
    }
    void letGo() {
        std::lock_guard lock(m_state->mutex);
        m_state->answering = true;
        m_state->changed.notify_all();
    }
    // Counted once no run is left on a worker.
    int runs() const {
        EXPECT_TRUE(waitForElasticThreadsIdle(10s));
        std::lock_guard lock(m_state->mutex);
        return m_state->runs;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool answering = false;
        int runs = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

Clock::time_point soon() { return Clock::now() + 10s; }

}  // namespace

TEST(SharedCalls, CallersThatComeMeanwhileShareOneRun) {
    HangingShare share;
    SharedCalls<int> calls;
    const auto first = calls.join("/mnt/nas", share.call(1));
    const auto second = calls.join("/mnt/nas", share.call(2));
    const auto other = calls.join("/mnt/backup", share.call(3));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);

    share.letGo();
    EXPECT_EQ(first->waitUntil(soon()), 1);
    EXPECT_EQ(second->waitUntil(soon()), 1);
    EXPECT_EQ(other->waitUntil(soon()), 3);

    // An answer is not kept: who has it and asks again gets a fresh run.
    const auto later = calls.join("/mnt/nas", share.call(4));
    EXPECT_NE(later, first);
    EXPECT_EQ(later->waitUntil(soon()), 4);
    EXPECT_EQ(share.runs(), 3);
}

TEST(SharedCalls, ADeadlineEndsTheWaitButNotTheCall) {
    HangingShare share;
    SharedCalls<int> calls;
    const auto call = calls.join("/mnt/nas", share.call(1));
    EXPECT_EQ(call->waitUntil(Clock::now() + 20ms), std::nullopt);
    EXPECT_EQ(call->waitUntil(Clock::now() - 1s), std::nullopt);

    // Still running: a caller after the deadline joins it and gets its answer.
    EXPECT_EQ(calls.join("/mnt/nas", share.call(2)), call);
    share.letGo();
    EXPECT_EQ(call->waitUntil(soon()), 1);
    // An answer that is there is given even to a caller whose deadline has passed.
    EXPECT_EQ(call->waitUntil(Clock::now() - 1s), 1);
    EXPECT_EQ(share.runs(), 1);
}

TEST(SharedCalls, ACallStuckPastItsTimeOutIsNotJoinedAgain) {
    HangingShare share;
    SharedCalls<int> calls;
    constexpr auto timeout = 50ms;
    const auto stuck = calls.join("/mnt/nas", share.call(1), timeout);
    EXPECT_EQ(calls.join("/mnt/nas", share.call(2), 1h), stuck);

    std::this_thread::sleep_until(stuck->started() + timeout);
    EXPECT_EQ(calls.join("/mnt/nas", share.call(3), timeout), nullptr);
    // Nor is another run started while it hangs; a caller without a time-out still joins.
    EXPECT_EQ(calls.join("/mnt/nas", share.call(4)), stuck);

    share.letGo();
    EXPECT_EQ(stuck->waitUntil(soon()), 1);
    EXPECT_EQ(share.runs(), 1);
    const auto fresh = calls.join("/mnt/nas", share.call(5), timeout);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->waitUntil(soon()), 5);
    EXPECT_EQ(share.runs(), 2);
}

// The run answers after its callers and the calls' owner are gone; the answer is
// dropped with the run (the checked build sees any use of what is gone).
TEST(SharedCalls, AnAnswerAfterEveryoneLeftIsDropped) {
    HangingShare share;
    std::weak_ptr<SharedCalls<std::vector<QString>>::Call> left;
    {
        SharedCalls<std::vector<QString>> calls;
        const auto call = calls.join("/run/user/1000/gvfs", share.call(std::vector<QString>{"smb-share:server=nas"}));
        EXPECT_EQ(call->waitUntil(Clock::now() + 20ms), std::nullopt);
        left = call;
    }
    share.letGo();
    EXPECT_EQ(share.runs(), 1);
    EXPECT_TRUE(left.expired());
}
