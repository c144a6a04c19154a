/*
 * Builds real folders in temporary locations, backdates them and checks which ones the clean-up
 * deletes and which it keeps. The name and verdict rules are first tested on tables, with the
 * times passed in, and then on disk, through one location and through several. The last tests
 * cover the waiting: workers report progress, and the caller gets true once they finish or false
 * when one is left behind. Outcomes are read from the disk and from the shared log file. A folder
 * has to be filled before it is aged, because creating a file in it makes it recent again.
 */
#include "app/TestFolderCleanup.h"
#include "core/LogManager.h"
#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestFolderCleanup::Verdict;

namespace {

// The parent folder must exist, and an existing file is overwritten. A failed open ends this
// helper but not the calling test, which is marked as failed and goes on.
void writeFile(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// A folder as a run leaves it: test files only.
void makeRunFolder(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path));
    writeFile(path + "/streaming_write_initial_0.dat");
    writeFile(path + "/streaming_write_2_1.dat");
}

// Ages the path and everything in it by an hour.
void age(const QString& path) {
    // An hour is well past the age at which a folder counts as abandoned, which the Verdicts test
    // places between 9 and 11 minutes.
    const auto old = fs::file_time_type::clock::now() - 1h;
    const fs::path root = path.toStdString();
    // The status is taken without following links, so a link to a folder is not entered. Setting a
    // time does follow links, so links are skipped here and below; otherwise the target would be
    // aged instead. One level is enough, since run folders hold no subfolders.
    if (fs::is_directory(fs::symlink_status(root)))
        for (const auto& entry : fs::directory_iterator(root))
            if (!fs::is_symlink(entry.symlink_status())) fs::last_write_time(entry.path(), old);
    if (!fs::is_symlink(fs::symlink_status(root))) fs::last_write_time(root, old);
}

// Gives the whole log so far, or nothing if it can't be opened, in which case a search for an
// expected line simply fails.
QByteArray logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

NoFollowFiles::Entry entry(const char* name, NoFollowFiles::Kind kind, std::int64_t modified) {
    return {QString::fromLatin1(name), kind, modified};
}

}  // namespace

// A folder name is the exact prefix, alone or followed by one or two groups of an underscore and
// digits. Case counts, and a bare trailing underscore is refused. The row ending in a line break
// matters because in many regular expression dialects a closing $ also matches just before a final
// line break.
TEST(TestFolderCleanup, NamesOfFoldersAndFiles) {
    const struct { const char* name; bool folder; bool file; } table[] = {
        {"Vellumtide_Test_Data", true, false},
        {"Vellumtide_Test_Data_1712345678", true, false},
        {"Vellumtide_Test_Data_1712345678_3", true, false},
        {"Vellumtide_Test_Data_", false, false},
        {"Vellumtide_Test_Data_abc", false, false},
        {"Vellumtide_Test_Data_17123x", false, false},
        {"Vellumtide_Test_Data_1_2_3", false, false},
        {"vellumtide_test_data_1", false, false},
        {"Vellumtide_Test_Data_1\n", false, false},
        {"streaming_write_initial_0.dat", false, true},
        {"streaming_write_12_3.dat", false, true},
        {"streaming_write_12_3.dat.bak", false, false},
        {"streaming_write_x_3.dat", false, false},
        {"notes.txt", false, false},
    };
    // Each name goes through both checks, so a folder name must also fail as a file name and the
    // other way round.
    for (const auto& row : table) {
        EXPECT_EQ(TestFolderCleanup::isTestFolderName(QString::fromLatin1(row.name)), row.folder) << row.name;
        EXPECT_EQ(TestFolderCleanup::isEngineTestFileName(QString::fromLatin1(row.name)), row.file) << row.name;
    }
}

TEST(TestFolderCleanup, Verdicts) {
    using K = NoFollowFiles::Kind;
    // Times are in nanoseconds and fixed, so no clock is involved. A minute is 60 * 10^9, which
    // makes old 9.34 * 10^12 and recent 9.46 * 10^12, one minute either side of a ten-minute
    // limit.
    const std::int64_t now = 10'000'000'000'000;
    const std::int64_t minute = 60'000'000'000;
    const std::int64_t old = now - 11 * minute;
    const std::int64_t recent = now - 9 * minute;
    const auto folder = [&](K kind, std::int64_t modified, std::vector<NoFollowFiles::Entry> entries) {
        NoFollowFiles::Folder f;
        f.kind = kind;
        f.modifiedNs = modified;
        f.entries = std::move(entries);
        return f;
    };
    // Being ours lifts the age check and nothing else: a recent folder of ours is removed, but one
    // with a foreign file, a link or a subfolder in it is still kept. The rows for those are old
    // and ours, so age can't be what keeps them.
    const struct { const char* name; NoFollowFiles::Folder folder; bool ours; Verdict verdict; } table[] = {
        {"empty and old", folder(K::directory, old, {}), false, Verdict::remove},
        {"test files, old", folder(K::directory, old, {entry("streaming_write_1_0.dat", K::file, old)}), false, Verdict::remove},
        {"a file changed recently", folder(K::directory, old, {entry("streaming_write_1_0.dat", K::file, recent)}), false, Verdict::inUse},
        {"the folder changed recently", folder(K::directory, recent, {}), false, Verdict::inUse},
        {"changed in the future", folder(K::directory, now + minute, {}), false, Verdict::inUse},
        {"recent but ours", folder(K::directory, recent, {entry("streaming_write_1_0.dat", K::file, recent)}), true, Verdict::remove},
        {"a foreign file", folder(K::directory, old, {entry("report.pdf", K::file, old)}), true, Verdict::foreignContents},
        {"a link named like a test file", folder(K::directory, old, {entry("streaming_write_1_0.dat", K::symlink, old)}), true, Verdict::foreignContents},
        {"a subfolder", folder(K::directory, old, {entry("streaming_write_1_0.dat", K::directory, old)}), true, Verdict::foreignContents},
        {"a link", folder(K::symlink, old, {}), true, Verdict::notARealFolder},
        {"a file", folder(K::file, old, {}), true, Verdict::notARealFolder},
    };
    for (const auto& row : table)
        EXPECT_EQ(TestFolderCleanup::judge(row.folder, now, row.ours), row.verdict) << row.name;

    // A folder that could not be read has no entries and would pass for an empty one. The error
    // has to win, even for an old folder of our own.
    NoFollowFiles::Folder unreadable = folder(K::directory, old, {});
    unreadable.error = EACCES;
    EXPECT_EQ(TestFolderCleanup::judge(unreadable, now, true), Verdict::notARealFolder);
}

TEST(TestFolderCleanup, QuitCleanUpOfOneLocation) {
    const QString location = TestEnvironment::makeTempFolder(QStringLiteral("share"));
    const QString elsewhere = TestEnvironment::makeTempFolder(QStringLiteral("elsewhere"));
    const QString p = location + QStringLiteral("/Vellumtide_Test_Data");

    makeRunFolder(p);                                   // exact name
    makeRunFolder(p + "_1712345678");                   // prefix and digits
    makeRunFolder(p + "_1712345678_2");                 // a second folder of the same second
    makeRunFolder(p + "_abc");                          // prefix and letters
    writeFile(p + "_1712345679");                       // a file
    makeRunFolder(elsewhere + "/target");
    ASSERT_TRUE(QFile::link(elsewhere + "/target", p + "_1712345680"));  // a link to a folder of test files
    makeRunFolder(p + "_1712345681");                   // another instance's run, still writing
    makeRunFolder(p + "_1712345682");                   // this process's own run, just stopped
    makeRunFolder(p + "_1712345683");
    writeFile(p + "_1712345683/notes.txt");             // somebody's file among test files
    makeRunFolder(p + "_1712345684");
    writeFile(elsewhere + "/precious.dat", "keep me");
    ASSERT_TRUE(QFile::link(elsewhere + "/precious.dat", p + "_1712345684/streaming_write_1_9.dat"));

    // Ageing comes after all the writing. The folders ending in 81 and 82 are left out and stay
    // recent, so the list passed to the clean-up is the only thing that tells them apart.
    for (const char* name : {"", "_1712345678", "_1712345678_2", "_abc", "_1712345679", "_1712345683", "_1712345684"})
        age(p + QLatin1String(name));
    // With an old target full of test files, only its being a link can keep the entry ending in
    // 80.
    age(elsewhere + "/target");

    TestFolderCleanup::cleanLocationOnWorker(location, {p + "_1712345682"});

    const struct { const char* name; bool kept; } table[] = {
        {"", false}, {"_1712345678", false}, {"_1712345678_2", false}, {"_abc", true}, {"_1712345679", true},
        {"_1712345680", true}, {"_1712345681", true}, {"_1712345682", false}, {"_1712345683", true}, {"_1712345684", true},
    };
    const QByteArray log = logText();
    for (const auto& row : table) {
        const QString path = p + QLatin1String(row.name);
        EXPECT_EQ(NoFollowFiles::kindOf(path) != NoFollowFiles::Kind::missing, row.kept) << row.name;
        // The line break closes the path. Without it, the line for the folder ending in
        // _1712345678_2 would also count as the one for _1712345678, and nearly every line as the
        // one for the bare name.
        EXPECT_EQ(log.contains(("Successfully deleted: " + path + "\n").toUtf8()), !row.kept) << row.name;
    }
    // What the links point to is untouched.
    EXPECT_TRUE(QFile::exists(elsewhere + "/target/streaming_write_2_1.dat"));
    // A folder with a foreign file keeps its test files too: it is judged as a whole before
    // anything in it is deleted.
    EXPECT_TRUE(QFile::exists(p + "_1712345683/streaming_write_2_1.dat"));
    QFile precious(elsewhere + "/precious.dat");
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("keep me"));
}

TEST(TestFolderCleanup, EveryLocationIsTriedAndAnUnlistableOneIsAWarning) {
    const QString first = TestEnvironment::makeTempFolder(QStringLiteral("a"));
    const QString second = TestEnvironment::makeTempFolder(QStringLiteral("b"));
    const QString missing = first + QStringLiteral("/gone");
    makeRunFolder(first + "/Vellumtide_Test_Data_1");
    makeRunFolder(second + "/Vellumtide_Test_Data_2");
    age(first + "/Vellumtide_Test_Data_1");
    age(second + "/Vellumtide_Test_Data_2");

    // A folder name with a line break in it stays on its own log line.
    const QString broken = first + QStringLiteral("/line\nbreak");
    makeRunFolder(broken + "/Vellumtide_Test_Data_3");
    age(broken + "/Vellumtide_Test_Data_3");

    // The log already holds earlier lines, so only what is added after this point is examined.
    const qsizetype before = logText().size();
    // The missing location comes first, to show that it doesn't stop the others. The result is
    // still true, because it tells whether the workers finished, not whether each location could
    // be listed.
    EXPECT_TRUE(TestFolderCleanup::cleanLocations({missing, first, second, broken}, {}, {10s, 10s}));
    EXPECT_FALSE(QFileInfo::exists(first + "/Vellumtide_Test_Data_1"));
    EXPECT_FALSE(QFileInfo::exists(second + "/Vellumtide_Test_Data_2"));
    EXPECT_FALSE(QFileInfo::exists(broken + "/Vellumtide_Test_Data_3"));
    const QByteArray written = logText().mid(before);
    EXPECT_TRUE(written.contains(("[WARNING] Error scanning directory: " + missing + " - No such file or directory").toUtf8()));
    // The line break is dropped from the logged path, so "line\nbreak" reads "linebreak", while
    // the folder on disk was found under its real name.
    EXPECT_TRUE(written.contains(("Successfully deleted: " + first + "/linebreak/Vellumtide_Test_Data_3\n").toUtf8()));
    // A raw line break in a path would leave a line starting with "break/" instead of the bracket
    // that opens a log entry. The piece after the last line break is empty, hence the first
    // condition.
    for (const QByteArray& line : written.split('\n')) {
        EXPECT_TRUE(line.isEmpty() || line.startsWith('[')) << line.toStdString();
    }
}

// Quitting waits for the clean-up while it gets on, however long deleting a run's
// gigabytes takes, and gives up on a location that gets nowhere (a dead mount) or once
// the whole wait is over.
TEST(TestFolderCleanup, TheWaitLastsWhileTheWorkersGetOn) {
    using Clock = std::chrono::steady_clock;
    // Each worker: ticks of progress `every` apart for `working`, then done.
    struct Case {
        const char* name;
        std::chrono::milliseconds every, working;
        // The first limit is the longest time without progress, the second the longest wait in
        // total.
        TestFolderCleanup::WaitLimits limits;
        bool finished;
        // Null for the case that finishes, where it is not read.
        const char* warning;
    };
    const Case cases[] = {
        // Slow but steady: longer than the stall limit, finished.
        {"steady", 20ms, 2500ms, {1000ms, 30000ms}, true, nullptr},
        // Nothing at all for far longer than the stall limit: left behind.
        {"stuck", 20000ms, 20000ms, {1000ms, 30000ms}, false, "made no progress for 1 seconds; 1 location(s) left"},
        // Steady, but beyond the whole wait.
        {"endless", 20ms, 20000ms, {1000ms, 1500ms}, false, "did not finish within 1.5 seconds; 1 location(s) left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied, and captured by value below, because a worker left behind keeps running for up
        // to 20 seconds, after this loop and its table are gone.
        const auto every = c.every, working = c.working;
        const Clock::time_point start = Clock::now();
        const bool finished = TestFolderCleanup::runWhileProgressing(
            {QString::fromLatin1(c.name)},
            [every, working](const QString&, const std::function<void()>& progressed) {
                const Clock::time_point end = Clock::now() + working;
                while (Clock::now() < end) {
                    // The shorter of the two keeps the last sleep from running past the end. For
                    // "stuck" both are 20 seconds, so its first tick comes only when the work is
                    // over, long after the 1 second stall limit.
                    std::this_thread::sleep_for(std::min<Clock::duration>(every, end - Clock::now()));
                    progressed();
                }
            },
            c.limits);
        const auto waited = Clock::now() - start;
        EXPECT_EQ(finished, c.finished);
        if (c.finished) {
            // The wait covered the full 2.5 seconds of work, two and a half times the stall limit,
            // so each tick must have restarted that limit.
            EXPECT_GE(waited, c.working);
        } else {
            // A worker left behind never holds the caller for long.
            EXPECT_LT(waited, 10s);
            EXPECT_TRUE(logText().contains(c.warning)) << c.warning;
        }
    }
}

// A location on a share whose server died: the other locations are cleaned, and the
// wait ends once the dead one has got nowhere for the stall limit.
TEST(TestFolderCleanup, ADeadShareIsLeftBehindAndTheOthersAreCleaned) {
    StuckFuseMount mount;
    // Where the mount can't be set up the test is skipped rather than failed.
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    const QString healthy = TestEnvironment::makeTempFolder(QStringLiteral("healthy"));
    makeRunFolder(healthy + "/Vellumtide_Test_Data_3");
    age(healthy + "/Vellumtide_Test_Data_3");

    const auto start = std::chrono::steady_clock::now();
    // The dead location is listed first, so the healthy one is cleaned only if it doesn't have to
    // wait its turn. Returning within 10 seconds, far below the 30 allowed in total, shows that
    // the 1 second stall limit ended the wait.
    EXPECT_FALSE(TestFolderCleanup::cleanLocations({mount.stuckPath(), healthy}, {}, {1s, 30s}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(QFileInfo::exists(healthy + "/Vellumtide_Test_Data_3"));
    EXPECT_TRUE(logText().contains("made no progress for 1 seconds; 1 location(s) left"));
}
