/*
 * Opens a folder in the desktop's file manager without holding up the main thread. A worker first
 * checks that the path is a folder, then the main thread asks the file-manager service over the
 * session bus. With no bus, or when the call ends in an error, the folder goes through the worker
 * check again and on to the default handler.
 */
#include "views/main/FileManagerReveal.h"

#include "core/ElasticExecutor.h"
#include "core/LogManager.h"
#include "core/MainThread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <functional>

namespace {

// Calls `then` with the folder's absolute path on the main thread, once a worker has
// found a folder at `path`.
void whenFolder(const QString& path, std::function<void(const QString& folder)> then) {
    // The application pointer is taken on the calling thread and serves only as the target for the
    // way back. A path that is no folder ends here, so `then` never runs for it.
    runOnElasticThread([app = QPointer<QCoreApplication>(QCoreApplication::instance()), path, then = std::move(then)] {
        const QFileInfo info(path);
        if (!info.isDir()) return;
        postToMain(app, [folder = info.absoluteFilePath(), then](QCoreApplication&) { then(folder); });
    });
}

void openWithDefaultHandler(const QString& folder) {
    // Looked at again: the folder may have gone while the service was asked.
    whenFolder(folder, [](const QString& found) { QDesktopServices::openUrl(QUrl::fromLocalFile(found)); });
}

void askFileManager(const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDefaultHandler(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowFolders"));
    // The service takes a list of URIs, not paths, so the folder is turned into a file URL first.
    call << QStringList{QUrl::fromLocalFile(folder).toString()} << QString();
    // The wait is asynchronous and limited to 5000 ms; a service that stays silent that long
    // yields an error reply, which leads to the default handler. The watcher has no parent, so its
    // own handler has to delete it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* self) {
        const QDBusPendingReply<> reply = *self;
        if (reply.isError()) {
            LogManager::shared().logDebug(QStringLiteral("TolmView: No file manager service (") + reply.error().name() +
                                          QStringLiteral("), opening the folder directly"));
            openWithDefaultHandler(folder);
        }
        self->deleteLater();
    });
}

}  // namespace

void showFolderInFileManager(const QString& folderPath) {
    if (!folderPath.isEmpty()) whenFolder(folderPath, askFileManager);
}
