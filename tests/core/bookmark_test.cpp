#include "core/AppPaths.h"
#include "core/BookmarkManager.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

namespace {

QString logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log lines written while `action` runs, without their time stamps.
template <typename F>
QStringList newLogLines(F&& action) {
    const qsizetype before = logText().size();
    action();
    QStringList lines = logText().mid(before).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) line = line.mid(line.indexOf(QStringLiteral("] [")) + 2);
    return lines;
}

}  // namespace

TEST(AppFolders, SupportAndTestDataFollowXdgDataHome) {
    const QString support = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.pelmar.vellumtide");
    EXPECT_EQ(appSupportDirectory(), support);
    const QStringList lines = newLogLines([&] {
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
        QObject shortLived;
        manager.resolveBookmarkInBackground(*data, 2.0, &shortLived, [&](const auto&) { lateCall = true; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 5000));
    EXPECT_EQ(outcomes, std::vector<std::optional<QString>>{QFileInfo(folder).canonicalFilePath()});
    QTest::qWait(100);
    EXPECT_FALSE(lateCall);
}

TEST(BookmarkManager, StoppingAllAccessLogsTheCountOnce) {
    BookmarkManager manager;
    EXPECT_TRUE(manager.startAccessing(QStringLiteral("/srv/a")));
    EXPECT_TRUE(manager.startAccessing(QStringLiteral("/srv/a")));
    EXPECT_EQ(manager.accessedURLs().size(), 2);

    QStringList lines = newLogLines([&] { manager.stopAccessingAllResources(); });
    EXPECT_EQ(lines, QStringList{QStringLiteral("[INFO] BookmarkManager: Stopped accessing 2 security-scoped resource(s)")});
    EXPECT_TRUE(manager.accessedURLs().isEmpty());
    lines = newLogLines([&] { manager.stopAccessingAllResources(); });
    EXPECT_TRUE(lines.isEmpty());
}
