/*
 * Publishes, browses and resolves DNS-SD services, turning the callbacks of a publisher, a browser
 * and a resolver into log lines and Qt signals. Each browser update replaces the whole peer list;
 * an entry picked from it goes to resolve, whose outcome comes back as resolved or resolveFailed
 * unless it is cancelled or superseded first. At most one helper object of each sort is current. A
 * retired one is freed with deleteLater, because it can be the sender of the signal being handled.
 */
#include "multiclient/PeerDiscovery.h"

#include "core/LogManager.h"
#include "multiclient/PeerText.h"

namespace {

LogManager& log() { return LogManager::shared(); }

}  // namespace

PeerDiscovery::PeerDiscovery(QObject* parent) : QObject(parent) {}

// --- advertising ------------------------------------------------------------

void PeerDiscovery::startAdvertising(quint16 port) {
    // A second call replaces the current publisher, so a changed port is advertised by a fresh
    // object.
    stopAdvertising();
    m_publisher = new DnsSdPublisher(serviceType, port, this);
    connect(m_publisher, &DnsSdPublisher::published, this, [](const QString& name) {
        log().logInfo(QStringLiteral("TolmPeerManager: Published service \"") + peerHostText(name) + QStringLiteral("\""));
    });
    connect(m_publisher, &DnsSdPublisher::failed, this, [](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Listener failed: ") + error);
    });
    connect(m_publisher, &DnsSdPublisher::daemonLost, this, [](const QString& error) {
        log().logWarning(QStringLiteral("TolmPeerManager: DNS-SD daemon lost (") + error +
                         QStringLiteral("); the service is published again when it returns"));
    });
    QString error;
    // A failed start is only logged: m_publisher stays set until stopAdvertising, and the caller
    // has no return value to test.
    if (!m_publisher->start(&error))
        log().logError(QStringLiteral("TolmPeerManager: DNS-SD advertising unavailable (") + error +
                       QStringLiteral("); clients can still be added by IP"));
}

void PeerDiscovery::stopAdvertising() {
    if (!m_publisher) return;
    m_publisher->deleteLater();
    m_publisher = nullptr;
}

// --- browsing ---------------------------------------------------------------

void PeerDiscovery::startBrowsing() {
    // Repeated calls do nothing until stopBrowsing has cleared m_browser.
    if (m_browser) return;
    m_browser = new DnsSdBrowser(serviceType, this);
    DnsSdBrowser* browser = m_browser;
    connect(browser, &DnsSdBrowser::ready, this, [this] {
        if (m_isBrowsing) return;
        m_isBrowsing = true;
        emit browsingChanged(true);
        log().logInfo(QStringLiteral("TolmPeerManager: Browsing for peers"));
    });
    connect(browser, &DnsSdBrowser::servicesChanged, this, [this] { updatePeers(); });
    connect(browser, &DnsSdBrowser::failed, this, [this](const QString& error) {
        log().logError(QStringLiteral("TolmPeerManager: Browser failed: ") + error);
        // A failure before ready has nothing to take back, so browsingChanged(false) follows only
        // an earlier true. The peer list is left as it was.
        if (m_isBrowsing) {
            m_isBrowsing = false;
            emit browsingChanged(false);
        }
    });
    QString error;
    if (!browser->start(&error))
        log().logError(QStringLiteral("TolmPeerManager: Browser failed: ") + error +
                       QStringLiteral(" (add clients by IP instead)"));
}

void PeerDiscovery::stopBrowsing() {
    if (m_browser) {
        m_browser->deleteLater();
        m_browser = nullptr;
    }
    // Worked out before the state is cleared, so that stopping with nothing browsing and no peers
    // listed emits nothing.
    const bool changed = m_isBrowsing || !m_peers.empty();
    m_isBrowsing = false;
    m_peers.clear();
    if (changed) {
        emit browsingChanged(false);
        emit peersChanged();
    }
}

void PeerDiscovery::updatePeers() {
    // A retired browser can still signal until the event loop deletes it; without this check its
    // update would be read through a null pointer.
    if (!m_browser) return;
    // Built aside and moved in whole. Each entry gets a new random id on every update, so an id
    // kept from an earlier list does not match the same service later.
    std::vector<DiscoveredPeer> peers;
    for (const DnsSdService& service : m_browser->services()) {
        DiscoveredPeer peer;
        peer.service = service;
        peer.hostname = peerHostText(service.name);
        peers.push_back(std::move(peer));
    }
    m_peers = std::move(peers);
    emit peersChanged();
}

void PeerDiscovery::showBrowseResultsForTesting(std::vector<DiscoveredPeer> peers) {
    if (!m_isBrowsing) {
        m_isBrowsing = true;
        emit browsingChanged(true);
    }
    m_peers = std::move(peers);
    emit peersChanged();
}

// --- resolving --------------------------------------------------------------

void PeerDiscovery::resolve(const DiscoveredPeer& peer) {
    // The callbacks below run after this call may have returned, when the caller's peer can be
    // gone, so they capture this copy of the name.
    const QString name = peer.hostname;
    cancelResolve();  // its outcome is abandoned
    auto* resolver = new DnsSdResolver(peer.service, resolveTimeoutMs, this);
    // Set before start, so that an outcome delivered from within start already finds its resolver
    // current.
    m_activeResolver = resolver;
    connect(resolver, &DnsSdResolver::resolved, this, [this, resolver, name](const QString& host, quint16 port) {
        // A superseded resolver lives on until the event loop deletes it; comparing the pointers
        // drops whatever it still reports.
        if (m_activeResolver != resolver) return;
        m_activeResolver = nullptr;
        resolver->deleteLater();
        // An IPv6 address has colons of its own, so it is put in brackets to set the port apart.
        if (host.contains(QLatin1Char(':')))
            log().logInfo(QStringLiteral("BonjourResolver: Resolved ") + name + QStringLiteral(" → [") + host +
                          QStringLiteral("]:") + QString::number(port) + QStringLiteral(" (IPv6)"));
        else
            log().logInfo(QStringLiteral("BonjourResolver: Resolved ") + name + QStringLiteral(" → ") + host +
                          QLatin1Char(':') + QString::number(port));
        emit resolved(name, host, port);
    });
    connect(resolver, &DnsSdResolver::failed, this,
            [this, resolver, name](DnsSdResolver::Failure failure, const QString& error) {
                if (m_activeResolver != resolver) return;
                m_activeResolver = nullptr;
                resolver->deleteLater();
                switch (failure) {
                case DnsSdResolver::Failure::error:
                    log().logError(QStringLiteral("BonjourResolver: Failed to resolve ") + name + QStringLiteral(": ") +
                                   error);
                    break;
                case DnsSdResolver::Failure::noUsableAddress:
                    log().logError(QStringLiteral("BonjourResolver: No usable address found for ") + name);
                    break;
                case DnsSdResolver::Failure::portOutOfRange:
                    break;  // the peer manager's line names the peer
                }
                // Sent for each kind of failure, including the one that logs nothing here.
                emit resolveFailed(name);
            });
    resolver->start();
}

void PeerDiscovery::cancelResolve() {
    // Neither resolved nor resolveFailed follows a cancelled resolution, so whoever waits for an
    // outcome must not count on one.
    if (!m_activeResolver) return;
    m_activeResolver->deleteLater();
    m_activeResolver = nullptr;
}
