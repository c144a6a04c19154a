/*
 * Ties the application's shared objects to its window, its update messages and its way of
 * quitting. The constructor wires appearance, updates and the delegate's hooks; launch() lets the
 * delegate go first and then builds the window, whose first showing triggers the remaining set-up.
 * The delegate calls back through the hooks to stop activity, find the test engines or quit.
 * Stopping blocks its caller in a nested event loop until the engines have ended or a time limit
 * passes.
 */
#include "app/VellumtideApp.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/UpdateManager.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmPeerManager.h"
#include "testrun/PerformanceTestViewModel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <array>

// The hooks capture `this` and look up the engines when called, not now, since the multi-client
// engine can come and go. The initialisers rely on the declaration order in the header:
// m_application and m_alerts must exist before m_delegate is built from them.
VellumtideApp::VellumtideApp(std::unique_ptr<Application> application, QObject* parent)
    : QObject(parent),
      m_application(std::move(application)),
      m_updates(UpdateManager::shared()),
      m_delegate(m_alerts,
                 AppDelegate::Hooks{[this] { stopActivity(); },
                                    [this] {
                                        // The view model's engine, and a controller's second
                                        // engine, which runs its part of a coordinated run.
                                        return PerformanceTestManager::ownTestFolders(
                                            {m_application->viewModel().performanceManager().manager(),
                                             m_application->multiClientTestManager().localTestManager.data()});
                                    },
                                    m_application->preferences().secretStore(), [this] { quit(); }}) {
    PreferencesManager& preferences = m_application->preferences();
    // The stored mode is applied by hand because the signal connected below reports later changes
    // only.
    m_appearance.apply(preferences.appearanceMode());
    m_appearance.connectToDesktop();
    connect(&preferences, &PreferencesManager::appearanceModeChanged, &m_appearance, &AppearanceController::apply);
    connect(&m_updates, &UpdateManager::checkFinished, this, &VellumtideApp::showUpdateResult);
    // aboutToQuit is emitted as the main event loop ends, while this object and the shared objects
    // it owns still exist for the clean-up to use.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate.performTerminationCleanup(); });
}

// The window holds references to the application and the updater, so it is deleted here, before
// m_application is destroyed with the other members.
VellumtideApp::~VellumtideApp() { delete m_window; }

bool VellumtideApp::launch(bool developerOptionsRequested) {
    m_delegate.applicationDidFinishLaunching(developerOptionsRequested);
    // The delegate's launch work can call the quit hook, which sets m_quitting; no window is built
    // then.
    if (m_quitting) return false;
    m_window = new MainWindow(*m_application, m_updates);
    m_alerts.setParent(m_window);
    // Connected before show(), or the first showing could pass unnoticed.
    connect(m_window, &MainWindow::firstShown, this, &VellumtideApp::handleWindowAppear);
    m_window->show();
    // Started once the window exists, so that a result has a parent for its message box.
    m_updates.startAutomaticChecks();
    return true;
}

void VellumtideApp::handleWindowAppear() {
    AppDelegate::current = &m_delegate;
    m_delegate.sharedPreferencesManager = &m_application->preferences();
    m_application->restoreBookmarks();
    // The window may be destroyed within the 100 ms; the guarded pointer is then null and the call
    // is skipped.
    const QPointer<MainWindow> window(m_window);
    QTimer::singleShot(100, this, [window] {
        if (window) window->configureWindow();
    });
}

void VellumtideApp::showUpdateResult(const UpdateCheckResult& result) {
    // Automatic checks speak only when there is something new.
    if (!result.userInitiated && result.kind != UpdateCheckResult::Kind::newerVersion) return;
    auto* box = new QMessageBox(m_window);
    // The box is shown with open(), which returns at once, so it must delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Vellumtide"));
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        setAlertTexts(*box, QStringLiteral("You're up to date"),
                      QStringLiteral("Vellumtide %1 is the newest version.").arg(m_updates.configuration().runningVersion));
        box->addButton(QMessageBox::Ok);
        break;
    case UpdateCheckResult::Kind::newerVersion: {
        box->setIcon(QMessageBox::Information);
        // Both values go in through one arg() call, which replaces in a single pass: a "%2" inside
        // the version text stays as it is. The notes are appended afterwards for the same reason.
        QString text = QStringLiteral("You have version %1. Get the new version from:\n%2")
                           .arg(m_updates.configuration().runningVersion, result.release.pageUrl.toString());
        if (!result.release.notes.isEmpty()) text += QStringLiteral("\n\n") + result.release.notes;
        setAlertTexts(*box, QStringLiteral("Vellumtide %1 is available").arg(result.release.version), text);
        QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        // Copied for the click handler, which runs long after the reference to `result` has ended.
        const QUrl page = result.release.pageUrl;
        connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
        break;
    }
    case UpdateCheckResult::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        setAlertTexts(*box, QStringLiteral("The update check failed"), result.error);
        box->addButton(QMessageBox::Ok);
        break;
    }
    box->open();
}

void VellumtideApp::stopActivity() {
    PerformanceTestViewModel& model = m_application->viewModel();
    // A run that is already stopping is not told to stop again; it is only waited for below.
    if (model.executionState().isRunningTest() && !model.executionState().isStoppingTest()) model.runs().completeTest();
    model.roles().resetToIdle();
    waitForRunsToEnd();
}

// A stopped run lets go of its files only when its engine's bounded wait for the work
// still in them has ended, off the main thread, and its end comes back through the event
// loop. Whoever stops in order to delete test folders (quit, reset) must not start
// before that, or it pulls the folder from under the run's last writes.
void VellumtideApp::waitForRunsToEnd() {
    // Guarded pointers, because an engine can be destroyed while the nested loop runs. A null
    // entry counts as not running.
    const std::array<QPointer<PerformanceTestManager>, 2> engines{
        m_application->viewModel().performanceManager().manager(),
        m_application->multiClientTestManager().localTestManager};
    const auto running = [&engines] {
        return std::any_of(engines.begin(), engines.end(), [](const auto& engine) { return engine && engine->isRunning(); });
    };
    // With nothing running there may be no further signal to end the loop, and the caller would
    // sit out the whole time limit.
    if (!running()) return;
    double bound = 0;
    QEventLoop loop;
    for (const QPointer<PerformanceTestManager>& engine : engines) {
        if (!engine) continue;
        // The longest timeout counts, not the sum: engines with 3 and 5 seconds give a limit of 6
        // once the extra second is added.
        bound = std::max(bound, engine->fileOperationsTimeout);
        // Quits only when neither engine runs, so the first of two ends leaves the loop waiting
        // for the second.
        const auto check = [&loop, &running] {
            if (!running()) loop.quit();
        };
        // The loop is the context object, so these connections vanish with it on return, before
        // the locals that the lambda refers to.
        connect(engine, &PerformanceTestManager::runCompleted, &loop, check);
        connect(engine, &QObject::destroyed, &loop, check);
    }
    // The engines' own bound, and a second for their ends to arrive.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(bound + 1.0)),
                       &loop, &QEventLoop::quit);
    loop.exec();
    // Still running here means the time limit ended the loop; the caller goes on regardless.
    if (running()) logWarning(QStringLiteral("A stopped test had not ended in time; cleaning up without waiting for it"));
}

void VellumtideApp::quit() {
    // Set before anything else so that launch(), if it is the caller further up, sees it and
    // builds no window. The quit itself is left to the event loop instead of happening inside this
    // call.
    m_quitting = true;
    if (m_window) m_window->close();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}
