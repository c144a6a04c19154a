#include "core/AppSettings.h"
#include "core/GrantedFolders.h"

#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include <sys/syscall.h>

using namespace GrantedFolders;

TEST(GrantedFolders, ContainmentIsByComponent) {
    EXPECT_TRUE(isInsideFolder("/mnt/share", "/mnt/share"));
    EXPECT_TRUE(isInsideFolder("/mnt/share/a/b", "/mnt/share"));
    EXPECT_TRUE(isInsideFolder("/mnt/share/a", "/"));
    EXPECT_FALSE(isInsideFolder("/mnt/shared", "/mnt/share"));
    EXPECT_FALSE(isInsideFolder("/mnt", "/mnt/share"));
    EXPECT_FALSE(isInsideFolder("/mnt/share", ""));
    EXPECT_TRUE(isPlainAbsolutePath(u"/mnt/share"));
    EXPECT_FALSE(isPlainAbsolutePath(u"mnt/share"));
    EXPECT_FALSE(isPlainAbsolutePath(u"/mnt/share/../etc"));
    EXPECT_FALSE(isPlainAbsolutePath(u""));
}

TEST(GrantedFolders, TrickyPathsOnARealTree) {
    // root/a/b is granted; root/a/bc shares its prefix; root/outside is not granted.
    const QString root = QDir(TestEnvironment::makeTempFolder("grants")).canonicalPath();
    const QString b = root + "/a/b";
    ASSERT_TRUE(QDir().mkpath(b + "/c"));
    ASSERT_TRUE(QDir().mkpath(root + "/a/bc"));
    ASSERT_TRUE(QDir().mkpath(root + "/outside"));
    ASSERT_TRUE(QFile::link(root + "/outside", b + "/out"));  // a link out of the granted folder
    ASSERT_TRUE(QFile::link(b, root + "/alias"));             // a link into it from elsewhere
    QFile file(b + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList granted{b};

    const struct {
        QString path;
        std::optional<QString> location;
    } cases[] = {
        {b, b},
        {b + "/", b},                       // trailing slash
        {b + "/c/", b + "/c"},
        {b + "//c", b + "/c"},              // doubled slash
        {b + "/./c", b + "/c"},
        {b + "/file", b + "/file"},         // not only folders
        {root + "/alias", b},               // the link resolves inside
        {root + "/alias/c", b + "/c"},
        {b + "/c/../c", std::nullopt},      // ".." is refused even when it stays inside
        {root + "/a/b/../b", std::nullopt},
        {root + "/a/bc", std::nullopt},     // a prefix, not a component
        {b + "/out", std::nullopt},         // the link resolves outside
        {b + "/out/", std::nullopt},
        {b + "/missing", std::nullopt},
        {root + "/outside", std::nullopt},
        {"a/b", std::nullopt},              // relative
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(grantedLocation(c.path, granted), c.location) << c.path.toStdString();
    EXPECT_EQ(grantedLocation(b, {}), std::nullopt);
    EXPECT_EQ(grantedLocation(root + "/a/bc", {"/"}), root + "/a/bc");
}

TEST(GrantedFolders, GrantsAreKeptByCanonicalPath) {
    TestEnvironment::resetSettings();
    const QString root = QDir(TestEnvironment::makeTempFolder("store")).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(root + "/one"));
    ASSERT_TRUE(QDir().mkpath(root + "/two"));
    ASSERT_TRUE(QFile::link(root + "/one", root + "/link"));
    QFile file(root + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(load().isEmpty());
    EXPECT_FALSE(grant(root + "/file"));
    EXPECT_FALSE(grant(root + "/missing"));
    ASSERT_TRUE(grant(root + "/link"));
    EXPECT_EQ(load(), QStringList{root + "/one"});
    // One grant is a single value; the same folder again changes nothing.
    EXPECT_NE(AppSettings::value(settingsKey).typeId(), QMetaType::QVariantList);
    ASSERT_TRUE(grant(root + "/one"));
    EXPECT_EQ(load(), QStringList{root + "/one"});
    ASSERT_TRUE(grant(root + "/two"));
    EXPECT_EQ(load(), (QStringList{root + "/one", root + "/two"}));
    // A grant an earlier version stored is replaced, in its place, when its folder is
    // granted again.
    const QByteArray older = "vellumtide-bookmark-1\n" + QFile::encodeName(root + "/one");
    AppSettings::setValue(settingsKey, QVariantList{older, stored().at(1)});
    ASSERT_TRUE(grant(root + "/one"));
    EXPECT_EQ(stored().size(), 2);
    EXPECT_NE(stored().at(0), older);
    EXPECT_EQ(load(), (QStringList{root + "/one", root + "/two"}));
}

TEST(GrantedFolders, AGrantSwappedForALinkOrAFileGrantsNothing) {
    TestEnvironment::resetSettings();
    const QString root = QDir(TestEnvironment::makeTempFolder("swapped")).canonicalPath();
    const QString granted = root + "/x/g";
    ASSERT_TRUE(QDir().mkpath(granted + "/inner"));
    ASSERT_TRUE(QDir().mkpath(root + "/home/.ssh"));
    ASSERT_TRUE(grant(granted));
    ASSERT_TRUE(grant(granted + "/inner"));

    std::vector<std::optional<Location>> answers;
    QObject receiver;
    const auto find = [&](const QString& path) {
        answers.clear();
        findLocationInBackground(path, &receiver, [&](const std::optional<Location>& l) { answers.push_back(l); });
        EXPECT_TRUE(answers.empty());  // the answer never comes before the call returns
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 10000));
        return answers.empty() ? std::nullopt : answers.front();
    };
    EXPECT_EQ(find(granted + "/inner/run"), std::nullopt);  // missing
    ASSERT_TRUE(QDir().mkpath(granted + "/inner/run"));
    EXPECT_EQ(find(granted + "/inner/run"), (Location{granted + "/inner/run", granted + "/inner"}));  // innermost
    EXPECT_EQ(find(granted), (Location{granted, granted}));

    // The granted folder replaced by a link to the home folder: nothing there is granted now.
    ASSERT_TRUE(QDir(root + "/x").rename("g", "g.old"));
    ASSERT_TRUE(QFile::link(root + "/home", granted));
    EXPECT_TRUE(load().isEmpty());
    EXPECT_EQ(grantedLocation(granted + "/.ssh", load()), std::nullopt);
    EXPECT_EQ(grantedLocation(root + "/home/.ssh", load()), std::nullopt);
    EXPECT_EQ(find(granted + "/.ssh"), std::nullopt);

    // Replaced by a file instead.
    ASSERT_TRUE(QFile::remove(granted));
    QFile file(granted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(load().isEmpty());
}

namespace {

// The threads of this process blocked in a statx call right now.
int threadsInStatx() {
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile syscall(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/syscall"));
        if (!syscall.open(QIODevice::ReadOnly)) continue;
        if (syscall.readAll().split(' ').value(0).toLong() == SYS_statx) ++count;
    }
    return count;
}

}  // namespace

// Every configuration a client takes looks its grants up again. With a grant on a share
// that never answers, each look gives up at its time-out and none of them leaves a
// further thread stuck on the share: at most one check of it is under way.
TEST(GrantedFolders, ADeadShareHoldsOneThreadHoweverOftenGrantsAreLookedUp) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    TestEnvironment::resetSettings();
    const QString live = QDir(TestEnvironment::makeTempFolder("live")).canonicalPath();
    ASSERT_TRUE(grant(live));
    // The dead share's grant as it was stored while the share still answered.
    QVariantList stored{AppSettings::value(settingsKey)};
    stored.append(QByteArrayLiteral("vellumtide-bookmark-1\n") + QFile::encodeName(mount.stuckPath("granted")));
    AppSettings::setValue(settingsKey, stored);

    const int before = threadsInStatx();
    for (int round = 0; round < 2; ++round) {
        std::vector<std::future<QStringList>> loads;
        for (int i = 0; i < 3; ++i) loads.push_back(std::async(std::launch::async, [] { return load(); }));
        for (auto& folders : loads) {
            ASSERT_EQ(folders.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(folders.get(), QStringList{live});
        }
        EXPECT_LE(threadsInStatx() - before, 1);
    }
    AppSettings::remove(settingsKey);
}
