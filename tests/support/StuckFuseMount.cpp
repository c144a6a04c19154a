/*
 * Forks a server that mounts a FUSE file system in a mount namespace of its own, answers the
 * kernel's INIT and then leaves later requests unanswered. The constructor waits for one Report on
 * a pipe: 'R' keeps the child's pid in m_server, anything else is turned into m_error and the
 * child is killed and reaped. That pid then carries the rest: stuckPath() goes through its /proc
 * entry, and release() kills it.
 */
#include "support/StuckFuseMount.h"

#include "support/TestEnvironment.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the server reports through its pipe: 'R' when it serves, else the failed step
// and its errno.
struct Report {
    char kind = 0;
    int error = 0;
};

// Runs in the forked child of a threaded process: system calls only, no allocation.
[[noreturn]] void serve(int reportFd, const char* mountPoint, char* buffer, std::size_t bufferSize, char* options,
                        std::size_t optionsSize) {
    // errno is read before another call can change it. _exit skips the exit handlers and buffers
    // copied from the parent.
    const auto fail = [reportFd](char step) {
        const Report report{step, errno};
        (void)!::write(reportFd, &report, sizeof report);
        ::_exit(1);
    };
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWNS) != 0) fail('u');
    // A new namespace may still share mount events with its parent; without this step the FUSE
    // mount could show up outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail('p');
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) fail('o');

    // "fd=N,rootmode=40000,user_id=0,group_id=0", the number written by hand.
    char digits[16];
    int count = 0;
    // Digits come out last first: 12 is stored as '2', '1' and copied back to front below as
    // "fd=12". The count test lets 0 give one digit.
    for (int n = fuse; count == 0 || n > 0; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
    std::size_t at = 0;
    const auto put = [&](char c) {
        // Keeps the last byte free for the terminator.
        if (at + 1 < optionsSize) options[at++] = c;
    };
    for (const char* p = "fd="; *p; ++p) put(*p);
    while (count > 0) put(digits[--count]);
    for (const char* p = ",rootmode=40000,user_id=0,group_id=0"; *p; ++p) put(*p);
    options[at] = '\0';
    if (::mount("vtstuck", mountPoint, "fuse", MS_NOSUID | MS_NODEV, options) != 0) fail('m');

    // The kernel's first request is INIT; nothing else is sent until it is answered.
    const ssize_t got = ::read(fuse, buffer, bufferSize);
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header) + sizeof(fuse_init_in))) fail('i');
    fuse_in_header in;
    fuse_init_in init;
    std::memcpy(&in, buffer, sizeof in);
    std::memcpy(&init, buffer + sizeof in, sizeof init);
    if (in.opcode != FUSE_INIT) fail('i');
    struct {
        fuse_out_header header;
        fuse_init_out body;
    } reply{};
    reply.header.len = sizeof reply;
    reply.header.unique = in.unique;
    reply.body.major = FUSE_KERNEL_VERSION;
    // The lower minor version of the two sides: a kernel at 31 against headers at 38 gets 31.
    reply.body.minor = init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
    reply.body.max_readahead = init.max_readahead;
    reply.body.max_background = 16;
    reply.body.congestion_threshold = 12;
    reply.body.max_write = 4096;
    reply.body.time_gran = 1;
    if (::write(fuse, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) fail('r');

    const Report ready{'R', 0};
    (void)!::write(reportFd, &ready, sizeof ready);
    ::close(reportFd);
    // Take every request off the queue and answer none: a caller whose request was
    // taken waits in the kernel even through SIGKILL.
    for (;;) {
        // An interrupted read, or a request withdrawn before it was read, is retried; another
        // error, such as ENODEV after an unmount, ends the server.
        if (::read(fuse, buffer, bufferSize) < 0 && errno != EINTR && errno != ENOENT && errno != EAGAIN) ::_exit(0);
    }
}

QString describe(const Report& report) {
    const char* step = "start";
    switch (report.kind) {
    case 'u': step = "unshare"; break;
    case 'p': step = "private mounts"; break;
    case 'o': step = "open /dev/fuse"; break;
    case 'm': step = "mount"; break;
    case 'i': step = "read INIT"; break;
    case 'r': step = "answer INIT"; break;
    default: break;
    }
    return QStringLiteral("stuck FUSE mount: %1 failed: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(report.error)));
}

}  // namespace

StuckFuseMount::StuckFuseMount() {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_error = QStringLiteral("stuck FUSE mount: needs root and /dev/fuse");
        return;
    }
    m_mountPoint = TestEnvironment::makeTempFolder(QStringLiteral("stuck-fuse"));
    const QByteArray mountPoint = QFile::encodeName(m_mountPoint);
    // Allocated before the fork because the child may not allocate: another thread could have held
    // the heap's lock at that moment.
    std::vector<char> buffer(1 << 20);
    std::vector<char> options(128);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("stuck FUSE mount: no pipe");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        serve(pipeFds[1], mountPoint.constData(), buffer.data(), buffer.size(), options.data(), options.size());
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        m_error = QStringLiteral("stuck FUSE mount: fork failed");
        return;
    }
    Report report;
    pollfd waitFor{pipeFds[0], POLLIN, 0};
    // Waits up to ten seconds. On a timeout, or when the child dies without reporting and the pipe
    // closes, the report is reset to kind 0, which describe() words as "start".
    if (::poll(&waitFor, 1, 10000) != 1 || ::read(pipeFds[0], &report, sizeof report) != sizeof report) report = {};
    ::close(pipeFds[0]);
    if (report.kind == 'R') {
        m_server = child;
        return;
    }
    m_error = describe(report);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

StuckFuseMount::~StuckFuseMount() { release(); }

QString StuckFuseMount::stuckPath(const QString& name) const {
    // With server 4321 and mount point /tmp/h/stuck, "share" gives
    // /proc/4321/root/tmp/h/stuck/share.
    return QStringLiteral("/proc/%1/root%2/%3").arg(m_server).arg(m_mountPoint, name);
}

void StuckFuseMount::release() {
    if (m_server <= 0) return;
    // Closing the device with the server aborts the connection.
    ::kill(m_server, SIGKILL);
    ::waitpid(m_server, nullptr, 0);
    // Makes a second call, such as the destructor's, do nothing, so a reused pid is not signalled.
    m_server = -1;
}
