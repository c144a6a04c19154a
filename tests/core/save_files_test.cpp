#include "core/SaveFiles.h"
#include "platform/DirectIO.h"
#include "support/FullFolder.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::optional<QString> save(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    return writeAndCommitSaveFile(file, bytes);
}

}  // namespace

TEST(SaveFiles, ReplacesTheFileWhole) {
    const QString path = TestEnvironment::makeTempFolder() + "/result.json";
    writeFile(path, "earlier");
    EXPECT_EQ(save(path, "{\"version\": 1}\n"), std::nullopt);
    EXPECT_EQ(contents(path), "{\"version\": 1}\n");
}

// A file small enough to sit in the write buffer until the commit: its bytes meet the
// full disk only there.
TEST(SaveFiles, AFullDiskReplacesNothingAndSaysWhy) {
    FullFolder full;
    if (!full.usable()) GTEST_SKIP() << "cannot mount a filesystem here";
    const QString path = full.path() + "/result.json";
    writeFile(path, "earlier");
    full.fill();
    EXPECT_EQ(save(path, QByteArray(2500, 'y')), QString("No space left on device"));
    EXPECT_EQ(contents(path), "earlier");
    EXPECT_EQ(save(full.path() + "/new.json", QByteArray(2500, 'y')), QString("No space left on device"));
    EXPECT_FALSE(QFile::exists(full.path() + "/new.json"));
}

// The disk fills part-way through the write (Qt counts a write cut short as no error),
// or the storage refuses the data only when the file is synced, as a network share over
// its quota does: the earlier file stays whole and the reason is given.
TEST(SaveFiles, AWriteCutShortOrRefusedAtSyncReplacesNothing) {
    FullFolder full;
    if (!full.usable()) GTEST_SKIP() << "cannot mount a filesystem here";
    const QString path = full.path() + "/result.json";
    writeFile(path, "earlier");
    writeFile(full.path() + "/spare", QByteArray(16384, 's'));
    full.fill();
    ASSERT_TRUE(QFile::remove(full.path() + "/spare"));  // room for part of the new file
    EXPECT_EQ(save(path, QByteArray(200000, 'y')), QString("No space left on device"));
    EXPECT_EQ(contents(path), "earlier");

    FullFolder roomy;
    if (!roomy.usable()) GTEST_SKIP() << "cannot mount a filesystem here";
    const QString other = roomy.path() + "/result.json";
    writeFile(other, "earlier");
    DirectIO::testHooks().failSyncWithErrno = EDQUOT;
    const auto failure = save(other, QByteArray(2500, 'y'));
    DirectIO::testHooks().failSyncWithErrno = 0;
    EXPECT_EQ(failure, QString("Disk quota exceeded"));
    EXPECT_EQ(contents(other), "earlier");
}
