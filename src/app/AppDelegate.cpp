/*
 * Handles the developer options at launch, the reset of the application's data and the removal of
 * test folders when the process ends. A reset runs from the confirmation through
 * resetApplicationState to a worker thread, and comes back to the main thread in finishReset,
 * which reports the outcome and quits on success. The normal and the abrupt end clean up directly
 * on the calling thread. All three ask ownTestFolders for the folders of this process and use the
 * same wait limits from the hooks. The function hooks are optional and tested before each call.
 */
#include "app/AppDelegate.h"

#include "app/ApplicationReset.h"
#include "app/TestFolderCleanup.h"
#include "core/AppPaths.h"
#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"

#include <QFileInfo>

// A QPointer becomes null by itself when the delegate is destroyed, so readers must test it before
// use.
QPointer<AppDelegate> AppDelegate::current;

namespace {

const QString kDeveloperMode = QStringLiteral("DeveloperMode");

// The locations the folders of this process's runs lie in. A run stopped by quitting
// leaves its folder in the location the user chose, which need not be a share's root or
// the default folder.
void appendOwnLocations(QStringList& locations, const QSet<QString>& own) {
    // The location is the folder's parent: "/mnt/a/clips/run1" gives "/mnt/a/clips". Several runs
    // in one location add it once, but the comparison is by text, so two spellings of one path
    // both stay.
    for (const QString& folder : own) {
        const QString location = QFileInfo(folder).path();
        if (!locations.contains(location)) locations.append(location);
    }
}

QStringList cleanupLocations(const QSet<QString>& own) {
    QStringList locations = TestFolderCleanup::networkShareMountPoints();
    locations.append(testDataDirectory());
    appendOwnLocations(locations, own);
    return locations;
}

}  // namespace

AppDelegate::AppDelegate(ShellAlertPresenter& alerts, Hooks hooks, QObject* parent)
    : QObject(parent), m_alerts(alerts), m_hooks(std::move(hooks)) {}

void AppDelegate::applicationDidFinishLaunching(bool developerOptionsRequested) {
    if (developerOptionsRequested) showDeveloperOptions();
}

void AppDelegate::showDeveloperOptions() {
    ShellAlert alert;
    alert.message = QStringLiteral("Developer Mode Options");
    alert.informativeText =
        QStringLiteral("You have launched Vellumtide while holding the Alt key. What would you like to do?");
    alert.buttons = {QStringLiteral("Enable Developer Mode"), QStringLiteral("Reset Application State"),
                     QStringLiteral("Both"), QStringLiteral("Cancel")};
    alert.defaultButton = 0;
    alert.escapeButton = 3;
    // The answer is the index into the button list, so the cases must follow the order of the
    // buttons above. Cancel, index 3, falls to the default and changes nothing.
    switch (m_alerts.ask(alert)) {
    case 0: enableDeveloperMode(); break;
    case 1: confirmResetApplicationState(); break;
    case 2:
        // Enabled before the reset is confirmed, so developer mode stays on even if the user then
        // cancels the reset. If the reset goes ahead, the flag passed on makes finishReset store
        // the setting again.
        enableDeveloperMode();
        confirmResetApplicationState(true);
        break;
    default: break;
    }
}

void AppDelegate::enableDeveloperMode() {
    AppSettings::setValue(kDeveloperMode, true);
    ShellAlert alert;
    alert.message = QStringLiteral("Developer Mode Enabled");
    // Said as it is when the settings file cannot be written: the next launch would
    // start without it.
    if (AppSettings::sync()) {
        alert.informativeText = QStringLiteral(
            "Developer mode has been enabled and stays on at every launch until the application state is reset. "
            "Please restart the application to apply these changes.");
    } else {
        LogManager::shared().logWarning(QStringLiteral("Developer mode could not be stored: ") +
                                        Format::forLog(AppSettings::fileName()) + QStringLiteral(" cannot be written"));
        alert.informativeText = QStringLiteral(
                                    "Developer mode has been enabled for this session only: the settings file \"%1\" "
                                    "cannot be written, so the next launch starts without it.")
                                    .arg(AppSettings::fileName());
    }
    alert.buttons = {QStringLiteral("OK")};
    m_alerts.ask(alert);
}

void AppDelegate::confirmResetApplicationState(bool keepDeveloperMode) {
    ShellAlert alert;
    alert.style = ShellAlert::Style::warning;
    alert.message = QStringLiteral("Reset Application State");
    alert.informativeText = QStringLiteral(
        "This will delete all application data in the data folder: settings, logs, test files and the stored "
        "shared secret. The application then quits. This action cannot be undone. Are you sure you want to proceed?");
    alert.buttons = {QStringLiteral("Reset"), QStringLiteral("Cancel")};
    alert.escapeButton = 1;
    // Just the index of "Reset" goes on; Cancel and any other answer leave everything as it is.
    if (m_alerts.ask(alert) == 0) resetApplicationState(keepDeveloperMode);
}

void AppDelegate::resetApplicationState(bool keepDeveloperMode) {
    // A second request while a reset is under way is dropped. The flag is lowered again in
    // finishReset, whatever the outcome.
    if (m_resetting) return;
    m_resetting = true;
    // Activity is stopped before anything is deleted, so that a run does not go on writing into
    // folders being removed.
    if (m_hooks.stopActivity) m_hooks.stopActivity();
    // Everything the worker needs is copied here on the calling thread. The worker uses no member
    // of the delegate, which may be destroyed while the worker waits; it only carries the QPointer
    // along for the way back.
    const ApplicationReset::Targets targets = ApplicationReset::currentTargets();
    const std::shared_ptr<SecretStore> store = m_hooks.secretStore;
    const QSet<QString> own = ownTestFolders();
    const TestFolderCleanup::WaitLimits limits = m_hooks.cleanupLimits;
    const QPointer<AppDelegate> self(this);
    // On a worker: the credential store may wait for the desktop, and a share for its server.
    runOnElasticThread([self, targets, store, own, limits, keepDeveloperMode] {
        const ApplicationReset::Outcome outcome = ApplicationReset::resetOnWorker(targets, store);
        // After a failed reset the test folders are left alone, and only the error is reported.
        if (outcome.success) {
            logDebug(QStringLiteral("Logging existing test directories..."));
            TestFolderCleanup::cleanLocations(cleanupLocations(own), own, limits);
        }
        postToMain(self, [outcome, keepDeveloperMode](AppDelegate& delegate) {
            delegate.finishReset(outcome.success, outcome.error, keepDeveloperMode);
        });
    });
}

void AppDelegate::finishReset(bool success, const QString& error, bool keepDeveloperMode) {
    // Lowered before the alerts, so that after a failure the user can try again.
    m_resetting = false;
    ShellAlert alert;
    alert.buttons = {QStringLiteral("OK")};
    if (success) {
        // The reset has deleted the settings, including a value stored just before it, so
        // developer mode has to be written anew at this point.
        if (keepDeveloperMode) AppSettings::setValue(kDeveloperMode, true);
        alert.message = QStringLiteral("Application State Reset");
        alert.informativeText =
            QStringLiteral("All application data has been successfully deleted. The application will now quit.");
        m_alerts.ask(alert);
        // Sent after the user has answered the alert and before quitting, so receivers still run
        // while the application is up.
        emit resetFinished(true);
        if (m_hooks.quit) m_hooks.quit();
        return;
    }
    // A failure does not quit: the application stays open with whatever the reset had not yet
    // deleted.
    logWarning(QStringLiteral("Error resetting application state: ") + error);
    alert.style = ShellAlert::Style::critical;
    alert.message = QStringLiteral("Error Resetting Application State");
    alert.informativeText = QStringLiteral("An error occurred while trying to delete application data: ") + error;
    m_alerts.ask(alert);
    emit resetFinished(false);
}

void AppDelegate::performTerminationCleanup() {
    logInfo(QStringLiteral("Application will terminate"));
    // Comes first, so that no run is still using its folder when the clean-up below reaches it.
    if (m_hooks.stopActivity) m_hooks.stopActivity();
    BookmarkManager::shared().stopAccessingAllResources();
    logDebug(QStringLiteral("Logging existing test directories..."));
    const QSet<QString> own = ownTestFolders();
    TestFolderCleanup::cleanLocations(cleanupLocations(own), own, m_hooks.cleanupLimits);
}

// The short form for an end without quitting: it neither lists the network mounts nor stops
// activity, and looks only in the locations of this process's own runs. Without such runs it
// returns before logging anything.
void AppDelegate::cleanUpAfterAbruptEnd() {
    const QSet<QString> own = ownTestFolders();
    if (own.isEmpty()) return;
    logInfo(QStringLiteral("Application is ending without quitting; removing its test directories"));
    QStringList locations;
    appendOwnLocations(locations, own);
    TestFolderCleanup::cleanLocations(locations, own, m_hooks.cleanupLimits);
}

QSet<QString> AppDelegate::ownTestFolders() const {
    // A missing hook counts as no folders. The abrupt clean-up then does nothing, while the normal
    // one still goes through the mounted shares and the default folder.
    return m_hooks.ownTestFolders ? m_hooks.ownTestFolders() : QSet<QString>();
}
