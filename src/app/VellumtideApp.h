#pragma once

#include "app/AppDelegate.h"
#include "app/AppearanceController.h"
#include "app/ShellAlerts.h"

#include <QObject>
#include <QStringList>

#include <memory>

class Application;
class MainWindow;
struct UpdateCheckResult;
class UpdateManager;

// The desktop application: the shared objects (through Application), the look, the
// launch and quit work of the delegate, the update checks and the one window.
//
// Order at start-up: the log's first line and the shared objects (settings object,
// application model, peer manager, multi-client manager, client role, view model);
// the appearance; the delegate, which may show the developer dialog; then the window.
// When the window is first shown the delegate becomes reachable by the settings sheet,
// the two stored folder bookmarks are restored on workers, and 0.1 s later the window
// is sized to 640 x 750. At quit the delegate's clean-up runs. Main thread.
class VellumtideApp : public QObject {
    Q_OBJECT

public:
    explicit VellumtideApp(std::unique_ptr<Application> application, QObject* parent = nullptr);
    ~VellumtideApp() override;

    // Launch: the developer dialog when asked for, then the window unless a reset
    // already ended the program. False when the program is quitting.
    bool launch(bool developerOptionsRequested);

    Application& application() const { return *m_application; }
    AppDelegate& delegate() { return m_delegate; }
    MainWindow* window() const { return m_window; }

private:
    void handleWindowAppear();
    void showUpdateResult(const UpdateCheckResult& result);
    void stopActivity();
    void waitForRunsToEnd();
    void quit();

    std::unique_ptr<Application> m_application;
    UpdateManager& m_updates;
    AppearanceController m_appearance;
    MessageBoxAlerts m_alerts;
    AppDelegate m_delegate;
    MainWindow* m_window = nullptr;
    bool m_quitting = false;
};
