/*
 * Starts a tool with posix_spawn, collects its two output streams through pipes and turns its end
 * into a success flag and a text. A single loop on the calling thread does the timing, signalling,
 * reaping and reading, sleeping in poll between events. The child's pid stays valid for signals
 * until waitpid has collected it, so each pass sends signals before it tries to reap. A child that
 * outlives the last deadline is handed to another thread, which then owns the duty to reap it.
 */
#include "storage/CommandRunner.h"

#include "core/ElasticExecutor.h"
#include "core/SystemErrors.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void printLine(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Owns both ends of a pipe. Closing sets the end to -1, so closing early by hand and again in the
// destructor is harmless, and each early return releases what is still open.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the started tool, and out of other programs
        // this process starts meanwhile; a stray copy of a write end would hold back end of
        // stream.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
};

// Reads what is there; false at end of stream. Bytes past the limit are drained and dropped.
bool drain(int fd, QByteArray& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With 4,194,000 bytes kept, 304 more fit under the limit, so a read of 1000 appends
            // 304. Once full, reading goes on without storing, so the tool can keep writing.
            const auto room = static_cast<qsizetype>(CommandRunner::outputLimit) - into.size();
            if (room > 0) into.append(buffer, std::min<qsizetype>(room, n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // An empty non-blocking pipe is still open and counts as true; any other error is treated
        // like end of stream. On a blocking descriptor the loop would wait in read instead of
        // getting here.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int milliseconds(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // Deadlines already past become 0. The upper bound of 1000 seconds keeps the value within int;
    // a longer wait simply takes several passes of the loop.
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000 * 1000));
}

}  // namespace

namespace CommandRunner {
QString decodeOutput(const QByteArray& bytes) { return QString::fromUtf8(bytes); }
}  // namespace CommandRunner

std::pair<bool, QString> runCommandBlocking(const QString& toolPath, const QStringList& arguments, double timeoutSeconds,
                                            const QString& failureText) {
    const QString commandLine = toolPath + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    printLine(QStringLiteral("Running command: ") + commandLine);

    // Shared exit for failures before the tool runs. A null failureText, the default, keeps the
    // failure out of the printed output, but the caller still gets the description.
    const auto failStart = [&](int error) {
        const QString description = errnoText(error);
        if (!failureText.isNull()) printLine(failureText + QLatin1Char(' ') + description);
        return std::pair{false, description};
    };

    // Owns the bytes that argv points into, so it must stay alive and unchanged until the spawn
    // has returned.
    std::vector<QByteArray> argStorage;
    argStorage.push_back(QFile::encodeName(toolPath));
    for (const QString& argument : arguments) argStorage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    Pipe out, err;
    if (!out.open() || !err.open()) return failStart(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on the standard descriptors do not inherit close-on-exec, so they survive
    // into the tool while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a time-out also ends whatever the tool started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Ignored and blocked signals are inherited across exec. Without this reset and the empty mask
    // below, a tool could start out deaf to the SIGTERM sent at the time-out.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The group, default signals and mask set above take effect only with their flags given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies must go, or the read ends would never report end of stream even after
    // the tool has exited.
    out.closeWrite();
    err.closeWrite();
    if (spawnError != 0) return failStart(spawnError);

    // Readable once the child has exited, so the loop sleeps in poll instead of ticking.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::fcntl(out.read, F_SETFL, O_NONBLOCK);
    ::fcntl(err.read, F_SETFL, O_NONBLOCK);

    const auto start = Clock::now();
    // Zero, negative and NaN time-outs all become 0, so SIGTERM goes out on the first pass. The
    // cap of one day keeps the conversion to clock ticks from overflowing.
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timeoutSeconds > 0 ? std::min(timeoutSeconds, 86400.0) : 0.0));
    // The caller never waits past giveUpAt. SIGKILL goes out a little before, so that a
    // tool that merely ignored SIGTERM is still reaped here.
    const auto giveUpAt = start + timeout + std::chrono::milliseconds(500);
    // For a time-out of 10 seconds: SIGTERM at 10.0, SIGKILL at 10.45, giving up at 10.5.
    const auto killAt = giveUpAt - std::chrono::milliseconds(50);
    QByteArray stdoutBytes, stderrBytes;
    bool outOpen = true, errOpen = true, terminated = false, killed = false, exited = false;
    int status = 0;

    while (!exited) {
        const auto now = Clock::now();
        if (!terminated && now >= start + timeout) {
            printLine(QStringLiteral("Command timed out: ") + commandLine);
            ::kill(-pid, SIGTERM);
            terminated = true;
        }
        if (terminated && !killed && now >= killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            exited = true;
            break;
        }
        if (killed && now >= giveUpAt) break;
        pollfd fds[3];
        nfds_t count = 0;
        if (outOpen) fds[count++] = {out.read, POLLIN, 0};
        if (errOpen) fds[count++] = {err.read, POLLIN, 0};
        if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
        const auto deadline = !terminated ? start + timeout : (!killed ? killAt : giveUpAt);
        // The conversion cuts off fractions, so 0.4 ms left would give 0 and make the loop spin;
        // at least 1 ms is waited.
        int wait = std::max(milliseconds(deadline - now), 1);
        // Without a pidfd nothing wakes poll when the child exits, so waitpid is tried again at
        // least every 20 ms.
        if (pidFd < 0) wait = std::min(wait, 20);
        if (::poll(fds, count, wait) > 0) {
            // A stream that has ended leaves the poll set; otherwise its hang-up would wake poll
            // at once on each pass.
            if (outOpen) outOpen = drain(out.read, stdoutBytes);
            if (errOpen) errOpen = drain(err.read, stderrBytes);
        }
    }
    if (pidFd >= 0) ::close(pidFd);
    if (!exited) {
        // Killed but not gone: it sleeps in the kernel (a stat on a dead share), where
        // even SIGKILL waits. Reaping it may take as long as the share takes to answer.
        runOnElasticThread([pid] {
            // Only an interrupted wait is repeated; the pid is captured by value because the
            // calling function has returned by then.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        });
        return {false, CommandRunner::timedOutText};
    }
    // What the tool wrote just before it exited; a grandchild holding the pipe open
    // does not keep us waiting.
    if (outOpen) drain(out.read, stdoutBytes);
    if (errOpen) drain(err.read, stderrBytes);

    // Once SIGKILL was sent the result is a time-out, whatever the status says. A tool that ended
    // after SIGTERM alone is judged by its exit status below, and death by that signal counts as
    // failure.
    if (killed) return {false, CommandRunner::timedOutText};
    const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const QString errorText = CommandRunner::decodeOutput(stderrBytes);
    if (!success && !failureText.isNull()) printLine(failureText + QLatin1Char(' ') + errorText);
    if (success) return {true, CommandRunner::decodeOutput(stdoutBytes)};
    return {false, errorText};
}
