#include "views/main/FolderPanels.h"

#include "core/ElasticExecutor.h"
#include "core/MainThread.h"
#include "platform/FileDialogMemory.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// How long the start folder may take to answer before the panel opens in the home folder.
constexpr int startFolderTimeoutMs = 2000;

// The nearest folder at or above `path` that exists. Blocks as long as the file system
// does: on a share that no longer answers, for good.
QString existingFolder(QString path) {
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return path.isEmpty() ? QDir::homePath() : path;
}

void openPanel(QWidget* window, const FolderPanelRequest& request, const QString& startFolder,
               FolderPanels::Done done) {
    FileDialogMemory::pointAt(startFolder);
    auto* dialog = new QFileDialog(window, request.message, startFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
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
        FileDialogMemory::forget(*dialog);
        done(folder);
    });
    dialog->open();
}

}  // namespace

void DialogFolderPanels::chooseFolder(QWidget* window, const FolderPanelRequest& request, Done done) {
    // The start folder may lie on a share that no longer answers, and a look at it from
    // the main thread would freeze the window for good: it is looked at on a worker, and
    // the panel opens in the home folder when no answer comes in time. The opener goes
    // with the window, and then no panel opens.
    auto* opener = new QObject(window);
    auto pending = std::make_shared<std::optional<Done>>(std::move(done));
    const auto open = [opener, window, request, pending](const QString& startFolder) {
        if (!*pending) return;
        Done answer = std::move(**pending);
        pending->reset();
        opener->deleteLater();
        openPanel(window, request, startFolder, std::move(answer));
    };
    QTimer::singleShot(startFolderTimeoutMs, opener, [open] { open(QDir::homePath()); });
    runOnElasticThread([target = QPointer<QObject>(opener), path = request.startFolder, open] {
        const QString found = existingFolder(path);
        postToMain(target, [found, open](QObject&) { open(found); });
    });
}
