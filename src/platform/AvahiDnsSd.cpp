/*
 * Publishes, browses and resolves DNS-SD services through the Avahi daemon, driven by the Qt event
 * loop. Plain C callbacks get the object as their userdata and hand events to its handler methods,
 * which update the state and emit signals. The publisher and the browser outlive a restart of the
 * daemon: they drop the dead client from a zero timer and wait with a new one. The resolver serves
 * one lookup and reports one result. Groups, browsers and resolvers are freed before their client,
 * because avahi_client_free also frees what still hangs on it.
 */
#include "platform/AvahiDnsSd.h"

#include "platform/AvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <algorithm>
#include <net/if.h>

namespace {

QString avahiError(int code) { return QString::fromUtf8(avahi_strerror(code)); }

QString clientError(AvahiClient* client) { return avahiError(avahi_client_errno(client)); }

// A client of the system daemon driven by the Qt loop; null with `error` when there is
// no daemon.
AvahiClient* newClient(AvahiClientCallback callback, void* userdata, QString* error) {
    int code = 0;
    AvahiClient* client = avahi_client_new(avahiQtPoll(), AvahiClientFlags(0), callback, userdata, &code);
    if (!client && error) *error = avahiError(code);
    return client;
}

void publisherClientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<DnsSdPublisher*>(self)->handleClientState(client, state);
}

void groupCallback(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    static_cast<DnsSdPublisher*>(self)->handleGroupState(state);
}

void ignoreClientState(AvahiClient*, AvahiClientState, void*) {}

void browserClientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<DnsSdBrowser*>(self)->handleClientState(client, state);
}

// A client that waits for the daemon instead of failing while it is away.
AvahiClient* newWaitingClient(AvahiClientCallback callback, void* userdata, QString* error) {
    int code = 0;
    // With this flag a missing daemon gives a client in the connecting state, whose callback
    // reports running once the daemon appears.
    AvahiClient* client = avahi_client_new(avahiQtPoll(), AVAHI_CLIENT_NO_FAIL, callback, userdata, &code);
    if (!client && error) *error = avahiError(code);
    return client;
}

}  // namespace

// Keeps one entry for each instance, in order of first sighting. Seen over IPv6 on interface 2 and
// then over IPv4 on interface 3, a service keeps its place in the list but takes the second
// sighting's interface and protocol; a further IPv4 sighting changes nothing.
QList<DnsSdService> uniqueServices(const QList<DnsSdService>& sightings) {
    QList<DnsSdService> unique;
    for (const DnsSdService& s : sightings) {
        const auto known =
            std::find_if(unique.begin(), unique.end(), [&](const DnsSdService& u) { return u.sameInstance(s); });
        if (known == unique.end()) unique.append(s);
        // The resolution asks over the sighting's protocol, and daemons by default answer
        // no IPv4 address over IPv6: only an IPv4 sighting lets the IPv4 address win.
        else if (s.protocol == AVAHI_PROTO_INET && known->protocol != AVAHI_PROTO_INET) *known = s;
    }
    return unique;
}

// --- publisher --------------------------------------------------------------

DnsSdPublisher::DnsSdPublisher(QString type, quint16 port, QObject* parent)
    : QObject(parent), m_type(std::move(type)), m_port(port) {}

DnsSdPublisher::~DnsSdPublisher() {
    if (m_group) avahi_entry_group_free(m_group);
    if (m_client) avahi_client_free(m_client);
}

bool DnsSdPublisher::start(QString* error) {
    if (m_client) return true;
    m_client = newClient(publisherClientCallback, this, error);
    return m_client != nullptr;
}

void DnsSdPublisher::handleClientState(AvahiClient* client, int state) {
    // The first call comes from inside avahi_client_new, before it has returned.
    m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // The first start, the end of a re-registration (whose reset emptied the group),
        // or the daemon back: publish under the name held.
        if (!m_group || avahi_entry_group_is_empty(m_group)) createService(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        if (m_group) avahi_entry_group_reset(m_group);
        break;
    case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            emit daemonLost(clientError(client));
            reconnectLater();
        } else {
            emit failed(clientError(client));
        }
        break;
    default:
        break;
    }
}

void DnsSdPublisher::reconnectLater() {
    // Not from inside the failing client's own callback.
    QTimer::singleShot(0, this, [this] {
        // The name is kept across the reconnect, so the service returns under the name it last
        // held. The cleared group makes the running state create a new one on the new client.
        if (m_group) avahi_entry_group_free(m_group);
        m_group = nullptr;
        if (m_client) avahi_client_free(m_client);
        m_client = nullptr;
        QString error;
        m_client = newWaitingClient(publisherClientCallback, this, &error);
        if (!m_client) emit failed(error);
    });
}

void DnsSdPublisher::createService(AvahiClient* client) {
    // The host name is just the first choice: after a collision m_name holds the alternative and
    // must survive later calls.
    if (m_name.isEmpty()) m_name = QString::fromUtf8(avahi_client_get_host_name(client));
    if (!m_group) m_group = avahi_entry_group_new(client, groupCallback, this);
    if (!m_group) {
        emit failed(clientError(client));
        return;
    }
    const QByteArray name = m_name.toUtf8();
    const QByteArray type = m_type.toUtf8();
    // No interface or protocol is singled out, the null domain and host stand for the daemon's
    // defaults, and the last null ends the empty list of TXT strings.
    const int code = avahi_entry_group_add_service(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                   name.constData(), type.constData(), nullptr, nullptr, m_port,
                                                   nullptr);
    // This collision is with a service of the same daemon and is known at once; one with another
    // host arrives later in handleGroupState.
    if (code == AVAHI_ERR_COLLISION) {
        rename();
        return;
    }
    if (code < 0 || avahi_entry_group_commit(m_group) < 0) {
        emit failed(avahiError(code < 0 ? code : avahi_client_errno(client)));
        return;
    }
}

// Turns a taken name into the next one, box into box #2 and that into box #3, and registers again.
// createService can call back here, so the two repeat until a name is free or another error ends
// it.
void DnsSdPublisher::rename() {
    char* alternative = avahi_alternative_service_name(m_name.toUtf8().constData());
    m_name = QString::fromUtf8(alternative);
    avahi_free(alternative);
    if (m_group) avahi_entry_group_reset(m_group);
    // m_client is set even when this runs inside avahi_client_new, because handleClientState
    // stores it first.
    createService(m_client);
}

void DnsSdPublisher::handleGroupState(int state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        emit published(m_name);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        rename();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        emit failed(clientError(m_client));
        break;
    default:
        break;
    }
}

// --- browser ----------------------------------------------------------------

namespace {

void browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
    static_cast<DnsSdBrowser*>(self)->handleBrowseEvent(interface, protocol, event, name, type, domain);
}

}  // namespace

DnsSdBrowser::DnsSdBrowser(QString type, QObject* parent) : QObject(parent), m_type(std::move(type)) {}

DnsSdBrowser::~DnsSdBrowser() {
    if (m_browser) avahi_service_browser_free(m_browser);
    if (m_client) avahi_client_free(m_client);
}

bool DnsSdBrowser::start(QString* error) {
    if (m_client) return true;
    // A running state reported during this call is ignored, since m_reconnecting is false; start
    // creates the browser itself.
    m_client = newClient(browserClientCallback, this, error);
    if (!m_client) return false;
    if (!createBrowser(m_client)) {
        if (error) *error = clientError(m_client);
        return false;
    }
    return true;
}

// The client is passed in because m_client is still null when the daemon answers from inside
// newWaitingClient.
bool DnsSdBrowser::createBrowser(AvahiClient* client) {
    m_browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_type.toUtf8().constData(),
                                          nullptr, AvahiLookupFlags(0), browseCallback, this);
    return m_browser != nullptr;
}

void DnsSdBrowser::handleClientState(AvahiClient* client, int state) {
    if (state == AVAHI_CLIENT_S_RUNNING && m_reconnecting && !m_browser) {
        // The daemon is back: browse again from an empty list.
        m_reconnecting = false;
        if (!createBrowser(client)) emit failed(clientError(client));
    } else if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        daemonLost();
    } else if (state == AVAHI_CLIENT_FAILURE) {
        emit failed(clientError(client));
    }
}

// The client and the browser can both report the same loss; the flag lets the first through and
// stays set until the daemon runs again.
void DnsSdBrowser::daemonLost() {
    if (m_reconnecting) return;
    m_reconnecting = true;
    const QString error = clientError(m_client);
    // What the daemon found went with it.
    m_sightings.clear();
    m_services.clear();
    emit servicesChanged();
    emit failed(error);
    // Not from inside the failing client's own callback.
    QTimer::singleShot(0, this, [this] {
        if (m_browser) avahi_service_browser_free(m_browser);
        m_browser = nullptr;
        if (m_client) avahi_client_free(m_client);
        m_client = nullptr;
        QString problem;
        m_client = newWaitingClient(browserClientCallback, this, &problem);
        if (!m_client) emit failed(problem);
    });
}

// Avahi reports a service once for each interface and protocol it is seen on. A service seen over
// IPv4 and IPv6 on one interface gives two sightings but one entry in m_services; when the IPv4
// one is removed, the entry falls back to the IPv6 one, and it goes with the last.
void DnsSdBrowser::handleBrowseEvent(int interface, int protocol, int event, const char* name, const char* type,
                                     const char* domain) {
    switch (event) {
    case AVAHI_BROWSER_NEW:
    case AVAHI_BROWSER_REMOVE: {
        const DnsSdService seen{QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain), interface,
                                protocol};
        const auto same = [&](const DnsSdService& s) {
            return s.sameInstance(seen) && s.interfaceIndex == interface && s.protocol == protocol;
        };
        // Removed for a new sighting as well, so a repeated event leaves no duplicate.
        m_sightings.removeIf(same);
        if (event == AVAHI_BROWSER_NEW) m_sightings.append(seen);
        m_services = uniqueServices(m_sightings);
        emit servicesChanged();
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        emit ready();
        break;
    case AVAHI_BROWSER_FAILURE:
        if (avahi_client_errno(m_client) == AVAHI_ERR_DISCONNECTED) daemonLost();
        else emit failed(clientError(m_client));
        break;
    default:
        break;
    }
}

// --- resolver ---------------------------------------------------------------

namespace {

void resolveCallback(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                     const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                     AvahiStringList*, AvahiLookupResultFlags, void* self) {
    static_cast<DnsSdResolver*>(self)->handleResolved(interface, event == AVAHI_RESOLVER_FOUND ? address : nullptr, port);
}

}  // namespace

DnsSdResolver::DnsSdResolver(DnsSdService service, int timeoutMs, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_timeoutMs(timeoutMs) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // An IPv6 address held back for IPv4 is better than a timeout.
        if (!m_ipv6Host.isEmpty()) finishWith(m_ipv6Host, m_ipv6Port, {}, {});
        else finishWith({}, 0, Failure::error, QStringLiteral("timed out"));
    });
}

DnsSdResolver::~DnsSdResolver() {
    // Freed here and not in finishWith, which can run inside one of their callbacks.
    for (AvahiServiceResolver* r : m_resolvers) avahi_service_resolver_free(r);
    if (m_client) avahi_client_free(m_client);
}

void DnsSdResolver::start() {
    QString error;
    m_client = newClient(ignoreClientState, this, &error);
    if (!m_client) {
        // Reported from the event loop, so start returns before failed is emitted. The text is
        // captured by value because the local ends first.
        QTimer::singleShot(0, this, [this, error] { finishWith({}, 0, Failure::error, error); });
        return;
    }
    const QByteArray name = m_service.name.toUtf8();
    const QByteArray type = m_service.type.toUtf8();
    const QByteArray domain = m_service.domain.toUtf8();
    // All lookups at once, so IPv4 can win without waiting for IPv6. Daemons by default
    // answer no IPv4 address over IPv6, so the IPv4 address is also asked for over IPv4
    // when the service was seen over IPv6 (its IPv4 sighting may not have arrived yet).
    struct Lookup {
        AvahiProtocol transport;
        AvahiProtocol family;
    };
    const AvahiProtocol seenOver = m_service.protocol;
    QList<Lookup> lookups{{seenOver, AVAHI_PROTO_INET}, {seenOver, AVAHI_PROTO_INET6}};
    if (seenOver != AVAHI_PROTO_INET) lookups.append({AVAHI_PROTO_INET, AVAHI_PROTO_INET});
    for (const Lookup& lookup : lookups) {
        AvahiServiceResolver* r = avahi_service_resolver_new(
            m_client, m_service.interfaceIndex, lookup.transport, name.constData(), type.constData(),
            domain.constData(), lookup.family, AvahiLookupFlags(0), resolveCallback, this);
        if (r) {
            m_resolvers.append(r);
            ++m_pending;
        }
    }
    if (m_pending == 0) {
        const QString failure = clientError(m_client);
        QTimer::singleShot(0, this, [this, failure] { finishWith({}, 0, Failure::error, failure); });
        return;
    }
    m_timeout.start(m_timeoutMs);
}

// Counts down the lookups and takes the first IPv4 address at once, while an IPv6 one waits until
// none is pending. With three lookups, an IPv6 answer leaves two and is kept; an IPv4 answer next
// wins, but if both others fail the count reaches zero and the IPv6 address is used.
void DnsSdResolver::handleResolved(int interface, const void* rawAddress, quint16 port) {
    if (m_done) return;
    --m_pending;
    const auto* address = static_cast<const AvahiAddress*>(rawAddress);
    // Port 0 cannot be connected to, so such an answer is noted for the failure reason whatever
    // its address family.
    if (address && port == 0) {
        m_sawPortZero = true;
    } else if (address && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        finishWith(QString::fromLatin1(text), port, {}, {});
        return;
    } else if (address && address->proto == AVAHI_PROTO_INET6) {
        if (m_ipv6Host.isEmpty()) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            QString host = QString::fromLatin1(text);
            // A link-local address means nothing without the interface it was seen on.
            const uint8_t* bytes = address->data.ipv6.address;
            // Tests for fe80::/10, where the mask keeps the top two bits of the second byte: 0xbf
            // gives 0x80 and matches, 0xc0 does not. The result looks like fe80::1%eth0, or stays
            // without a suffix when the interface has no name.
            if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) {
                char name[IF_NAMESIZE] = {};
                if (if_indextoname(static_cast<unsigned>(interface), name))
                    host += QLatin1Char('%') + QString::fromLatin1(name);
            }
            m_ipv6Host = host;
            m_ipv6Port = port;
        }
    } else if (address) {
        m_sawOtherAddress = true;
    }
    if (m_pending > 0) return;
    // Out of answers: a held IPv6 address comes first, then the most specific reason seen for the
    // failure.
    if (!m_ipv6Host.isEmpty()) finishWith(m_ipv6Host, m_ipv6Port, {}, {});
    else if (m_sawPortZero) finishWith({}, 0, Failure::portOutOfRange, {});
    else if (m_sawOtherAddress) finishWith({}, 0, Failure::noUsableAddress, {});
    else finishWith({}, 0, Failure::error, m_client ? clientError(m_client) : QStringLiteral("not found"));
}

// The single exit for an answer, an error or the timeout. An empty host means failure, and m_done
// is set before the signal so that later answers are ignored.
void DnsSdResolver::finishWith(const QString& host, quint16 port, Failure failure, const QString& error) {
    if (m_done) return;
    m_done = true;
    m_timeout.stop();
    if (host.isEmpty()) emit failed(failure, error);
    else emit resolved(host, port);
}
