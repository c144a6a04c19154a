#pragma once

#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <optional>

// Qt's file dialogs remember the last folder any of them showed, in the process and in
// Qt's own settings, and a dialog goes there first while it is being made, looking at
// it on the main thread: on a share that no longer answers, that look never returns and
// the window freezes for good. The program's panels always say where they open, so that
// memory is only a hazard. Header only: the users are the widget libraries.
namespace FileDialogMemory {

// Call just before making a dialog that opens in `folder`, a folder known to answer.
inline void pointAt(const QString& folder) {
    QSettings qtSettings(QSettings::UserScope, QStringLiteral("QtProject"));
    qtSettings.setValue(QStringLiteral("FileDialog/lastVisited"), QUrl::fromLocalFile(folder));
}

// Call when a dialog is done and its choice has been read: the next dialog of the
// process starts from the home folder, not from wherever the user went in this one.
inline void forget(QFileDialog& dialog) { dialog.setDirectory(QDir::homePath()); }

// Runs a modal file dialog and forgets where it went: the file chosen, if any.
inline std::optional<QString> chosenFile(QFileDialog& dialog) {
    std::optional<QString> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().constFirst();
    forget(dialog);
    return chosen;
}

}  // namespace FileDialogMemory
