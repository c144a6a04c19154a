#include "app/Application.h"

#include "app/AppTestSupport.h"
#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/LogManager.h"
#include "support/TestEnvironment.h"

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
