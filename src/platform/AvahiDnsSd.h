#pragma once

// DNS-SD through the Avahi daemon, driven by the Qt event loop of the main thread
// (avahi-client with a Qt-based AvahiPoll, so no extra thread and every callback
// arrives on the main thread). Without a running daemon each object reports a clear
// error and does nothing else.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

// One browse result: the service instance and where it was seen.
struct DnsSdService {
    QString name;
    QString type;
    QString domain;
    int interfaceIndex = -1;
    int protocol = -1;  // AVAHI_PROTO_*

    // The same instance seen on several interfaces or protocols is one service.
    bool sameInstance(const DnsSdService& other) const {
        return name == other.name && type == other.type && domain == other.domain;
    }
};

// One entry per service instance, in order of first sighting (a service seen on two
// interfaces or over IPv4 and IPv6 is listed once). An instance seen over IPv4 is
// represented by its first IPv4 sighting, whatever came before it.
QList<DnsSdService> uniqueServices(const QList<DnsSdService>& sightings);

// Publishes one service of `type` on `port` under this host's name, choosing Avahi's
// alternative name on a collision. Published again after the daemon re-registers (a
// host-name collision or change) and after the daemon went away and came back.
class DnsSdPublisher : public QObject {
    Q_OBJECT
public:
    DnsSdPublisher(QString type, quint16 port, QObject* parent = nullptr);
    ~DnsSdPublisher() override;

    // False with `error` when the daemon cannot be reached.
    bool start(QString* error);
    QString serviceName() const { return m_name; }

signals:
    void published(const QString& name);
    void failed(const QString& error);
    // The daemon went away; the service is published again when it returns.
    void daemonLost(const QString& error);

public:
    // Avahi's callbacks (main thread).
    void handleClientState(AvahiClient* client, int state);
    void handleGroupState(int state);

private:
    void createService(AvahiClient* client);
    void rename();
    void reconnectLater();

    QString m_type;
    quint16 m_port;
    QString m_name;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
};

// Browses for `type`; `services()` holds the current results, one per instance. When
// the daemon goes away the results are emptied and `failed` reported; when it returns
// browsing starts again (`ready` once more).
class DnsSdBrowser : public QObject {
    Q_OBJECT
public:
    explicit DnsSdBrowser(QString type, QObject* parent = nullptr);
    ~DnsSdBrowser() override;

    bool start(QString* error);
    const QList<DnsSdService>& services() const { return m_services; }

signals:
    void ready();
    void servicesChanged();
    void failed(const QString& error);

public:
    // Avahi's callbacks (main thread).
    void handleClientState(AvahiClient* client, int state);
    void handleBrowseEvent(int interface, int protocol, int event, const char* name, const char* type,
                           const char* domain);

private:
    bool createBrowser(AvahiClient* client);
    void daemonLost();

    QString m_type;
    bool m_reconnecting = false;
    AvahiClient* m_client = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    // Every (interface, protocol) sighting; `m_services` is their de-duplicated view.
    QList<DnsSdService> m_sightings;
    QList<DnsSdService> m_services;
};

// Resolves one service to an address and a port, at most `timeoutMs` long. IPv4 is
// preferred; an IPv6 link-local address keeps its interface scope ("fe80::1%eth0").
class DnsSdResolver : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        error,            // the daemon could not resolve it (or not in time): `error` says why
        portOutOfRange,   // found, but on port 0
        noUsableAddress,  // found, but with no IPv4 or IPv6 address
    };

    DnsSdResolver(DnsSdService service, int timeoutMs, QObject* parent = nullptr);
    ~DnsSdResolver() override;

    void start();
    const DnsSdService& service() const { return m_service; }

signals:
    void resolved(const QString& host, quint16 port);
    void failed(DnsSdResolver::Failure failure, const QString& error);

public:
    // Avahi's callback (main thread): `address` (an AvahiAddress) is null when this
    // lookup failed.
    void handleResolved(int interface, const void* address, quint16 port);

private:
    void finishWith(const QString& host, quint16 port, Failure failure, const QString& error);

    DnsSdService m_service;
    int m_timeoutMs;
    AvahiClient* m_client = nullptr;
    QList<AvahiServiceResolver*> m_resolvers;
    int m_pending = 0;
    QString m_ipv6Host;
    quint16 m_ipv6Port = 0;
    bool m_sawPortZero = false;
    bool m_sawOtherAddress = false;
    QTimer m_timeout;
    bool m_done = false;
};
