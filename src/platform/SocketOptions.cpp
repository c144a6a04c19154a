/*
 * Wraps a few socket system calls for callers that hold Qt-style descriptors: setting keep-alive
 * timing, taking one waiting connection and closing a descriptor. Accepting sorts errno into
 * outcomes, so a caller can go on after a skipped connection, wait after a drained queue and stop
 * on a failure.
 */
#include "platform/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool setTcpKeepAlive(qintptr descriptor, int idleSeconds, int intervalSeconds) {
    if (descriptor < 0) return false;
    const int fd = static_cast<int>(descriptor);
    const int on = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // The call stands before `&& ok`, so it runs even when an earlier option was refused, and that
    // refusal still makes the result false.
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) == 0 && ok;
    return ok;
}

AcceptOutcome acceptConnection(qintptr listeningDescriptor) {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listeningDescriptor), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return {AcceptOutcome::Kind::accepted, fd, {}};
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            // The defaults mean drained, with descriptor -1 and no error text.
            return {};
        case ECONNABORTED:
        case EPERM:  // refused by a firewall rule
        // Network errors of the pending connection itself, which accept(2) passes on.
        case EPROTO:
        case ENOPROTOOPT:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
            return {AcceptOutcome::Kind::skipped, -1, {}};
        default:
            return {AcceptOutcome::Kind::failed, -1, QString::fromLocal8Bit(std::strerror(errno))};
        }
    }
}

void closeSocketDescriptor(qintptr descriptor) {
    if (descriptor >= 0) ::close(static_cast<int>(descriptor));
}
