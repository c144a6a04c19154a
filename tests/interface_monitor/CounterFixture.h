#pragma once

#include "interface_monitor/MonitorClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// A counter tree laid out like /sys/class/net: <root>/<interface>/statistics/{rx,tx}_bytes.
class CounterTree {
public:
    CounterTree() : m_root(TestEnvironment::makeTempFolder(QStringLiteral("net"))) {}

    const QString& root() const { return m_root; }

    // Writes both counters in place (fixed width, so a reader never sees a half-written file).
    void set(const QString& interfaceID, std::uint64_t rx, std::uint64_t tx) {
        QDir().mkpath(statistics(interfaceID));
        write(statistics(interfaceID) + "rx_bytes", rx);
        write(statistics(interfaceID) + "tx_bytes", tx);
    }

    // The interface goes away the way a removed device's files do: what is still
    // open stops answering, and the files are gone.
    void remove(const QString& interfaceID) {
        for (const char* name : {"rx_bytes", "tx_bytes"}) {
            const QString path = statistics(interfaceID) + name;
            ::truncate(QFile::encodeName(path).constData(), 0);
            QFile::remove(path);
        }
        QDir(m_root + '/' + interfaceID).removeRecursively();
    }

private:
    QString statistics(const QString& interfaceID) const { return m_root + '/' + interfaceID + "/statistics/"; }

    static void write(const QString& path, std::uint64_t value) {
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(value));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::pwrite(fd, text, static_cast<size_t>(length), 0), length);
        ::close(fd);
    }

    QString m_root;
};

// Real time plus an offset the test can jump forward.
class ManualClock final : public Corvidlink::MonitorClock {
public:
    explicit ManualClock(double wallStart = 1'700'000'000.0)
        : m_wallStart(wallStart), m_realStart(std::chrono::steady_clock::now()) {}

    double wallSeconds() const override {
        return m_wallStart + std::chrono::duration<double>(steadyNow() - m_realStart).count();
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(m_offset.load());
    }
    void advance(std::chrono::nanoseconds by) { m_offset += by.count(); }

private:
    double m_wallStart;
    std::chrono::steady_clock::time_point m_realStart;
    std::atomic<std::int64_t> m_offset{0};
};
