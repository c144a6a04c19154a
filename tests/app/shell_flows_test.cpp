/*
 * Tests the shell around the main window: menu rules, appearance choice, message boxes, and the
 * developer, reset and quit flows of AppDelegate. The delegate reaches the outside through an
 * alert presenter and a set of hooks, so the tests script the answers, count stops and quits, and
 * then look at the settings, the secret store and the folders on disk. A reset finishes after the
 * dialog call has returned, so runReset() waits for its signal. Tests that change a hook do it
 * before they build the delegate.
 */
#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/AppViewModel.h"
#include "app/AppearanceController.h"
#include "app/MenuRules.h"
#include "app/UpdateManager.h"
#include "core/AppPaths.h"
#include "core/AppSettings.h"
#include "core/PreferencesManager.h"
#include "platform/NoFollowFiles.h"
#include "core/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers alerts by button title and remembers what was asked.
class ScriptedAlerts : public ShellAlertPresenter {
public:
    // Takes the next scripted title and returns its position among the alert's buttons. With no
    // script left it picks the alert's default button. A title that is not offered fails the test
    // and returns -1.
    int ask(const ShellAlert& alert) override {
        asked.append(alert.message);
        informed.append(alert.informativeText);
        const QString answer = answers.isEmpty() ? alert.buttons.value(alert.defaultButton) : answers.takeFirst();
        const int index = int(alert.buttons.indexOf(answer));
        EXPECT_GE(index, 0) << answer.toStdString() << " is not offered by " << alert.message.toStdString();
        // Kept apart so that a test can check which choices were offered, and in which order.
        if (alert.message == QStringLiteral("Developer Mode Options")) developerButtons = alert.buttons;
        return index;
    }
    // Used up from the front, one for each alert, so the list must follow the order in which the
    // alerts appear.
    QStringList answers;
    QStringList asked;
    QStringList informed;  // the informative texts, in the same order
    QStringList developerButtons;
};

// Neither hook touches the real program: quitting only raises a counter. ownTestFolders is left
// unset here, and the tests about a run in progress fill it in.
struct DelegateFixture : testing::Test {
    void SetUp() override {
        TestEnvironment::resetSettings();
        // The stored secret and the appearance setting below are there for a reset to delete, and
        // for a cancelled one to leave alone.
        store->items.insert(PreferencesManager::secretKey, QStringLiteral("s3cret"));
        AppSettings::setValue(QStringLiteral("appearanceMode"), QStringLiteral("Dark"));
        hooks.stopActivity = [this] { ++stops; };
        hooks.secretStore = store;
        hooks.quit = [this] { ++quits; };
    }
    // Opens the developer options and, if that began a reset, waits for its end. False means that
    // no reset was under way or that it failed, so callers also check the alerts to tell the two
    // apart.
    bool runReset(AppDelegate& delegate) {
        // Connected before the dialog opens, so a signal sent early would still be recorded.
        QSignalSpy finished(&delegate, &AppDelegate::resetFinished);
        delegate.showDeveloperOptions();
        // After Cancel no signal will come; without this check the wait would run its full 20
        // seconds and fail.
        if (!delegate.isResetting()) return false;
        EXPECT_TRUE(finished.wait(20000));
        return !finished.isEmpty() && finished.first().at(0).toBool();
    }

    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    AppDelegate::Hooks hooks;
    ScriptedAlerts alerts;
    int stops = 0;
    int quits = 0;
};

}  // namespace

TEST(FileMenu, EnabledRules) {
    // The state lists Open, Save, Export. Open needs a model and no run; the other two need a
    // result as well. With a model and a result, starting a run turns all three from on to off.
    const struct { bool model, result, running; FileMenuState state; } table[] = {
        {false, false, false, {false, false, false}},
        {true, false, false, {true, false, false}},   // at launch: only Open
        {true, true, false, {true, true, true}},      // after a run
        {true, true, true, {false, false, false}},    // during a run
        {true, false, true, {false, false, false}},
    };
    for (const auto& row : table)
        EXPECT_EQ(fileMenuState(row.model, row.result, row.running), row.state) << row.model << row.result << row.running;
}

TEST(Appearance, ModeAndDesktop) {
    // A fixed mode wins even when the portal and the palette both say otherwise, as in the first
    // row. In automatic mode 1 means dark and 2 light; 0, no value, or an unknown number such as 7
    // leaves it to the system palette.
    const struct { AppearanceMode mode; std::optional<std::uint32_t> portal; bool systemDark; Appearance result; } table[] = {
        {AppearanceMode::light, 1u, true, Appearance::light},
        {AppearanceMode::dark, 2u, false, Appearance::dark},
        {AppearanceMode::automatic, 1u, false, Appearance::dark},
        {AppearanceMode::automatic, 2u, true, Appearance::light},
        {AppearanceMode::automatic, 0u, true, Appearance::dark},  // no preference: the system palette
        {AppearanceMode::automatic, std::nullopt, false, Appearance::light},
        {AppearanceMode::automatic, 7u, true, Appearance::dark},
    };
    for (const auto& row : table)
        EXPECT_EQ(resolveAppearance(row.mode, row.portal, row.systemDark), row.result);
}

TEST(Menus, CommandsAndShortcuts) {
    TestEnvironment::resetSettings();
    QMenuBar bar;
    AppViewModel app;
    UpdateManager noFeed(UpdateManager::Configuration{});
    // The menus are built over the bar, the model and the update manager, so those are declared
    // first and outlive them.
    AppMenus menus(bar, app, noFeed);
    const struct { QAction* action; const char* title; QKeySequence keys; } table[] = {
        {menus.openResults(), "Open Results\u2026", QKeySequence(QStringLiteral("Ctrl+O"))},
        {menus.saveResults(), "Save Results\u2026", QKeySequence(QStringLiteral("Ctrl+S"))},
        {menus.exportReport(), "Export PDF Report\u2026", QKeySequence(QStringLiteral("Ctrl+Shift+E"))},
        {menus.settings(), "Settings...", QKeySequence(QStringLiteral("Ctrl+,"))},
        {menus.quit(), "Quit", QKeySequence(QStringLiteral("Ctrl+Q"))},
        {menus.checkForUpdates(), "Check for Updates...", QKeySequence()},
        {menus.about(), "About Vellumtide", QKeySequence()},
    };
    for (const auto& row : table) {
        // The titles hold a non-ASCII ellipsis, so they are converted as UTF-8.
        EXPECT_EQ(row.action->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(row.action->shortcut(), row.keys) << row.title;
    }
    // Without a window's model the File commands are off; without a feed no check can start.
    EXPECT_FALSE(menus.openResults()->isEnabled());
    EXPECT_FALSE(menus.saveResults()->isEnabled());
    EXPECT_FALSE(menus.checkForUpdates()->isEnabled());
    EXPECT_TRUE(menus.settings()->isEnabled());
    EXPECT_TRUE(menus.about()->isEnabled());

    // Settings... asks for the sheet again even while it is shown.
    menus.settings()->trigger();
    // True after the first trigger and still true after the second: the command sets the state and
    // does not toggle it.
    EXPECT_TRUE(app.showingPreferences());
    menus.settings()->trigger();
    EXPECT_TRUE(app.showingPreferences());
}

TEST(ShellAlerts, OutsideTextsAreNeverReadAsMarkup) {
    const QString hostile = QStringLiteral("<a href=\"https://example.invalid\">results</a> <b>x</b>.json");
    MessageBoxAlerts alerts;
    bool looked = false;
    // ask() blocks in the message box's own event loop, so the checks are queued beforehand and
    // run inside it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Object names that Qt itself gives to the two labels of a QMessageBox.
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            auto* label = box->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
            EXPECT_FALSE(label->openExternalLinks()) << name;
            EXPECT_EQ(label->text(), hostile) << name;
        }
        EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font().bold());
        looked = true;
        // Closes the box, which lets the blocked ask() below return.
        box->reject();
    });
    alerts.ask(ShellAlert{ShellAlert::Style::warning, hostile, hostile, {QStringLiteral("OK")}});
    // Without this the test would pass even if the queued checks had never run to their end.
    EXPECT_TRUE(looked);
}

TEST_F(DelegateFixture, CancelChangesNothing) {
    AppDelegate delegate(alerts, hooks);
    // A single answer is enough: Cancel must not lead to a second alert.
    alerts.answers = {QStringLiteral("Cancel")};
    delegate.applicationDidFinishLaunching(true);
    EXPECT_EQ(alerts.developerButtons, (QStringList{"Enable Developer Mode", "Reset Application State", "Both", "Cancel"}));
    EXPECT_FALSE(AppSettings::developerMode());
    EXPECT_EQ(stops, 0);
    // Without the request no dialog at all.
    alerts.asked.clear();
    delegate.applicationDidFinishLaunching(false);
    EXPECT_TRUE(alerts.asked.isEmpty());
}

TEST_F(DelegateFixture, EnableDeveloperModePersists) {
    AppDelegate delegate(alerts, hooks);
    alerts.answers = {QStringLiteral("Enable Developer Mode"), QStringLiteral("OK")};
    delegate.showDeveloperOptions();
    EXPECT_TRUE(AppSettings::developerMode());
    // Drops what is held in memory, so the next check sees only what reached the file.
    AppSettings::reopen();  // as a relaunch reads it
    EXPECT_TRUE(AppSettings::developerMode());
    EXPECT_EQ(alerts.asked, (QStringList{"Developer Mode Options", "Developer Mode Enabled"}));
}

// The settings file cannot be written (here a folder stands where it goes): the alert
// does not promise what the next launch will not have.
TEST_F(DelegateFixture, DeveloperModeThatCannotBeStoredSaysSo) {
    const QString file = AppSettings::fileName();
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    // Runs on every way out, a failed ASSERT included, so the folder does not stay in the place of
    // the settings file for later tests.
    const auto restore = qScopeGuard([&] {
        QDir(file).removeRecursively();
        AppSettings::reopen();
    });
    AppDelegate delegate(alerts, hooks);
    alerts.answers = {QStringLiteral("Enable Developer Mode"), QStringLiteral("OK")};
    delegate.showDeveloperOptions();
    EXPECT_TRUE(AppSettings::developerMode());  // on for this session
    // ASSERT, because the lines below index the second entry, which must exist.
    ASSERT_EQ(alerts.asked, (QStringList{"Developer Mode Options", "Developer Mode Enabled"}));
    EXPECT_TRUE(alerts.informed[1].contains(QStringLiteral("for this session only"))) << alerts.informed[1].toStdString();
    EXPECT_FALSE(alerts.informed[1].contains(QStringLiteral("stays on at every launch")));
}

TEST_F(DelegateFixture, BothThenCancelKeepsDeveloperModeAndDeletesNothing) {
    AppDelegate delegate(alerts, hooks);
    // "Both" first enables developer mode, which the OK acknowledges; the Cancel then answers the
    // reset's own confirmation.
    alerts.answers = {QStringLiteral("Both"), QStringLiteral("OK"), QStringLiteral("Cancel")};
    EXPECT_FALSE(runReset(delegate));
    EXPECT_EQ(alerts.asked, (QStringList{"Developer Mode Options", "Developer Mode Enabled", "Reset Application State"}));
    EXPECT_TRUE(AppSettings::developerMode());
    // The secret put in by SetUp is still there.
    EXPECT_EQ(store->items.size(), 1);
    EXPECT_EQ(quits, 0);
}

TEST_F(DelegateFixture, ResetDeletesStopsFirstAndQuits) {
    AppDelegate delegate(alerts, hooks);
    // A run folder left in the default test location, which the reset has to clear along with the
    // settings.
    const QString leftover = AppPaths::testDataDirectory() + QStringLiteral("/Vellumtide_Test_Data_1");
    ASSERT_TRUE(QDir().mkpath(leftover));
    alerts.answers = {QStringLiteral("Reset Application State"), QStringLiteral("Reset"), QStringLiteral("OK")};
    EXPECT_TRUE(runReset(delegate));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(alerts.asked.last(), QStringLiteral("Application State Reset"));
    EXPECT_TRUE(store->items.isEmpty());
    EXPECT_FALSE(AppSettings::contains(QStringLiteral("appearanceMode")));
    // "Reset Application State" alone leaves developer mode off; only "Both" turns it on again.
    EXPECT_FALSE(AppSettings::developerMode());
    // The default test folder is there again, empty.
    EXPECT_TRUE(NoFollowFiles::list(AppPaths::testDataDirectory()).entries.empty());
    EXPECT_EQ(NoFollowFiles::kindOf(leftover), NoFollowFiles::Kind::missing);
}

// Quitting in the middle of a run: the run's folder goes, wherever the user chose to test
// (here a plain folder, neither a share's root nor the default folder).
TEST_F(DelegateFixture, QuittingRemovesTheRunsOwnFolderInAnyLocation) {
    const QString location = TestEnvironment::makeTempFolder(QStringLiteral("chosen"));
    const QString run = location + QStringLiteral("/Vellumtide_Test_Data_1797373483");
    ASSERT_TRUE(QDir().mkpath(run));
    QFile file(run + QStringLiteral("/streaming_write_initial_0.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    // A neighbour that the hook does not name: the clean-up may remove the run's folder but not
    // the rest of the chosen location.
    const QString someoneElses = location + QStringLiteral("/notes");
    ASSERT_TRUE(QDir().mkpath(someoneElses));
    // Tells the delegate which folders belong to this program's run, as full paths.
    hooks.ownTestFolders = [run] { return QSet<QString>{run}; };
    AppDelegate delegate(alerts, hooks);
    delegate.performTerminationCleanup();
    // An orderly quit stops the activity once, unlike the abrupt end tested below.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(NoFollowFiles::kindOf(run), NoFollowFiles::Kind::missing);
    EXPECT_NE(NoFollowFiles::kindOf(someoneElses), NoFollowFiles::Kind::missing);
}

// The program ending without a quit (the display gone): the folder of the run in progress
// goes; another instance's run beside it, fresh, stays; nothing is stopped or asked.
TEST_F(DelegateFixture, AnAbruptEndRemovesTheRunsOwnFolder) {
    const QString location = TestEnvironment::makeTempFolder(QStringLiteral("abrupt"));
    // Uses EXPECT throughout, since ASSERT returns without a value and this lambda returns the
    // path. The file is closed when it goes out of scope.
    const auto makeRun = [&](const QString& name) {
        const QString run = location + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(run));
        QFile file(run + QStringLiteral("/streaming_write_1_0.dat"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        return run;
    };
    const QString ours = makeRun(QStringLiteral("Vellumtide_Test_Data_1797373483"));
    // Our folder's name with _1 added: matching by the start of the name would wrongly take this
    // one too.
    const QString another = makeRun(QStringLiteral("Vellumtide_Test_Data_1797373483_1"));
    hooks.ownTestFolders = [ours] { return QSet<QString>{ours}; };
    AppDelegate delegate(alerts, hooks);
    delegate.cleanUpAfterAbruptEnd();
    EXPECT_EQ(NoFollowFiles::kindOf(ours), NoFollowFiles::Kind::missing);
    EXPECT_EQ(NoFollowFiles::kindOf(another), NoFollowFiles::Kind::directory);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(alerts.asked.isEmpty());
}

TEST_F(DelegateFixture, BothWritesDeveloperModeAgainAfterTheReset) {
    AppDelegate delegate(alerts, hooks);
    // The answers in order: choose both, acknowledge developer mode, confirm the reset,
    // acknowledge its success.
    alerts.answers = {QStringLiteral("Both"), QStringLiteral("OK"), QStringLiteral("Reset"), QStringLiteral("OK")};
    EXPECT_TRUE(runReset(delegate));
    // The reset clears the settings, as the missing appearance entry shows, so developer mode can
    // only be on because it was written afterwards.
    EXPECT_TRUE(AppSettings::developerMode());
    EXPECT_FALSE(AppSettings::contains(QStringLiteral("appearanceMode")));
}

TEST_F(DelegateFixture, AFailedResetSaysSoAndKeepsRunning) {
    // The secret store refuses, which is enough to make the whole reset count as failed.
    store->failing = true;
    AppDelegate delegate(alerts, hooks);
    alerts.answers = {QStringLiteral("Reset Application State"), QStringLiteral("Reset"), QStringLiteral("OK")};
    EXPECT_FALSE(runReset(delegate));
    EXPECT_EQ(alerts.asked.last(), QStringLiteral("Error Resetting Application State"));
    // Only a successful reset ends the program; after a failed one the user can go on or try
    // again.
    EXPECT_EQ(quits, 0);
}
