/*
 * Runs the streaming engine on real folders, small mounted file systems and injected I/O errors,
 * and checks its results, its log and what stays on disk. The fixture gives each test an empty log
 * and a location of its own, and waits at the end for the run's folder to go, since deletion
 * follows the completion signal. Tests start a run, spin the event loop, and use the engine's
 * signals to change the disk at a chosen point, such as between writing and reading. Several mount
 * tests run again in a process with its own mount namespace.
 */
#include "EngineTestSupport.h"

#include "core/GrantedFolders.h"
#include "support/StuckFuseMount.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every run of a test goes to `location` unless the test names another folder. `share` describes
// that same folder as a local volume without a known free space, so the engine has to find that
// out for itself.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        startWithDebugLog();
        location = TestEnvironment::makeTempFolder(QStringLiteral("loc"));
        share = localShare(location);
    }
    // Spins the loop for up to 5 s while the finished run's folder is being deleted, so that this
    // work and its log lines do not run into the next test, which starts by removing the log.
    void TearDown() override { waitUntil([this] { return testFolders(location).isEmpty(); }, 5000); }

    // Gives "<absent>" for a key that is not in the map, so a single comparison tells a missing
    // entry from an empty one, and a test can require that an entry is left out.
    std::string detail(const PerformanceTestResult& r, const std::string& key) {
        const auto found = r.details.find(key);
        return found == r.details.end() ? std::string("<absent>") : found->second;
    }

    // As a member it is destroyed after TearDown() has run: injected delays still hold while the
    // tear-down waits for the deletion, and they are reset before the next test's fixture is made.
    HookReset hooks;
    QString location;
    RunRequest::Share share;
};

TEST_F(EngineTest, OneCycleWritesReadsReportsAndDeletesItsFolder) {
    PerformanceTestManager engine;
    RunRecorder rec;
    // Taken before the run is requested, as the mark the descriptor count has to come back to once
    // the run's files are closed.
    const int fdsBefore = openDescriptorCount();
    start(engine, share, location, rec);

    // The set-up has made the folder, then one 1024-byte file per queue slot, in order.
    ASSERT_TRUE(engine.isRunning());
    // Kept in a local because the engine forgets the path when the run is over; the last check of
    // this test finds nullopt there.
    const QString folder = engine.currentTestDirectoryPath().value();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("Vellumtide_Test_Data_")));
    ASSERT_TRUE(waitUntil([&] { return !engine.testWriteFiles().isEmpty(); }));
    ASSERT_EQ(engine.testWriteFiles().size(), 4);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(engine.testWriteFiles().at(slot), folder + QStringLiteral("/streaming_write_initial_%1.dat").arg(slot));

    ASSERT_TRUE(rec.waitForResult());
    const PerformanceTestResult& r = *rec.result;
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.isAutoStop);
    EXPECT_FALSE(r.errorMessage.has_value());
    ASSERT_EQ(r.cycleResults.size(), 1u);
    EXPECT_EQ(r.cycleResults[0].cycleNumber, 1);
    ASSERT_TRUE(r.cycleResults[0].writePhase && r.cycleResults[0].readPhase);
    // The request of 262144 bytes is 262144 / 65536 = 4 chunks, one for each of the 4 files, so
    // nothing is lost to rounding and both phases move the full amount.
    EXPECT_EQ(r.cycleResults[0].writePhase->bytes, 4u * 65536);
    EXPECT_EQ(r.cycleResults[0].readPhase->bytes, 4u * 65536);
    EXPECT_GT(r.cycleResults[0].writePhase->throughput, 0);
    EXPECT_EQ(r.metrics.at("totalWriteBytes"), 4.0 * 65536);
    EXPECT_EQ(r.metrics.at("totalReadBytes"), 4.0 * 65536);
    EXPECT_GT(r.metrics.at("writeSpeed"), 0);
    EXPECT_GT(r.metrics.at("readSpeed"), 0);

    EXPECT_EQ(detail(r, "testType"), "Streaming I/O Test");
    EXPECT_EQ(detail(r, "chunkSize"), "64K");
    EXPECT_EQ(detail(r, "bytesPerCycle"), "256 KB");
    EXPECT_EQ(detail(r, "queueDepth"), "4");
    // This entry tells the state of the cache, not of the switch: disableCache = true gives
    // "Disabled", and a run with the switch off gives "Enabled".
    EXPECT_EQ(detail(r, "disableCache"), "Disabled");
    EXPECT_EQ(detail(r, "totalCycles"), "1");
    EXPECT_EQ(detail(r, "cycleCompletion"), "Complete");
    EXPECT_EQ(detail(r, "writePhaseEnabled"), "Yes");
    EXPECT_EQ(detail(r, "readPhaseEnabled"), "Yes");
    EXPECT_EQ(detail(r, "testPath"), location.toStdString());
    EXPECT_EQ(detail(r, "interfaceInfo"), location.toStdString());
    EXPECT_EQ(detail(r, "totalWriteBytes"), "262144");
    EXPECT_EQ(detail(r, "totalReadBytes"), "262144");
    EXPECT_NE(detail(r, "writeTime"), "<absent>");
    // The entry is there to tell that the bypass did not take hold.
    // RefusedDirectIOGoesBufferedAndSaysSo is the counterpart that finds it filled.
    EXPECT_EQ(detail(r, "cacheBypass"), "<absent>");
    EXPECT_EQ(rec.completions, 1);
    EXPECT_FALSE(engine.isRunning());

    // The completion comes first, then the folder goes.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));
    // Awaited apart from the folder itself: the folder can be gone from the disk a moment before
    // the line about it is in the log.
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("Removed test directory: ") + folder); }));
    // Asks for at most the earlier count, not for the same one, since descriptors that were open
    // before the run may also close in the meantime. It polls because closing need not be finished
    // when the result arrives.
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= fdsBefore; }, 3000));

    const QString log = logText();
    // The texts are parts of entries, some of them spanning several lines. The "count: 2" in the
    // stored-results text is the number of phases held by then, the write and the read of cycle 1.
    // One text holds an arrow outside ASCII, so they are all converted as UTF-8.
    for (const char* line :
         {"[INFO] \n \n ________________________\n Starting test with options:\n  bytes per cycle = Custom\n  total "
          "cycles = 1\n  queue depth = 4\n  chunk size = 64K\n  disable cache = true",
          "Starting test with cycle #1, phase: write, target bytes: 262144", "Starting 4 concurrent write streams",
          "All write operations completed", "Synchronizing 4 write files", "Write phase completed in ",
          "\n \n Starting read phase...", "Read phase latencies: I/O→Sync: ",
          "Stored phase results for key: cycle_1_read, count: 2", "\n \n Completed all 1 cycles. Auto-stopping test.",
          "Calculated write speed: ", "Created initial file with content: streaming_write_initial_3.dat"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }
    // The markers of the two phases, in order.
    const TimelineMarkers markers = engine.timelineMarkers();
    // Message and type are joined into one string per marker, so a single list comparison checks
    // the texts, their phase and their order at once. Without developer mode a phase has three
    // markers; DeveloperModeMarksEveryStepOfAPhase lists the additional ones.
    QStringList messages;
    for (const TimelineMarker& m : markers) messages << m.message + QLatin1Char('/') + m.type;
    EXPECT_EQ(messages, (QStringList{"Start write phase/write", "I/O operations complete/write", "End write phase/write",
                                     "Start read phase/read", "I/O operations complete/read", "End read phase/read"}));
    EXPECT_TRUE(engine.currentTestDirectoryPath() == std::nullopt);
}

TEST_F(EngineTest, RefusalsReportAFailedResultInTheirOrder) {
    PerformanceTestManager engine;
    // Each row breaks one rule and keeps the other values valid. All rows ask for 2 GB per cycle;
    // the free-space row offers 1073741824 bytes, half of the 2147483648 needed. The rows without
    // free bytes leave that field empty.
    struct Case {
        const char* name;
        std::int64_t queueDepth;
        std::int64_t cycles;
        std::optional<std::int64_t> freeBytes;
        bool emptyLocation;
        const char* message;
    } cases[] = {
        {"queue depth 0", 0, 1, {}, false, "Queue depth must be between 1 and 32, got 0"},
        {"queue depth 33", 33, 1, {}, false, "Queue depth must be between 1 and 32, got 33"},
        {"no cycles", 4, 0, {}, false, "Number of cycles must be at least 1, got 0"},
        {"free space", 4, 1, 1073741824, false, "Not enough disk space. Available: 1 GB, required per cycle: 2 GB"},
        {"no location", 4, 1, {}, true, "No valid test location provided"},
    };
    for (const Case& c : cases) {
        clearLog();
        RunRecorder rec;
        RunRequest::Share s = share;
        s.freeBytes = c.freeBytes;
        // The engine's log text speaks of a location or a mount path, so both have to be empty
        // before it has nowhere to go. Clearing the location alone would leave the share's mount
        // path.
        if (c.emptyLocation) s.mountPath.clear();
        RunOptions o;
        o.queueDepth = c.queueDepth;
        o.cycles = c.cycles;
        o.bytes = BytesPerCycleOptions::size2GB;
        o.chunk = ThroughputTestOptions::size1MB;
        start(engine, s, c.emptyLocation ? QString() : location, rec, o);
        ASSERT_EQ(rec.completions, 1) << c.name;  // at once, on the calling thread
        EXPECT_FALSE(rec.result->success) << c.name;
        EXPECT_EQ(rec.result->errorMessage.value_or(""), c.message) << c.name;
        // A run refused before it starts has no figures to tell, so its details stay empty. A run
        // that fails later does carry them, with "Failed" as its cycleCompletion.
        EXPECT_TRUE(rec.result->details.empty()) << c.name;
        EXPECT_FALSE(engine.isRunning()) << c.name;
        EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] ") + QString::fromUtf8(c.message))) << c.name;
        if (c.emptyLocation) {
            EXPECT_TRUE(logText().contains(QStringLiteral("No valid location or mount path provided for test directory")));
        }
    }
    // Equal free space passes.
    RunRequest::Share exact = share;
    // The default request needs 262144 bytes per cycle, the same number as is free here. It pins
    // the comparison at its limit: less is refused, equal is not.
    exact.freeBytes = 4 * 65536;
    RunRecorder ok;
    start(engine, exact, location, ok);
    EXPECT_TRUE(engine.isRunning());
    // A second start while one runs is refused at once, without disturbing it.
    RunRecorder second;
    // The busy refusal comes back as the return value of runStreamingTest(). It is not signalled
    // as a completed run, or `ok`, which listens to the same engine, would have recorded it as its
    // own result and the success check below would fail.
    start(engine, share, location, second);
    ASSERT_EQ(second.completions, 1);
    EXPECT_EQ(second.result->errorMessage.value_or(""), "A test is already running");
    ASSERT_TRUE(ok.waitForResult());
    EXPECT_TRUE(ok.result->success);

    // A folder that cannot be made: the refusal comes later, on the main thread.
    QFile blocker(location + QStringLiteral("/file"));
    // A regular file where a parent folder is needed makes the creation fail for root as well;
    // taking away a permission would not stop a test that runs as root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RunRecorder folder;
    start(engine, share, location + QStringLiteral("/file/sub"), folder);
    // No event has been processed since the start, so a result that is posted to this thread
    // cannot have arrived yet. That is what tells this late refusal from the immediate ones above.
    EXPECT_EQ(folder.completions, 0);
    ASSERT_TRUE(folder.waitForResult());
    EXPECT_EQ(folder.result->errorMessage.value_or(""), "Failed to create test directory");
    EXPECT_FALSE(engine.isRunning());
    QFile::remove(location + QStringLiteral("/file"));

    // A location so deep that its run's folder could not be named by a path: refused
    // before anything is made there, rather than taken for gone once the run is under way.
    QString deep = location;
    // Grows the path to at most PATH_MAX - 16 bytes. With PATH_MAX 4096 and a location of 80
    // bytes, room starts at 4000; 19 rounds add 201 bytes each ("/" and 200 letters), and the last
    // one adds the 181 that are left, which gives 4080. Names of 200 bytes stay below the limit of
    // 255 for a single name, so only the whole path can become too long.
    for (qsizetype room = PATH_MAX - 16 - QFile::encodeName(deep).size(); room > 1; room -= 201)
        deep += QLatin1Char('/') + QString(std::min<qsizetype>(200, room - 1), QLatin1Char('d'));
    ASSERT_LT(QFile::encodeName(deep).size(), PATH_MAX);
    // The run's folder adds 32 bytes: 22 for the fixed part with its slash and 10 for the seconds.
    // 4080 + 32 = 4112 is past the limit, while the location alone can still be created.
    ASSERT_GE(QFile::encodeName(deep).size() + 32, PATH_MAX);  // "/Vellumtide_Test_Data_" and the seconds
    ASSERT_TRUE(QDir().mkpath(deep));
    clearLog();
    RunRecorder tooDeep;
    start(engine, share, deep, tooDeep);
    ASSERT_TRUE(tooDeep.waitForResult());
    EXPECT_EQ(tooDeep.result->errorMessage.value_or(""), "Failed to create test directory");
    EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] Error creating test directory: ") +
                                   QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))));
    EXPECT_TRUE(QDir(deep).isEmpty());
}

// A share whose server stopped answering: the folder and files of a run are made on the
// caller's (the window's) thread, so the start asks the volume first, on a worker, and
// gives up after a bounded wait instead of holding the caller as long as the server is gone.
TEST_F(EngineTest, AShareThatStoppedAnsweringIsRefusedWithoutHoldingTheCaller) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    const QString dead = mount.stuckPath(QStringLiteral("projects"));
    PerformanceTestManager engine;
    // Both starts come while the mount is stuck. The second one finds the first one's question
    // still hanging and has to be turned away within the same bound instead of queueing behind it.
    for (const char* attempt : {"first", "while the first ask still hangs"}) {
        clearLog();
        RunRecorder rec;
        QElapsedTimer held;
        held.start();
        start(engine, localShare(dead), dead, rec);
        // Measures start() alone, as no event loop has run yet. The recorder must already hold its
        // result at this point, so this refusal is given before the call returns.
        EXPECT_LT(held.elapsed(), 3000) << attempt;
        ASSERT_EQ(rec.completions, 1) << attempt;
        EXPECT_FALSE(rec.result->success);
        EXPECT_EQ(rec.result->errorMessage.value_or(""), "Test location is not responding") << attempt;
        EXPECT_FALSE(engine.isRunning());
        EXPECT_TRUE(logText().contains(QStringLiteral("[WARNING] Test location "))) << attempt;
    }
    // A server that is gone for good answers with an error: the run goes on to its own
    // failure, as for any folder that cannot be made.
    // (The hung ask's worker lets go of the volume a moment after the server ends.)
    mount.release();
    std::string message;
    QElapsedTimer since;
    since.start();
    // Starts again as long as the old refusal comes back, for 5 s at most, and stops at the first
    // other answer. Each round takes a new recorder, so the message read is that round's own.
    do {
        RunRecorder gone;
        start(engine, localShare(dead), dead, gone);
        ASSERT_TRUE(gone.waitForResult());
        message = gone.result->errorMessage.value_or("");
    } while (message == "Test location is not responding" && since.elapsed() < 5000);
    EXPECT_EQ(message, "Failed to create test directory");
}

// On a distant share every file made takes round trips: the run's first files and each
// cycle's are made off the caller's (the window's) thread, and the phases' durations
// leave that time out.
TEST_F(EngineTest, MakingFilesOnADistantShareNeverHoldsTheCaller) {
    FileSystem::testHooks().createDelayMicroseconds = 400000;  // four files: 1.6 s per cycle
    PerformanceTestManager engine;
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    // The longest the caller's loop goes without a turn, from the request to the result.
    qint64 longest = 0;
    QElapsedTimer sinceTurn;
    QTimer beat;
    // restart() returns the time since the last beat and begins a new measurement, so `longest`
    // ends up as the widest gap between two turns of the loop. With a free loop the gaps stay near
    // the timer's 10 ms.
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
    beat.start(10);
    sinceTurn.start();
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult(30000));
    ASSERT_TRUE(rec.result->success);
    // Half of the 1.6 s that the four files of one cycle take. Making them on this thread in one
    // go would stretch a gap well past this limit, while ordinary scheduling delays stay below it.
    EXPECT_LT(longest, 800);
    ASSERT_EQ(rec.result->cycleResults.size(), 2u);
    for (const CycleResult& cycle : rec.result->cycleResults) {
        ASSERT_TRUE(cycle.writePhase) << cycle.cycleNumber;
        // Below the 1.6 s of file creation, so a duration that took in the making of the files
        // would not pass. This holds for cycle 1, with its initial files, and for cycle 2, with
        // its own.
        EXPECT_LT(cycle.writePhase->duration, 1.0) << cycle.cycleNumber;
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("Created cycle file with content: ") + location));

    // Stopped while its first files are still being made: no further file is made (the
    // folder's deletion would race them), it ends without a phase, and its folder goes
    // (the fixture's tear-down looks).
    clearLog();
    RunRecorder stopped;
    start(engine, share, location, stopped, o);
    // Called straight after the start, before the loop has had a turn, so the run is still at its
    // first file and has not begun a phase.
    ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::manual));
    ASSERT_TRUE(stopped.waitForResult(10000));
    EXPECT_EQ(stopped.completions, 1);
    EXPECT_TRUE(stopped.result->cycleResults.empty());
    EXPECT_FALSE(engine.isRunning());
    // One file is allowed because its creation may already be under way when the stop arrives; it
    // cannot be called back and may still be logged. Without the stop there would be four.
    EXPECT_LE(logText().count(QStringLiteral("Created initial file with content: ")), 1);
}

TEST_F(EngineTest, TwoRunsInOneSecondGetTheirOwnFolders) {
    PerformanceTestManager a;
    PerformanceTestManager b;
    RunRecorder ra;
    RunRecorder rb;
    start(a, share, location, ra);
    start(b, share, location, rb);
    ASSERT_TRUE(a.currentTestDirectoryPath() && b.currentTestDirectoryPath());
    // The folder's name ends in the time in seconds. Two starts within one second begin from the
    // same name, so the second engine has to settle on another one or both runs would share files
    // and one clean-up would take the other's.
    EXPECT_NE(*a.currentTestDirectoryPath(), *b.currentTestDirectoryPath());
    ASSERT_TRUE(ra.waitForResult() && rb.waitForResult());
    EXPECT_TRUE(ra.result->success && rb.result->success);
}

TEST_F(EngineTest, ReadOnlyRunRereadsTheFirstCycleFilesAndFlushesWhenCached) {
    PerformanceTestManager engine;
    std::vector<std::pair<QString, std::int64_t>> phases;
    // Collects the phases in the order they are reported. The later comparison then shows which
    // cycles wrote at all, which the cycle results alone tell without their order.
    QObject::connect(&engine, &PerformanceTestManager::phaseCompleted,
                     [&](const QString& phase, std::int64_t cycle) { phases.emplace_back(phase, cycle); });
    RunRecorder rec;
    RunOptions o;
    o.cycles = 3;
    o.write = false;
    o.disableCache = false;
    start(engine, share, location, rec, o);
    // The two getters part ways in a read-only run: writing is switched on for cycle 1, because
    // there is nothing to read yet, while the initial value keeps what the request asked for. The
    // result's writePhaseEnabled entry follows the request and says "No".
    EXPECT_TRUE(engine.writePhaseEnabled());
    EXPECT_FALSE(engine.initialWritePhaseEnabled());
    ASSERT_TRUE(rec.waitForResult());
    const PerformanceTestResult& r = *rec.result;
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.cycleResults.size(), 3u);
    EXPECT_TRUE(r.cycleResults[0].writePhase && r.cycleResults[0].readPhase);
    for (int i = 1; i < 3; ++i) {
        EXPECT_FALSE(r.cycleResults[i].writePhase) << i;
        ASSERT_TRUE(r.cycleResults[i].readPhase) << i;
        EXPECT_EQ(r.cycleResults[i].readPhase->bytes, 4u * 65536) << i;
    }
    EXPECT_EQ(detail(r, "writePhaseEnabled"), "No");
    EXPECT_EQ(detail(r, "disableCache"), "Enabled");
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("First cycle with disabled write phase - performing minimal write to create data")));
    EXPECT_TRUE(log.contains(QStringLiteral("Initial writes complete, proceeding to read phase")));
    EXPECT_TRUE(log.contains(QStringLiteral("Skipping write phase for cycle #2 (write phase disabled)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Skipping write phase for cycle #3 (write phase disabled)")));
    // Three cycles but two flushes: cycle 1 reads right after its own write, and cycles 2 and 3 go
    // back to the same files with the cache in use. Each of those two is preceded by a flush.
    EXPECT_EQ(log.count(QStringLiteral("Flushing filesystem cache")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("\n \n Completed all 3 cycles. Auto-stopping test.")));
    using P = std::pair<QString, std::int64_t>;
    EXPECT_EQ(phases, (std::vector<P>{{"write", 1}, {"read", 1}, {"read", 2}, {"read", 3}}));
    // Phase ids count from 0 through the whole run, across cycles. The phases here are write 1,
    // read 1, read 2 and read 3, so the last id is 3.
    EXPECT_EQ(engine.currentPhaseId(), 3);
}

TEST_F(EngineTest, WriteOnlyRunMakesFilesPerCycleAndFinishesWithSkippedReads) {
    PerformanceTestManager engine;
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    o.read = false;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    const PerformanceTestResult& r = *rec.result;
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.cycleResults.size(), 2u);
    for (const CycleResult& c : r.cycleResults) EXPECT_TRUE(c.writePhase && !c.readPhase);
    EXPECT_EQ(detail(r, "readPhaseEnabled"), "No");
    // Without a read phase the read entries are left out of the details, but the readSpeed metric
    // is still present, with the value 0. Callers can use at() on it without a check.
    EXPECT_EQ(detail(r, "totalReadBytes"), "<absent>");
    EXPECT_EQ(detail(r, "readTime"), "<absent>");
    EXPECT_EQ(r.metrics.at("readSpeed"), 0);
    // The count is moved on after each write phase before the run is found to be complete, so a
    // write-only run of 2 cycles ends on 3. A run that reads ends on its last cycle instead.
    EXPECT_EQ(engine.currentCycleCount(), 3);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Starting cycle #2 (skipping read phase)")));
    // Files of later cycles carry the cycle and the slot: this is cycle 2, slot 3, the last of
    // four. The files of cycle 1 are named "initial" instead.
    EXPECT_TRUE(log.contains(QStringLiteral("/streaming_write_2_3.dat")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("\n \n Completed all 2 cycles with skipped read phases. Auto-stopping test.")));
}

TEST_F(EngineTest, FourFilesAndTenChunksWriteEightChunks) {
    PerformanceTestManager engine;
    RunRecorder rec;
    RunOptions o;
    // Ten chunks over four files give 10 / 4 = 2 whole chunks for each file, 8 in all. The
    // remaining 2 chunks are not handed out, so the phase reports 8 * 65536 = 524288 bytes and not
    // the 655360 asked for.
    o.customBytes = 10 * 65536;
    o.read = false;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    ASSERT_EQ(rec.result->cycleResults.size(), 1u);
    EXPECT_EQ(rec.result->cycleResults[0].writePhase->bytes, 8u * 65536);
}

TEST_F(EngineTest, StopMidPhaseEndsOnceWithinTheBoundAndTheNextRunIsUndisturbed) {
    PerformanceTestManager engine;
    engine.samplingRate = 0.05;
    // How long a stop waits for the run's file work before it goes on without it. It lies far
    // below the time of one slowed chunk, so the stop has to give up here.
    engine.fileOperationsTimeout = 0.3;
    // Every chunk takes 1.5 s: the phase outlasts the (shortened) stop bound.
    DirectIO::testHooks().ioDelayMicroseconds = 1500000;
    // Counts finished write phases in the log. The test compares two counts, so lines that were
    // there before the first run do not matter.
    const auto phasesTold = [] { return logText().count(QStringLiteral("Write phase completed in")); };
    const qsizetype toldBefore = phasesTold();
    RunRecorder first;
    RunOptions o;
    o.customBytes = 64 * 65536;
    start(engine, share, location, first, o);
    // Two progress reports show that the write phase is under way, so the stop lands within the
    // slow writes and not in the preparation of the files.
    ASSERT_TRUE(waitUntil([&] { return first.reports >= 2; }));
    const QString firstFolder = engine.currentTestDirectoryPath().value();
    ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::manual, QStringLiteral("SMB - media")));
    EXPECT_FALSE(engine.stopRun(PerformanceTestManager::StopReason::stalled));  // already ending
    ASSERT_TRUE(first.waitForResult(3000));
    const PerformanceTestResult& r = *first.result;
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.isAutoStop);
    EXPECT_EQ(detail(r, "cycleCompletion"), "Manually stopped");
    EXPECT_EQ(detail(r, "interfaceInfo"), "SMB - media");
    // targetCycles is the number asked for and totalCycles the cycle the run had reached; with one
    // cycle both are 1. A finished run has no targetCycles entry at all.
    EXPECT_EQ(detail(r, "targetCycles"), "1");
    EXPECT_EQ(detail(r, "totalCycles"), "1");
    // The bound of 0.3 s is shown in whole seconds, hence the 0.
    EXPECT_TRUE(logText().contains(QStringLiteral("Timed out waiting for file operations to complete after 0 seconds")));
    EXPECT_FALSE(engine.isRunning());
    const int reportsAtStop = first.reports;

    // The stale phase is still inside its slow writes; a new run must not notice it.
    DirectIO::testHooks().ioDelayMicroseconds = 0;
    // Back to a bound the second run cannot run into, and the delay is already off, so whatever
    // disturbs that run could come from the first one only.
    engine.fileOperationsTimeout = 10;
    RunRecorder second;
    start(engine, share, location, second);
    const QString secondFolder = engine.currentTestDirectoryPath().value();
    ASSERT_TRUE(second.waitForResult());
    EXPECT_TRUE(second.result->success);
    EXPECT_TRUE(second.result->isAutoStop);
    ASSERT_EQ(second.result->cycleResults.size(), 1u);
    EXPECT_EQ(second.result->cycleResults[0].writePhase->bytes, 4u * 65536);
    // Let the stale phase finish: it reports nothing and completes nothing, and the log
    // tells only of the second run's phase.
    waitUntil([] { return false; }, 1800);
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(first.reports, reportsAtStop);
    // The wait above lasts 1.8 s, longer than one chunk of 1.5 s, so the abandoned phase has had
    // time to come back from its write. Of the two runs only the second may have logged a finished
    // write phase, hence a difference of 1.
    EXPECT_EQ(phasesTold() - toldBefore, 1);
    EXPECT_EQ(second.completions, 1);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(firstFolder) && !QFileInfo::exists(secondFolder); }));
}

TEST_F(EngineTest, AStopThatGivesUpOnAPhaseStillSyncingLeavesThatPhaseUntold) {
    PerformanceTestManager engine;
    engine.fileOperationsTimeout = 0.3;
    // Set far above the 1.5 s the sync takes and the 0.3 s of the stop. It is therefore the stop
    // that gives up first, not the sync's own time-out, which would let the phase end in the
    // regular way.
    engine.synchronizeTimeout = 10;
    // The I/O is quick; the sync hangs well past the stop's bound, as on a dead share.
    DirectIO::testHooks().syncDelayMicroseconds = 1500000;
    // Adds up the two kinds of lines a write phase logs about itself when it ends. Either one
    // appearing later would mean that the abandoned phase still reported.
    const auto told = [] {
        const QString log = logText();
        return log.count(QStringLiteral("Write phase completed in")) + log.count(QStringLiteral("Write phase latencies"));
    };
    const qsizetype toldBefore = told();
    const qsizetype syncsBefore = logText().count(QStringLiteral("Synchronizing 4 write files"));
    RunRecorder rec;
    RunOptions o;
    o.read = false;
    o.customBytes = 4 * 65536;
    start(engine, share, location, rec, o);
    // The synchronizing line marks the point where the I/O is done and the sync has begun.
    // Stopping earlier would catch the phase in its writes, which
    // StopMidPhaseEndsOnceWithinTheBoundAndTheNextRunIsUndisturbed covers.
    ASSERT_TRUE(waitUntil([&] { return logText().count(QStringLiteral("Synchronizing 4 write files")) > syncsBefore; }));
    ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::manual));
    ASSERT_TRUE(rec.waitForResult(3000));
    EXPECT_TRUE(logText().contains(QStringLiteral("Timed out waiting for file operations to complete after 0 seconds")));
    const int reportsAtEnd = rec.reports;
    // Let the hung sync return: the phase closes its files and tells nobody of itself.
    waitUntil([] { return false; }, 2000);
    EXPECT_EQ(told() - toldBefore, 0);
    EXPECT_EQ(rec.reports, reportsAtEnd);
    EXPECT_EQ(rec.completions, 1);
}

TEST_F(EngineTest, StallStopSaysSo) {
    PerformanceTestManager engine;
    DirectIO::testHooks().ioDelayMicroseconds = 50000;
    RunRecorder rec;
    start(engine, share, location, rec);
    // The stop comes right after the start, so the run has not been without throughput for any 60
    // s. The text in the result follows from the reason handed over here; the engine does not
    // measure it.
    ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::stalled));
    ASSERT_TRUE(rec.waitForResult());
    EXPECT_EQ(detail(*rec.result, "cycleCompletion"), "Stalled — no throughput for 60s");
    // stopRun() was called without its second argument, and the entry is then left out. The test
    // that passes "SMB - media" finds that text in the same place.
    EXPECT_EQ(detail(*rec.result, "interfaceInfo"), "<absent>");
    EXPECT_FALSE(engine.stopRun(PerformanceTestManager::StopReason::manual));  // nothing running
}

TEST_F(EngineTest, CancelAloneStopsThePhasesAndWaitsForTheOwner) {
    PerformanceTestManager engine;
    DirectIO::testHooks().ioDelayMicroseconds = 20000;
    RunRecorder rec;
    RunOptions o;
    o.customBytes = 32 * 65536;
    start(engine, share, location, rec, o);
    // The request to cancel ends the phases but not the run. The engine stays running and gives no
    // result until its owner calls stopRun(), which is checked in between.
    engine.setCancelRequested(true);
    // The line break is part of the search. A cancelled write phase logs "Stop requested" and a
    // cancelled read phase "Stop requested." with a full stop, so without the line break this text
    // would match both.
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("[INFO] Stop requested\n")); }));
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(rec.completions, 0);
    ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::manual));
    ASSERT_TRUE(rec.waitForResult());
    ASSERT_EQ(rec.result->cycleResults.size(), 1u);
    // The cut-short write phase is kept with what it had moved by then, fewer than the 32 chunks
    // of the request. No read phase follows it.
    EXPECT_LT(rec.result->cycleResults[0].writePhase->bytes, 32u * 65536);
    EXPECT_FALSE(rec.result->cycleResults[0].readPhase);
}

TEST_F(EngineTest, CancelDuringReadingStillReportsTheReadPhase) {
    PerformanceTestManager engine;
    engine.samplingRate = 0.02;
    // 64 chunks over four streams are 16 for each, so a phase takes some 160 ms at 10 ms a chunk.
    // With a sample every 20 ms there are several reports while reading, and the first of them
    // triggers the cancel.
    DirectIO::testHooks().ioDelayMicroseconds = 10000;
    std::vector<std::pair<QString, std::int64_t>> phases;
    QObject::connect(&engine, &PerformanceTestManager::phaseCompleted,
                     [&](const QString& phase, std::int64_t cycle) { phases.emplace_back(phase, cycle); });
    QObject::connect(&engine, &PerformanceTestManager::progressed, [&](const RunProgress& progress) {
        if (progress.operation == QLatin1String("read")) engine.setCancelRequested(true);
    });
    RunRecorder rec;
    RunOptions o;
    o.customBytes = 64 * 65536;
    o.cycles = 2;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("[INFO] Stop requested.\n")); }));
    using P = std::pair<QString, std::int64_t>;
    // The interrupted read of cycle 1 is still reported as completed, while nothing of cycle 2
    // appears. A cancelled write phase differs: it ends without such a report.
    EXPECT_EQ(phases, (std::vector<P>{{"write", 1}, {"read", 1}}));
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::manual));
    ASSERT_TRUE(rec.waitForResult());
    ASSERT_EQ(rec.result->cycleResults.size(), 1u);
    ASSERT_TRUE(rec.result->cycleResults[0].readPhase);
    EXPECT_LT(rec.result->cycleResults[0].readPhase->bytes, 64u * 65536);
    EXPECT_EQ(detail(*rec.result, "targetCycles"), "2");
}

TEST_F(EngineTest, ALongReadPhaseKeepsTheRunsFolderMarkedInUse) {
    // Reading changes nothing in the run's folder, yet another instance's quit must not
    // take it for a leftover however long the phase lasts: here its times are set an
    // hour back as the read phase begins, and the run marks it again.
    PerformanceTestManager engine;
    // Far shorter than the read phase: 256 chunks over 4 files are 64 for each, at 20 ms about 1.3
    // s. There is time for many marks before the run ends.
    engine.folderInUseMarkInterval = 0.05;
    DirectIO::testHooks().ioDelayMicroseconds = 20000;
    QString folder;
    bool backdated = false;
    QObject::connect(&engine, &PerformanceTestManager::progressed, [&](const RunProgress& progress) {
        if (backdated || progress.operation != QLatin1String("read")) return;
        folder = engine.currentTestDirectoryPath().value_or(QString());
        const timespec hourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {hourAgo, hourAgo};
        // Sets access and modification time of the run's folder an hour back. The flag is set only
        // if the call succeeded, so a failed attempt is made again at the next report.
        backdated = ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0;
    });
    // Tells whether the folder's modification time lies within the last minute. After the
    // backdating by 3600 s that takes a new mark, since reading the files leaves the time of their
    // folder alone.
    const auto markedLately = [&] {
        struct stat status {};
        return ::stat(QFile::encodeName(folder).constData(), &status) == 0 && status.st_mtime > ::time(nullptr) - 60;
    };
    RunRecorder rec;
    RunOptions o;
    o.customBytes = 256 * 65536;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(waitUntil([&] { return backdated; }));
    // The end of the run also ends this wait. If no mark comes, the test says so at once through
    // the next check instead of waiting for the time-out.
    ASSERT_TRUE(waitUntil([&] { return markedLately() || rec.result.has_value(); }));
    EXPECT_FALSE(rec.result.has_value()) << "the run ended and its folder was never marked";
    if (!rec.result) {
        ASSERT_TRUE(engine.stopRun(PerformanceTestManager::StopReason::manual));
    }
    ASSERT_TRUE(rec.waitForResult());
}

TEST_F(EngineTest, ASyncStuckPastItsBoundDelaysThePhaseOnlyByTheBound) {
    PerformanceTestManager engine;
    engine.synchronizeTimeout = 0.2;  // stands in for the 45 s of a real run
    DirectIO::testHooks().syncDelayMicroseconds = 6000000;
    RunRecorder rec;
    RunOptions o;
    o.read = false;
    QElapsedTimer timer;
    timer.start();
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    // Well under the 6 s the sync hangs, so the run cannot have waited for it. The remaining
    // margin is for the writing and the preparation on a slow machine.
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_TRUE(rec.result->success);
    const PhaseResult& write = *rec.result->cycleResults.at(0).writePhase;
    // The time spent waiting goes into the figure even though the sync did not come back. It is
    // therefore at least the bound, 0.2 s = 200 ms, and stays below the 6000 ms of the sync
    // itself.
    EXPECT_GE(write.latencyIOToSync, 200.0);
    EXPECT_LT(write.latencyIOToSync, 4000.0);
    EXPECT_TRUE(logText().contains(QStringLiteral("Write synchronization operations timed out after 0 seconds!")));
}

TEST_F(EngineTest, WriteErrorEndsTheRunAtOnceWithTheErrorText) {
    PerformanceTestManager engine;
    // From here each write returns this error number, and the engine appends its system text to
    // "Write failed: ". The hook keeps failing until the fixture resets it, so a run that tried
    // again would not get through either.
    DirectIO::testHooks().failWritesWithErrno = ENOSPC;
    RunRecorder rec;
    const int fdsBefore = openDescriptorCount();
    start(engine, share, location, rec);
    ASSERT_TRUE(rec.waitForResult(5000));
    EXPECT_FALSE(rec.result->success);
    EXPECT_EQ(rec.result->errorMessage.value_or(""), "Write failed: No space left on device");
    EXPECT_EQ(detail(*rec.result, "cycleCompletion"), "Failed");
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] Write failed: No space left on device")));
    // The failed run has to close its files too. The count is polled, as the result may be
    // reported before the last descriptor is closed.
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= fdsBefore; }, 3000));
}

TEST_F(EngineTest, RandomSourceFailureFallsBackToZeroData) {
    PerformanceTestManager engine;
    DirectIO::testHooks().failRandomWithErrno = EIO;
    RunRecorder rec;
    RunOptions o;
    o.chunk = ThroughputTestOptions::size128KB;  // a size no earlier run left a buffer of
    o.customBytes = 4 * 131072;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    // Failing to get random bytes is not an error of the run: it is logged, and the phase still
    // writes its full 4 * 131072 = 524288 bytes.
    EXPECT_TRUE(rec.result->success);
    EXPECT_EQ(rec.result->cycleResults.at(0).writePhase->bytes, 4u * 131072);
    // The 5 is the number of EIO, the error set above; this line gives the number and not the
    // system text.
    EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] Error generating random data: 5")));
}

TEST_F(EngineTest, RefusedDirectIOGoesBufferedAndSaysSo) {
    PerformanceTestManager engine;
    DirectIO::testHooks().refuseDirect = true;
    RunRecorder rec;
    start(engine, share, location, rec);
    ASSERT_TRUE(rec.waitForResult());
    EXPECT_TRUE(rec.result->success);
    // All bytes come back although the bypass was refused. The run succeeds and tells of the
    // refusal in its details, and does not count it as a failure.
    EXPECT_EQ(rec.result->cycleResults.at(0).readPhase->bytes, 4u * 65536);
    EXPECT_EQ(detail(*rec.result, "cacheBypass"),
              "Not in force: the filesystem refused direct I/O, files went through the page cache");
    const QString log = logText();
    // The warning is logged for a file when it is opened, once for writing and once for reading.
    // The two checks take a different slot for each phase, the first and the last of the four
    // files.
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to set F_NOCACHE flag for write to streaming_write_initial_0.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to set F_NOCACHE flag for read to streaming_write_initial_3.dat")));
}

// GNOME's gvfs shares open a file for writing only to truncate it.
TEST_F(EngineTest, AFilesystemThatWritesNothingInPlaceIsMeasuredWithTruncatedFiles) {
    PerformanceTestManager engine;
    DirectIO::testHooks().refuseInPlaceWrite = true;
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    ASSERT_TRUE(rec.result->success) << rec.result->errorMessage.value_or("");
    for (const auto& cycle : rec.result->cycleResults) {
        EXPECT_EQ(cycle.writePhase->bytes, 4u * 65536);
        EXPECT_EQ(cycle.readPhase->bytes, 4u * 65536);
    }
    // Two cycles have two write phases, hence 2. A warning for each of the four files would make
    // 8, and one for the whole run would make 1.
    EXPECT_EQ(logText().count(QStringLiteral("[WARNING] The filesystem does not rewrite files in place")), 2)
        << "once a write phase";
}

TEST_F(EngineTest, LocationRemovedMidRunFailsWithoutHangingOrLeaks) {
    PerformanceTestManager engine;
    DirectIO::testHooks().ioDelayMicroseconds = 50000;
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    o.customBytes = 16 * 65536;
    const int fdsBefore = openDescriptorCount();
    start(engine, share, location, rec, o);
    ASSERT_TRUE(waitUntil([&] { return rec.reports >= 1; }));  // writing
    const QString runFolder = *engine.currentTestDirectoryPath();
    // On Linux a file that is open can still be written after its name is gone, so the writes in
    // progress need not notice the removal. The loss shows when the run next goes to the folder by
    // its path.
    ASSERT_TRUE(QDir(runFolder).removeRecursively());
    ASSERT_TRUE(rec.waitForResult(10000));
    EXPECT_FALSE(rec.result->success);
    // The read phase finds the run's folder gone from its path before it opens anything.
    EXPECT_EQ(rec.result->errorMessage.value_or(""),
              "The test folder was removed or replaced: " + runFolder.toStdString());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= fdsBefore; }, 3000));
}

TEST_F(EngineTest, LiveProgressSamplesCarryThePhaseAndTheStatusText) {
    PerformanceTestManager engine;
    engine.samplingRate = 0.05;
    DirectIO::testHooks().ioDelayMicroseconds = 10000;
    std::vector<StreamSample> samples;
    QStringList statuses;
    QObject::connect(&engine, &PerformanceTestManager::progressed, [&](const RunProgress& progress) {
        statuses << progress.status;
        samples = progress.samples.toVector();
    });
    RunRecorder rec;
    RunOptions o;
    o.queueDepth = 2;
    // 40 chunks over 2 files are 20 for each, about 200 ms a phase at 10 ms a chunk. Sampling
    // every 50 ms then gives several samples in each of the six phases.
    o.customBytes = 40 * 65536;
    o.cycles = 3;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult(30000));
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(statuses.contains(QStringLiteral("Completing write phase...")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Completing read phase...")));
    EXPECT_TRUE(statuses.first().startsWith(QStringLiteral("Cycle 1/3 Write - ")));
    EXPECT_TRUE(statuses.filter(QStringLiteral("Cycle 3/3 Read - ")).size() > 0);
    // Samples stay in order; seconds of one operation never go back across its phases.
    double lastWrite = -1;
    // Starts at the first valid id. The ids may only stay or grow from one sample to the next,
    // which shows that no late sample of an earlier phase is added behind those of a newer one.
    std::int64_t lastPhase = 0;
    for (const StreamSample& s : samples) {
        EXPECT_GE(s.phaseId, lastPhase);
        lastPhase = s.phaseId;
        EXPECT_GE(s.throughput, 0);
        if (s.operation == QLatin1String("write")) {
            EXPECT_GE(s.seconds, lastWrite);
            lastWrite = s.seconds;
        }
    }
    // Three cycles with a write and a read each are six phases, numbered 0 to 5, so the last
    // sample has to belong to the read of cycle 3.
    EXPECT_EQ(samples.back().phaseId, 5);
}

TEST(EngineRules, TargetBytesAndBytesPerCycle) {
    // 1073741824 / 4194304 = 256 with nothing left over, so a size that is a multiple of the chunk
    // stays as it is.
    EXPECT_EQ(PerformanceTestManager::adjustTargetBytes(1073741824, ThroughputTestOptions::size4MB), 1073741824u);
    // 1000000000 / 1048576 is 953.67, which is rounded down to 953 whole chunks.
    EXPECT_EQ(PerformanceTestManager::adjustTargetBytes(1000000000, ThroughputTestOptions::size1MB), 953u * 1048576);
    // Less than one chunk becomes 0. BytesPerCycleOutsideOneChunkToTheLargestSignedSizeIsRefused
    // shows that a run is refused for such a size and does not start with nothing to do.
    EXPECT_EQ(PerformanceTestManager::adjustTargetBytes(1000, ThroughputTestOptions::size64KB), 0u);
    // A custom size of 0 counts as not given and falls back to 1 GB. Any other custom value is
    // passed on as it is, even 5, and a preset such as 16 GB does not look at the custom value.
    EXPECT_EQ(PerformanceTestManager::bytesPerCycle(BytesPerCycleOptions::custom, 0), 1073741824u);
    EXPECT_EQ(PerformanceTestManager::bytesPerCycle(BytesPerCycleOptions::custom, 5), 5u);
    EXPECT_EQ(PerformanceTestManager::bytesPerCycle(BytesPerCycleOptions::size16GB, 5), 17179869184u);
}

TEST(EngineRules, RecordedPhasesFormCyclesInAscendingOrder) {
    // Fills in the fields that are the same for all phases here. Each phase lasts 2.0 s, and its
    // latency from I/O to sync is 1.5 s; the sums checked at the end rest on these.
    const auto phase = [](double throughput, std::uint64_t bytes) {
        return PhaseResult{throughput, bytes, 2.0, 1.5, 0.5, 2.0};
    };
    constexpr auto W = PhaseDirection::write;
    constexpr auto R = PhaseDirection::read;
    struct Step {
        PhaseDirection direction;
        std::int64_t cycle;
        PhaseResult phase;
        std::size_t stored;  // phases held after the step
    };
    // In the order phases may end; cycle 10 must sort after cycle 9, and a phase
    // recorded twice keeps its later figures.
    const Step steps[] = {{W, 10, phase(10, 100), 1},
                          {R, 9, phase(9, 90), 2},
                          {W, 9, phase(8, 80), 3},
                          {R, 1, phase(4, 40), 4},
                          {R, 1, phase(5, 50), 4}};
    RunRecord record;
    EXPECT_TRUE(record.cycleResults().empty());
    // The end time is the cycle number in seconds, so each recorded phase has a time that can be
    // recognised again. record() returns how many phases are held, which stays at 4 when the read
    // of cycle 1 comes a second time.
    for (const Step& step : steps)
        EXPECT_EQ(record.record(step.direction, step.cycle, step.phase, fromSecondsSince1970(step.cycle)), step.stored);

    const auto cycles = record.cycleResults();
    ASSERT_EQ(cycles.size(), 3u);
    EXPECT_EQ(cycles[0].cycleNumber, 1);
    EXPECT_FALSE(cycles[0].writePhase);
    EXPECT_EQ(cycles[0].readPhase->bytes, 50u);
    EXPECT_EQ(cycles[1].cycleNumber, 9);
    EXPECT_EQ(cycles[1].writePhase->bytes, 80u);
    EXPECT_EQ(cycles[1].readPhase->throughput, 9.0);
    EXPECT_EQ(cycles[1].readPhase->latencyIOToSync, 1.5);
    EXPECT_EQ(cycles[2].cycleNumber, 10);
    EXPECT_FALSE(cycles[2].readPhase);
    // 100 bytes from cycle 10 and 80 from cycle 9; their two durations of 2.0 s make the 4.0
    // below.
    EXPECT_EQ(record.totals().writeTotalBytes, 180u);
    EXPECT_EQ(record.totals().writeTotalDuration, 4.0);
    // Three reads were recorded, those of cycle 9 and twice cycle 1, at 2.0 s each. The totals
    // grow with each recorded phase, so the one that was replaced in the cycle results is still in
    // this sum.
    EXPECT_EQ(record.totals().cumulativeReadTime, 6.0);
    // The time belongs to the read that was recorded last, cycle 1, and not to the highest cycle;
    // cycle 9 would give 9.0.
    EXPECT_EQ(secondsSince1970(*record.totals().lastReadEndTime), 1.0);
}

TEST(EngineRules, ResultDetailsFollowHowTheRunEnded) {
    RunSummary summary;
    summary.request.location = QStringLiteral("/srv/media");
    summary.request.share.name = QStringLiteral("media");
    summary.request.chunkSize = ThroughputTestOptions::size1MB;
    summary.request.queueDepth = 4;
    // The adjusted size and the requested one differ on purpose. A finished run shows the target,
    // 953 MB; the others show the request, 1000000000 / 1048576 = 953.7 MB. The table below tells
    // the two apart by these texts.
    summary.targetBytes = 953u * 1048576;
    summary.bytesPerCycle = 1000000000;
    // With 2 of 3 cycles reached, the totalCycles entry is 3 for the finished run and 2 for the
    // stopped and failed ones, which also get targetCycles 3.
    summary.currentCycle = 2;
    summary.totalCycles = 3;
    // 2 MB in 4 s give the writeSpeed of 0.5 and the writeTime "4.0" expected in each case. The
    // read totals stay 0, so the speed is 0.0 and there is no readTime.
    summary.totals.writeTotalBytes = 2u * 1048576;
    summary.totals.writeTotalDuration = 4;
    struct Case {
        RunOutcome outcome;
        bool success, autoStop;
        const char *completion, *totalCycles, *targetCycles, *bytesPerCycle;
    } cases[] = {
        {{RunOutcome::Kind::finished, false, {}}, true, true, "Complete", "3", "<absent>", "953 MB"},
        {{RunOutcome::Kind::stopped, false, {}}, true, false, "Manually stopped", "2", "3", "953.7 MB"},
        {{RunOutcome::Kind::stopped, true, {}}, true, false, "Stalled — no throughput for 60s", "2", "3", "953.7 MB"},
        {{RunOutcome::Kind::failed, false, "Write failed: Input/output error"}, false, false, "Failed", "2", "3",
         "953.7 MB"},
    };
    const auto detail = [](const PerformanceTestResult& r, const std::string& key) {
        const auto found = r.details.find(key);
        return found == r.details.end() ? std::string("<absent>") : found->second;
    };
    for (const Case& c : cases) {
        const PerformanceTestResult r = assembleRunResult(summary, c.outcome, fromSecondsSince1970(5));
        const std::string name = c.completion;
        EXPECT_EQ(r.success, c.success) << name;
        EXPECT_EQ(r.isAutoStop, c.autoStop) << name;
        EXPECT_EQ(r.errorMessage.value_or(""), c.outcome.error.toStdString()) << name;
        EXPECT_EQ(detail(r, "cycleCompletion"), c.completion) << name;
        EXPECT_EQ(detail(r, "totalCycles"), c.totalCycles) << name;
        EXPECT_EQ(detail(r, "targetCycles"), c.targetCycles) << name;
        EXPECT_EQ(detail(r, "bytesPerCycle"), c.bytesPerCycle) << name;
        EXPECT_EQ(r.metrics.at("writeSpeed"), 0.5) << name;
        EXPECT_EQ(r.metrics.at("readSpeed"), 0.0) << name;
        EXPECT_EQ(detail(r, "writeTime"), "4.0") << name;
        EXPECT_EQ(detail(r, "readTime"), "<absent>") << name;
        EXPECT_EQ(detail(r, "interfaceInfo"), "<absent>") << name;
        EXPECT_EQ(detail(r, "testPath"), "/srv/media") << name;
    }
    // Without a chosen folder the path names the share.
    summary.request.location.clear();
    // With an empty location the path is put together from "/Volumes/" and the share's name, here
    // "media". An outcome left at its defaults is enough, as the path does not depend on how the
    // run ended.
    EXPECT_EQ(detail(assembleRunResult(summary, {}, fromSecondsSince1970(5)), "testPath"), "/Volumes/media");
}

}  // namespace

namespace {

// A real small disk: a 3 MiB tmpfs this test mounts and unmounts (root only). A plain
// folder's record carries no free space, so the engine asks the volume itself.
TEST_F(EngineTest, ACycleTheDiskCannotHoldIsRefusedAndAFullDiskEndsTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    const QString small = TestEnvironment::makeTempFolder(QStringLiteral("full"));
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=3m", "tmpfs", small}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Tries an ordinary unmount first and detaches the mount lazily if that fails because
    // something still uses it. It is declared before the engine and so runs after the engine is
    // destroyed.
    const auto unmount = qScopeGuard([&] {
        if (QProcess::execute(QStringLiteral("umount"), {small}) != 0)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), small});
    });
    PerformanceTestManager engine;
    RunOptions o;
    o.queueDepth = 2;

    // One cycle larger than the disk: refused at once, before anything is written.
    RunRecorder refused;
    // 4 MB for a cycle on a disk of 3 MB. The share names no free bytes, so the figure the engine
    // compares with is the one it got from the volume.
    o.customBytes = 4 * 1048576;
    start(engine, localShare(small), small, refused, o);
    ASSERT_EQ(refused.completions, 1);
    EXPECT_FALSE(refused.result->success);
    const QString message = QString::fromStdString(refused.result->errorMessage.value_or(""));
    // Only the start and the end of the message are compared. The available size in the middle
    // depends on what the file system itself takes up.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Not enough disk space. Available: "))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(", required per cycle: 4 MB"))) << message.toStdString();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(testFolders(small).isEmpty());

    // Each cycle fits, but a cycle's files stay until the run ends: the second cycle
    // finds the disk full, and the run ends with the error and leaves nothing behind.
    RunRecorder rec;
    // A cycle of 2 MB fits in the 3 MB, but after the first one there is only about 1 MB left for
    // the second. The check before the start looks at a single cycle, so this run is let through
    // and fails while writing.
    o.customBytes = 2 * 1048576;
    o.cycles = 2;
    const int fdsBefore = openDescriptorCount();
    start(engine, localShare(small), small, rec, o);
    ASSERT_TRUE(rec.waitForResult(10000));
    EXPECT_FALSE(rec.result->success);
    EXPECT_EQ(rec.result->errorMessage.value_or(""), "Write failed: No space left on device");
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= fdsBefore; }, 3000));
    // The files of both cycles go with the folder, those of the cycle that failed included.
    EXPECT_TRUE(waitUntil([&] { return testFolders(small).isEmpty(); }, 5000));
}

}  // namespace

namespace {

// A file that cannot be opened gives the same empty array as an empty file. The callers compare
// with known contents, or take the empty answer as a reason to skip.
QByteArray fileContents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// An ASSERT in a helper ends only the helper, not the test that called it. The test goes on, with
// the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Bytes this process has had fetched from the storage so far (its threads included).
std::uint64_t storageReadBytes() {
    // The kernel's read_bytes counter counts what was really fetched from the storage for this
    // process. Reads answered from the page cache do not raise it, which is what the cache tests
    // rely on. Without the line the result is 0.
    const QString io = QString::fromLatin1(fileContents(QStringLiteral("/proc/self/io")));
    // The prefix "read_bytes: " is 12 characters long, so mid(12) starts at the number itself.
    for (const QString& line : io.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("read_bytes: "))) return line.mid(12).toULongLong();
    return 0;
}

// Bytes fetched from the storage during a run's read phase, for a run of `data` bytes in
// 1 MB chunks: what tells a read of the storage from a read of the page cache.
struct StorageReadRun {
    PerformanceTestManager engine;  // lives through the caller's checks, which wait for its clean-up
    RunRecorder rec;
    std::uint64_t afterWrite = 0;
    std::uint64_t afterRead = 0;
    // What the counter gained between the end of the write phase and the end of the read phase. It
    // holds for a run of one cycle; in a longer one each phase would overwrite the value of the
    // phase before it.
    std::uint64_t fetchedByReads() const { return afterRead - afterWrite; }
};
void runCountingStorageReads(StorageReadRun& run, const RunRequest::Share& share, const QString& location,
                             std::uint64_t data, bool disableCache) {
    // The counter is read inside the signal, at the moment a phase is reported, so that nothing
    // which happens after the read phase is added to it. The connection lives in run.engine, which
    // goes together with the values it writes to.
    QObject::connect(&run.engine, &PerformanceTestManager::phaseCompleted, [&run](const QString& phase, std::int64_t) {
        (phase == QLatin1String("write") ? run.afterWrite : run.afterRead) = storageReadBytes();
    });
    RunOptions o;
    o.chunk = ThroughputTestOptions::size1MB;
    o.customBytes = data;
    o.disableCache = disableCache;
    start(run.engine, share, location, run.rec, o);
    // This ASSERT leaves only this function, so callers have to look at run.rec.result themselves
    // before they use it.
    ASSERT_TRUE(run.rec.waitForResult(60000));
}

TEST_F(EngineTest, ALinkPlantedInTheRunFolderIsNeverFollowed) {
    const QString outside = TestEnvironment::makeTempFolder(QStringLiteral("outside"));
    const QString precious = outside + QStringLiteral("/precious.txt");
    writeFile(precious, "precious");
    PerformanceTestManager engine;
    engine.samplingRate = 0.02;
    DirectIO::testHooks().ioDelayMicroseconds = 5000;
    bool planted = false;
    // Someone with write access to the share puts links where the next cycle's files go.
    QObject::connect(&engine, &PerformanceTestManager::progressed, [&](const RunProgress& progress) {
        // Progress of cycle 1 means that the files of cycle 2 are not there yet, so the links take
        // their names first. The handler does its work once.
        if (planted || progress.cycle != 1) return;
        const QString folder = engine.currentTestDirectoryPath().value();
        planted = QFile::link(precious, folder + QStringLiteral("/streaming_write_2_0.dat")) &&
                  QFile::link(precious, folder + QStringLiteral("/streaming_write_2_1.dat"));
    });
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    o.customBytes = 16 * 65536;
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult(30000));
    ASSERT_TRUE(planted);
    // The links lead to this file, so a write that followed one of them would have changed it.
    EXPECT_EQ(fileContents(precious), QByteArray("precious"));
    // The files the links took the place of are left out; the others carry the cycle.
    ASSERT_TRUE(rec.result->success) << rec.result->errorMessage.value_or("");
    ASSERT_EQ(rec.result->cycleResults.size(), 2u);
    // Links took slots 0 and 1, which leaves two files for the 16 chunks: 8 for each instead of 4.
    // 16 divides evenly by both, so the cycle still moves its full size.
    EXPECT_EQ(rec.result->cycleResults[1].writePhase->bytes, 16u * 65536);
    EXPECT_EQ(rec.result->cycleResults[1].readPhase->bytes, 16u * 65536);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[WARNING] Error creating cycle file: File exists (streaming_write_2_0.dat was put there by someone else)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Created cycle file with content: ")));
    EXPECT_TRUE(QFileInfo::exists(precious));
}

TEST_F(EngineTest, AGrantedFolderIsNeverLeftThroughALink) {
    const QString granted = location + QStringLiteral("/granted");
    const QString outside = TestEnvironment::makeTempFolder(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(granted + QStringLiteral("/sub")));
    ASSERT_TRUE(QFile::link(outside, granted + QStringLiteral("/sub/escape")));
    // The folder beside the grant is named "granted-not" so that its path begins with the text of
    // the granted one. A comparison of plain text would take it for a folder inside the grant;
    // only one that goes by whole path steps refuses it.
    struct Case {
        const char* name;
        QString location;
        bool succeeds;
    } cases[] = {
        {"missing folders below the grant are made", granted + QStringLiteral("/a/b"), true},
        {"the granted folder itself", granted, true},
        {"a link below the grant", granted + QStringLiteral("/sub/escape/deeper"), false},
        {"a link as the last step", granted + QStringLiteral("/sub/escape"), false},
        {"beside the grant", location + QStringLiteral("/granted-not"), false},
        {"above the grant", location, false},
    };
    for (const Case& c : cases) {
        PerformanceTestManager engine;
        RunRecorder rec;
        RunRequest r = request(share, c.location);
        r.grantedFolder = granted;
        r.customBytes = 4 * 65536;
        r.chunkSize = ThroughputTestOptions::size64KB;
        rec.observe(engine);
        // The request is built by hand here, since start() has no way to pass a granted folder.
        // The recorder has to be connected first all the same, as a refusal can come within the
        // call.
        rec.requested(engine.runStreamingTest(r));
        ASSERT_TRUE(rec.waitForResult()) << c.name;
        EXPECT_EQ(rec.result->success, c.succeeds) << c.name;
        if (!c.succeeds) {
            EXPECT_EQ(rec.result->errorMessage.value_or(""), "Failed to create test directory") << c.name;
        }
        // Checked after each case, also those that succeed: nothing may have been made where the
        // link leads, neither a run folder nor a missing folder above it.
        EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(location + QStringLiteral("/granted-not"))) << c.name;
        waitUntil([&] { return testFolders(c.location).isEmpty(); }, 5000);
    }
    // The clean-up takes the run's own folder. The folders that were made on the way to it stay
    // behind.
    EXPECT_TRUE(QFileInfo(granted + QStringLiteral("/a/b")).isDir());
}

// A client's grant is checked, and the run opens the granted folder after that. Whatever
// is put in place of the granted folder, or of a folder above it, in between is refused:
// a link is never followed anywhere in its path, and a real folder moved in is not the
// folder the check saw.
TEST_F(EngineTest, AGrantedFolderReplacedAfterItsCheckIsRefused) {
    struct Case {
        const char* name;
        // Given the tree's root; swaps something in after the check.
        std::function<void(const QString& root)> swap;
        // Also serves as the switch between the two kinds of cases: text that must be in the log,
        // or empty for the one case that has to succeed.
        const char* logged;  // empty: the run goes ahead
    } cases[] = {
        {"left as it was", [](const QString&) {}, ""},
        {"the granted folder swapped for a link to a home folder",
         [](const QString& root) {
             ASSERT_TRUE(QDir(root + "/x").rename("g", "g.old"));
             ASSERT_TRUE(QFile::link(root + "/home", root + "/x/g"));
         },
         "a symbolic link now stands in the path of the granted folder"},
        {"a folder above it swapped for a link",
         [](const QString& root) {
             ASSERT_TRUE(QDir(root).rename("x", "x.old"));
             ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/x"));
         },
         "a symbolic link now stands in the path of the granted folder"},
        {"another folder moved into its place",
         [](const QString& root) {
             ASSERT_TRUE(QDir(root + "/x").rename("g", "g.old"));
             ASSERT_TRUE(QDir(root).rename("home", "x/g"));
         },
         "was replaced since its grant was checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        // The path is made canonical because a link anywhere in it is refused. A temporary folder
        // reached through a link would have the untouched case refused as well.
        const QString root = QDir(TestEnvironment::makeTempFolder(QStringLiteral("grant-root"))).canonicalPath();
        const QString granted = root + QStringLiteral("/x/g");
        // "elsewhere" gets a folder g of its own, so x/g still leads to a real folder after x has
        // become a link. The refusal then has to come from the link, not from a folder that is
        // missing.
        for (const QString& folder : {granted, root + QStringLiteral("/home/.ssh"), root + QStringLiteral("/elsewhere/g")})
            ASSERT_TRUE(QDir().mkpath(folder));
        // This is the check a client's request goes through. It gives the path, the folder that
        // grants it and that folder's identity, and all three go into the request below.
        const std::optional<GrantedFolders::Location> checked = GrantedFolders::locate(granted, {granted});
        ASSERT_TRUE(checked && checked->folderIdentity);
        // Sits between the check and the run. In the last case a real folder takes the place and
        // the path holds no link at all, so only the identity noted before can show the
        // difference.
        c.swap(root);

        PerformanceTestManager engine;
        RunRecorder rec;
        RunRequest r = request(localShare(granted), checked->path);
        r.grantedFolder = checked->folder;
        r.grantedFolderIdentity = checked->folderIdentity;
        rec.observe(engine);
        rec.requested(engine.runStreamingTest(r));
        ASSERT_TRUE(rec.waitForResult());
        const bool refused = *c.logged != '\0';
        EXPECT_EQ(rec.result->success, !refused) << rec.result->errorMessage.value_or("");
        if (refused) {
            EXPECT_EQ(rec.result->errorMessage.value_or(""), "Failed to create test directory");
            EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] Error creating test directory: ")));
            EXPECT_TRUE(logText().contains(QString::fromUtf8(c.logged)));
        }
        // Nothing was made outside the folder that was granted.
        for (const QString& other : {root + QStringLiteral("/home"), root + QStringLiteral("/x/g"),
                                     root + QStringLiteral("/elsewhere/g")}) {
            // In the case without a swap the granted folder is where the run belongs; it is looked
            // at after the loop instead. For a path that no longer exists the list of test folders
            // is empty.
            if (!refused && other == granted) continue;
            waitUntil([&] { return testFolders(other).isEmpty(); }, 5000);
            EXPECT_TRUE(testFolders(other).isEmpty()) << other.toStdString();
        }
        EXPECT_TRUE(waitUntil([&] { return testFolders(granted).isEmpty(); }, 5000));
    }
}

// The clean-up deletes the folder the run made, not whatever carries its name by then:
// a folder swapped in under that name (as a share mounted again would show one) keeps
// itself and its files, while the run's own files go with the run.
TEST_F(EngineTest, TheCleanUpDeletesOnlyTheFolderTheRunMade) {
    struct Case {
        const char* name;
        bool swapBeforeCleanUp;
    } cases[] = {{"left in place", false}, {"replaced by a folder of the same name", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        PerformanceTestManager engine;
        QString runFolder;
        // This is connected before start() connects the recorder, and Qt calls slots in the order
        // of connection. So runFolder is set and the swap is done by the time waitForResult()
        // returns, and the clean-up has not begun yet.
        QObject::connect(&engine, &PerformanceTestManager::runCompleted, [&](const PerformanceTestResult&) {
            runFolder = engine.currentTestDirectoryPath().value_or(QString());
            if (!c.swapBeforeCleanUp) return;
            // Renaming keeps the folder the run made and only changes its name. A new folder then
            // takes the old name, so path and folder no longer belong together.
            ASSERT_TRUE(QDir().rename(runFolder, location + QStringLiteral("/moved-away")));
            ASSERT_TRUE(QDir().mkdir(runFolder));
            writeFile(runFolder + QStringLiteral("/someone-elses.txt"), "not ours\n");
        });
        RunRecorder rec;
        start(engine, share, location, rec);
        ASSERT_TRUE(rec.waitForResult());
        ASSERT_TRUE(rec.result->success);
        ASSERT_FALSE(runFolder.isEmpty());
        // The two endings are told apart by their log line. The warning stands for a clean-up that
        // emptied the run's folder but found another one under its path.
        const QString settled = c.swapBeforeCleanUp ? QStringLiteral("[WARNING] The test directory's files were removed")
                                                    : QStringLiteral("Removed test directory");
        ASSERT_TRUE(waitUntil([&] { return logText().contains(settled); }, 5000));
        if (!c.swapBeforeCleanUp) {
            EXPECT_TRUE(testFolders(location).isEmpty());
            continue;
        }
        EXPECT_EQ(fileContents(runFolder + QStringLiteral("/someone-elses.txt")), "not ours\n");
        // The moved folder is still there but empty: the run's files were deleted from it although
        // its name had changed. Hidden entries are listed too, so nothing can be left unseen.
        EXPECT_TRUE(QDir(location + QStringLiteral("/moved-away")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        EXPECT_FALSE(logText().contains(QStringLiteral("Test directory must be manually deleted")));
        ASSERT_TRUE(QDir(runFolder).removeRecursively());
        ASSERT_TRUE(QDir().rmdir(location + QStringLiteral("/moved-away")));
    }
}

// Sets or clears a file's immutable flag; errno when the file system has none.
int setImmutable(const QString& path, bool on) {
    // Opened for reading, which is enough for the flag calls and works on a file that is already
    // immutable; opening that one for writing would fail.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    if (!error) {
        // Changes the one bit in the flags just read, so the file's other flags keep their values.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        error = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
    }
    ::close(fd);
    return error;
}

// A run forgets its folder as it hands it to the deletion, which takes seconds for
// many gigabytes: until the files are gone, a quit must still count the folder as this
// process's own, or the quit leaves it half-deleted. A file that cannot go yet keeps
// the deletion retrying here.
TEST_F(EngineTest, AFinishedRunsFolderStaysOwnUntilItsFilesAreGone) {
    PerformanceTestManager engine;
    QString runFolder;
    QString held;
    int holdError = 0;
    QObject::connect(&engine, &PerformanceTestManager::runCompleted, [&](const PerformanceTestResult&) {
        runFolder = engine.currentTestDirectoryPath().value_or(QString());
        // Any file of the run will do. If the folder had none, value(0) would give an empty name
        // and the path would end in a slash.
        held = runFolder + QLatin1Char('/') + QDir(runFolder).entryList(QDir::Files).value(0);
        holdError = setImmutable(held, true);
    });
    // Takes the flag off if the test leaves early. An immutable file cannot be deleted even by
    // root, so it would keep its folder on the disk. Clearing it a second time does no harm.
    const auto release = qScopeGuard([&] {
        if (!held.isEmpty()) setImmutable(held, false);
    });
    RunRecorder rec;
    start(engine, share, location, rec);
    ASSERT_TRUE(rec.waitForResult());
    ASSERT_TRUE(rec.result->success);
    ASSERT_FALSE(runFolder.isEmpty());
    // The attempt to set the flag was made in the signal handler, where the test could not be
    // skipped, so its outcome is looked at here.
    if (holdError) GTEST_SKIP() << "no immutable flag here: " << std::strerror(holdError);

    EXPECT_EQ(engine.currentTestDirectoryPath(), std::nullopt);
    EXPECT_TRUE(PerformanceTestManager::ownTestFolders({&engine}).contains(runFolder));
    // Asked with no engine at all, the folder is still in the list. It is counted through the
    // deletion in progress, so it stays known to the process after its engine has let go of it.
    EXPECT_TRUE(PerformanceTestManager::ownTestFolders({}).contains(runFolder));
    ASSERT_EQ(setImmutable(held, false), 0);
    // The folder leaves the list once a new attempt at the deletion has succeeded; nothing is
    // called here to bring that about.
    ASSERT_TRUE(waitUntil([&] { return !PerformanceTestManager::ownTestFolders({&engine}).contains(runFolder); }));
    EXPECT_TRUE(testFolders(location).isEmpty());
}

// An engine dropped while its stop still waits for the run's file work (a reset frees a
// controller's engine that is stopping) never hears its run end: its folder goes anyway.
TEST_F(EngineTest, AnEngineDroppedWhileStoppingStillDeletesItsRunsFolder) {
    auto engine = std::make_unique<PerformanceTestManager>();
    engine->samplingRate = 0.05;
    // Long enough for the stop to be still waiting for the 300 ms chunks when the engine is
    // destroyed two lines after it.
    engine->fileOperationsTimeout = 2;
    DirectIO::testHooks().ioDelayMicroseconds = 300000;
    RunRecorder rec;
    RunOptions o;
    o.customBytes = 64 * 65536;
    start(*engine, share, location, rec, o);
    ASSERT_TRUE(waitUntil([&] { return rec.reports >= 2; }));
    const QString folder = engine->currentTestDirectoryPath().value();
    ASSERT_TRUE(engine->stopRun(PerformanceTestManager::StopReason::manual));
    // The stop has not been answered yet, as the loop has had no turn since. With the engine gone,
    // its completion signal cannot come any more, and the recorder stays without a result.
    engine.reset();
    EXPECT_FALSE(rec.result.has_value());
    EXPECT_TRUE(PerformanceTestManager::ownTestFolders({}).contains(folder));
    // Up to 10 s, because the writes still in progress have to come back before their folder can
    // go. The loop keeps turning meanwhile.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !PerformanceTestManager::ownTestFolders({}).contains(folder); }, 2000));
}

// Rows just below and at one chunk mark the lower limit, 65535 and 65536. The upper one is
// 9223372036854775807, the largest signed 64-bit number; the row one above it and the largest
// unsigned value are refused with a message that shows the range.
TEST_F(EngineTest, BytesPerCycleOutsideOneChunkToTheLargestSignedSizeIsRefused) {
    struct Case {
        std::uint64_t customBytes;
        bool refused;
        std::string message = {};
    } cases[] = {
        {65535, true, "Bytes per cycle (65535 bytes) must be at least the chunk size (64 KB)"},
        {1, true, "Bytes per cycle (1 byte) must be at least the chunk size (64 KB)"},
        {65536, false},
        {9223372036854775808ull, true,
         "Bytes per cycle must be between the chunk size (65536 bytes) and 9223372036854775807 bytes, got "
         "9223372036854775808"},
        {~0ull, true,
         "Bytes per cycle must be between the chunk size (65536 bytes) and 9223372036854775807 bytes, got "
         "18446744073709551615"},
    };
    for (const Case& c : cases) {
        clearLog();
        PerformanceTestManager engine;
        RunRecorder rec;
        RunOptions o;
        o.customBytes = c.customBytes;
        // A single file, so the accepted size of one chunk goes to it whole. One chunk spread over
        // four files would come to 1 / 4 = 0 for each.
        o.queueDepth = 1;
        start(engine, share, location, rec, o);
        if (!c.refused) {
            ASSERT_TRUE(rec.waitForResult()) << c.customBytes;
            EXPECT_TRUE(rec.result->success) << c.customBytes;
            EXPECT_EQ(rec.result->cycleResults.at(0).writePhase->bytes, 65536u);
            EXPECT_TRUE(waitUntil([&] { return testFolders(location).isEmpty(); }, 5000));
            continue;
        }
        ASSERT_EQ(rec.completions, 1) << c.customBytes;  // at once
        EXPECT_FALSE(rec.result->success);
        EXPECT_EQ(rec.result->errorMessage.value_or(""), c.message) << c.customBytes;
        EXPECT_FALSE(engine.isRunning());
        // The size is checked before the folder is made, so a refused request leaves nothing at
        // the location.
        EXPECT_TRUE(testFolders(location).isEmpty());
    }
}

TEST_F(EngineTest, AReadThatGetsBackLessThanWasWrittenFailsTheRun) {
    // The run writes 8 chunks to 4 files, 128 KB each and 512 KB in all. With the last file cut to
    // 65536 bytes, 3 * 128 + 64 = 448 KB come back; with that file gone it is 3 * 128 = 384 KB.
    struct Case {
        const char* name;
        std::function<void(const QString& file)> damage;
        const char* error;
    } cases[] = {
        {"truncated", [](const QString& file) { QFile(file).resize(65536); },
         "Read 448 KB of 512 KB written: streaming_write_initial_3.dat gave back 64 KB of the 128 KB written to it"},
        {"removed", [](const QString& file) { QFile::remove(file); },
         "Read 384 KB of 512 KB written: streaming_write_initial_3.dat could not be opened"},
    };
    for (const Case& c : cases) {
        clearLog();
        PerformanceTestManager engine;
        // What an unsettled upload or a lost file looks like between writing and reading.
        QObject::connect(&engine, &PerformanceTestManager::phaseCompleted, [&](const QString& phase, std::int64_t) {
            // The write phase is reported before the read phase opens its files, so the damage is
            // in place when reading starts. The report of the read phase is passed over.
            if (phase == QLatin1String("write"))
                c.damage(engine.currentTestDirectoryPath().value() + QStringLiteral("/streaming_write_initial_3.dat"));
        });
        RunRecorder rec;
        RunOptions o;
        o.customBytes = 8 * 65536;
        start(engine, share, location, rec, o);
        ASSERT_TRUE(rec.waitForResult()) << c.name;
        EXPECT_FALSE(rec.result->success) << c.name;
        EXPECT_EQ(rec.result->errorMessage.value_or(""), c.error) << c.name;
        EXPECT_EQ(detail(*rec.result, "cycleCompletion"), "Failed") << c.name;
        EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] ") + QString::fromUtf8(c.error))) << c.name;
        EXPECT_FALSE(engine.isRunning());
        waitUntil([&] { return testFolders(location).isEmpty(); }, 5000);
    }
}

TEST_F(EngineTest, TheCacheBypassDecidesWhereReadsComeFrom) {
    if (QString::fromLatin1(fileContents(QStringLiteral("/proc/self/io"))).isEmpty())
        GTEST_SKIP() << "no I/O accounting";
    struct Case {
        const char* name;
        bool disableCache;
        bool refuseDirect;
        bool fromStorage;
    } cases[] = {
        // The user turned the bypass off: a read of just-written files is served from memory.
        {"bypass off", false, false, false},
        // Asked for but refused by the filesystem: the pages go, the read measures the storage.
        {"bypass refused", true, true, true},
    };
    // 4 files with 4 chunks of 1 MB each, 16 MB in all. That is large against whatever else the
    // process may read while the phase lasts.
    constexpr std::uint64_t data = 4u * 4 * 1048576;
    for (const Case& c : cases) {
        DirectIO::testHooks().refuseDirect = c.refuseDirect;
        StorageReadRun run;
        runCountingStorageReads(run, share, location, data, c.disableCache);
        ASSERT_TRUE(run.rec.result && run.rec.result->success) << c.name;
        EXPECT_EQ(run.rec.result->cycleResults.at(0).readPhase->bytes, data) << c.name;
        const std::uint64_t fetched = run.fetchedByReads();
        if (c.fromStorage) {
            // The limits leave room on both sides: at least 14.4 MB of the 16 MB have to come from
            // the storage in one case, and less than 1.6 MB in the other. The counter belongs to
            // the whole process, so exact numbers cannot be expected.
            EXPECT_GE(fetched, data * 9 / 10) << c.name;
        } else {
            EXPECT_LT(fetched, data / 10) << c.name;
        }
        waitUntil([&] { return testFolders(location).isEmpty(); }, 5000);
    }
}

TEST_F(EngineTest, LiveSamplesMeasureTheirIntervalAndCountTimeAcrossPhases) {
    PerformanceTestManager engine;
    engine.samplingRate = 0.05;
    DirectIO::testHooks().ioDelayMicroseconds = 10000;
    std::vector<StreamSample> samples;
    QObject::connect(&engine, &PerformanceTestManager::progressed,
                     [&](const RunProgress& progress) { samples = progress.samples.toVector(); });
    RunRecorder rec;
    RunOptions o;
    o.queueDepth = 2;
    o.customBytes = 48 * 65536;
    o.cycles = 2;
    const double requested = secondsSince1970(wallNow());
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult(60000));
    ASSERT_TRUE(rec.result->success);
    ASSERT_GE(samples.size(), 8u);
    // The first sample falls in the first write phase, before any phase has ended: its
    // `seconds` is the time since the run started, which fixes that start.
    ASSERT_EQ(samples.front().phaseId, 0);
    // A sample's `seconds` in the first phase is the time since the start, so its timestamp minus
    // that gives the start on the wall clock. The offsets further down are measured from this
    // value.
    const double t0 = secondsSince1970(samples.front().timestamp) - samples.front().seconds;
    // The start cannot lie before the request. 10 ms are allowed for the difference between the
    // clocks the two values may come from.
    EXPECT_GE(t0, requested - 0.01);

    // Spacing: never closer than the sampling interval (a tick that comes early is
    // skipped), and on average not far from it.
    double bytesSampled = 0;
    double previous = t0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double at = secondsSince1970(samples[i].timestamp);
        const double interval = at - previous;
        if (i > 0) {
            // 5 ms below the interval of 50 ms are accepted for rounding. The first sample is left
            // out, as its interval is measured from the start of the run.
            EXPECT_GE(interval, 0.05 - 0.005) << i;
        }
        // Throughput is the bytes of the interval over its length, in MiB/s.
        bytesSampled += samples[i].throughput * interval * 1048576.0;
        previous = at;
    }
    const double span = secondsSince1970(samples.back().timestamp) - secondsSince1970(samples.front().timestamp);
    // There is no upper limit for a single gap, as file creation and syncs lie between the phases.
    // Only the mean is checked, against five times the interval.
    EXPECT_LT(span / static_cast<double>(samples.size() - 1), 0.25);
    const double moved = 4.0 * 48 * 65536;  // two cycles of writing and reading
    // Bytes moved after the last sample of a phase may not be in any sample, so the sum can fall
    // short of the 12 MB that were moved. More than was moved would mean that bytes were counted
    // twice; 5 % are allowed for the timing.
    EXPECT_GT(bytesSampled, moved * 0.7);
    EXPECT_LT(bytesSampled, moved * 1.05);

    // `seconds`: time since the run started plus the finished phases of the sample's own
    // operation (the earlier ones, or also its own once it has ended).
    const auto& cycles = rec.result->cycleResults;
    ASSERT_EQ(cycles.size(), 2u);
    const double w1 = cycles[0].writePhase->duration, w2 = cycles[1].writePhase->duration;
    const double r1 = cycles[0].readPhase->duration, r2 = cycles[1].readPhase->duration;
    // One row for each phase id: write 1, read 1, write 2, read 2. The first value is what the
    // operation had finished before the phase, the second includes the phase itself. A sample of
    // phase 2 may thus be ahead by w1, or by w1 + w2 once that write has ended.
    const std::vector<std::pair<double, double>> finishedBefore = {{0, w1}, {0, r1}, {w1, w1 + w2}, {r1, r1 + r2}};
    for (const StreamSample& s : samples) {
        ASSERT_GE(s.phaseId, 0);
        ASSERT_LT(s.phaseId, 4);
        EXPECT_EQ(s.operation, s.phaseId % 2 == 0 ? QStringLiteral("write") : QStringLiteral("read"));
        // How far `seconds` runs ahead of the plain time since the start. In the first write phase
        // this is 0, and it grows by the finished phases of the same operation.
        const double offset = s.seconds - (secondsSince1970(s.timestamp) - t0);
        const auto [low, high] = finishedBefore[static_cast<std::size_t>(s.phaseId)];
        const bool matches = std::abs(offset - low) < 0.05 || std::abs(offset - high) < 0.05;
        EXPECT_TRUE(matches) << "phase " << s.phaseId << " offset " << offset << " expected " << low << " or " << high;
    }
}

TEST_F(EngineTest, DeveloperModeMarksEveryStepOfAPhase) {
    AppSettings::setValue(QStringLiteral("DeveloperMode"), true);
    // Switches the mode off again even if an ASSERT leaves the test early.
    const auto off = qScopeGuard([] { AppSettings::setValue(QStringLiteral("DeveloperMode"), false); });
    PerformanceTestManager engine;
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    o.write = false;
    o.disableCache = false;  // the re-read of cycle 2 is prepared through the cache
    start(engine, share, location, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    ASSERT_TRUE(rec.result->success);
    QStringList messages;
    for (const TimelineMarker& m : engine.timelineMarkers()) messages << m.message + QLatin1Char('/') + m.type;
    // Cycle 1 has both phases with five markers each, since a read-only run has to write its data
    // first. Before the read of cycle 2 come the check that the files are closed and the cache
    // flush, and then five more markers, 17 in all.
    EXPECT_EQ(messages,
              (QStringList{"Start write phase/write", "I/O operations complete/write", "Synced files/write",
                           "End write phase/write", "Closed files/write", "Start read phase/read",
                           "I/O operations complete/read", "Synced files/read", "End read phase/read",
                           "Closed files/read", "Verify closed/write", "Flushed cache/read", "Start read phase/read",
                           "I/O operations complete/read", "Synced files/read", "End read phase/read",
                           "Closed files/read"}));
}

}  // namespace

namespace {

TEST_F(EngineTest, AFolderNameCannotForgeLogLines) {
    // A chosen or sent folder whose name carries a line break and a fake entry.
    const QString hostile = location + QStringLiteral("/media\n[01:02:03.456] [ERROR] forged");
    // Linux allows a line break in a file name, so this is an ordinary folder for the file system
    // and the run has to work in it.
    ASSERT_TRUE(QDir().mkpath(hostile));
    PerformanceTestManager engine;
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    o.read = false;  // later cycles name their files by path
    start(engine, share, hostile, rec, o);
    ASSERT_TRUE(rec.waitForResult());
    EXPECT_TRUE(rec.result->success);
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Removed test directory: ")); }));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Created test directory: ")));
    // The name may well be in the log in some form. What must not happen is that its second part
    // stands at the beginning of a line, where it would read as an entry of its own.
    for (const QString& line : log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("[01:02:03.456] [ERROR] forged"))) << line.toStdString();
    EXPECT_TRUE(waitUntil([&] { return testFolders(hostile).isEmpty(); }, 5000));
}

// Runs the calling test again in a process of its own inside a private mount namespace,
// so its mounts are seen by nobody else and go with it. `inside` in that process; in the
// caller, the other process's verdict.
enum class OwnMounts { inside, passed, failed, skipped };
OwnMounts inOwnMountNamespace() {
    // The variable is set for the child below. It tells the child that it is already inside;
    // without it the child would start another process in turn, and so on.
    if (qEnvironmentVariableIsSet("VT_OWN_MOUNT_NAMESPACE")) return OwnMounts::inside;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VT_OWN_MOUNT_NAMESPACE"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // unshare makes the new mount namespace and starts this same program in it. Private
    // propagation keeps mounts made there from spreading back to the system. The filter picks the
    // calling test alone by its suite and name.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    if (!child.waitForStarted(10000)) return OwnMounts::skipped;
    child.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    // The child's output, with its error channel merged in, is passed on, as it holds the reason
    // for a failure or a skip.
    std::printf("%s", output.toLocal8Bit().constData());
    // A test program that skipped its test also ends with exit code 0. So the code only separates
    // failure from the rest, and the skip has to be read from the output.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return OwnMounts::failed;
    return output.contains(QStringLiteral("[  SKIPPED ]")) ? OwnMounts::skipped : OwnMounts::passed;
}

// Puts the rest of the calling test in its own process inside a private mount
// namespace; the caller's copy ends here with that process's verdict.
#define VT_IN_OWN_MOUNT_NAMESPACE(whyNot)                                        \
    switch (inOwnMountNamespace()) {                                             \
    case OwnMounts::inside:                                                      \
        break;                                                                   \
    case OwnMounts::passed:                                                      \
        return;                                                                  \
    case OwnMounts::failed:                                                      \
        FAIL() << "failed in its own mount namespace (output above)";            \
    case OwnMounts::skipped:                                                     \
        GTEST_SKIP() << whyNot;                                                  \
    }

// The location lazily unmounted at each point where the run goes back to it: the run
// must not go on, unseen, on the detached file system.
TEST_F(EngineTest, ALocationUnmountedMidRunFailsTheRunAndLeavesNothingOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    VT_IN_OWN_MOUNT_NAMESPACE("cannot mount in a mount namespace of its own here");
    struct Case {
        const char* name;
        const char* unmountAfter;  // the phase of cycle 1 whose end the location goes with
        bool write;
        bool disableCache;
    };
    // The three rows are the points where the run needs the location again. For the last one
    // writing is off and the cache is on, so that cycle 2 reads the files of cycle 1 again, after
    // a flush.
    const Case cases[] = {
        {"before the read phase", "write", true, true},
        {"before the next cycle's files are made", "read", true, true},
        {"before the cache flush of a read-only cycle", "read", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        const QString mountPoint = TestEnvironment::makeTempFolder(QStringLiteral("vanishing"));
        // Someone's file on the bare mount point: after the unmount it is what the path shows.
        writeFile(mountPoint + QStringLiteral("/under-the-mount.txt"), "not ours\n");
        const QByteArray target = QFile::encodeName(mountPoint);
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=16m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        bool unmounted = false;
        // Unmounts only if the handler below has not done so. A second call on the same path would
        // otherwise meet the bare mount point.
        const auto unmount = qScopeGuard([&] {
            if (!unmounted) ::umount2(target.constData(), MNT_DETACH);
        });
        PerformanceTestManager engine;
        QObject::connect(&engine, &PerformanceTestManager::phaseCompleted,
                         [&](const QString& phase, std::int64_t cycle) {
                             if (unmounted || cycle != 1 || phase != QLatin1String(c.unmountAfter)) return;
                             // A lazy unmount takes the file system out of the path at once, even
                             // with files open on it. This happens inside the signal, before the
                             // engine goes on to its next step.
                             unmounted = ::umount2(target.constData(), MNT_DETACH) == 0;
                         });
        RunRecorder rec;
        RunOptions o;
        o.cycles = 2;
        o.write = c.write;
        o.disableCache = c.disableCache;
        const int fdsBefore = openDescriptorCount();
        start(engine, localShare(mountPoint), mountPoint, rec, o);
        ASSERT_TRUE(rec.waitForResult(20000));
        EXPECT_TRUE(unmounted);
        EXPECT_FALSE(rec.result->success);
        // The message names the location and not the run's folder, as both went with the mount.
        // ATestFolderRemovedOrReplacedMidRunIsNamedInTheError has the opposite case.
        EXPECT_EQ(rec.result->errorMessage.value_or(""),
                  "The test location is no longer available: " + mountPoint.toStdString());
        EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] The test location is no longer available: ") +
                                       mountPoint));
        EXPECT_FALSE(engine.isRunning());
        // A descriptor that stayed open would also keep the detached file system alive, though no
        // path leads to it any more.
        EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= fdsBefore; }, 3000));
        // Nothing was made in, or taken from, what the path shows now.
        EXPECT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Removed test directory")); }, 5000));
        // The file that was under the mount has to be the one and only entry. This shows both that
        // the run made no folder on the bare mount point and that its clean-up took nothing from
        // it.
        EXPECT_EQ(QDir(mountPoint)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  "under-the-mount.txt");
    }
}

// The run's own folder removed, or a link put in its place, at each point where the run
// goes back to it, while the location stays mounted and fine: the error names the folder,
// and what the link leads to is left alone.
TEST_F(EngineTest, ATestFolderRemovedOrReplacedMidRunIsNamedInTheError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    VT_IN_OWN_MOUNT_NAMESPACE("cannot mount in a mount namespace of its own here");
    const QString mountPoint = TestEnvironment::makeTempFolder(QStringLiteral("fine"));
    const QByteArray target = QFile::encodeName(mountPoint);
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto unmount = qScopeGuard([&] { ::umount2(target.constData(), MNT_DETACH); });
    // The link's target lies on the same mount as the location, so a comparison of file systems
    // alone could not tell the replaced folder from the real one.
    const QString elsewhere = mountPoint + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(elsewhere + QStringLiteral("/precious.txt"), "precious\n");

    struct Case {
        const char* name;
        const char* after;  // the phase of cycle 1 whose end the folder goes with
        bool write;
        bool disableCache;
        bool link;
    };
    const Case cases[] = {
        {"removed before the read phase", "write", true, true, false},
        {"removed before the next cycle's files are made", "read", true, true, false},
        {"removed before the cache flush of a read-only cycle", "read", false, false, false},
        {"a link before the read phase", "write", true, true, true},
        {"a link before the next cycle's files are made", "read", true, true, true},
        {"a link before the cache flush of a read-only cycle", "read", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        PerformanceTestManager engine;
        QString runFolder;
        QObject::connect(&engine, &PerformanceTestManager::phaseCompleted, [&](const QString& phase, std::int64_t cycle) {
            // A filled runFolder also marks that the change was made, so it happens once, at the
            // end of the chosen phase of cycle 1.
            if (!runFolder.isEmpty() || cycle != 1 || phase != QLatin1String(c.after)) return;
            runFolder = engine.currentTestDirectoryPath().value_or(QString());
            ASSERT_TRUE(QDir(runFolder).removeRecursively());
            if (c.link) {
                ASSERT_TRUE(QFile::link(elsewhere, runFolder));
            }
        });
        RunRecorder rec;
        RunOptions o;
        o.cycles = 2;
        o.write = c.write;
        o.disableCache = c.disableCache;
        start(engine, localShare(mountPoint), mountPoint, rec, o);
        ASSERT_TRUE(rec.waitForResult(20000));
        ASSERT_FALSE(runFolder.isEmpty());
        EXPECT_FALSE(rec.result->success);
        EXPECT_EQ(rec.result->errorMessage.value_or(""),
                  "The test folder was removed or replaced: " + runFolder.toStdString());
        EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] The test folder was removed or replaced: ") + runFolder));
        // The location is still mounted here, so the message for a vanished location would send
        // the user to the wrong place.
        EXPECT_FALSE(logText().contains(QStringLiteral("no longer available")));
        // There are two valid endings for the clean-up: the folder is told as removed, or the path
        // is found to name something else, as when a link stands there. Waiting for either lets
        // the checks of the link's target look at the final state.
        EXPECT_TRUE(waitUntil(
            [] {
                const QString log = logText();
                return log.contains(QStringLiteral("Removed test directory")) ||
                       log.contains(QStringLiteral("its path now names another folder"));
            },
            5000));
        EXPECT_EQ(fileContents(elsewhere + QStringLiteral("/precious.txt")), "precious\n");
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("precious.txt")});
        // Takes away the link itself and not the folder it leads to; in the rows without a link
        // there is nothing to remove. The next row starts without the leftover.
        QFile::remove(runFolder);
    }
}

// The user takes away access to the chosen folder mid-run (its mode set to 000, or a
// share's server narrowing its rights): the run's folder is still there, only its path
// can no longer be followed. The error says so, never that the folder was removed or
// replaced, nor that the location went away.
TEST_F(EngineTest, AnAccessTakenAwayMidRunIsNamedAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const uid_t someoneElse = 65534;
    // Out of the test's own home (only root may enter it), so that the way to the
    // location stays open to that user and only the location's own mode bars it.
    QByteArray open = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vt-barred-XXXXXX"));
    // mkdtemp() writes the final name over the X's in the array, so `open` holds the real path
    // from here on.
    ASSERT_NE(::mkdtemp(open.data()), nullptr);
    const auto removeOpen = qScopeGuard([&] { QDir(QFile::decodeName(open)).removeRecursively(); });
    // mkdtemp() makes the folder with mode 0700, which would already stop the other user here.
    // With 0755 that user can pass through, and the chosen folder alone decides.
    ASSERT_EQ(::chmod(open.constData(), 0755), 0);
    const QString chosen = QFile::decodeName(open) + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_EQ(::chown(QFile::encodeName(chosen).constData(), someoneElse, someoneElse), 0);
    const QByteArray chosenPath = QFile::encodeName(chosen);

    PerformanceTestManager engine;
    QString runFolder;
    bool barred = false;
    // Takes back root first, then restores the mode. It is declared after the engine, so it runs
    // before the engine is destroyed, and both come before removeOpen deletes the tree.
    const auto restore = qScopeGuard([&] {
        if (barred) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        ::chmod(chosenPath.constData(), 0755);
    });
    QObject::connect(&engine, &PerformanceTestManager::phaseCompleted, [&](const QString& phase, std::int64_t cycle) {
        if (barred || cycle != 1 || phase != QLatin1String("write")) return;
        runFolder = engine.currentTestDirectoryPath().value_or(QString());
        ASSERT_EQ(::chmod(chosenPath.constData(), 0), 0);
        // Root passes every permission; as the folder's owner the run meets the new mode.
        ASSERT_EQ(::seteuid(someoneElse), 0);
        barred = true;
    });
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    start(engine, localShare(chosen), chosen, rec, o);
    ASSERT_TRUE(rec.waitForResult(20000));
    // Back to root before anything is checked: the next lines look into the barred folder, which
    // the other user cannot enter.
    ASSERT_EQ(::seteuid(0), 0);
    barred = false;
    ASSERT_FALSE(runFolder.isEmpty());
    EXPECT_TRUE(QFileInfo(runFolder).isDir()) << "the folder was never removed";
    EXPECT_FALSE(rec.result->success);
    // The system's reason is part of the message. It is what sets this case apart from a folder
    // that was removed or replaced, and from a location that is gone.
    EXPECT_EQ(rec.result->errorMessage.value_or(""),
              "The test folder can no longer be reached (Permission denied): " + runFolder.toStdString());
    ::chmod(chosenPath.constData(), 0755);
    // The failure does not end the clean-up for good: with the mode restored, the folder is
    // deleted and logged within the wait.
    EXPECT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Removed test directory")); }, 10000));
}

// A mount point left mode 000 under its mount, so that nothing lands on the disk below
// while the share is away: unmounted mid-run, the run's path then meets that mode. The
// location went away, and the error says so, not that access to it was taken away.
TEST_F(EngineTest, ALocationUnmountedOntoABarredMountPointIsToldAsGone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs and act as another user";
    VT_IN_OWN_MOUNT_NAMESPACE("cannot mount in a mount namespace of its own here");
    const uid_t someoneElse = 65534;
    QByteArray open = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vt-barred-mount-XXXXXX"));
    ASSERT_NE(::mkdtemp(open.data()), nullptr);
    const auto removeOpen = qScopeGuard([&] { QDir(QFile::decodeName(open)).removeRecursively(); });
    ASSERT_EQ(::chmod(open.constData(), 0755), 0);
    const QString mountPoint = QFile::decodeName(open) + QStringLiteral("/share");
    const QByteArray target = QFile::encodeName(mountPoint);
    ASSERT_EQ(::mkdir(target.constData(), 0), 0);
    ASSERT_EQ(::chmod(target.constData(), 0), 0);
    // The mounted file system gets mode 0777 of its own, which hides the 000 of the folder below.
    // The barred mode shows only after the unmount.
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=16m,mode=0777") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    bool unmounted = false;
    bool barred = false;
    // Unmounting needs root, so the effective user is restored first.
    const auto restore = qScopeGuard([&] {
        if (barred) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        if (!unmounted) ::umount2(target.constData(), MNT_DETACH);
    });
    PerformanceTestManager engine;
    QObject::connect(&engine, &PerformanceTestManager::phaseCompleted, [&](const QString& phase, std::int64_t cycle) {
        if (unmounted || cycle != 1 || phase != QLatin1String("write")) return;
        // Comes before the change of user for the same reason. After it the path leads to the bare
        // mount point with its mode 000.
        unmounted = ::umount2(target.constData(), MNT_DETACH) == 0;
        // Root passes every permission; a user meets the mount point's mode.
        ASSERT_EQ(::seteuid(someoneElse), 0);
        barred = true;
    });
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    start(engine, localShare(mountPoint), mountPoint, rec, o);
    ASSERT_TRUE(rec.waitForResult(20000));
    ASSERT_EQ(::seteuid(0), 0);
    barred = false;
    EXPECT_TRUE(unmounted);
    EXPECT_FALSE(rec.result->success);
    // The path now fails with a refused permission, as in AnAccessTakenAwayMidRunIsNamedAsSuch,
    // yet the message has to be the one for a vanished location. The error number alone does not
    // tell the two apart.
    EXPECT_EQ(rec.result->errorMessage.value_or(""),
              "The test location is no longer available: " + mountPoint.toStdString());
}

// The disk fills up between cycles, so not one of the next cycle's files can be made:
// the run's error says why, not only the log.
TEST_F(EngineTest, ADiskFullBeforeACyclesFilesAreMadeSaysSoInTheError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    VT_IN_OWN_MOUNT_NAMESPACE("cannot mount in a mount namespace of its own here");
    const QString mountPoint = TestEnvironment::makeTempFolder(QStringLiteral("small"));
    const QByteArray target = QFile::encodeName(mountPoint);
    // Cycle 1 needs only 4 * 64 KB = 256 KB of the 2 MB, so it completes. The space runs out
    // through the filler and not through the run's own data.
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto unmount = qScopeGuard([&] { ::umount2(target.constData(), MNT_DETACH); });
    PerformanceTestManager engine;
    bool filled = false;
    QObject::connect(&engine, &PerformanceTestManager::phaseCompleted, [&](const QString& phase, std::int64_t cycle) {
        if (filled || cycle != 1 || phase != QLatin1String("read")) return;
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // QFile buffers what it is given, so write() can succeed on a full disk. Flushing after
        // each block brings the error out at once, and the loop ends at the first block that does
        // not fit.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filled = true;
    });
    RunRecorder rec;
    RunOptions o;
    o.cycles = 2;
    start(engine, localShare(mountPoint), mountPoint, rec, o);
    ASSERT_TRUE(rec.waitForResult(20000));
    EXPECT_TRUE(filled);
    EXPECT_FALSE(rec.result->success);
    // The text after the colon is the reason why the files could not be made. The log has the
    // reason with each file's warning, as the next lines check.
    EXPECT_EQ(rec.result->errorMessage.value_or(""), "No valid file handles created for write test: No space left on device");
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Error creating cycle file: No space left on device")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] No valid file handles created for write test")));
    EXPECT_TRUE(waitUntil([&] { return testFolders(mountPoint).isEmpty(); }, 5000));
}

// ext4 with data=journal takes O_DIRECT and does buffered I/O all the same: reads of
// what was just written would come from memory unless the engine sees it and drops the
// pages as for a filesystem that refuses the flag.
TEST_F(EngineTest, AFilesystemThatTakesDirectIOButCachesIsMeasuredFromTheStorage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop device";
    if (QString::fromLatin1(fileContents(QStringLiteral("/proc/self/io"))).isEmpty())
        GTEST_SKIP() << "no I/O accounting";
    VT_IN_OWN_MOUNT_NAMESPACE("cannot mount a journalled ext4 image here (output above)");
    const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("journalled"));
    const QString image = folder + QStringLiteral("/ext4.img");
    const QString mountPoint = folder + QStringLiteral("/mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the size to 64 MB without writing data, which is enough room for the 16 MB run and
        // the file system's own structures.
        ASSERT_TRUE(file.resize(64 << 20));
    }
    // True only if the program started, ended normally within 60 s and returned 0. Otherwise its
    // output is printed, so that the reason for the skip can be seen.
    const auto tool = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool ran = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                         process.exitCode() == 0;
        if (!ran) std::printf("%s: %s\n", qPrintable(program), process.readAll().constData());
        return ran;
    };
    if (!tool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}))
        GTEST_SKIP() << "cannot make an ext4 image here";
    // A loop mount is freed with its device when it is unmounted, or when this namespace goes.
    if (!tool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop,data=journal"), image, mountPoint}))
        GTEST_SKIP() << "cannot mount an ext4 image with data=journal here";
    const QByteArray target = QFile::encodeName(mountPoint);
    // An ordinary unmount, not a lazy one. It is declared before `run`, so the engine and its
    // files are gone when it is carried out.
    const auto unmount = qScopeGuard([&] { ::umount2(target.constData(), 0); });
    {
        const QString probe = mountPoint + QStringLiteral("/probe");
        writeFile(probe, "probe\n");
        struct statx info {};
        // Asks the kernel about direct I/O on a file of this very mount. The answer has two parts:
        // the mask tells whether the kernel knows, and an offset alignment of 0 tells that direct
        // I/O is not done on the file.
        ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(probe).constData(), 0, STATX_DIOALIGN, &info), 0);
        QFile::remove(probe);
        if ((info.stx_mask & STATX_DIOALIGN) == 0)
            GTEST_SKIP() << "this kernel does not report whether direct I/O is done on a file";
        // Any other alignment means that this kernel does direct I/O here, and then the situation
        // the test is about does not arise.
        if (info.stx_dio_offset_align != 0) GTEST_SKIP() << "this kernel does direct I/O on data=journal ext4";
    }

    constexpr std::uint64_t data = 4u * 4 * 1048576;
    StorageReadRun run;
    // Asks for the cache to be off, as the detection matters only then. With the cache allowed,
    // reads from memory would be what the user chose.
    runCountingStorageReads(run, localShare(mountPoint), mountPoint, data, true);
    const RunRecorder& rec = run.rec;
    ASSERT_TRUE(rec.result);
    ASSERT_TRUE(rec.result->success) << rec.result->errorMessage.value_or("");
    EXPECT_EQ(rec.result->cycleResults.at(0).readPhase->bytes, data);
    // The same limit as in TheCacheBypassDecidesWhereReadsComeFrom: 90 % of the 16 MB have to come
    // from the storage, although the file system accepted the direct flag when the files were
    // opened.
    EXPECT_GE(run.fetchedByReads(), data * 9 / 10);
    // The result uses the wording of a refusal, though the flag itself was accepted. For the
    // reader both mean the same: the files went through the page cache.
    EXPECT_EQ(detail(*rec.result, "cacheBypass"),
              "Not in force: the filesystem refused direct I/O, files went through the page cache");
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to set F_NOCACHE flag for write to streaming_write_initial_0.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to set F_NOCACHE flag for read to streaming_write_initial_0.dat")));
    // The success line must not appear for any file, or the log would contradict the result.
    EXPECT_FALSE(log.contains(QStringLiteral("Successfully set F_NOCACHE")));
    EXPECT_TRUE(waitUntil([&] { return testFolders(mountPoint).isEmpty(); }, 5000));
}

}  // namespace
