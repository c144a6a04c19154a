#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class FolderPanels;
class QWidget;
class TolmClient;
class TolmPeerManager;

// Lets the local user grant the client role a folder that holds the controller's test
// path. After the folder panel the grant goes on only while this instance is still a
// client with the same pending path; the chosen folder is kept as granted, and the
// controller's path itself (not only the chosen folder) must then pass the write check
// before the client reports ready. Main thread only.
class ClientAccessGrant : public QObject {
    Q_OBJECT
public:
    ClientAccessGrant(TolmPeerManager* peerManager, TolmClient* client, FolderPanels* panels, QObject* parent = nullptr);

    // Opens the folder panel on `window` for the pending path, once the path was looked
    // at on a worker; nothing without one. Returns at once.
    void grant(QWidget* window);

    // Why the last grant did not make the path writable, for the banner; cleared when
    // the pending path changes.
    const std::optional<QString>& lastFailure() const { return m_lastFailure; }

    static inline const QString stillFailingText = QStringLiteral("Still cannot write to selected folder");

signals:
    void changed();

private:
    void finish(const QString& pendingPath, const QString& chosenFolder);
    // This instance is still a client whose pending path is `pendingPath`.
    bool stillPending(const QString& pendingPath) const;

    QPointer<TolmPeerManager> m_peerManager;
    QPointer<TolmClient> m_client;
    FolderPanels* m_panels;
    std::optional<QString> m_lastFailure;
    std::optional<QString> m_failedPath;
};
