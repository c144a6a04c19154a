#pragma once

#include "app/ShellAlerts.h"
#include "app/TestFolderCleanup.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class PreferencesManager;
class SecretStore;

// The application's launch and quit work: the developer dialog offered when Alt is
// held at launch, developer mode, the reset of the application's state, and the
// clean-up of test folders at quit. Main thread; the deleting runs on workers.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Stops a run in progress and the peers before anything is deleted.
        std::function<void()> stopActivity;
        // Test folders this process made (deleted even when they changed just now).
        std::function<QSet<QString>()> ownTestFolders;
        // The credential store holding the shared secret.
        std::shared_ptr<SecretStore> secretStore;
        // Ends the application (through the event loop).
        std::function<void()> quit;
        TestFolderCleanup::WaitLimits cleanupLimits{};
    };

    // The delegate the settings sheet reaches for its reset; set when the window is shown.
    static QPointer<AppDelegate> current;

    AppDelegate(ShellAlertPresenter& alerts, Hooks hooks, QObject* parent = nullptr);

    // Handed over when the window is first shown.
    QPointer<PreferencesManager> sharedPreferencesManager;

    // Launch: the developer dialog when it was asked for (Alt held, or the switch).
    void applicationDidFinishLaunching(bool developerOptionsRequested);
    void showDeveloperOptions();
    void enableDeveloperMode();
    // Asks, then resets; `keepDeveloperMode` writes developer mode again afterwards ("Both").
    void confirmResetApplicationState(bool keepDeveloperMode = false);
    void resetApplicationState(bool keepDeveloperMode = false);
    // Quit: stops the run and the peers, then deletes left-over test folders.
    void performTerminationCleanup();
    // The program ends without quitting (Qt's exit when the display goes away): removes
    // the folders of this process's runs, and touches nothing that needs the event loop.
    void cleanUpAfterAbruptEnd();

    bool isResetting() const { return m_resetting; }

signals:
    // After a reset ended (and its alert was answered); on success the quit follows.
    void resetFinished(bool success);

private:
    void finishReset(bool success, const QString& error, bool keepDeveloperMode);
    QSet<QString> ownTestFolders() const;

    ShellAlertPresenter& m_alerts;
    Hooks m_hooks;
    bool m_resetting = false;
};
