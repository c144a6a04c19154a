#include "views/main/FolderPanels.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace {

QString existingFolder(QString path) {
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return path.isEmpty() ? QDir::homePath() : path;
}

}  // namespace

void DialogFolderPanels::chooseFolder(QWidget* window, const FolderPanelRequest& request, Done done) {
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowTitle(request.message);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setDirectory(existingFolder(request.startFolder));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(dialog);
        message->setTextFormat(Qt::PlainText);
        message->setText(request.message);
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        std::optional<QString> folder;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            folder = QDir::cleanPath(dialog->selectedFiles().constFirst());
        done(folder);
    });
    dialog->open();
}
