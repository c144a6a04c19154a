#include "core/SaveFiles.h"
#include "support/FullFolder.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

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
    file.write(bytes);
    return commitSaveFile(file);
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
