#include "app/Application.h"
#include "app/VellumtideApp.h"

#include "app/AppTestSupport.h"
#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/LogManager.h"
#include "platform/NoFollowFiles.h"
#include "support/TestEnvironment.h"
#include "testrun/PerformanceTestViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Only the client's grant resolves: one restore line names its key and folder; the
// controller's broken bookmark is skipped with the bookmark manager's own error.
TEST(Application, RestoresTheStoredBookmarksInTheBackground) {
    const QString folder = QFileInfo(TestEnvironment::makeTempFolder("granted")).canonicalFilePath();
    const auto bookmark = BookmarkManager::shared().createBookmark(folder);
    ASSERT_TRUE(bookmark.has_value());
    AppSettings::setValue(QStringLiteral("bookmark.clientTestLocation"), *bookmark);
    AppSettings::setValue(QStringLiteral("bookmark.controllerTestLocation"), QByteArrayLiteral("not a bookmark"));

    const auto app = makeApplication(QStringLiteral("secret"));
    const qsizetype logBefore = logText().size();
    const qsizetype accessedBefore = BookmarkManager::shared().accessedURLs().size();
    app->restoreBookmarks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return BookmarkManager::shared().accessedURLs().size() > accessedBefore; }, 5000));
    QTest::qWait(200);  // the broken one has had its turn too

    EXPECT_EQ(BookmarkManager::shared().accessedURLs().mid(accessedBefore), QStringList{folder});
    const QString lines = logText().mid(logBefore);
    EXPECT_EQ(lines.count(QStringLiteral("VellumtideApp: Resolved bookmark")), 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("[INFO] VellumtideApp: Resolved bookmark 'bookmark.clientTestLocation': ") +
                               folder));
    EXPECT_TRUE(lines.contains(QStringLiteral("[ERROR] Failed to resolve bookmark: ")));
    TestEnvironment::resetSettings();
}

// Quitting in the middle of a write phase: the run is stopped and its engine has let go
// of the folder (its wait for the phase's file work ended) before the quit's clean-up
// deletes anything, so the phase's last writes and syncs never find their folder gone.
TEST(Application, QuittingDuringARunEndsTheRunBeforeDeletingItsFolder) {
    const QString location = TestEnvironment::makeTempFolder(QStringLiteral("quitting"));
    const auto shell = std::make_unique<VellumtideApp>(makeApplication(QStringLiteral("secret")));
    PerformanceTestViewModel& model = shell->application().viewModel();
    PerformanceTestManager* engine = model.performanceManager().manager();
    ASSERT_NE(engine, nullptr);
    model.location().processFolderSelection(location, QString());
    TestConfiguration config = model.testConfig();
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    config.customBytesValue = 2048ull * 1048576;  // far more than is written before the quit
    config.queueDepth = 2;
    config.totalCycles = 1;
    ASSERT_TRUE(model.setTestConfig(config));

    const qsizetype logBefore = logText().size();
    model.runs().startTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.graphState().chartData().empty(); }, 30000)) << "the run never wrote";
    ASSERT_TRUE(engine->currentTestDirectoryPath().has_value());
    const QString folder = *engine->currentTestDirectoryPath();

    shell->delegate().performTerminationCleanup();
    EXPECT_FALSE(engine->isRunning());
    const QString lines = logText().mid(logBefore);
    const qsizetype ended = lines.indexOf(QStringLiteral("All file operations completed, proceeding with test completion"));
    EXPECT_GE(ended, 0) << lines.toStdString();
    for (const QString& deleted : {QStringLiteral("Successfully deleted: "), QStringLiteral("Removed test directory: ")}) {
        const qsizetype at = lines.indexOf(deleted + folder);
        if (at >= 0) {
            EXPECT_LT(ended, at) << deleted.toStdString();
        }
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return NoFollowFiles::kindOf(folder) == NoFollowFiles::Kind::missing; }, 10000));
}
