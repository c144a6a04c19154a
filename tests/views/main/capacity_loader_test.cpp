/*
 * Checks when a share's capacity is read from its volume, when it is copied from the share record,
 * and when nothing is done. The first test feeds the rule nextAction with hand-made row states;
 * the others drive a ShareCapacityLoader through load, reset and state, with rows looked up by
 * mount path. Except in the last test, the loader gets its query and runner from ScriptedReads, so
 * a read waits in a queue and the test decides whether its answer comes before or after a reset,
 * or after the loader's end.
 */
#include "views/main/ShareCapacityLoader.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

using namespace CapacityLoadRules;
using Clock = std::chrono::steady_clock;

TEST(CapacityLoadRules, NextAction) {
    const auto now = Clock::now();
    // Both ages derive from the same `now`, so a slow run cannot push a case over the one-second
    // limit: 400 ms is inside it, 1500 ms past it.
    const auto recent = now - std::chrono::milliseconds(400);
    const auto old = now - std::chrono::milliseconds(1500);
    struct Case {
        RowState row;
        std::optional<std::int64_t> total, free;
        Action want;
    };
    // The recent try wins even over a complete record, as the fifth row shows. In the last row the
    // flag is set but the total is missing, so the row does not count as loaded and, 1500 ms after
    // its last try, is read again.
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt, Action::queryVolume},               // first time on screen
        {{}, 100, 40, Action::copyFromRecord},                                // the record already knows
        {{}, 100, std::nullopt, Action::queryVolume},                         // half a record is not enough
        {{false, {}, {}, recent}, std::nullopt, std::nullopt, Action::none},  // within a second of the last try
        {{false, {}, {}, recent}, 100, 40, Action::none},
        {{false, {}, {}, old}, std::nullopt, std::nullopt, Action::queryVolume},  // a failed read is tried again
        {{true, 100, 40, old}, std::nullopt, std::nullopt, Action::none},     // loaded: kept
        {{true, std::nullopt, 40, old}, std::nullopt, std::nullopt, Action::queryVolume},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(nextAction(cases[i].row, cases[i].total, cases[i].free, now), cases[i].want) << "case " << i;
}

namespace {

// Volume reads that wait until the test releases them, like a slow server.
struct ScriptedReads {
    std::deque<std::function<void()>> jobs;
    // Copied out when the query runs, so a test can change it between reads; an empty value stands
    // for a failed read.
    std::optional<VolumeCapacity> answer = VolumeCapacity{1000, 250};
    int reads = 0;

    // The returned function keeps `this`, so the ScriptedReads must outlive the jobs that call it;
    // the tests declare it before the loader.
    ShareCapacityLoader::Query query() {
        return [this](const NetworkShare&) {
            ++reads;
            return answer;
        };
    }
    ShareCapacityLoader::Runner runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // Needs a queued job, since front() on an empty deque is undefined. The job runs on the test's
    // thread, and posted events are then delivered, so a result posted to the loader has arrived
    // on return.
    void releaseOne() {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

NetworkShare share(const QString& mountPath) {
    NetworkShare s;
    s.mountPath = mountPath;
    s.hostname = QStringLiteral("nas");
    s.shareName = QStringLiteral("media");
    return s;
}

}  // namespace

TEST(ShareCapacityLoader, OneReadPerSecondAndRecordSizesNeedNone) {
    ScriptedReads reads;
    ShareCapacityLoader loader(reads.query(), reads.runner());
    const NetworkShare a = share(QStringLiteral("/mnt/a"));
    loader.load(a);
    loader.load(a);  // on screen again at once: no second read
    NetworkShare fresh = a;
    fresh.id = QUuid::createUuid();  // a refresh gives the same share a new identity
    loader.load(fresh);
    EXPECT_EQ(loader.queriesStarted(), 1);
    ASSERT_EQ(reads.jobs.size(), 1u);
    QSignalSpy changed(&loader, &ShareCapacityLoader::capacityChanged);
    reads.releaseOne();
    ASSERT_EQ(changed.count(), 1);
    const RowState row = loader.state(QStringLiteral("/mnt/a"));
    EXPECT_TRUE(row.hasStorageInfo);
    EXPECT_EQ(row.total, 1000);
    EXPECT_EQ(row.free, 250);

    NetworkShare known = share(QStringLiteral("/mnt/b"));
    known.totalStorageBytes = 500;
    known.freeStorageBytes = 100;
    loader.load(known);
    // Still 1: the record held both sizes, so the row is filled without a second job.
    EXPECT_EQ(loader.queriesStarted(), 1);
    EXPECT_EQ(loader.state(QStringLiteral("/mnt/b")).total, 500);
}

TEST(ShareCapacityLoader, AFailedReadIsRetriedAfterASecond) {
    ScriptedReads reads;
    reads.answer.reset();
    ShareCapacityLoader loader(reads.query(), reads.runner());
    const NetworkShare a = share(QStringLiteral("/mnt/a"));
    loader.load(a);
    reads.releaseOne();
    EXPECT_FALSE(loader.state(a.mountPath).hasStorageInfo);
    loader.load(a);
    // The failure leaves the row unloaded, but the last try is under a second old.
    EXPECT_EQ(loader.queriesStarted(), 1);
    QTest::qWait(1100);
    reads.answer = VolumeCapacity{10, 5};
    loader.load(a);
    EXPECT_EQ(loader.queriesStarted(), 2);
    reads.releaseOne();
    EXPECT_EQ(loader.state(a.mountPath).free, 5);
}

TEST(ShareCapacityLoader, AnAnswerForAResetRowIsDropped) {
    ScriptedReads reads;
    ShareCapacityLoader loader(reads.query(), reads.runner());
    NetworkShare a = share(QStringLiteral("/mnt/a"));
    loader.load(a);  // a slow read for the old share
    // Forgets the last try too; otherwise the next load would fall within its second and do
    // nothing.
    loader.reset(a.mountPath);
    a.totalStorageBytes = 42;
    a.freeStorageBytes = 2;
    loader.load(a);  // the new share at that mount point brings its own sizes
    // The only queued job is the one from before the reset; its 1000 and 250 must not replace 42
    // and 2.
    reads.releaseOne();  // the old answer arrives late
    const RowState row = loader.state(a.mountPath);
    EXPECT_EQ(row.total, 42);
    EXPECT_EQ(row.free, 2);
}

TEST(ShareCapacityLoader, AnswerAfterTheLoaderIsGoneIsIgnored) {
    ScriptedReads reads;
    auto loader = std::make_unique<ShareCapacityLoader>(reads.query(), reads.runner());
    loader->load(share(QStringLiteral("/mnt/a")));
    loader.reset();
    // The queue still owns the job after the loader is destroyed, so the job has to notice that by
    // itself.
    reads.releaseOne();  // must not touch freed memory
    SUCCEED();
}

TEST(ShareCapacityLoader, AHangingVolumeDoesNotBlockTheCaller) {
    std::atomic<bool> release{false};
    // With an empty runner the loader runs the read off this thread; on it, load would never
    // return, as `release` is set only afterwards.
    ShareCapacityLoader loader(
        [&](const NetworkShare&) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::optional<VolumeCapacity>(VolumeCapacity{8, 4});
        },
        {});
    loader.load(share(QStringLiteral("/mnt/dead")));  // returns while the read still hangs
    // Attaching the spy after load misses nothing, because the query cannot return before
    // `release` is set.
    QSignalSpy changed(&loader, &ShareCapacityLoader::capacityChanged);
    release = true;
    EXPECT_TRUE(changed.wait(2000));
    EXPECT_EQ(loader.state(QStringLiteral("/mnt/dead")).total, 8);
}
