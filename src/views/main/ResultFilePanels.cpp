/*
 * Runs the save, open and warning dialogs as children of one window. Both file choosers work
 * alike: they ask for the panel folder, point FileDialogMemory at it, set up the dialog for JSON
 * files and let FileDialogMemory::chosenFile produce the answer. The warning box blocks its caller
 * until the user closes it.
 */
#include "views/main/ResultFilePanels.h"

#include "core/AppPaths.h"
#include "platform/FileDialogMemory.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

ResultFilePanels::ResultFilePanels(QWidget* window) : m_window(window) {}

std::optional<QString> ResultFilePanels::chooseSaveFile(const QString& proposedName) {
    const QString folder = AppPaths::filePanelFolder();
    FileDialogMemory::pointAt(folder);
    QFileDialog dialog(m_window, QStringLiteral("Save Results"), folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    // A name typed without a suffix gets this one: "run1" becomes "run1.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(proposedName);
    return FileDialogMemory::chosenFile(dialog);
}

std::optional<QString> ResultFilePanels::chooseOpenFile(const QString& message) {
    const QString folder = AppPaths::filePanelFolder();
    FileDialogMemory::pointAt(folder);
    QFileDialog dialog(m_window, message, folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    return FileDialogMemory::chosenFile(dialog);
}

void ResultFilePanels::showWarning(const QString& message, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, m_window);
    box.setTextFormat(Qt::PlainText);
    // The text format set above covers the main text only. Qt creates the informative label when
    // this text is set, so the lookup by name has to come after it.
    box.setInformativeText(informativeText);
    // File names and error texts come from outside: never read as markup.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box.exec();
}
