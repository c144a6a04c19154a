/*
 * Asks the user for a result file to save or open, and shows warnings, as modal boxes over one
 * window. Each call blocks in exec() until the user answers; a cancelled panel gives nullopt.
 * Should the window be gone, the guarded pointer is null and the box opens without a parent.
 */
#include "app/WindowPanels.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {
const QString kJsonFilter = QStringLiteral("Vellumtide results (*.json)");
}

std::optional<QString> WindowPanels::chooseSaveFile(const QString& proposedName) {
    QFileDialog panel(m_window, QStringLiteral("Save Results"), QDir::homePath(), kJsonFilter);
    // Set before the other properties, as Qt asks for this option.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no suffix: "run" is returned as "run.json".
    panel.setDefaultSuffix(QStringLiteral("json"));
    panel.selectFile(proposedName);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().first();
}

std::optional<QString> WindowPanels::chooseOpenFile(const QString& message) {
    QFileDialog panel(m_window, message, QDir::homePath(), kJsonFilter);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::LookIn, message);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().first();
}

void WindowPanels::showWarning(const QString& message, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Vellumtide"), message, QMessageBox::Ok, m_window);
    // Keeps markup in the message from being interpreted; it is shown as typed.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    box.exec();
}
