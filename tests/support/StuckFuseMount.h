#pragma once

#include <QString>

#include <sys/types.h>

// A FUSE file system that takes every request and never answers one: a stand-in for a
// network share whose server died. Whatever touches a path below it (a stat, a lookup)
// blocks in the kernel, and once the request has been handed over even SIGKILL does not
// end the wait. Destroying the mount ends the server, which fails every waiting request.
//
// The mount lives in a private mount namespace of a forked server process, so mount
// scans, df and the tests of other processes on the machine never see it; this process
// reaches it through that server's /proc/PID/root. Needs root and /dev/fuse.
class StuckFuseMount {
public:
    StuckFuseMount();
    ~StuckFuseMount();
    StuckFuseMount(const StuckFuseMount&) = delete;
    StuckFuseMount& operator=(const StuckFuseMount&) = delete;

    // Empty when the mount could not be made (see error()).
    bool isReady() const { return m_server > 0; }
    const QString& error() const { return m_error; }

    // A path below the mount, as this process must name it; a stat of it never returns
    // while the mount lives.
    QString stuckPath(const QString& name = QStringLiteral("share")) const;

    // Ends the server now: every request still waiting fails with ENOTCONN.
    void release();

private:
    QString m_mountPoint;
    QString m_error;
    pid_t m_server = -1;
};
