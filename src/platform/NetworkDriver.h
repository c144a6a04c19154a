#pragma once

#include <QString>

#include <optional>

// The kernel driver behind a network interface of this process's namespace, as the
// ethtool interface names it ("veth", "virtio_net", "e1000e", ...). Absent when there is
// no such interface or its driver does not say.
std::optional<QString> networkDriverName(const QString& interfaceName);
