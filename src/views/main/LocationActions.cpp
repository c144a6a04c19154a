/*
 * Turns a choice in the location chooser into a folder panel and its answer into calls on the view
 * model's location. Shares go through their own confirming panel, while drives and free choices
 * share one panel routine that also handles cancelling. The model is touched only in the panel's
 * answer, which comes later, so each answer first checks that this object and the model still
 * exist.
 */
#include "views/main/LocationActions.h"

#include "testrun/PerformanceTestViewModel.h"
#include "views/main/FileManagerReveal.h"
#include "views/main/FolderPanels.h"
#include "views/main/LocationRules.h"

#include <QTimer>

// The panels are held by plain pointer and must outlive this object. The window function may be
// empty, which means no panel opens; the default folder function is called unchecked and must be
// callable.
LocationActions::LocationActions(PerformanceTestViewModel* viewModel, FolderPanels* panels,
                                 std::function<QWidget*()> window, std::function<QString()> defaultTestFolder,
                                 QObject* parent)
    : QObject(parent), m_viewModel(viewModel), m_panels(panels), m_window(std::move(window)),
      m_defaultTestFolder(std::move(defaultTestFolder)) {}

void LocationActions::selectShare(const NetworkShare& share) {
    // The panel opens once the chooser has closed.
    QTimer::singleShot(0, this, [this, share] { confirmShareSelection(share); });
}

void LocationActions::confirmShareSelection(const NetworkShare& share) {
    QWidget* window = m_window ? m_window() : nullptr;
    if (!window || !m_panels) return;
    FolderPanelRequest request;
    request.message = QStringLiteral("Please confirm the selection of ") + share.shareName + QStringLiteral(" for testing");
    request.prompt = QStringLiteral("Select");
    request.startFolder = share.mountPath;
    // The answer can arrive after this object is gone, so it holds a guarded pointer, which turns
    // null then.
    QPointer<LocationActions> self(this);
    // No folder means the user cancelled, and the earlier selection stays as it was. The share is
    // recorded only after confirmation, and before the folder is processed under the share's name.
    m_panels->chooseFolder(window, request, [self, share](std::optional<QString> folder) {
        if (!self || !self->m_viewModel || !folder) return;
        self->m_viewModel->location().selectShare(share);
        self->m_viewModel->location().processFolderSelection(*folder, share.shareName);
    });
}

void LocationActions::selectLocalDrive(const LocalDrive& drive) {
    const QString start = LocationRules::driveStartFolder(drive.mountPath, m_defaultTestFolder());
    // Capturing plain `this` is enough here: the panel's answer calls this step only after its own
    // guarded pointer has shown the object to be alive.
    openFolderPanel(start, [this, drive] {
        if (m_viewModel) m_viewModel->location().selectLocalDrive(drive);
    });
}

void LocationActions::chooseFolder(const QString& startingAt) { openFolderPanel(startingAt, {}); }

// `beforeSelection` runs only when a folder was confirmed, just ahead of its processing; it may be
// empty, as it is for a free folder choice.
void LocationActions::openFolderPanel(const QString& startingAt, std::function<void()> beforeSelection) {
    QWidget* window = m_window ? m_window() : nullptr;
    if (!window || !m_panels) return;
    FolderPanelRequest request;
    request.message = QStringLiteral("Please select a folder for performance testing");
    request.prompt = QStringLiteral("Select");
    request.startFolder = LocationRules::folderPanelStart(startingAt, m_defaultTestFolder());
    QPointer<LocationActions> self(this);
    m_panels->chooseFolder(window, request, [self, beforeSelection](std::optional<QString> folder) {
        if (!self || !self->m_viewModel) return;
        PerformanceTestViewModel& model = *self->m_viewModel;
        if (folder) {
            if (beforeSelection) beforeSelection();
            model.location().processFolderSelection(*folder, QString());
            return;
        }
        // Reached only on cancel. The rule looks at the location selected now, not at the one from
        // when the panel opened.
        if (LocationRules::folderPanelCancelled(model.selectedLocation()) == LocationRules::CancelOutcome::useDefaultFolder)
            model.location().processFolderSelection(self->m_defaultTestFolder(),
                                                    QStringLiteral("Default Test Location"));
    });
}

void LocationActions::showInFileManager() {
    if (m_viewModel) showFolderInFileManager(m_viewModel->selectedLocation());
}
