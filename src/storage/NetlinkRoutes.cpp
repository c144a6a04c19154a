/*
 * Asks the Linux kernel over netlink which interface leads to a host or carries the default route.
 * interfaceForHost() turns the host into a binary address and, unless that address names its
 * interface itself, sends a query for this one destination; defaultRouteInterface() fetches the
 * routes of an address family and picks the best itself. Each call opens its own Socket, whose
 * receive() passes every datagram to readAnswer() and hands the Route records on to a callback
 * until the answer ends. The interface index found is turned into a name last.
 */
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

// `bytes` is in network order and only its first `length` bytes count: 4 for IPv4, 16 for IPv6.
struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16]{};
    int length = 0;
    unsigned scope = 0;  // the interface a scoped IPv6 address ("fe80::1%eth1") names
};

std::optional<Address> resolve(const QString& host) {
    QString text = host;
    // getaddrinfo() does not accept the brackets that a URL puts around an IPv6 address.
    if (text.startsWith(u'[') && text.endsWith(u']')) text = text.mid(1, text.size() - 2);
    const QByteArray name = text.toUtf8();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The first try reads the text as a numeric address only, so a literal never waits for DNS.
    // The flags are replaced for the second try, not added to: AI_ADDRCONFIG then limits a name's
    // addresses to the families this machine has configured.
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
                // The bytes are copied because the list is freed before `found` is returned.
                std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
                found = a;
                break;
            }
            if (pass == 1 && ai->ai_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
                Address a{AF_INET6, {}, 16, in6->sin6_scope_id};
                std::memcpy(a.bytes, &in6->sin6_addr, 16);
                found = a;
                break;
            }
        }
    }
    ::freeaddrinfo(list);
    return found;
}

// Owns the descriptor for the length of one look-up. The constructor reports no error; valid() has
// to be asked before send() or receive().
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
        // The port ID left at zero addresses the kernel itself.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(m_fd, data, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == static_cast<ssize_t>(size);
    }
    // Every route of the answer to request `seq`; false when it failed or never ended.
    template <typename Visit>
    bool receive(unsigned seq, Visit&& visit) const {
        // The kernel sizes a dump's messages to at most 32 KiB.
        alignas(nlmsghdr) char buffer[32768];
        // A dump is spread over several datagrams, so reading goes on until readAnswer() reports
        // an end.
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            // The receive timeout also arrives here, as an error after one second without data.
            // Routes already passed to `visit` are not taken back.
            if (n <= 0) return false;
            const AnswerPart part = readAnswer(buffer, static_cast<std::size_t>(n), seq);
            // Comes before the end is tested, since the datagram that ends the answer can carry
            // routes as well.
            for (const Route& route : part.routes) visit(route);
            if (part.end != AnswerPart::End::more) return part.end == AnswerPart::End::complete;
        }
    }

private:
    int m_fd = -1;
};

std::optional<QString> interfaceName(int index) {
    char name[IF_NAMESIZE]{};
    // Index 0 is how the callers say that no interface was found. An interface that has
    // disappeared since the answer gives nothing as well.
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name)) return std::nullopt;
    return QString::fromUtf8(name);
}

}  // namespace

std::optional<QString> interfaceForHost(const QString& host) {
    const auto address = resolve(host);
    if (!address) return std::nullopt;
    // A link-local address is reached only through the interface its scope names; the
    // table has a route to fe80::/64 on every link and would pick one of them.
    if (address->scope != 0) return interfaceName(static_cast<int>(address->scope));
    Socket socket;
    if (!socket.valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    // At first the length covers only the header and rtmsg, because the place of the attribute is
    // computed from it below.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    // Without NLM_F_DUMP the kernel looks up this one destination and answers with a single route.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(address->family);
    // The prefix covers the whole address: 32 bits for IPv4, 128 for IPv6.
    request.route.rtm_dst_len = static_cast<unsigned char>(address->length * 8);
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(address->length));
    std::memcpy(RTA_DATA(attribute), address->bytes, static_cast<size_t>(address->length));
    // Now the attribute is counted in: 28 + 8 = 36 bytes for IPv4 and 28 + 20 = 48 for IPv6, which
    // fits the 64 bytes reserved for attributes.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    if (!socket.send(&request, request.header.nlmsg_len)) return std::nullopt;
    int oif = 0;
    if (!socket.receive(1, [&](const Route& route) { oif = route.outputInterface; })) return std::nullopt;
    return interfaceName(oif);
}

std::optional<QString> defaultRouteInterface() {
    Socket socket;
    if (!socket.valid()) return std::nullopt;
    // Both families share one socket, so each request gets its own number; leftovers of the first
    // answer are then skipped while the second is read.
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
        socket.receive(seq, [&](const Route& route) {
            // A default route has prefix length 0. Other types, such as an unreachable default
            // route, lead nowhere.
            if (route.destinationLength != 0 || route.type != RTN_UNICAST) return;
            if (route.table != RT_TABLE_MAIN || route.outputInterface == 0) return;
            // The first usable route is taken whatever its metric, later ones only if strictly
            // lower: of 600, 100 and 100 the second wins. A route without a metric counts as 0.
            if (bestOif == 0 || route.priority < bestPriority) {
                bestOif = route.outputInterface;
                bestPriority = route.priority;
            }
        });
        if (auto name = interfaceName(bestOif)) return name;
    }
    return std::nullopt;
}

namespace {

// A fixed-size value at the start of an attribute, when the attribute holds one.
template <typename T>
bool attributeValue(const rtattr* attribute, T& out) {
    // rta_len includes the attribute's own header, so a 4-byte value needs at least 8. When it is
    // too short, `out` keeps its value.
    if (attribute->rta_len < RTA_LENGTH(sizeof(T))) return false;
    std::memcpy(&out, RTA_DATA(attribute), sizeof(T));
    return true;
}

// The caller must have checked that the message holds a whole rtmsg; otherwise the copy would read
// past it and `length` would be negative.
Route readRoute(const nlmsghdr* h) {
    rtmsg rt;
    std::memcpy(&rt, NLMSG_DATA(h), sizeof rt);
    Route route;
    // The header has one byte for the table; a number above 255 comes only in RTA_TABLE, which
    // replaces this value below.
    route.table = rt.rtm_table;
    route.destinationLength = rt.rtm_dst_len;
    route.type = rt.rtm_type;
    int length = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(rtmsg)));
    const auto* attribute =
        reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(rtmsg)));
    // RTA_OK checks that the attribute fits into what is left, and RTA_NEXT lowers `length` as it
    // steps on.
    for (; length > 0 && RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_OIF) attributeValue(attribute, route.outputInterface);
        else if (attribute->rta_type == RTA_PRIORITY) attributeValue(attribute, route.priority);
        else if (attribute->rta_type == RTA_TABLE) attributeValue(attribute, route.table);
        else if (attribute->rta_type == RTA_MULTIPATH && route.outputInterface == 0) {
            rtnexthop hop;
            // A multipath route lists several next hops; the first one's interface stands for the
            // route.
            if (attributeValue(attribute, hop)) route.outputInterface = hop.rtnh_ifindex;
        }
    }
    return route;
}

}  // namespace

AnswerPart readAnswer(const void* datagram, std::size_t size, unsigned sequence) {
    AnswerPart part;
    const auto* bytes = static_cast<const char*>(datagram);
    // Each message is checked to lie whole inside the datagram before it is read.
    for (std::size_t offset = 0; offset < size && size - offset >= sizeof(nlmsghdr);) {
        const auto* h = reinterpret_cast<const nlmsghdr*>(bytes + offset);
        // With a bad length the start of the next message is unknown, so the rest of the datagram
        // is dropped.
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - offset) break;
        // Rounding up can step past `size` when the last message is not padded, from 37 to 40 for
        // example. The loop therefore tests offset < size before it subtracts. Stepping on here
        // also lets the `continue` below reach the next message.
        offset += NLMSG_ALIGN(h->nlmsg_len);
        if (h->nlmsg_seq != sequence) continue;
        if (h->nlmsg_type == NLMSG_DONE) {
            part.end = AnswerPart::End::complete;
            return part;
        }
        if (h->nlmsg_type == NLMSG_ERROR) {
            // Stays -1, and so counts as failed, when the message is too short to hold a code.
            // Code 0 is an acknowledgement.
            int error = -1;
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) std::memcpy(&error, NLMSG_DATA(h), sizeof error);
            part.end = error == 0 ? AnswerPart::End::complete : AnswerPart::End::failed;
            return part;
        }
        if (h->nlmsg_type == RTM_NEWROUTE && h->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            part.routes.push_back(readRoute(h));
            // A single reply is not followed by NLMSG_DONE; waiting for one would run into the
            // receive timeout.
            if (!(h->nlmsg_flags & NLM_F_MULTI)) {
                part.end = AnswerPart::End::complete;
                return part;
            }
        }
    }
    return part;
}

}  // namespace NetlinkRoutes
