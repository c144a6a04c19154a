/*
 * Runs the application's reset against real files, live settings and a secret store, then checks
 * both what is gone and what is left. The Reset fixture plants data files, settings, a secret and
 * two logs, and its tests hand the resulting targets and a store to resetOnWorker and inspect the
 * outcome. Together they pin an order: data folder, then secret, then logs, where a failure leaves
 * the later items in place. Folders and settings are shared by the whole process, so SetUp clears
 * leftovers before planting anything. The plain tests cover the path rules and the tree removal
 * without the fixture.
 */
#include "app/ApplicationReset.h"
#include "app/KeychainSecretStore.h"
#include "core/AppPaths.h"
#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "platform/NoFollowFiles.h"
#include "core/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A failed ASSERT here returns from this helper only, so the calling test carries on. The file is
// closed, and its byte flushed, when the QFile goes out of scope.
void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// Any kind but missing counts, folders included. QFile::exists would follow a link and call one
// with a lost target absent.
bool exists(const QString& path) { return NoFollowFiles::kindOf(path) != NoFollowFiles::Kind::missing; }

class Reset : public testing::Test {
protected:
    void SetUp() override {
        TestEnvironment::resetSettings();
        targets = ApplicationReset::currentTargets();
        NoFollowFiles::removeTree(targets.dataFolder);  // whatever an earlier test left there
        writeFile(AppPaths::testDataDirectory() + "/Vellumtide_Test_Data_1/streaming_write_1_0.dat");
        writeFile(targets.dataFolder + "/results/last.json");
        AppSettings::setValue(QStringLiteral("DeveloperMode"), true);
        AppSettings::setValue(QStringLiteral("appearanceMode"), QStringLiteral("Dark"));
        store->items.insert(PreferencesManager::secretKey, QStringLiteral("s3cret"));
        logInfo(QStringLiteral("a line"));
        // One name isOwnLogFileName accepts beside one it rejects, so a reset that emptied the
        // whole folder would be noticed.
        writeFile(targets.logFolder + "/vellumtide_2025-03-01 14-05-09.log");
        writeFile(targets.logFolder + "/othertool.log");
    }

    ApplicationReset::Targets targets;
    // GoogleTest builds a new fixture for each test, so neither stored items nor the failing flag
    // carry over.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

}  // namespace

TEST(ResetPaths, OnlyTheProgramsOwnPathsPass) {
    // The ending starts with a slash so that it matches a whole path component: "notpelmar" ends
    // in "pelmar" but not in "/pelmar". The relative and the ".." rows do carry the right ending,
    // so comparing endings alone would wrongly pass them.
    const struct { const char* path; const char* ending; bool ok; } table[] = {
        {"/home/u/.local/share/com.pelmar.vellumtide", "/com.pelmar.vellumtide", true},
        {"/home/u/.config/pelmar/vellumtide.ini", "/pelmar/vellumtide.ini", true},
        {"/home/u/.local/state/pelmar", "/pelmar", true},
        {"relative/com.pelmar.vellumtide", "/com.pelmar.vellumtide", false},
        {"/home/u/.local/share/com.pelmar.vellumtide/", "/com.pelmar.vellumtide", false},
        {"/home/u/../u/.local/share/com.pelmar.vellumtide", "/com.pelmar.vellumtide", false},
        {"/home/u/.local/share", "/com.pelmar.vellumtide", false},
        {"/pelmar", "/pelmar", false},  // nothing before the name: a root-level folder is never ours
        {"/home/u/.local/state/notpelmar", "/pelmar", false},
    };
    for (const auto& row : table)
        EXPECT_EQ(ApplicationReset::isExpectedPath(QString::fromLatin1(row.path), QString::fromLatin1(row.ending)), row.ok)
            << row.path;

    EXPECT_TRUE(ApplicationReset::isOwnLogFileName(QStringLiteral("vellumtide.log")));
    EXPECT_TRUE(ApplicationReset::isOwnLogFileName(QStringLiteral("vellumtide_2025-03-01 14-05-09.log")));
    // Prefix and suffix both fit here; only the missing timestamp tells it from the program's
    // dated logs.
    EXPECT_FALSE(ApplicationReset::isOwnLogFileName(QStringLiteral("vellumtide_notes.log")));
    EXPECT_FALSE(ApplicationReset::isOwnLogFileName(QStringLiteral("othertool.log")));
}

TEST_F(Reset, DeletesExactlyTheProgramsOwnState) {
    const ApplicationReset::Outcome outcome = ApplicationReset::resetOnWorker(targets, store);
    EXPECT_TRUE(outcome.success) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.remaining.isEmpty());

    EXPECT_FALSE(exists(targets.dataFolder));
    EXPECT_FALSE(exists(targets.settingsFile));
    EXPECT_FALSE(exists(targets.logFolder + "/vellumtide_2025-03-01 14-05-09.log"));
    EXPECT_TRUE(store->items.isEmpty());
    // Live settings and the worker threads' mirrors are cleared too.
    EXPECT_FALSE(AppSettings::contains(QStringLiteral("appearanceMode")));
    EXPECT_FALSE(AppSettings::developerMode());
    // Another program's log in the shared folder stays, and with it the folder.
    EXPECT_TRUE(exists(targets.logFolder + "/othertool.log"));
}

TEST_F(Reset, ALinkInPlaceOfTheDataFolderIsRefusedAndNothingIsDeleted) {
    const QString elsewhere = TestEnvironment::makeTempFolder(QStringLiteral("victim"));
    writeFile(elsewhere + "/important.txt");
    // The real folder has to go first, because QFile::link fails when something already exists at
    // the link's path.
    ASSERT_TRUE(NoFollowFiles::removeTree(targets.dataFolder) == 0);
    ASSERT_TRUE(QFile::link(elsewhere, targets.dataFolder));

    const ApplicationReset::Outcome outcome = ApplicationReset::resetOnWorker(targets, store);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("symbolic link"))) << outcome.error.toStdString();
    EXPECT_TRUE(QFile::exists(elsewhere + "/important.txt"));
    // Settings and the one secret from SetUp survive, which shows that the refusal comes before
    // the first deletion, not halfway through.
    EXPECT_TRUE(exists(targets.settingsFile));
    EXPECT_EQ(store->items.size(), 1);
    EXPECT_TRUE(outcome.remaining.contains(targets.settingsFile));
}

TEST_F(Reset, ASecretThatCannotBeRemovedIsNoSuccess) {
    store->failing = true;
    const ApplicationReset::Outcome outcome = ApplicationReset::resetOnWorker(targets, store);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.error.startsWith(QStringLiteral("The shared secret could not be removed"))) << outcome.error.toStdString();
    EXPECT_FALSE(exists(targets.dataFolder));  // what came before it is gone
    EXPECT_TRUE(exists(targets.logFolder + "/vellumtide_2025-03-01 14-05-09.log"));  // what comes after stays
}

// A session with no bus (a remote login, a bare window manager) has no Secret Service, so
// no secret can be stored there: the reset has nothing to remove and still succeeds.
TEST_F(Reset, WithNoSecretServiceTheResetStillSucceeds) {
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellumtide-test-bus");
    // The fixture's memory store is not passed here, so its planted secret plays no part in the
    // outcome.
    const ApplicationReset::Outcome outcome = ApplicationReset::resetOnWorker(
        targets, std::make_shared<KeychainSecretStore>(QStringLiteral("com.pelmar.vellumtide.test")));
    // These checks are EXPECTs because a failed ASSERT would return before the bus address is
    // restored, leaving later tests in this process with the false one.
    EXPECT_TRUE(outcome.success) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.remaining.isEmpty()) << outcome.remaining.join(", ").toStdString();
    EXPECT_FALSE(exists(targets.dataFolder));
    EXPECT_FALSE(exists(targets.logFolder + "/vellumtide_2025-03-01 14-05-09.log"));
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so each case is put back as it was.
    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

TEST(NoFollowRemoval, RemovesATreeWithItsLinksButNeverWhatTheyPointToNorTheFolderAbove) {
    const QString root = TestEnvironment::makeTempFolder(QStringLiteral("tree"));
    const QString outside = TestEnvironment::makeTempFolder(QStringLiteral("outside"));
    writeFile(outside + "/keep.txt");
    writeFile(root + "/tree/a/b/file.dat");
    ASSERT_TRUE(QFile::link(outside, root + "/tree/a/folder-link"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", root + "/tree/file-link"));

    // "/tree/a/.." names the tree itself and not something inside it. Such spellings must be
    // turned down before any deletion, which the surviving file below confirms.
    for (const char* dotted : {"/tree/a/..", "/tree/a/.", "/tree/"})
        EXPECT_EQ(NoFollowFiles::removeTree(root + dotted), EINVAL) << dotted;
    EXPECT_TRUE(exists(root + "/tree/a/b/file.dat"));

    EXPECT_EQ(NoFollowFiles::removeTree(root + "/tree"), 0);
    EXPECT_FALSE(exists(root + "/tree"));
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    // A missing tree counts as success, so a repeated removal is harmless.
    EXPECT_EQ(NoFollowFiles::removeTree(root + "/tree"), 0);  // already gone
}
