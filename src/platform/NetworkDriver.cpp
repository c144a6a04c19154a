/*
 * Asks the kernel through an ethtool ioctl, on a datagram socket opened just for the request,
 * which driver serves a named interface; every failure on the way ends in an empty optional.
 */
#include "platform/NetworkDriver.h"

#include <QByteArray>

#include <cstring>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

std::optional<QString> networkDriverName(const QString& interfaceName) {
    const QByteArray name = interfaceName.toUtf8();
    // The size counts UTF-8 bytes, not characters: with IFNAMSIZ at 16, a 15-byte name still
    // leaves the zeroed ifr_name its closing null.
    if (name.isEmpty() || name.size() >= IFNAMSIZ || name.contains('/')) return std::nullopt;
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return std::nullopt;
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::memcpy(request.ifr_name, name.constData(), static_cast<std::size_t>(name.size()));
    request.ifr_data = reinterpret_cast<char*>(&info);
    const int outcome = ::ioctl(descriptor, SIOCETHTOOL, &request);
    ::close(descriptor);
    if (outcome != 0) return std::nullopt;
    const QString driver = QString::fromUtf8(info.driver, static_cast<qsizetype>(strnlen(info.driver, sizeof info.driver)));
    if (driver.isEmpty()) return std::nullopt;
    return driver;
}
