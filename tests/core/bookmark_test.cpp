/*
 * Checks that a bookmark leads back only to the folder it was made of, and that a folder which
 * does not answer cannot hold up the caller. The tests make bookmarks of temporary folders, then
 * rename, link, delete or unmount what lies at the path and resolve again. Where logging matters,
 * newLogLines() compares the log file before and after the call, so the messages are part of what
 * is tested. The time-out tests replace the manager's path check by one that blocks on a shared
 * future until the test releases it.
 */
#include "core/AppPaths.h"
#include "core/BookmarkManager.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "support/FullFolder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include <sys/mount.h>

namespace {

QString logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log lines written while `action` runs, without their time stamps.
template <typename F>
QStringList newLogLines(F&& action) {
    // The length of the log before the call marks where the new lines begin, so the log must only
    // grow during it. Lines that other threads write meanwhile are picked up too.
    const qsizetype before = logText().size();
    action();
    QStringList lines = logText().mid(before).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Keeps the text from the second bracket on: "[time] [ERROR] x" becomes "[ERROR] x". A line
    // without "] [" loses its first character, since indexOf() gives -1 and -1 + 2 is 1.
    for (QString& line : lines) line = line.mid(line.indexOf(QStringLiteral("] [")) + 2);
    return lines;
}

}  // namespace

TEST(AppFolders, SupportAndTestDataFollowXdgDataHome) {
    const QString support = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.pelmar.vellumtide");
    EXPECT_EQ(appSupportDirectory(), support);
    const QStringList lines = newLogLines([&] {
        // The first call may create the folder, the second finds it there; neither may log.
        EXPECT_EQ(testDataDirectory(), support + QStringLiteral("/TestData"));
        EXPECT_TRUE(QFileInfo(support + QStringLiteral("/TestData")).isDir());
        EXPECT_EQ(testDataDirectory(), support + QStringLiteral("/TestData"));
    });
    EXPECT_TRUE(lines.isEmpty());
}

TEST(BookmarkManager, RoundTripGivesTheCanonicalFolder) {
    BookmarkManager manager;
    const QString folder = TestEnvironment::makeTempFolder();
    QDir().mkpath(folder + QStringLiteral("/real"));
    QFile::link(folder + QStringLiteral("/real"), folder + QStringLiteral("/alias"));

    // Goes in through the link and with a trailing slash; the resolved path has neither.
    const auto data = manager.createBookmark(folder + QStringLiteral("/alias/"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(manager.resolveBookmark(*data, 2.0), QFileInfo(folder + QStringLiteral("/real")).canonicalFilePath());
}

TEST(BookmarkManager, FailuresLogOneErrorAtOnce) {
    BookmarkManager manager;
    const QString folder = TestEnvironment::makeTempFolder();

    QStringList lines = newLogLines([&] { EXPECT_FALSE(manager.createBookmark(folder + QStringLiteral("/missing"))); });
    EXPECT_EQ(lines, QStringList{QStringLiteral("[ERROR] Failed to create bookmark for ") + folder +
                                 QStringLiteral("/missing: ") + QString::fromLocal8Bit(std::strerror(ENOENT))});

    // The time-out given is 2 seconds, so finishing both calls within 500 ms shows that bad data
    // is refused without waiting for a path check.
    const auto start = std::chrono::steady_clock::now();
    lines = newLogLines([&] {
        EXPECT_FALSE(manager.resolveBookmark(QByteArrayLiteral("not a bookmark"), 2.0));
        EXPECT_FALSE(manager.resolveBookmark(QByteArray(), 2.0));
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(lines, QStringList(2, QStringLiteral("[ERROR] Failed to resolve bookmark: the data is not a folder bookmark")));

    // A folder that went away since the bookmark was made.
    QDir().mkpath(folder + QStringLiteral("/gone"));
    const auto data = manager.createBookmark(folder + QStringLiteral("/gone"));
    ASSERT_TRUE(data.has_value());
    QDir(folder).rmdir(QStringLiteral("gone"));
    lines = newLogLines([&] { EXPECT_FALSE(manager.resolveBookmark(*data, 2.0)); });
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[ERROR] Failed to resolve bookmark: ") +
                                    QString::fromLocal8Bit(std::strerror(ENOENT))));
}

TEST(BookmarkManager, OnlyTheFolderItWasMadeOfResolves) {
    BookmarkManager manager;
    // Temporary folders may themselves lie behind a link. Starting from the canonical path lets
    // the steps below compare resolved paths and messages with `root` directly.
    const QString root = QDir(TestEnvironment::makeTempFolder("swap")).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(root + "/parent/granted"));
    ASSERT_TRUE(QDir().mkpath(root + "/home/.ssh"));
    ASSERT_TRUE(QDir().mkpath(root + "/later"));
    QFile file(root + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList lines = newLogLines([&] { EXPECT_FALSE(manager.createBookmark(root + "/file")); });
    EXPECT_EQ(lines, QStringList{"[ERROR] Failed to create bookmark for " + root + "/file: " +
                                 QString::fromLocal8Bit(std::strerror(ENOTDIR))});

    const auto granted = manager.createBookmark(root + "/parent/granted");
    const auto later = manager.createBookmark(root + "/later");
    ASSERT_TRUE(granted && later);
    EXPECT_EQ(manager.resolveBookmark(*granted, 2.0), root + "/parent/granted");

    const auto replacedLine = [&](const QString& path) {
        return "[ERROR] Failed to resolve bookmark: the folder was replaced or now leads elsewhere through a link (" +
               path + ")";
    };
    // The granted folder swapped for a link to the home folder.
    ASSERT_TRUE(QDir(root + "/parent").rename("granted", "granted.old"));
    ASSERT_TRUE(QFile::link(root + "/home", root + "/parent/granted"));
    lines = newLogLines([&] { EXPECT_FALSE(manager.resolveBookmark(*granted, 2.0)); });
    EXPECT_EQ(lines, QStringList{replacedLine(root + "/parent/granted")});
    // A parent swapped instead, with a folder of the same name at the far end.
    ASSERT_TRUE(QFile::remove(root + "/parent/granted"));
    ASSERT_TRUE(QDir(root).rename("parent", "parent.old"));
    ASSERT_TRUE(QDir().mkpath(root + "/elsewhere/granted"));
    // Now `granted` itself is a real folder and only its parent is a link, so a check of the last
    // path component alone would miss it.
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/parent"));
    lines = newLogLines([&] { EXPECT_FALSE(manager.resolveBookmark(*granted, 2.0)); });
    EXPECT_EQ(lines, QStringList{replacedLine(root + "/parent/granted")});
    // A folder replaced by a file.
    ASSERT_TRUE(QDir(root).rmdir("later"));
    ASSERT_TRUE(QFile::copy(root + "/file", root + "/later"));
    // A path that is no folder gets the ENOTDIR message and not the one about a replaced folder.
    lines = newLogLines([&] { EXPECT_FALSE(manager.resolveBookmark(*later, 2.0)); });
    EXPECT_EQ(lines, QStringList{"[ERROR] Failed to resolve bookmark: " + QString::fromLocal8Bit(std::strerror(ENOTDIR)) +
                                 " (" + root + "/later)"});
}

// An unmounted drive or share leaves its mount point behind as an empty folder of the
// disk below, where the folder can even be made again: a bookmark of a folder on it
// must not lead a run there.
TEST(BookmarkManager, AFolderWhoseVolumeIsUnmountedNoLongerResolves) {
    for (const char* below : {"", "/projects"}) {
        SCOPED_TRACE(below);
        FullFolder drive;
        if (!drive.usable()) GTEST_SKIP() << "cannot mount a tmpfs here";
        const QString mountPoint = QDir(drive.path()).canonicalPath();
        const QString folder = mountPoint + below;
        ASSERT_TRUE(QDir().mkpath(folder));
        BookmarkManager manager;
        const auto data = manager.createBookmark(folder);
        ASSERT_TRUE(data.has_value());
        const auto contents = BookmarkManager::contentsOf(*data);
        ASSERT_TRUE(contents.has_value());
        EXPECT_EQ(contents->path, folder);
        // The mount point is stored in the bookmark, which is what lets the check after the
        // unmount tell this folder from the one beneath.
        EXPECT_EQ(contents->mountPoint, mountPoint);
        EXPECT_EQ(manager.resolveBookmark(*data, 2.0), folder);

        drive.unmount();
        // The same path exists again, now on the disk below. Without the recorded mount point it
        // would look like the right folder, as the version 1 data further down shows.
        ASSERT_TRUE(QDir().mkpath(folder));
        const QStringList lines = newLogLines([&] { EXPECT_EQ(manager.resolveBookmark(*data, 2.0), std::nullopt); });
        EXPECT_EQ(lines, QStringList{"[ERROR] Failed to resolve bookmark: the volume it was on is no longer mounted (" +
                                     folder + ")"});
        // A bookmark of an earlier version knows no volume: it resolves as before.
        EXPECT_EQ(manager.resolveBookmark("vellumtide-bookmark-1\n" + QFile::encodeName(folder), 2.0), folder);

        // Mounted again, the folder is back.
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k"), 0);
        // This is a new, empty tmpfs and not the earlier one: a volume mounted at the recorded
        // mount point is enough for the bookmark to resolve.
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(manager.resolveBookmark(*data, 2.0), folder);
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
}

TEST(BookmarkManager, ContentsOfData) {
    // Version 1 holds a path, version 2 a path, a zero byte and the mount point; both must be
    // absolute, and a second zero byte or another version number is refused. Data with zero bytes
    // needs its length given, as the text would otherwise end at the first one: 22 for the header
    // line, 6 for /srv/a, 1 for the zero byte and 4 for /srv make 33.
    const struct {
        QByteArray data;
        std::optional<BookmarkManager::Contents> contents;
    } cases[] = {
        {"vellumtide-bookmark-1\n/srv/a", BookmarkManager::Contents{"/srv/a", std::nullopt}},
        {QByteArray("vellumtide-bookmark-2\n/srv/a\0/srv", 33), BookmarkManager::Contents{"/srv/a", "/srv"}},
        {"vellumtide-bookmark-2\n/srv/a", std::nullopt},  // no mount point
        {QByteArray("vellumtide-bookmark-2\n/srv/a\0srv", 32), std::nullopt},
        {QByteArray("vellumtide-bookmark-2\n/srv/a\0/srv\0/x", 36), std::nullopt},
        {"vellumtide-bookmark-1\nsrv/a", std::nullopt},
        {"vellumtide-bookmark-3\n/srv/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        const auto contents = BookmarkManager::contentsOf(c.data);
        ASSERT_EQ(contents.has_value(), c.contents.has_value());
        if (!contents) continue;
        EXPECT_EQ(contents->path, c.contents->path);
        EXPECT_EQ(contents->mountPoint, c.contents->mountPoint);
    }
}

TEST(BookmarkManager, AHangingFolderIsCheckedOnceAtATime) {
    BookmarkManager manager;
    // Atomic, because the check runs on another thread than the callers waiting for it.
    std::atomic<int> checks{0};
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Replaces the path check with one that counts its runs and blocks until `release` is set; the
    // 0 it then returns means that the folder answered.
    manager.setPathCheck([&checks, released](const QByteArray&) {
        ++checks;
        released.wait();
        return 0;
    });
    const QString folder = TestEnvironment::makeTempFolder();
    // Works although the check hangs: making a bookmark does not wait for it.
    const auto data = manager.createBookmark(folder);
    ASSERT_TRUE(data.has_value());

    // Every caller gives up at its time-out; none starts a second stat of the dead share.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(manager.resolveBookmark(*data, 0.05));
    int answered = 0;
    QObject receiver;
    for (int i = 0; i < 4; ++i)
        manager.resolveBookmarkInBackground(*data, 0.05, &receiver, [&](const auto&) { ++answered; });
    // The callbacks are delivered by the event loop, which qWaitFor() runs; without it `answered`
    // would stay at 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 4; }, 5000));
    // Eight resolutions, four of them waiting and four in the background, have shared this one
    // check.
    EXPECT_EQ(checks, 1);

    // Once it has answered, the next resolution checks afresh.
    release->set_value();
    ASSERT_TRUE(manager.resolveBookmark(*data, 1.0).has_value());  // may still share the first check
    // Read afresh, because the count may be 1 or 2 by now, depending on whether the resolution
    // above joined the first check or began its own.
    const int before = checks;
    ASSERT_TRUE(manager.resolveBookmark(*data, 1.0).has_value());
    EXPECT_EQ(checks, before + 1);
}

TEST(BookmarkManager, AHangingCheckGivesUpAfterTheTimeOut) {
    BookmarkManager manager;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    manager.setPathCheck([released](const QByteArray&) {
        released.wait();  // an offline share that never answers
        return 0;
    });
    const auto data = manager.createBookmark(TestEnvironment::makeTempFolder());
    ASSERT_TRUE(data.has_value());

    const auto start = std::chrono::steady_clock::now();
    const QStringList lines = newLogLines([&] { EXPECT_FALSE(manager.resolveBookmark(*data, 2.0)); });
    // The measured span also includes reading the log file twice, for which the upper bound leaves
    // 500 ms.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1990));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_EQ(lines,
              QStringList{QStringLiteral("[WARNING] Bookmark resolution timed out after 2.0s - likely unmounted volume")});
    release->set_value();  // the abandoned check finishes later and is dropped
}

TEST(BookmarkManager, ResolvingInTheBackgroundNeverHoldsTheCaller) {
    BookmarkManager manager;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    manager.setPathCheck([released](const QByteArray&) {
        released.wait();
        return 0;
    });
    const QString folder = TestEnvironment::makeTempFolder();
    const auto data = manager.createBookmark(folder);
    ASSERT_TRUE(data.has_value());

    std::vector<std::optional<QString>> outcomes;
    QObject receiver;
    const QStringList linesAtReturn = newLogLines([&] {
        manager.resolveBookmarkInBackground(*data, 0.2, &receiver,
                                            [&](const std::optional<QString>& f) { outcomes.push_back(f); });
    });
    // Had the call waited for the hanging check, the time-out would be logged by now.
    EXPECT_TRUE(linesAtReturn.isEmpty());
    EXPECT_TRUE(outcomes.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 5000));
    // A time-out reaches the callback as an empty optional, so the receiver is told of failure
    // too.
    EXPECT_EQ(outcomes, std::vector<std::optional<QString>>{std::nullopt});
    release->set_value();

    // An answering folder arrives on the main thread; a receiver gone by then gets nothing.
    manager.setPathCheck(nullptr);
    outcomes.clear();
    manager.resolveBookmarkInBackground(*data, 2.0, &receiver, [&](const std::optional<QString>& f) {
        EXPECT_TRUE(isMainThread());
        outcomes.push_back(f);
    });
    bool lateCall = false;
    {
        // Destroyed at the end of the block, before the event loop runs again, so its callback has
        // to be dropped even if the folder has answered by then.
        QObject shortLived;
        manager.resolveBookmarkInBackground(*data, 2.0, &shortLived, [&](const auto&) { lateCall = true; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 5000));
    EXPECT_EQ(outcomes, std::vector<std::optional<QString>>{QFileInfo(folder).canonicalFilePath()});
    // Gives a late call time to arrive; without the wait the next line could pass too early.
    QTest::qWait(100);
    EXPECT_FALSE(lateCall);
}

TEST(BookmarkManager, StoppingAllAccessLogsTheCountOnce) {
    BookmarkManager manager;
    // Each start counts, even for the same path: two calls leave two entries.
    EXPECT_TRUE(manager.startAccessing(QStringLiteral("/srv/a")));
    EXPECT_TRUE(manager.startAccessing(QStringLiteral("/srv/a")));
    EXPECT_EQ(manager.accessedURLs().size(), 2);

    QStringList lines = newLogLines([&] { manager.stopAccessingAllResources(); });
    EXPECT_EQ(lines, QStringList{QStringLiteral("[INFO] BookmarkManager: Stopped accessing 2 security-scoped resource(s)")});
    EXPECT_TRUE(manager.accessedURLs().isEmpty());
    // With nothing left to stop, the second call must stay silent instead of logging a count of 0.
    lines = newLogLines([&] { manager.stopAccessingAllResources(); });
    EXPECT_TRUE(lines.isEmpty());
}
