#include "storage/VolumeMonitor.h"

#include "StorageTestSupport.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// The test process moves into a mount namespace of its own, so its mounts are seen
// by nobody else and vanish with it.
bool enterPrivateMountNamespace() {
    if (::geteuid() != 0) return false;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

TEST(VolumeMonitor, StartTwiceAndStopWhenIdle) {
    StorageTest::enableDebugLog();
    VolumeMonitor monitor;
    monitor.stopMonitoring();  // idle: nothing, silently
    EXPECT_FALSE(StorageTest::logText().contains("VolumeMonitor: Stopped monitoring volume events"));
    monitor.startMonitoring();
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.isMonitoring());
    const QString log = StorageTest::logText();
    EXPECT_EQ(log.count("VolumeMonitor: Started monitoring volume events"), 1);
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: already monitoring, skipping"));
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_TRUE(StorageTest::logText().contains("VolumeMonitor: Stopped monitoring volume events"));
}

TEST(VolumeMonitor, NotifyChangeCountsOnTheMainThread) {
    VolumeMonitor monitor;
    QSignalSpy spy(&monitor, &VolumeMonitor::mountChangeCountChanged);
    monitor.notifyChange();
    EXPECT_EQ(monitor.mountChangeCount(), 0);  // counted after the caller returns
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.mountChangeCount() == 1; }, 1000));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(monitor.property("mountChangeCount").toLongLong(), 1);
}

TEST(VolumeMonitor, MountAndUnmountCountTwo) {
    if (!enterPrivateMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
    StorageTest::enableDebugLog();
    const QString folder = TestEnvironment::makeTempFolder("volume") + "/Scratch Disk";
    QDir().mkpath(folder);
    const QByteArray target = QFile::encodeName(folder);

    VolumeMonitor monitor;
    monitor.startMonitoring();
    QSignalSpy spy(&monitor, &VolumeMonitor::mountChangeCountChanged);
    // A kernel-only file system is not a volume and is not counted.
    const QByteArray kernelOnly = QFile::encodeName(folder + "-proc");
    QDir().mkpath(folder + "-proc");
    ASSERT_EQ(::mount("proc", kernelOnly.constData(), "proc", 0, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", target.constData(), "tmpfs", 0, "size=1m"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.mountChangeCount() == 1; }, 3000));
    ASSERT_EQ(::umount2(target.constData(), 0), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.mountChangeCount() == 2; }, 3000));
    ::umount2(kernelOnly.constData(), MNT_DETACH);
    QTest::qWait(100);
    EXPECT_EQ(monitor.mountChangeCount(), 2);
    EXPECT_EQ(spy.count(), 2);

    const QString log = StorageTest::logText();
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: Volume mounted: Scratch Disk"));
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: Notified change #1"));
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: Volume did unmount: Scratch Disk"));
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: Notified change #2"));
    monitor.stopMonitoring();
}

// The shares GNOME's gvfs mounts are announced by its mount tracker, never in the
// mount table; here a stand-in for the tracker's signals, on a bus of the test's own
// (on the shared session bus every other test's monitor would count them too).
TEST(VolumeMonitor, DesktopShareMountsCountOnePerTrackerSignal) {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) GTEST_SKIP() << "no dbus-daemon";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    const QString name = QStringLiteral("volume-monitor-test");
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    ASSERT_TRUE(bus.isConnected()) << address.toStdString();
    StorageTest::enableDebugLog();
    // A still copy of the mount table: other tests' mounts, made meanwhile, would count too.
    const QString table = TestEnvironment::makeTempFolder("volume-gvfs") + QStringLiteral("/mountinfo");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/mountinfo"), table));
    VolumeMonitor monitor(table, nullptr, name);
    monitor.startMonitoring();
    const auto announce = [&](const char* member) {
        auto signal = QDBusMessage::createSignal("/org/gtk/vfs/mounttracker", "org.gtk.vfs.MountTracker", member);
        ASSERT_TRUE(bus.send(signal));
    };
    announce("Mounted");
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.mountChangeCount() == 1; }, 3000));
    announce("Unmounted");
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.mountChangeCount() == 2; }, 3000));
    // Another interface's signal of the same name is not gvfs's.
    bus.send(QDBusMessage::createSignal("/org/gtk/vfs/mounttracker", "org.example.Other", "Mounted"));
    QTest::qWait(200);
    EXPECT_EQ(monitor.mountChangeCount(), 2);
    monitor.stopMonitoring();
    announce("Mounted");  // no longer listened to
    QTest::qWait(200);
    EXPECT_EQ(monitor.mountChangeCount(), 2);
    const QString log = StorageTest::logText();
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: Desktop share mounted"));
    EXPECT_TRUE(log.contains("[DEBUG] VolumeMonitor: Desktop share did unmount"));
    QDBusConnection::disconnectFromBus(name);
    daemon.kill();
    daemon.waitForFinished(5000);
}
