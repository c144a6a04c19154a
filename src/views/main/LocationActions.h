#pragma once

#include "storage/LocalDrive.h"
#include "storage/NetworkShare.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class FolderPanels;
class PerformanceTestViewModel;
class QWidget;

// What the location chooser's choices do: a share is confirmed in a folder panel at
// its mount point, a drive and "Choose Folder…" open the panel at their folder, and
// only a confirmed panel hands the folder to the view model. A cancelled panel
// changes nothing (without any location the default test folder becomes it). Lives
// as long as the window, so a panel that answers after the chooser closed still
// reaches the model. Main thread only.
class LocationActions : public QObject {
    Q_OBJECT
public:
    // `window` gives the window the panels open on (none: no panel opens);
    // `defaultTestFolder` the default test folder's path.
    LocationActions(PerformanceTestViewModel* viewModel, FolderPanels* panels, std::function<QWidget*()> window,
                    std::function<QString()> defaultTestFolder, QObject* parent = nullptr);

    void selectShare(const NetworkShare& share);
    void selectLocalDrive(const LocalDrive& drive);
    void chooseFolder(const QString& startingAt);
    void showInFileManager();

private:
    void openFolderPanel(const QString& startingAt, std::function<void()> beforeSelection);
    void confirmShareSelection(const NetworkShare& share);

    QPointer<PerformanceTestViewModel> m_viewModel;
    FolderPanels* m_panels;
    std::function<QWidget*()> m_window;
    std::function<QString()> m_defaultTestFolder;
};
