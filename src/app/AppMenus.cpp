/*
 * Builds the File and Help menus and wires each action to the object that does its work. The
 * result commands go through m_model, a guarded pointer that setFocusedViewModel() swaps together
 * with two signal connections; updateFileMenu() then works out from that model which of them are
 * enabled. The other commands are bound once and do not depend on the focused model.
 */
#include "app/AppMenus.h"

#include "app/AppViewModel.h"
#include "app/MenuRules.h"
#include "app/UpdateManager.h"
#include "core/AppNotifications.h"
#include "testrun/PerformanceTestViewModel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

AppMenus::AppMenus(QMenuBar& menuBar, AppViewModel& appViewModel, UpdateManager& updates, QObject* parent)
    : QObject(parent) {
    QMenu* file = menuBar.addMenu(QStringLiteral("&File"));
    m_open = file->addAction(QStringLiteral("Open Results\u2026"));
    m_open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_save = file->addAction(QStringLiteral("Save Results\u2026"));
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    file->addSeparator();
    m_export = file->addAction(QStringLiteral("Export PDF Report\u2026"));
    m_export->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    file->addSeparator();
    m_settings = file->addAction(QStringLiteral("Settings..."));
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    m_quit = file->addAction(QStringLiteral("Quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);

    QMenu* help = menuBar.addMenu(QStringLiteral("&Help"));
    m_checkForUpdates = help->addAction(QStringLiteral("Check for Updates..."));
    m_about = help->addAction(QStringLiteral("About Vellumtide"));
    m_about->setMenuRole(QAction::AboutRole);

    // m_model is read when the action fires, not captured, so this one connection serves whichever
    // view model has the focus.
    connect(m_open, &QAction::triggered, this, [this] {
        if (m_model) m_model->files().loadTestResult();
    });
    connect(m_save, &QAction::triggered, this, [this] {
        if (m_model) m_model->files().saveTestResult();
    });
    connect(m_export, &QAction::triggered, this, [this] {
        if (m_model) emit exportReportRequested(m_model);
    });
    // The lambda outlives the constructor, so it keeps its own guarded pointer, which turns null
    // if the view model is destroyed first.
    const QPointer<AppViewModel> app(&appViewModel);
    connect(m_settings, &QAction::triggered, this, [app] {
        if (app) app->setShowingPreferences(true);
    });
    // Queued, so quit() runs from the event loop after the menu's own handling of the click has
    // returned.
    connect(m_quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    connect(m_about, &QAction::triggered, this, [] { emit AppNotifications::shared().showAbout(); });

    // The signal connected next reports changes only, so the starting state has to be set by hand.
    m_checkForUpdates->setEnabled(updates.canCheckForUpdates());
    connect(&updates, &UpdateManager::canCheckForUpdatesChanged, m_checkForUpdates, &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, &updates, &UpdateManager::checkForUpdates);

    updateFileMenu();
}

void AppMenus::setFocusedViewModel(PerformanceTestViewModel* model) {
    // The old connections go first: otherwise the previous model would still refresh the menu, and
    // setting the same model twice would double them.
    disconnect(m_runConnection);
    disconnect(m_resultConnection);
    m_model = model;
    if (model) {
        m_runConnection = connect(&model->executionState(), &TestExecutionState::changed, this, &AppMenus::updateFileMenu);
        m_resultConnection = connect(&model->testResults(), &TestResults::changed, this, &AppMenus::updateFileMenu);
    }
    updateFileMenu();
}

void AppMenus::updateFileMenu() {
    const bool hasModel = m_model != nullptr;
    // Each && stops at a missing model, so the null pointer is never followed.
    const FileMenuState state = fileMenuState(hasModel, hasModel && m_model->testResults().latestResult().has_value(),
                                              hasModel && m_model->executionState().isRunningTest());
    m_open->setEnabled(state.openEnabled);
    m_save->setEnabled(state.saveEnabled);
    m_export->setEnabled(state.exportEnabled);
}
