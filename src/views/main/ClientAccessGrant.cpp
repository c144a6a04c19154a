#include "views/main/ClientAccessGrant.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "views/main/FolderPanels.h"

#include <QFileInfo>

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
    FolderPanelRequest request;
    request.message = QStringLiteral("Select this folder to grant write access for the benchmark test.");
    request.prompt = QStringLiteral("Grant Access");
    request.startFolder = QFileInfo::exists(pending) ? pending : QFileInfo(pending).path();
    request.canCreateFolders = false;
    QPointer<ClientAccessGrant> self(this);
    m_panels->chooseFolder(window, request, [self, pending](std::optional<QString> folder) {
        if (self && folder) self->finish(pending, *folder);
    });
}

void ClientAccessGrant::finish(const QString& pendingPath, const QString& chosenFolder) {
    // The panel stayed open a while: the controller may have gone, or asked for
    // another path. Nothing is granted for a request that no longer stands.
    if (!m_client || !m_peerManager || m_peerManager->role() != PeerRole::client ||
        m_client->pendingPathAccess() != pendingPath)
        return;
    LogManager::shared().logInfo(QStringLiteral("TolmView: User granted access to ") + Format::forLog(chosenFolder));
    m_client->grantFolder(chosenFolder);
    if (m_client->verifyWriteAccess(pendingPath)) {
        m_client->reportReady(pendingPath);
        return;
    }
    m_lastFailure = stillFailingText;
    m_failedPath = pendingPath;
    emit changed();
}
