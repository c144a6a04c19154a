#pragma once

// DNS-SD for both roles: the client role's advertisement of its listener, the controller
// role's browse results, and the resolution of one chosen result to an address. Main
// thread (Avahi is driven by the Qt event loop). Without a DNS-SD daemon every failure
// is logged and nothing else happens: the listener and "Add by IP" work without it.

#include "platform/AvahiDnsSd.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <vector>

// One browse result.
struct DiscoveredPeer {
    QUuid id = QUuid::createUuid();
    DnsSdService service;
    QString hostname;  // the service's instance name
};

class PeerDiscovery : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceType = QStringLiteral("_vellumtide._tcp");
    static constexpr int resolveTimeoutMs = 10000;

    explicit PeerDiscovery(QObject* parent = nullptr);

    // Publishes this instance's service on `port` (the listener's).
    void startAdvertising(quint16 port);
    void stopAdvertising();

    void startBrowsing();
    // Also empties the browse results.
    void stopBrowsing();
    bool isBrowsing() const { return m_isBrowsing; }
    const std::vector<DiscoveredPeer>& peers() const { return m_peers; }

    // Resolves one browse result; a newer resolution abandons the one in progress.
    void resolve(const DiscoveredPeer& peer);
    void cancelResolve();

    // For tests without a DNS-SD daemon: browsing, with `peers` as one browser update.
    void showBrowseResultsForTesting(std::vector<DiscoveredPeer> peers);

signals:
    void browsingChanged(bool browsing);
    void peersChanged();
    void resolved(const QString& name, const QString& host, quint16 port);
    void resolveFailed(const QString& name);

private:
    void updatePeers();

    DnsSdPublisher* m_publisher = nullptr;
    DnsSdBrowser* m_browser = nullptr;
    DnsSdResolver* m_activeResolver = nullptr;
    bool m_isBrowsing = false;
    std::vector<DiscoveredPeer> m_peers;
};
