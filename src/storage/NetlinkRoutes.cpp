#include "storage/NetlinkRoutes.h"

#include <QByteArray>

#include <cstring>
#include <limits>
#include <vector>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NetlinkRoutes {

namespace {

struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16]{};
    int length = 0;
};

std::optional<Address> resolve(const QString& host) {
    QString text = host;
    if (text.startsWith(u'[') && text.endsWith(u']')) text = text.mid(1, text.size() - 2);
    const QByteArray name = text.toUtf8();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    hints.ai_flags = AI_NUMERICHOST;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0) {
        hints.ai_flags = AI_ADDRCONFIG;
        if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0) return std::nullopt;
    }
    std::optional<Address> found;
    // Prefer IPv4, as the shares' own connections normally do.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            if (pass == 0 && ai->ai_family == AF_INET) {
                Address a{AF_INET, {}, 4};
                std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
                found = a;
                break;
            }
            if (pass == 1 && ai->ai_family == AF_INET6) {
                Address a{AF_INET6, {}, 16};
                std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
                found = a;
                break;
            }
        }
    }
    ::freeaddrinfo(list);
    return found;
}

class Socket {
public:
    Socket() {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (m_fd < 0) return;
        // The kernel answers at once; a bound keeps a wedged socket from hanging us.
        timeval tv{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    bool send(const void* data, size_t size) const {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(m_fd, data, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == static_cast<ssize_t>(size);
    }
    // Every route message of the answer to request `seq`, until done or an error.
    template <typename Visit>
    bool receive(unsigned seq, Visit&& visit) const {
        // The kernel sizes a dump's messages to at most 32 KiB.
        alignas(nlmsghdr) char buffer[32768];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_seq != seq) continue;
                if (h->nlmsg_type == NLMSG_DONE) return true;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    return e->error == 0;
                }
                if (h->nlmsg_type == RTM_NEWROUTE) {
                    visit(h);
                    if (!(h->nlmsg_flags & NLM_F_MULTI)) return true;
                }
            }
        }
    }

private:
    int m_fd = -1;
};

struct RouteFacts {
    int oif = 0;
    unsigned priority = 0;
    unsigned table = 0;
};

RouteFacts readRoute(const nlmsghdr* h) {
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    RouteFacts facts;
    facts.table = rt->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == RTA_OIF) std::memcpy(&facts.oif, RTA_DATA(a), sizeof(int));
        else if (a->rta_type == RTA_PRIORITY) std::memcpy(&facts.priority, RTA_DATA(a), sizeof(unsigned));
        else if (a->rta_type == RTA_TABLE) std::memcpy(&facts.table, RTA_DATA(a), sizeof(unsigned));
        else if (a->rta_type == RTA_MULTIPATH && facts.oif == 0 &&
                 RTA_PAYLOAD(a) >= sizeof(rtnexthop)) {
            facts.oif = static_cast<const rtnexthop*>(RTA_DATA(a))->rtnh_ifindex;
        }
    }
    return facts;
}

std::optional<QString> interfaceName(int index) {
    char name[IF_NAMESIZE]{};
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name)) return std::nullopt;
    return QString::fromUtf8(name);
}

}  // namespace

std::optional<QString> interfaceForHost(const QString& host) {
    const auto address = resolve(host);
    if (!address) return std::nullopt;
    Socket socket;
    if (!socket.valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(address->family);
    request.route.rtm_dst_len = static_cast<unsigned char>(address->length * 8);
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(address->length));
    std::memcpy(RTA_DATA(attribute), address->bytes, static_cast<size_t>(address->length));
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    if (!socket.send(&request, request.header.nlmsg_len)) return std::nullopt;
    int oif = 0;
    if (!socket.receive(1, [&](const nlmsghdr* h) { oif = readRoute(h).oif; })) return std::nullopt;
    return interfaceName(oif);
}

std::optional<QString> defaultRouteInterface() {
    Socket socket;
    if (!socket.valid()) return std::nullopt;
    unsigned seq = 0;
    for (const unsigned char family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            rtmsg route;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++seq;
        request.route.rtm_family = family;
        if (!socket.send(&request, request.header.nlmsg_len)) continue;
        int bestOif = 0;
        unsigned bestPriority = std::numeric_limits<unsigned>::max();
        socket.receive(seq, [&](const nlmsghdr* h) {
            const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
            if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
            const RouteFacts facts = readRoute(h);
            if (facts.table != RT_TABLE_MAIN || facts.oif == 0) return;
            if (bestOif == 0 || facts.priority < bestPriority) {
                bestOif = facts.oif;
                bestPriority = facts.priority;
            }
        });
        if (auto name = interfaceName(bestOif)) return name;
    }
    return std::nullopt;
}

}  // namespace NetlinkRoutes
