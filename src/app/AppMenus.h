#pragma once

#include <QObject>
#include <QPointer>

class AppViewModel;
class PerformanceTestViewModel;
class QAction;
class QMenuBar;
class UpdateManager;

// The menu bar's commands. The File menu's result commands act on the view model of
// the focused window and follow its run and result; shortcuts work without opening
// a menu. Main thread.
class AppMenus : public QObject {
    Q_OBJECT

public:
    AppMenus(QMenuBar& menuBar, AppViewModel& appViewModel, UpdateManager& updates, QObject* parent = nullptr);

    // The view model the File commands act on; none disables them.
    void setFocusedViewModel(PerformanceTestViewModel* model);

    QAction* openResults() const { return m_open; }
    QAction* saveResults() const { return m_save; }
    QAction* exportReport() const { return m_export; }
    QAction* settings() const { return m_settings; }
    QAction* quit() const { return m_quit; }
    QAction* checkForUpdates() const { return m_checkForUpdates; }
    QAction* about() const { return m_about; }

signals:
    // "Export PDF Report…" for this view model (the report is written elsewhere).
    void exportReportRequested(PerformanceTestViewModel* model);

private:
    void updateFileMenu();

    QPointer<PerformanceTestViewModel> m_model;
    QMetaObject::Connection m_runConnection;
    QMetaObject::Connection m_resultConnection;
    QAction* m_open;
    QAction* m_save;
    QAction* m_export;
    QAction* m_settings;
    QAction* m_quit;
    QAction* m_checkForUpdates;
    QAction* m_about;
};
