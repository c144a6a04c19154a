#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// Route look-ups through the kernel's routing table (netlink RTM_GETROUTE).
namespace NetlinkRoutes {

// The interface the kernel would send a packet to this host through. A name is
// resolved first (this may block on DNS); nothing when it cannot be resolved or no
// route leads there.
std::optional<QString> interfaceForHost(const QString& host);

// The interface of the default route of the main table (IPv4 first, then IPv6; the
// lowest metric wins); nothing without a default route.
std::optional<QString> defaultRouteInterface();

// What one route message of the kernel's answer says.
struct Route {
    int outputInterface = 0;  // interface index; 0 when the message names none
    unsigned priority = 0;    // the metric
    unsigned table = 0;
    unsigned char destinationLength = 0;  // prefix length; 0 for a default route
    unsigned char type = 0;               // RTN_UNICAST, ...
};

// One datagram of the kernel's answer to request `sequence`: its route messages, and
// whether the answer is complete (ended by NLMSG_DONE, a successful NLMSG_ERROR or a
// single route) or failed. Messages of other requests and malformed ones are skipped.
// `datagram` is aligned as recv() fills a buffer aligned for nlmsghdr.
struct AnswerPart {
    enum class End { more, complete, failed };
    std::vector<Route> routes;
    End end = End::more;
};
AnswerPart readAnswer(const void* datagram, std::size_t size, unsigned sequence);

}  // namespace NetlinkRoutes
