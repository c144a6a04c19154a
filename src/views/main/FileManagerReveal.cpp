#include "views/main/FileManagerReveal.h"

#include "core/LogManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

void openWithDefaultHandler(const QString& folder) {
    // Checked again: the folder may have gone while the service was asked.
    if (!QFileInfo(folder).isDir()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

bool showFolderInFileManager(const QString& folderPath) {
    const QFileInfo info(folderPath);
    if (folderPath.isEmpty() || !info.isDir()) return false;
    const QString folder = info.absoluteFilePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDefaultHandler(folder);
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowFolders"));
    call << QStringList{QUrl::fromLocalFile(folder).toString()} << QString();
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
    return true;
}
