#include "views/main/ClientAccessGrant.h"

#include "core/BookmarkManager.h"
#include "core/Format.h"
#include "core/GrantedFolders.h"
#include "core/LogManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "views/main/FolderPanels.h"

#include <QFileInfo>
#include <QWidget>

namespace {

// How long the controller's path may take to answer before the panel opens in its parent (seconds).
constexpr double bookmarkTimeoutSeconds = 2.0;

}  // namespace

ClientAccessGrant::ClientAccessGrant(TolmPeerManager* peerManager, TolmClient* client, FolderPanels* panels, QObject* parent)
    : QObject(parent), m_peerManager(peerManager), m_client(client), m_panels(panels) {
    if (m_client) {
        connect(m_client, &TolmClient::changed, this, [this] {
            if (m_lastFailure && (!m_client || m_client->pendingPathAccess() != m_failedPath)) {
                m_lastFailure.reset();
                m_failedPath.reset();
                emit changed();
            }
        });
    }
}

void ClientAccessGrant::grant(QWidget* window) {
    if (!m_client || !m_panels || !m_client->pendingPathAccess()) return;
    const QString pending = *m_client->pendingPathAccess();
    // The path may lie on a share that no longer answers: it is looked at on a worker,
    // and the panel opens in its parent when it does not answer in time.
    const QPointer<QWidget> parent(window);
    BookmarkManager::shared().checkPresenceInBackground(
        pending, bookmarkTimeoutSeconds, this, [this, parent, window, pending](BookmarkManager::Presence presence) {
            // The controller may have gone, or asked for another path, meanwhile.
            if (!stillPending(pending) || (window && !parent)) return;
            FolderPanelRequest request;
            request.message = QStringLiteral("Select this folder to grant write access for the benchmark test.");
            request.prompt = QStringLiteral("Grant Access");
            request.startFolder =
                presence == BookmarkManager::Presence::present ? pending : QFileInfo(pending).path();
            request.canCreateFolders = false;
            QPointer<ClientAccessGrant> self(this);
            m_panels->chooseFolder(parent, request, [self, pending](std::optional<QString> folder) {
                if (self && folder) self->finish(pending, *folder);
            });
        });
}

bool ClientAccessGrant::stillPending(const QString& pendingPath) const {
    return m_client && m_panels && m_peerManager && m_peerManager->role() == PeerRole::client &&
           m_client->pendingPathAccess() == pendingPath;
}

void ClientAccessGrant::finish(const QString& pendingPath, const QString& chosenFolder) {
    // The panel stayed open a while: the controller may have gone, or asked for
    // another path. Nothing is granted for a request that no longer stands.
    if (!stillPending(pendingPath)) return;
    LogManager::shared().logInfo(QStringLiteral("TolmView: User granted access to ") + Format::forLog(chosenFolder));
    // The folder and the path are looked at on workers; each answer is taken only while
    // the request still stands.
    GrantedFolders::grantInBackground(chosenFolder, this, [this, pendingPath](const bool&) {
        if (!stillPending(pendingPath)) return;
        const QPointer<ClientAccessGrant> self(this);
        m_client->verifyWriteAccessInBackground(pendingPath, [self, pendingPath](const TolmClient::WriteAccess& access) {
            if (!self || !self->stillPending(pendingPath)) return;
            if (access.writable) {
                self->m_client->reportReady(pendingPath, access.freeBytes);
                return;
            }
            self->m_lastFailure = stillFailingText;
            self->m_failedPath = pendingPath;
            emit self->changed();
        });
    });
}
