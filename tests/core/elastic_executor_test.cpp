#include "core/ElasticExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

// A job stuck in the kernel (here: waiting for a promise nobody keeps yet) must not
// hold up jobs queued after it.
TEST(ElasticExecutor, AStuckJobDoesNotDelayTheNext) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    runOnElasticThread([released] { released.wait(); });
    std::promise<void> ran;
    runOnElasticThread([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release->set_value();
}

// Many jobs that can only finish together: each must get a thread of its own at once.
TEST(ElasticExecutor, GrowsAThreadForEveryJobThatWaits) {
    constexpr int jobs = 64;
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int finished = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    for (int i = 0; i < jobs; ++i) {
        runOnElasticThread([meeting] {
            std::unique_lock lock(meeting->mutex);
            ++meeting->arrived;
            meeting->changed.notify_all();
            if (meeting->changed.wait_for(lock, std::chrono::seconds(10), [&] { return meeting->arrived == jobs; }))
                ++meeting->finished;
            meeting->changed.notify_all();
        });
    }
    std::unique_lock lock(meeting->mutex);
    EXPECT_TRUE(meeting->changed.wait_for(lock, std::chrono::seconds(20), [&] { return meeting->finished == jobs; }));
}

// A program that ends waits for the jobs still running, and learns when one is stuck.
TEST(ElasticExecutor, WaitingForIdleSeesTheRunningJobsThrough) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<bool> finished{false};
    runOnElasticThread([released, &finished] {
        released.wait();
        finished = true;
    });
    EXPECT_FALSE(waitForElasticThreadsIdle(std::chrono::milliseconds(100)));
    release->set_value();
    EXPECT_TRUE(waitForElasticThreadsIdle(std::chrono::seconds(10)));
    EXPECT_TRUE(finished);
}
