#pragma once

#include <QString>

#include <optional>

// Route look-ups through the kernel's routing table (netlink RTM_GETROUTE).
namespace NetlinkRoutes {

// The interface the kernel would send a packet to this host through. A name is
// resolved first (this may block on DNS); nothing when it cannot be resolved or no
// route leads there.
std::optional<QString> interfaceForHost(const QString& host);

// The interface of the default route of the main table (IPv4 first, then IPv6; the
// lowest metric wins); nothing without a default route.
std::optional<QString> defaultRouteInterface();

}  // namespace NetlinkRoutes
